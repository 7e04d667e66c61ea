#pragma once

#include <QString>

#include "core/text_message.h"

namespace stranger {

// The greeting of the friend request a first message to a non-friend
// sends: its sticker's fallback, the media label with the caption, or the
// text. Labels are stored untranslated, for the reader's own language;
// at most 100 code points and an ellipsis.
QString greetingLine(const TextMessage& message);

}  // namespace stranger
