#include "home/families/home_carriers.h"

#include <QSet>

#include "core/json_read.h"

namespace home_carriers {

namespace {

std::optional<json_read::Json> objectOf(const TextMessage& message) {
  json_read::Json decoded = json_read::parse(message.text);
  if (!decoded.is_object()) return std::nullopt;
  return decoded;
}

QString textField(const json_read::Json& object, const char* key) {
  const json_read::Json& value = json_read::field(object, key);
  return value.is_null() ? QString() : json_read::textForm(value);
}

}  // namespace

std::optional<React> reactPayload(const TextMessage& message) {
  const auto object = objectOf(message);
  if (!object) return std::nullopt;
  React out{textField(*object, "target"), textField(*object, "emoji")};
  if (out.target.isEmpty() || out.emoji.isEmpty()) return std::nullopt;
  return out;
}

std::optional<Edit> editPayload(const TextMessage& message) {
  const auto object = objectOf(message);
  if (!object) return std::nullopt;
  // A missing text empties the message; without a target nothing is edited.
  Edit out{textField(*object, "target"), textField(*object, "text")};
  if (out.target.isEmpty()) return std::nullopt;
  return out;
}

std::optional<Pin> pinPayload(const TextMessage& message) {
  const auto object = objectOf(message);
  if (!object) return std::nullopt;
  Pin out;
  out.id = textField(*object, "id");
  if (out.id.isEmpty()) return std::nullopt;
  out.text = textField(*object, "text");
  out.name = textField(*object, "name");
  out.remove = json_read::trueOnly(json_read::field(*object, "remove"));
  out.seq = json_read::intOrParsed(json_read::field(*object, "seq"));
  return out;
}

// ------------------------------------------------------------ the memo

Memo::Reading& Memo::reading(const QString& threadKey, const TextMessage& carrier) {
  Reading& r = threads_[threadKey][carrier.id];
  if (r.text != carrier.text || (r.text.isNull() != carrier.text.isNull())) {
    r = Reading{};
    r.text = carrier.text;
  }
  return r;
}

const std::optional<Edit>& Memo::edit(const QString& threadKey, const TextMessage& carrier) {
  Reading& r = reading(threadKey, carrier);
  if (!r.editRead) {
    r.edit = editPayload(carrier);
    r.editRead = true;
  }
  return r.edit;
}

const std::optional<Pin>& Memo::pin(const QString& threadKey, const TextMessage& carrier) {
  Reading& r = reading(threadKey, carrier);
  if (!r.pinRead) {
    r.pin = pinPayload(carrier);
    r.pinRead = true;
  }
  return r.pin;
}

void Memo::prune(const QString& threadKey, const QList<TextMessage>& messages) {
  const auto it = threads_.find(threadKey);
  if (it == threads_.end() || it->size() <= 2 * messages.size() + 64) return;
  QSet<QString> held;
  held.reserve(messages.size());
  for (const TextMessage& m : messages) held.insert(m.id);
  it->removeIf([&](const auto& entry) { return !held.contains(entry.key()); });
}

}  // namespace home_carriers
