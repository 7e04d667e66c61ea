#include "engine/codec.h"

#include "core/plumbing.h"
