#include "social/stranger.h"

#include "core/im_records.h"

namespace stranger {

bool isDmRequestEx(const QString& ex) { return im_records::isDmRequestEx(ex); }

}  // namespace stranger
