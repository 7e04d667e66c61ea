#include "core/plumbing.h"
