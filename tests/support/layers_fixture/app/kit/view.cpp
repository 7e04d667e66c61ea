#include "kit/view.h"

#include "root/pavlor_app.h"
#include "core/plumbing.h"
