#pragma once

#include <cstdint>
#include <exception>
#include <span>
#include <string>

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include "core/text_message.h"

// The gateway's message records in protocol-buffer encoding, written and
// read by hand: only the fields this client needs, no schema tables, input
// read by slicing.
namespace proto_min {

// Malformed wire data. The message is already translated.
class FormatError : public std::exception {
 public:
  explicit FormatError(QString message);
  const QString& message() const { return message_; }
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  QString message_;
  std::string what_;
};

// Appends fields to one growable buffer. Empty texts and byte strings and
// zero integers are left out; booleans are always written.
class ProtoWriter {
 public:
  void writeString(int field, const QString& text);
  void writeUtf8(int field, std::string_view utf8);
  void writeBytes(int field, QByteArrayView bytes);
  // Negative values never occur on this wire; should one come, it is
  // written the way protocol buffers write a negative int64.
  void writeInt(int field, qint64 value);
  void writeBool(int field, bool value);
  const QByteArray& toBytes() const { return buffer_; }

 private:
  void key(int field, int wireType);
  void varint(std::uint64_t value);

  QByteArray buffer_;
};

// Reads fields from a byte range; slices point into the caller's bytes,
// which must outlive them.
class ProtoReader {
 public:
  using Bytes = std::span<const std::uint8_t>;

  explicit ProtoReader(Bytes data) : data_(data) {}
  explicit ProtoReader(QByteArrayView data)
      : data_(reinterpret_cast<const std::uint8_t*>(data.data()), static_cast<std::size_t>(data.size())) {}

  // The fixed-width skips may move past the end; that simply ends a loop.
  bool atEnd() const { return position_ >= data_.size(); }
  std::size_t position() const { return position_; }

  std::uint64_t readVarint();
  Bytes readLengthDelimited();
  void skip(int wireType);

 private:
  Bytes data_;
  std::size_t position_ = 0;
};

// A text, service, typing or presence message record. Conversation type is
// 1 for a direct chat and 3 for a group.
struct TextRecord {
  QString clientMsgID;
  QString groupID;
  QString senderNickname;
  QString recvID;
  QString sendID;
  qint64 sendTime = 0;
  int sessionType = 1;
  QString text;
  // Options.
  QString card;
  qint64 contentType = 101;
  QString faceURL;
  QString forwardId;
  Mentions mentions;
  bool onlineOnly = false;
  QString presence;
  QString quoteMsgID;
  QString quoteName;
  QString quoteText;
  QString serviceKind;
};
QByteArray encodeTextMessage(const TextRecord& record);

// An already uploaded media message record.
struct MediaRecord {
  qint64 albumCount = 0;
  QString albumID;
  qint64 albumIndex = 0;
  QString caption;
  QString clientMsgID;
  QString faceURL;
  QString forwardId;
  QString groupID;
  qint64 height = 0;
  QString kind;
  QString name;
  QString senderNickname;
  QString quoteMsgID;
  QString quoteName;
  QString quoteText;
  QString recvID;
  qint64 seconds = 0;
  QString sendID;
  qint64 sendTime = 0;
  int sessionType = 1;
  qint64 size = 0;
  QString url;
  qint64 width = 0;
};
QByteArray encodeMediaMessage(const MediaRecord& record);

// Decoders of one pushed payload (Base64 already removed). Each walks the
// whole payload and throws FormatError on malformed data.
// The messages, in order of appearance.
QList<TextMessage> decodePushedText(QByteArrayView payload);
// The client message IDs the payload revokes, in order.
QStringList decodeRevokedClientMsgIDs(QByteArrayView payload);
// The content types of the payload's notice records, duplicates kept.
QList<qint64> decodePushedNotices(QByteArrayView payload);

}  // namespace proto_min
