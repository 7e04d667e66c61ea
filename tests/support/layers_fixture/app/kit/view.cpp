#include "kit/view.h"

#include "core/pavlor_app.h"
#include "core/plumbing.h"
