#include "root/pavlor_app.h"

#include "gates/auth_page.h"
#include "home/pages/home_page.h"
#include "host/qv_notes.h"
