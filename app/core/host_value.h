#pragma once

#include <QString>

#include "engine/encodable_value.h"

namespace host_value {

// A value the host answered, as text: a string as it is, a flag or a
// number in its plain form, nothing for none or any other kind. Hosts send
// IDs and counts in whichever form their platform keeps them.
QString textOf(const engine::EncodableValue* value);

}  // namespace host_value
