#pragma once

#include <memory>
#include <optional>
#include <variant>

#include <QList>
#include <QString>
#include <QStringList>

#include "core/call_signal.h"
#include "core/text_message.h"

// What a message is: its kind and, for a carrier or a call, what its text
// says. A message is read once where it enters (the wire, a pull, the
// stored box, staging) and the reading travels on the record, so the
// families that handle it, and every later replay of its thread, switch on
// the kind instead of parsing its text again.
namespace message_reading {

enum class Kind : quint8 {
  Plain,      // no service kind: text or media
  Typing,     // "typing"
  Presence,   // "presence"
  Call,       // "call": the signal when the text decodes
  React,      // the carriers, kept hidden in their thread: "react",
  Edit,       // "edit",
  Pin,        // "pin",
  Hide,       // "hide"
  GroupJoin,  // and "group_join"
  Wipe,       // "wipe"
  Notice,     // "notice", "ttl", "create", "created", "invite": a centred line
  Service,    // any other service kind ("group_invite" …)
};

// The payloads, read leniently: none when the text is no JSON object or
// lacks what the carrier needs.
struct React {
  QString target;
  QString emoji;
  bool operator==(const React&) const = default;
};
struct Edit {
  QString target;
  QString text;  // a missing text empties the message
  bool operator==(const Edit&) const = default;
};
struct Pin {
  QString id;
  QString text;
  QString name;
  bool remove = false;
  qint64 seq = 0;
  bool operator==(const Pin&) const = default;
};
struct Hide {
  QStringList ids;      // non-empty entries
  QList<qint64> seqs;   // positive entries
  bool operator==(const Hide&) const = default;
};

std::optional<React> decodeReact(const QString& text);
std::optional<Edit> decodeEdit(const QString& text);
std::optional<Pin> decodePin(const QString& text);
// Any JSON object reads, with what lists it holds.
std::optional<Hide> decodeHide(const QString& text);

// The now-friends notice in any language, anywhere in the text.
bool isFriendHelloText(const QString& text);

struct Reading {
  Kind kind = Kind::Plain;
  // A greeting of a new friendship: the client message ID begins "friend-"
  // or the text holds the now-friends notice. It arrives as plain text or
  // as a notice, so it is a mark over the kind, not a kind of its own.
  bool friendHello = false;
  // The decoded text of a carrier or call of the kind; empty when it does
  // not decode.
  std::variant<std::monostate, React, Edit, Pin, Hide, CallSignal> payload;

  const React* react() const { return std::get_if<React>(&payload); }
  const Edit* edit() const { return std::get_if<Edit>(&payload); }
  const Pin* pin() const { return std::get_if<Pin>(&payload); }
  const Hide* hide() const { return std::get_if<Hide>(&payload); }
  const CallSignal* call() const { return std::get_if<CallSignal>(&payload); }

  // Kept hidden in its thread and replayed over it.
  bool isCarrier() const;
  // A centred line of its own: "notice", "ttl", "create", "wipe", "invite"
  // and "created".
  bool isServiceNotice() const;
};

// The record's reading when it is current, else a fresh one that is not
// kept (the record is const).
std::shared_ptr<const Reading> of(const TextMessage& message);
// Whether the record holds a current reading.
bool isRead(const TextMessage& message);
// Keeps the reading on the record; reads it only when it is not current.
void classify(TextMessage& message);
TextMessage classified(TextMessage message);
// Reads the records of a list that are not read yet (some enter a thread
// by doors of their own: local sends, merged copies); a list read through
// is left alone, not detached.
void readAll(QList<TextMessage>& messages);
// The reading of a record known to be read: one of a list that went
// through readAll, or one that was classified. Loops over a thread take it
// this way, without a count kept per record; a record not read would read
// as plain (a fault the debug build stops at).
const Reading& held(const TextMessage& message);

// How many payload texts of carriers and calls were decoded in this
// process (here and by CallSignal::decode): lets a test show that a
// message's text is decoded once on its way in.
qint64 decodes();
void noteDecoded();

}  // namespace message_reading
