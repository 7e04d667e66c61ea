#include "core/up.h"

#include "gates/app_lock.h"
#include "../kit/zk_style.h"
  #  include "kit/l10n.h"
