#include "social/device_label.h"

#include "core/im_records.h"

namespace device_label {

QString deviceCodeOf(const QString& id) { return im_records::deviceCodeOf(id); }

}  // namespace device_label
