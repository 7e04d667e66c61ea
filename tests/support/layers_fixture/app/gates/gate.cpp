#include "gates/gate.h"

#include "social/social_api.h"
#include "media/files.h"
#include "home/pages/home_page.h"
