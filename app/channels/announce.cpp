#include "channels/announce.h"

#include "core/im_records.h"

namespace announce {

bool isAnnounceID(const QString& id) { return id == im_records::kAnnounceID; }

}  // namespace announce
