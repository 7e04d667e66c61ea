#include "core/message_reading.h"

#include <algorithm>
#include <atomic>

#include "core/json_read.h"
#include "kit/l10n.h"

namespace message_reading {

namespace {

// Records are read on the worker that decodes the stored box as well as on
// the UI thread.
std::atomic<qint64> decodeCount{0};

std::optional<json_read::Json> objectOf(const QString& text) {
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
  return Kind::Service;
}

bool hasPayload(Kind kind) {
  return kind == Kind::React || kind == Kind::Edit || kind == Kind::Pin || kind == Kind::Hide || kind == Kind::Call;
}

template <typename T>
void put(Reading& r, std::optional<T> value) {
  if (value) r.payload = std::move(*value);
}

void decodePayload(Reading& r) {
  switch (r.kind) {
    case Kind::React:
      put(r, decodeReact(r.text));
      break;
    case Kind::Edit:
      put(r, decodeEdit(r.text));
      break;
    case Kind::Pin:
      put(r, decodePin(r.text));
      break;
    case Kind::Hide:
      put(r, decodeHide(r.text));
      break;
    case Kind::Call:
      put(r, CallSignal::decode(r.text));
      break;
    default:
      break;
  }
}

// `before` is the record's previous reading: what did not change is taken
// from it rather than read again.
std::shared_ptr<const Reading> read(const TextMessage& m, const Reading* before) {
  auto r = std::make_shared<Reading>();
  r->id = m.id;
  r->serviceKind = m.serviceKind;
  r->text = m.text;
  r->kind = kindOf(m.serviceKind);
  const bool sameText = before && before->text == m.text;
  if (sameText && before->id == m.id) {
    r->friendHello = before->friendHello;
  } else {
    r->friendHello = m.id.startsWith(u"friend-") || isFriendHelloText(m.text);
  }
  if (hasPayload(r->kind)) {
    if (sameText && before->kind == r->kind) {
      r->payload = before->payload;
    } else {
      decodePayload(*r);
    }
  }
  return r;
}

}  // namespace

std::optional<React> decodeReact(const QString& text) {
  const auto object = objectOf(text);
  if (!object) return std::nullopt;
  React out{textField(*object, "target"), textField(*object, "emoji")};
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

bool Reading::isCarrier() const {
  return kind == Kind::React || kind == Kind::Edit || kind == Kind::Pin || kind == Kind::Hide ||
         kind == Kind::GroupJoin;
}

bool Reading::isServiceNotice() const { return kind == Kind::Notice || kind == Kind::Wipe; }

bool isRead(const TextMessage& message) {
  // A copy shares its text with the reading: the common case costs no
  // comparison of characters.
  const auto same = [](const QString& a, const QString& b) {
    return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
  };
  const std::shared_ptr<const Reading>& r = message.reading.get();
  return r && same(r->text, message.text) && same(r->serviceKind, message.serviceKind) && same(r->id, message.id);
}

std::shared_ptr<const Reading> of(const TextMessage& message) {
  if (isRead(message)) return message.reading.get();
  return read(message, message.reading.get().get());
}

void classify(TextMessage& message) {
  if (isRead(message)) return;
  message.reading = HeldReading(read(message, message.reading.get().get()));
}

TextMessage classified(TextMessage message) {
  classify(message);
  return message;
}

void readAll(QList<TextMessage>& messages) {
  if (std::all_of(messages.cbegin(), messages.cend(), isRead)) return;
  for (TextMessage& m : messages) classify(m);
}

const Reading& held(const TextMessage& message) {
  static const Reading plain;
  Q_ASSERT(isRead(message));
  const std::shared_ptr<const Reading>& r = message.reading.get();
  return r ? *r : plain;
}

void noteDecoded() { decodeCount.fetch_add(1, std::memory_order_relaxed); }

qint64 decodes() { return decodeCount.load(std::memory_order_relaxed); }

}  // namespace message_reading
