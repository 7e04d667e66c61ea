#include "core/good.h"

#include <QString>

#include "core/plumbing.h"
#include "engine/codec.h"
#include "kit/l10n.h"
#include "good_local.h"
