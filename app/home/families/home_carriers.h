#pragma once

#include <optional>

#include "core/message_reading.h"
#include "core/text_message.h"

// What the hidden carriers of a thread say: the payload the record's
// reading holds (message_reading), read leniently; none when the text is no
// JSON object or lacks what the carrier needs.
namespace home_carriers {

using React = message_reading::React;
using Edit = message_reading::Edit;
using Pin = message_reading::Pin;

std::optional<React> reactPayload(const TextMessage& message);
std::optional<Edit> editPayload(const TextMessage& message);
std::optional<Pin> pinPayload(const TextMessage& message);

}  // namespace home_carriers
