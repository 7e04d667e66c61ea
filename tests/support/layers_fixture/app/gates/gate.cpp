#include "gates/gate.h"

#include "social/social_api.h"
#include "media/files.h"
#include "home/home_page.h"
