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
  if (graphemes::count(flat) > kFlatLength) flat = graphemes::left(flat, kFlatLength) + QStringLiteral("…");
  return flat;
}
}  // namespace moment_share

QString MomentShare::toCard() const {
  json_read::Json card = json_read::Json::object();
  card["type"] = "moment";
  card["postID"] = json_read::utf8(postID);
  card["userID"] = json_read::utf8(userID);
  card["name"] = json_read::utf8(name);
  card["face"] = json_read::utf8(face);
  card["text"] = json_read::utf8(text);
  card["thumb"] = json_read::utf8(thumb);
  card["media"] = json_read::utf8(media);
  card["count"] = count;
  return json_read::dumpQ(card);
}

std::optional<MomentShare> MomentShare::from(const QString& card) {
  if (card.isEmpty()) return std::nullopt;
  const json_read::Json value = json_read::parse(card);
  if (!value.is_object()) return std::nullopt;
  if (json_read::textOf(value, "type") != QLatin1String("moment")) return std::nullopt;
  MomentShare share;
  share.userID = json_read::textOf(value, "userID");
  if (share.userID.isEmpty()) return std::nullopt;
  share.postID = json_read::textOf(value, "postID");
  share.name = json_read::textOf(value, "name");
  share.face = json_read::textOf(value, "face");
  share.text = json_read::textOf(value, "text");
  share.thumb = json_read::textOf(value, "thumb");
  const json_read::Json& media = json_read::field(value, "media");
  share.media = media.is_null() ? QStringLiteral("text") : json_read::textForm(media);
  share.count = json_read::intOrParsed(json_read::field(value, "count"));
  return share;
}

TextMessage momentShareMessage(const MomentsHub& hub, const Moment& moment) {
  const auto& me = hub.home().me;
  return momentShareMessage(hub.session().userID, me ? me() : std::pair<QString, QString>(), moment);
}

TextMessage momentShareMessage(const QString& userID, const std::pair<QString, QString>& me, const Moment& moment) {
  const bool own = !userID.isEmpty() && moment.author.userID == userID;
  MomentShare share;
  share.postID = moment.id;
  share.userID = moment.author.userID;
  const QString nickname = moment.author.nickname.trimmed();
  share.name = nickname.isEmpty() ? moment.author.userID : nickname;
  if (own && !me.second.trimmed().isEmpty()) share.name = me.second.trimmed();
  share.face = own && !me.first.isEmpty() ? me.first : moment.author.faceURL;

  const QString flat = moment_share::flatText(moment.text);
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

QString momentShareLine(const MomentShare& share) {
  QString text = share.text;
  if (text.isEmpty()) {
    if (share.media == QLatin1String("video")) text = L(QStringLiteral("[视频]"));
    else if (share.media == QLatin1String("image")) text = L(QStringLiteral("[图片]"));
  }
  return L(QStringLiteral("[朋友圈] %s：%s"), share.name, text);
}

std::optional<QString> momentShareLine(const TextMessage& message) {
  if (message.card.isEmpty()) return std::nullopt;
  if (const auto share = MomentShare::from(message.card)) return momentShareLine(*share);
  return std::nullopt;
}
