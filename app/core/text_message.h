#pragma once

#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include "core/json_read.h"

// Mentioned user ID to display name ("AtAllTag" stands for everybody). The
// order in which mentions were made is kept: it is the order they travel in
// on the wire and in the stored form.
class Mentions {
 public:
  using Entry = std::pair<QString, QString>;

  Mentions() = default;
  Mentions(std::initializer_list<Entry> entries);

  // Adds the mention; a user already mentioned keeps their place and takes
  // the new name.
  void insert(const QString& userID, const QString& name);
  bool contains(const QString& userID) const;
  QString value(const QString& userID) const;
  QStringList keys() const;
  bool isEmpty() const { return entries_.isEmpty(); }
  qsizetype size() const { return entries_.size(); }

  QList<Entry>::const_iterator begin() const { return entries_.cbegin(); }
  QList<Entry>::const_iterator end() const { return entries_.cend(); }

  bool operator==(const Mentions&) const = default;

 private:
  QList<Entry> entries_;
};

namespace message_reading {
struct Reading;
}

// What a record is, as message_reading read it: shared by the record's
// copies, never stored, and no part of the record's value. It follows from
// the ID, service kind and text, and counts only while the record still has
// the texts it was read from.
class HeldReading {
 public:
  HeldReading() = default;
  HeldReading(std::shared_ptr<const message_reading::Reading> reading, const QString& id, const QString& serviceKind,
              const QString& text);

  // The reading when it was made from these texts, else null.
  const message_reading::Reading* readingOf(const QString& id, const QString& serviceKind, const QString& text) const;
  // The reading and its texts, whether or not they are the record's now.
  const std::shared_ptr<const message_reading::Reading>& get() const { return reading_; }
  const QString& id() const { return id_; }
  const QString& text() const { return text_; }

  bool operator==(const HeldReading&) const { return true; }

 private:
  std::shared_ptr<const message_reading::Reading> reading_;
  // Copies sharing the record's buffers: a text changed in place moves to
  // a buffer of its own, so a record still on these buffers holds what was
  // read, and telling so compares no characters.
  QString id_;
  QString serviceKind_;
  QString text_;
};

// The one message record of the client: plain text, media and the service
// messages that carry control events. A value: holders change a message by
// building a copy, never by writing into one another holder can see.
struct TextMessage {
  QString id;
  QString sendID;
  QString recvID;
  QString text;
  qint64 sendTime = 0;
  QString groupID;
  QString quoteName;
  QString quoteText;
  QString quoteMsgID;
  qint64 seq = 0;
  bool isRead = false;
  QString serviceKind;
  QString mediaKind;
  QString mediaURL;
  QString mediaName;
  qint64 mediaSize = 0;
  qint64 mediaSeconds = 0;
  qint64 mediaWidth = 0;
  qint64 mediaHeight = 0;
  QString mediaAlbumID;
  qint64 mediaAlbumIndex = 0;
  qint64 mediaAlbumCount = 0;
  QString senderName;
  QString localStatus;
  // Media being sent, shown before its upload ends; never stored or sent.
  std::optional<QByteArray> localBytes;
  Mentions mentions;
  QString card;
  // Set where the record enters (message_reading::classify).
  HeldReading reading;

  bool isMedia() const { return !mediaKind.isEmpty(); }
  bool isService() const { return !serviceKind.isEmpty(); }
  // One-line preview for thread rows, quotes, alerts and channel previews.
  QString mediaLabel() const;

  // The fields a copy may replace; what is not given keeps its value (so
  // `localBytes` cannot be cleared this way). Identity, quote, sequence,
  // read flag, mentions and card never change. A record that was read is
  // read again when its text or service kind changes.
  struct Changes {
    std::optional<QString> text;
    std::optional<qint64> sendTime;
    std::optional<QString> serviceKind;
    std::optional<QString> mediaKind;
    std::optional<QString> mediaURL;
    std::optional<QString> mediaName;
    std::optional<qint64> mediaSize;
    std::optional<qint64> mediaSeconds;
    std::optional<qint64> mediaWidth;
    std::optional<qint64> mediaHeight;
    std::optional<QString> mediaAlbumID;
    std::optional<qint64> mediaAlbumIndex;
    std::optional<qint64> mediaAlbumCount;
    std::optional<QString> senderName;
    std::optional<QString> localStatus;
    std::optional<QByteArray> localBytes;
  };
  TextMessage copyWith(const Changes& changes = {}) const;

  // The stored form kept in a thread's "messages" list.
  json_read::Json toJson() const;
  // Reads the stored form leniently, and what the record is; never fails.
  // A send that was still pending when the thread was saved comes back as
  // failed.
  static TextMessage fromJson(const json_read::Json& object);

  bool operator==(const TextMessage&) const = default;
};

namespace text_message {

// The mentions of a decoded JSON value: entries with a non-empty key and a
// non-blank value, the value trimmed; anything but an object gives none.
Mentions mentionMap(const json_read::Json& value);

}  // namespace text_message
