#include "home/families/home_carriers.h"
#include "core/text_message.h"

namespace home_carriers {

namespace {

using message_reading::Kind;

// The payload the reading holds for a carrier of `kind`; the text of any
// other record is decoded as such a carrier.
template <typename T>
std::optional<T> payloadOf(const TextMessage& message, Kind kind, std::optional<T> (*decode)(const QString&)) {
  if (message_reading::isRead(message) && message.reading.get()->kind == kind) {
    const T* held = std::get_if<T>(&message.reading.get()->payload);
    return held ? std::optional<T>(*held) : std::nullopt;
  }
  return decode(message.text);
}

}  // namespace

std::optional<React> reactPayload(const TextMessage& message) {
  return payloadOf(message, Kind::React, message_reading::decodeReact);
}

std::optional<Edit> editPayload(const TextMessage& message) {
  return payloadOf(message, Kind::Edit, message_reading::decodeEdit);
}

std::optional<Pin> pinPayload(const TextMessage& message) {
  return payloadOf(message, Kind::Pin, message_reading::decodePin);
}

}  // namespace home_carriers
