/*
 * Turns a post into the chat message that shares it. The first overload looks up the signed-in
 * user in the hub and hands over to the second, which fills a MomentShare card and a one-line
 * text. Both start from the same flattened post text and part ways when that is empty.
 */
#include "moments/moment_share.h"

#include <QRegularExpression>

#include "core/json_read.h"
#include "kit/graphemes.h"
#include "kit/l10n.h"
#include "moments/moments_hub.h"

using l10n::L;
using l10n::storeL;

namespace {
constexpr qsizetype kFlatLength = 120;
}  // namespace

namespace moment_share {
QString flatText(const QString& text) {
  static const QRegularExpression blanks(QStringLiteral("\\s+"));
  QString flat = QString(text).replace(blanks, QStringLiteral(" ")).trimmed();
  // Measured with graphemes rather than QString::size(): 120 stay whole, while 121 become 120 plus
  // the ellipsis.
  if (graphemes::count(flat) > kFlatLength) flat = graphemes::left(flat, kFlatLength) + QStringLiteral("…");
  return flat;
}
}  // namespace moment_share

TextMessage momentShareMessage(const MomentsHub& hub, const Moment& moment) {
  const auto& me = hub.home().me;
  return momentShareMessage(hub.session().userID, me ? me() : std::pair<QString, QString>(), moment);
}

TextMessage momentShareMessage(const QString& userID, const std::pair<QString, QString>& me, const Moment& moment) {
  // An empty signed-in id matches no author, not even one whose id is empty too.
  const bool own = !userID.isEmpty() && moment.author.userID == userID;
  MomentShare share;
  share.postID = moment.id;
  share.userID = moment.author.userID;
  const QString nickname = moment.author.nickname.trimmed();
  share.name = nickname.isEmpty() ? moment.author.userID : nickname;
  // The user's own current name wins over the nickname stored in the post, unless it is blank.
  if (own && !me.second.trimmed().isEmpty()) share.name = me.second.trimmed();
  share.face = own && !me.first.isEmpty() ? me.first : moment.author.faceURL;

  const QString flat = moment_share::flatText(moment.text);
  // The first match wins: a post with a video and images is a "video", and a link counts when it
  // has neither.
  share.media = moment.video                 ? QStringLiteral("video")
                : !moment.images.isEmpty()   ? QStringLiteral("image")
                : moment.link.has_value()    ? QStringLiteral("link")
                                             : QStringLiteral("text");
  QString line = flat;
  if (line.isEmpty()) {
    if (share.media == QLatin1String("video")) line = storeL(QStringLiteral("[视频]"));
    else if (share.media == QLatin1String("image")) line = storeL(QStringLiteral("[图片]"));
    else if (moment.link) line = moment.link->title.isEmpty() ? moment.link->url : moment.link->title;
  }
  // Here an untitled link leaves the card's text empty, where the line above falls back to the
  // URL.
  share.text = flat.isEmpty() && moment.link ? moment.link->title : flat;
  share.thumb = moment.thumb();
  if (share.thumb.isEmpty() && moment.link) share.thumb = moment.link->image;
  share.count = moment.images.size();

  TextMessage m;
  m.id = QStringLiteral("moment-") + moment.id + QStringLiteral("-share");
  m.sendID = moment.author.userID;
  m.text = storeL(QStringLiteral("[朋友圈] %s：%s"), share.name, line);
  m.sendTime = moment.at;
  m.senderName = share.name;
  m.card = share.toCard();
  return m;
}

