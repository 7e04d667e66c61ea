/*
 * Works out what a message is from its service kind, id and text, and keeps the result on the
 * message so the JSON is not decoded at each use. classify stores a HeldReading together with the
 * three fields it was made from; isRead compares them, so changing one of them calls for another
 * classify. read takes over what still holds from the earlier reading, decodes a payload only for
 * the kinds that have one, and otherwise hands out a shared bare reading.
 */
#include "core/message_reading.h"

#include <algorithm>
#include <array>
#include <atomic>

#include "core/json_read.h"
#include "kit/l10n.h"

namespace message_reading {

namespace {

// Records are read on the worker that decodes the stored box as well as on
// the UI thread.
std::atomic<qint64> decodeCount{0};

std::optional<json_read::Json> objectOf(const QString& text) {
  // Counted before the parse, so text that turns out to be no object counts too.
  noteDecoded();
  json_read::Json decoded = json_read::parse(text);
  if (!decoded.is_object()) return std::nullopt;
  return decoded;
}

QString textField(const json_read::Json& object, const char* key) {
  const json_read::Json& value = json_read::field(object, key);
  return value.is_null() ? QString() : json_read::textForm(value);
}

Kind kindOf(const QString& serviceKind) {
  if (serviceKind.isEmpty()) return Kind::Plain;
  if (serviceKind == u"react") return Kind::React;
  if (serviceKind == u"edit") return Kind::Edit;
  if (serviceKind == u"pin") return Kind::Pin;
  if (serviceKind == u"hide") return Kind::Hide;
  if (serviceKind == u"call") return Kind::Call;
  if (serviceKind == u"typing") return Kind::Typing;
  if (serviceKind == u"presence") return Kind::Presence;
  if (serviceKind == u"group_join") return Kind::GroupJoin;
  if (serviceKind == u"wipe") return Kind::Wipe;
  if (serviceKind == u"notice" || serviceKind == u"ttl" || serviceKind == u"create" || serviceKind == u"created" ||
      serviceKind == u"invite") {
    return Kind::Notice;
  }
  // A kind not named above still reads as a service message, never as plain text.
  return Kind::Service;
}

// Has to agree with the cases of decodePayload: a kind named only here would decode to nothing and
// end as a bare reading.
bool hasPayload(Kind kind) {
  return kind == Kind::React || kind == Kind::Edit || kind == Kind::Pin || kind == Kind::Hide || kind == Kind::Call;
}

template <typename T>
void put(Reading& r, std::optional<T> value) {
  // Without a value the payload stays std::monostate, which read takes as a failed decode.
  if (value) r.payload = std::move(*value);
}

void decodePayload(Reading& r, const QString& text) {
  switch (r.kind) {
    case Kind::React:
      put(r, decodeReact(text));
      break;
    case Kind::Edit:
      put(r, decodeEdit(text));
      break;
    case Kind::Pin:
      put(r, decodePin(text));
      break;
    case Kind::Hide:
      put(r, decodeHide(text));
      break;
    case Kind::Call:
      put(r, CallSignal::decode(text));
      break;
    default:
      break;
  }
}

// Holds while Service is the last enumerator; a kind placed after it would index past the table in
// bare.
constexpr int kKinds = int(Kind::Service) + 1;

// A reading without a payload says no more than its kind and greeting
// mark: records share one of these, held without a count.
std::shared_ptr<const Reading> bare(Kind kind, bool friendHello) {
  static const auto readings = [] {
    std::array<std::array<Reading, 2>, kKinds> out;
    for (int k = 0; k < kKinds; ++k) {
      for (int hello = 0; hello < 2; ++hello) {
        out[k][hello].kind = Kind(k);
        out[k][hello].friendHello = hello != 0;
      }
    }
    return out;
  }();
  // The aliasing constructor with an empty owner gives a non-null pointer that frees nothing. The
  // table is a function static, built once even when two threads arrive together.
  return std::shared_ptr<const Reading>(std::shared_ptr<const Reading>(), &readings[int(kind)][friendHello ? 1 : 0]);
}

// `before` is the record's previous reading: what did not change is taken
// from it rather than read again.
std::shared_ptr<const Reading> read(const TextMessage& m, const HeldReading& before) {
  const Kind kind = kindOf(m.serviceKind);
  const Reading* previous = before.get().get();
  const bool sameText = previous && before.text() == m.text;
  // The greeting mark depends on id and text alone, so a change of only the service kind keeps it.
  const bool friendHello = sameText && before.id() == m.id
                               ? previous->friendHello
                               : m.id.startsWith(u"friend-") || isFriendHelloText(m.text);
  if (!hasPayload(kind)) return bare(kind, friendHello);
  // sameText implies a previous reading, so the pointer is valid here. A new id with the same text
  // and mark reuses the decoded payload.
  if (sameText && previous->kind == kind && previous->friendHello == friendHello) return before.get();
  auto r = std::make_shared<Reading>();
  r->kind = kind;
  r->friendHello = friendHello;
  decodePayload(*r, m.text);
  // The kind survives a failed decode. On the next read the bare reading matches the test above,
  // so the same bad text is not parsed again.
  if (std::holds_alternative<std::monostate>(r->payload)) return bare(kind, friendHello);
  return r;
}

}  // namespace

std::optional<React> decodeReact(const QString& text) {
  const auto object = objectOf(text);
  if (!object) return std::nullopt;
  React out{textField(*object, "target"), textField(*object, "emoji")};
  // A reaction needs both fields; one without an emoji counts as undecodable.
  if (out.target.isEmpty() || out.emoji.isEmpty()) return std::nullopt;
  return out;
}

std::optional<Edit> decodeEdit(const QString& text) {
  const auto object = objectOf(text);
  if (!object) return std::nullopt;
  // Without a target nothing is edited.
  Edit out{textField(*object, "target"), textField(*object, "text")};
  if (out.target.isEmpty()) return std::nullopt;
  return out;
}

std::optional<Pin> decodePin(const QString& text) {
  const auto object = objectOf(text);
  if (!object) return std::nullopt;
  Pin out;
  out.id = textField(*object, "id");
  // Only the id is required; a missing text or name stays empty.
  if (out.id.isEmpty()) return std::nullopt;
  out.text = textField(*object, "text");
  out.name = textField(*object, "name");
  out.remove = json_read::trueOnly(json_read::field(*object, "remove"));
  out.seq = json_read::intOrParsed(json_read::field(*object, "seq"));
  return out;
}

std::optional<Hide> decodeHide(const QString& text) {
  const auto object = objectOf(text);
  if (!object) return std::nullopt;
  // Unlike the other decoders, this one succeeds for any object, even if both lists end up empty.
  // Unusable entries are skipped one by one: seqs of [5, 0, -1] keeps just 5.
  Hide out;
  if (const json_read::Json& ids = json_read::field(*object, "ids"); ids.is_array()) {
    for (const json_read::Json& id : ids) {
      const QString value = json_read::textForm(id);
      if (!value.isEmpty()) out.ids << value;
    }
  }
  if (const json_read::Json& seqs = json_read::field(*object, "seqs"); seqs.is_array()) {
    for (const json_read::Json& seq : seqs) {
      const qint64 value = json_read::intOrParsed(seq);
      if (value > 0) out.seqs << value;
    }
  }
  return out;
}

bool isFriendHelloText(const QString& text) {
  return l10n::matchesL(text, QStringLiteral("你们现在已经是好友了")) ||
         l10n::matchesL(text, QStringLiteral("你们现在成为了好友"));
}

// Not the same set as hasPayload: a call has a payload but is no carrier, and a group join is a
// carrier without a payload.
bool Reading::isCarrier() const {
  return kind == Kind::React || kind == Kind::Edit || kind == Kind::Pin || kind == Kind::Hide ||
         kind == Kind::GroupJoin;
}

bool Reading::isServiceNotice() const { return kind == Kind::Notice || kind == Kind::Wipe; }

bool isRead(const TextMessage& message) {
  return message.reading.readingOf(message.id, message.serviceKind, message.text) != nullptr;
}

// Leaves the message as it is, so a caller that asks repeatedly about an unclassified message
// repeats the work; classify stores the result.
std::shared_ptr<const Reading> of(const TextMessage& message) {
  if (isRead(message)) return message.reading.get();
  return read(message, message.reading);
}

void classify(TextMessage& message) {
  if (isRead(message)) return;
  message.reading = HeldReading(read(message, message.reading), message.id, message.serviceKind, message.text);
}

TextMessage classified(TextMessage message) {
  classify(message);
  return message;
}

void readAll(QList<TextMessage>& messages) {
  // The check runs over const iterators because the loop below detaches a shared QList, copying
  // it, even when nothing needs reading.
  if (std::all_of(messages.cbegin(), messages.cend(), isRead)) return;
  for (TextMessage& m : messages) classify(m);
}

// Call classify first; Q_ASSERT checks this in debug builds only. The reference is good only while
// the message keeps its present reading.
const Reading& held(const TextMessage& message) {
  static const Reading plain;
  Q_ASSERT(isRead(message));
  const std::shared_ptr<const Reading>& r = message.reading.get();
  return r ? *r : plain;
}

// Relaxed order is enough, as the counter guards no other data.
void noteDecoded() { decodeCount.fetch_add(1, std::memory_order_relaxed); }

qint64 decodes() { return decodeCount.load(std::memory_order_relaxed); }

}  // namespace message_reading
