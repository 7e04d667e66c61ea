#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <QString>

#include "core/text_message.h"

// The JSON content a wire message record carries (its field 12), both
// ways: what this client writes for text, service, signal and media
// messages, and how a received record becomes a `TextMessage`, read
// (message_reading) as it comes.
namespace message_payload {

// Content types.
inline constexpr qint64 kText = 101;
inline constexpr qint64 kImage = 102;
inline constexpr qint64 kVoice = 103;
inline constexpr qint64 kVideo = 104;
inline constexpr qint64 kFile = 105;
inline constexpr qint64 kSignal = 113;
inline constexpr qint64 kRevoke = 2101;

// Parses content JSON from a peer. Content nested deeper than any real
// payload reads as no JSON at all: writing such a value back out would
// recurse once per level and could exhaust the stack.
json_read::Json parseContent(const QString& text);
json_read::Json parseContent(std::string_view utf8);

// The service kinds that travel in a text payload's "service" key and are
// taken from it on reading.
bool isKnownService(const QString& kind);

// A text or service message (101), or a typing or presence signal (113),
// whose "content" is the sender's own name.
struct TextContent {
  QString text;
  QString presence;
  QString quoteText;
  QString quoteName;
  QString quoteMsgID;
  Mentions mentions;
  QString serviceKind;
  QString card;
  QString forwardId;
};
// UTF-8 JSON text.
std::string textPayload(const TextContent& content);

struct MediaContent {
  QString kind;  // "image", "voice", "video"; anything else goes as a file
  QString clientMsgID;
  QString url;
  QString name;
  qint64 size = 0;
  qint64 seconds = 0;
  qint64 width = 0;
  qint64 height = 0;
  QString caption;
  QString quoteName;
  QString quoteText;
  QString quoteMsgID;
  QString albumID;
  qint64 albumIndex = 0;
  qint64 albumCount = 0;
  QString forwardId;
};
// The content type a media kind is sent as.
qint64 mediaContentType(const QString& kind);
// UTF-8 JSON text.
std::string mediaPayload(const MediaContent& content);

// The fields of a received wire record (a push, or a history pull, which
// also passes the server's sequence and read flag).
struct ReceivedFields {
  QString clientMsgID;
  qint64 contentType = 0;
  QString groupID;
  QString payload;
  QString recvID;
  QString sendID;
  qint64 sendTime = 0;
  QString senderNickname;
  bool isRead = false;
  qint64 seq = 0;
};

// The message a received record stands for, or none for content this
// client does not show.
std::optional<TextMessage> messageFromPayload(const ReceivedFields& fields);
// The same, parsing the content from the well-formed UTF-8 bytes the
// payload text was decoded from, which saves encoding it back.
std::optional<TextMessage> messageFromPayload(const ReceivedFields& fields,
                                              std::optional<std::string_view> payloadUtf8);
// The typing or presence record of a 113 signal (the sender must be known).
TextMessage signalFromPayload(const ReceivedFields& fields);

}  // namespace message_payload
