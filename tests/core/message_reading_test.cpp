/*
 * Checks that a message record is read into one typed reading and that this reading is then reused
 * instead of being decoded again. A table test sends records through classified() and compares
 * kind, payload and greeting flag. A second test follows the decode count through copies, later
 * classifications, the stored form and edited texts. Both build their input with record(). The
 * decode count is compared as a difference from an earlier value, because nothing here sets it
 * back.
 */
#include <variant>

#include <gtest/gtest.h>

#include "core/message_reading.h"
#include "core/text_message.h"

namespace {

using message_reading::Kind;
using message_reading::Reading;

// Fields other than the five set here stay at their defaults, so two calls with the same arguments
// give equal records. The decode-count test relies on this to build an unread twin of a record
// that has been read.
TextMessage record(const char* serviceKind, const QString& text, const QString& id = QStringLiteral("m1")) {
  TextMessage m;
  m.id = id;
  m.sendID = QStringLiteral("a");
  m.recvID = QStringLiteral("b");
  m.serviceKind = QString::fromUtf8(serviceKind);
  m.text = text;
  return m;
}

// Serves twice in the table: encoded as the text of a call record, and as it stands as the payload
// expected back. The call case is therefore a round trip, and a field lost on the way would fail
// it.
CallSignal hangup() {
  CallSignal s;
  s.action = QStringLiteral("hangup");
  s.callID = QStringLiteral("c1");
  s.room = QStringLiteral("c1");
  s.from = QStringLiteral("a");
  s.to = QStringLiteral("b");
  s.seconds = 5;
  return s;
}

using Payload = decltype(Reading::payload);

// One record and the reading it must give. The last two members have defaults, so a row names them
// only when it is about a greeting or about the ID.
struct Case {
  const char* name;
  const char* serviceKind;
  QString text;
  Kind kind;
  // An empty {} is the default-constructed payload. With a service kind such as React it means
  // that the kind was recognised but its data could not be used.
  Payload payload;
  bool friendHello = false;
  // Matters to the row with "friend-1", whose text "hi" says nothing about friends: there the ID
  // alone makes the record a greeting.
  QString id = QStringLiteral("m1");
};

TEST(MessageReading, EachRecordReadsAsItsKindWithItsPayload) {
  // The service kind decides the kind and the text only fills the payload: reaction JSON in a
  // plain record stays Plain, and broken JSON in a react record stays React. Reading is lenient
  // entry by entry. For example, seqs [4,"5","x",-1,0] become {4, 5}, and ids ["a","",3] become
  // {"a", "3"}. A missing target or pin ID drops the whole payload, while an edit without text is
  // valid and empties the message.
  const std::vector<Case> cases = {
      {"plain text", "", QStringLiteral("hello"), Kind::Plain, {}},
      {"a plain text that looks like a reaction", "", QStringLiteral(R"({"target":"t1","emoji":"👍"})"), Kind::Plain,
       {}},
      {"a plain text that looks like a call", "", hangup().encode(), Kind::Plain, {}},
      {"reaction", "react", QStringLiteral(R"({"target":"t1","emoji":"👍"})"), Kind::React,
       message_reading::React{"t1", "👍"}},
      {"reaction, numbers read as text", "react", QStringLiteral(R"({"target":12,"emoji":"x"})"), Kind::React,
       message_reading::React{"12", "x"}},
      {"reaction without its emoji", "react", QStringLiteral(R"({"target":"t1"})"), Kind::React, {}},
      {"reaction, broken JSON", "react", QStringLiteral(R"({"target":"t1","emoji":)"), Kind::React, {}},
      {"edit without text empties", "edit", QStringLiteral(R"({"target":"t1"})"), Kind::Edit,
       message_reading::Edit{"t1", ""}},
      {"edit without target", "edit", QStringLiteral(R"({"text":"x"})"), Kind::Edit, {}},
      {"edit that is no object", "edit", QStringLiteral(R"(["t1","x"])"), Kind::Edit, {}},
      {"pin, lenient numbers and true-only flag", "pin",
       QStringLiteral(R"({"id":"p1","text":"t","name":"n","remove":"true","seq":"7"})"), Kind::Pin,
       message_reading::Pin{"p1", "t", "n", false, 7}},
      {"pin removed", "pin", QStringLiteral(R"({"id":"p1","remove":true})"), Kind::Pin,
       message_reading::Pin{"p1", "", "", true, 0}},
      {"pin without id", "pin", QStringLiteral(R"({"text":"t"})"), Kind::Pin, {}},
      {"hide keeps named entries", "hide", QStringLiteral(R"({"ids":["a","",3],"seqs":[4,"5","x",-1,0]})"),
       Kind::Hide, message_reading::Hide{{"a", "3"}, {4, 5}}},
      {"hide of an empty object", "hide", QStringLiteral("{}"), Kind::Hide, message_reading::Hide{}},
      {"hide, broken JSON", "hide", QStringLiteral("{broken"), Kind::Hide, {}},
      {"call signal", "call", hangup().encode(), Kind::Call, hangup()},
      {"call signal without its sender", "call", QStringLiteral(R"({"action":"hangup","callID":"c1","to":"b"})"),
       Kind::Call, {}},
      {"group join", "group_join", QStringLiteral(R"({"target":"t1","emoji":"x"})"), Kind::GroupJoin, {}},
      {"wipe", "wipe", QStringLiteral("x"), Kind::Wipe, {}},
      {"typing", "typing", QStringLiteral("Ann"), Kind::Typing, {}},
      {"presence", "presence", QStringLiteral("online"), Kind::Presence, {}},
      {"notice", "notice", QStringLiteral("x"), Kind::Notice, {}},
      {"auto-delete notice", "ttl", QStringLiteral("x"), Kind::Notice, {}},
      {"group created", "created", QStringLiteral("x"), Kind::Notice, {}},
      {"group invitation card", "group_invite", QStringLiteral("x"), Kind::Service, {}},
      {"friend greeting by its text", "", QStringLiteral("你们现在已经是好友了"), Kind::Plain, {}, true},
      {"friend greeting in another language", "", QStringLiteral("You are now friends"), Kind::Plain, {}, true},
      {"friend greeting as a notice", "notice", QStringLiteral("你们现在成为了好友"), Kind::Notice, {}, true},
      {"friend greeting by its ID", "", QStringLiteral("hi"), Kind::Plain, {}, true, QStringLiteral("friend-1")},
      {"a text that only mentions friends", "", QStringLiteral("friends"), Kind::Plain, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TextMessage m = message_reading::classified(record(c.serviceKind, c.text, c.id));
    // Stops the row here if no reading is attached, since held() on the next line hands out a
    // reference to it.
    ASSERT_TRUE(message_reading::isRead(m));
    const Reading& r = message_reading::held(m);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.payload, c.payload);
    EXPECT_EQ(r.friendHello, c.friendHello);
    // Depends on the kind alone: a react record with broken JSON is still a carrier although its
    // payload is empty.
    const bool carrier = c.kind == Kind::React || c.kind == Kind::Edit || c.kind == Kind::Pin ||
                         c.kind == Kind::Hide || c.kind == Kind::GroupJoin;
    EXPECT_EQ(r.isCarrier(), carrier);
    // Wipe counts as a service notice, but the invitation card, of kind Service, and GroupJoin do
    // not.
    EXPECT_EQ(r.isServiceNotice(), c.kind == Kind::Notice || c.kind == Kind::Wipe);
    // The call record's own reader agrees with the reading it now takes.
    EXPECT_EQ(CallSignal::tryParse(m).has_value(), r.call() != nullptr);
  }
}

TEST(MessageReading, ARecordIsDecodedOnceAndReadAgainOnlyWhenItChanges) {
  const QString body = QStringLiteral(R"({"target":"t1","emoji":"👍"})");
  // Traced from here, the difference is 1 after classified(), still 1 after the copies and
  // repeated classifications, and 2 once the stored form has been read back.
  const qint64 start = message_reading::decodes();
  TextMessage m = message_reading::classified(record("react", body));
  EXPECT_EQ(message_reading::decodes() - start, 1);

  // Copies, later classifications, copies that keep the text and the
  // record's readers all take the reading made.
  QList<TextMessage> thread{m, m.copyWith({.sendTime = 5}), m.copyWith({.text = body})};
  // Both calls meet records that already carry a matching reading, so they must leave the count
  // alone.
  message_reading::readAll(thread);
  message_reading::classify(m);
  for (const TextMessage& copy : thread) EXPECT_EQ(message_reading::held(copy).react()->emoji, "👍");
  EXPECT_EQ(message_reading::decodes() - start, 1);

  // The record equals its unread twin: the reading is no part of its value,
  // nor of its stored form, which reads again as it comes back.
  EXPECT_EQ(m, record("react", body));
  // The stored form carries no reading, so fromJson() makes a new one and the count rises to 2.
  const TextMessage restored = TextMessage::fromJson(m.toJson());
  EXPECT_TRUE(message_reading::isRead(restored));
  EXPECT_EQ(m.toJson(), record("react", body).toJson());
  EXPECT_EQ(message_reading::decodes() - start, 2);

  // A copy with another text is read again; a field written in place
  // leaves a reading that no longer counts.
  const TextMessage changed = m.copyWith({.text = QStringLiteral(R"({"target":"t2","emoji":"x"})")});
  // No classify() call stands in between: copyWith() itself has to attach the reading of the new
  // text.
  EXPECT_EQ(message_reading::held(changed).react()->target, "t2");
  TextMessage written = m;
  // Assigning the field goes past copyWith(), so the old reading stays attached and isRead() has
  // to notice that it belongs to another text. of() then answers from the new text, which holds no
  // reaction.
  written.text = QStringLiteral("not json");
  EXPECT_FALSE(message_reading::isRead(written));
  EXPECT_EQ(message_reading::of(written)->react(), nullptr);
  // A greeting turned into a notice keeps what its text said, unread again.
  const qint64 beforeNotice = message_reading::decodes();
  const TextMessage hello = message_reading::classified(record("", QStringLiteral("你们现在已经是好友了")));
  // The kind changes with the service kind while the greeting flag is kept, and neither step
  // counts as a decode.
  const TextMessage notice = hello.copyWith({.serviceKind = QStringLiteral("notice")});
  EXPECT_EQ(message_reading::held(notice).kind, Kind::Notice);
  EXPECT_TRUE(message_reading::held(notice).friendHello);
  EXPECT_EQ(message_reading::decodes(), beforeNotice);
}

}  // namespace
