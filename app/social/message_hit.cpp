/*
 * Turns a search hit's JSON into a MessageHit and makes the line a list shows for it.
 */
#include "social/message_hit.h"

#include "kit/l10n.h"

using l10n::L;

MessageHit MessageHit::fromJson(const json_read::Json& object) {
  using namespace json_read;
  MessageHit hit;
  // Anything but an object gives a hit with its default values.
  if (!object.is_object()) return hit;
  hit.conversationID = textOf(object, "conversationID");
  hit.clientMsgID = textOf(object, "clientMsgID");
  hit.seq = intOrParsed(field(object, "seq"));
  hit.sendID = textOf(object, "sendID");
  hit.sendTime = serverTimeMs(intOrParsed(field(object, "sendTime")));
  const QString kind = textOf(object, "kind");
  // A missing kind keeps the default "text".
  if (!kind.isEmpty()) hit.kind = kind;
  hit.text = textOf(object, "text");
  return hit;
}

// An image with text "a" gives "[图片] a" before translation; unknown kinds show the bare text.
QString MessageHit::line() const {
  if (kind == u"image") return L(QStringLiteral("[图片]")) + QLatin1Char(' ') + text;
  if (kind == u"video") return L(QStringLiteral("[视频]")) + QLatin1Char(' ') + text;
  if (kind == u"file") return L(QStringLiteral("[文件] %s"), text);
  return text;
}
