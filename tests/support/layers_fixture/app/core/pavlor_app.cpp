#include "core/pavlor_app.h"

#include "gates/auth_page.h"
#include "home/home_page.h"
#include "host/qv_notes.h"
