/*
 * Turns group notifications into notice lines, and writes and reads the announcement card that a
 * message carries. A notification payload is first reduced to its detail object, then names are
 * drawn from it; a missing name that the line depends on drops the notice. A card is parsed once
 * per public call and handed to the text and picture readers, so a message without a card keeps
 * its text and yields no pictures and no body. No state is kept between calls.
 */
#include "core/group_notice.h"

#include <QRegularExpression>

#include "core/message_payload.h"
#include "kit/l10n.h"

using json_read::field;
using json_read::Json;
using json_read::textForm;
using l10n::L;
using l10n::storeL;

namespace group_notice {
namespace {

const QString kNamesJoin = QStringLiteral("、");

// The detail object of a notification payload: a "detail" holding JSON
// text or an object, else the payload itself when it looks like one.
std::optional<Json> noticeDetail(const QString& payload) {
  Json root = message_payload::parseContent(payload);
  if (!root.is_object()) return std::nullopt;
  const Json& detail = field(root, "detail");
  // An empty detail string counts as absent, so the payload itself still gets its chance below.
  if (detail.is_string() && !detail.get_ref<const std::string&>().empty()) {
    // A detail that is not JSON means a payload we cannot read, even when
    // the payload itself carries notice keys.
    Json inner = message_payload::parseContent(std::string_view(detail.get_ref<const std::string&>()));
    if (!inner.is_object()) return std::nullopt;
    return inner;
  }
  if (detail.is_object()) return detail;
  // The mere presence of one of these keys is enough, even with a null value. A payload holding
  // nothing but a memberList is not recognised.
  for (const char* key : {"group", "invitedUserList", "opUser", "entrantUser"}) {
    if (root.contains(key)) return root;
  }
  return std::nullopt;
}

// A nickname made of blanks counts as none and the user ID takes its place. An empty result means
// the user cannot be named.
QString noticeName(const Json& user) {
  if (!user.is_object()) return {};
  const QString nickname = textForm(field(user, "nickname")).trimmed();
  if (!nickname.isEmpty()) return nickname;
  return textForm(field(user, "userID"));
}

QStringList noticeNames(const Json& users) {
  QStringList names;
  if (!users.is_array()) return names;
  for (const Json& user : users) {
    QString name = noticeName(user);
    // Users without a name are skipped, so the list may be shorter than the array. Duplicates
    // stay; groupCreatedLine removes them for its own line.
    if (!name.isEmpty()) names.append(std::move(name));
  }
  return names;
}

QString noticeGroupName(const Json& group) {
  if (!group.is_object()) return {};
  return textForm(field(group, "groupName"));
}

std::optional<Json> groupNoticeCardOf(const TextMessage& message) {
  if (message.isService() || message.isMedia()) return std::nullopt;
  // A cheap test that avoids parsing other cards. It does not decide anything yet, since the word
  // may also occur inside some other field; the type check below does.
  if (!message.card.contains(u"groupNotice")) return std::nullopt;
  Json card = message_payload::parseContent(message.card);
  if (!card.is_object()) return std::nullopt;
  const Json& type = field(card, "type");
  if (!type.is_string() || type.get_ref<const std::string&>() != "groupNotice") return std::nullopt;
  return card;
}

QList<Picture> picturesOf(const Json& card) {
  QList<Picture> out;
  const Json& images = field(card, "images");
  if (!images.is_array()) return out;
  for (const Json& image : images) {
    if (!image.is_object()) continue;
    QString url = textForm(field(image, "url"));
    // The prefix lets both http and https through and drops entries with a local path or no
    // address.
    if (!url.startsWith(u"http")) continue;
    // The values follow the field order of Picture: height, url, width. Both sizes have the same
    // type, so swapping them would compile unnoticed.
    out.append({json_read::intOrParsed(field(image, "h")), std::move(url),
                json_read::intOrParsed(field(image, "w"))});
  }
  return out;
}

QString shownText(const TextMessage& message, const std::optional<Json>& card) {
  const QString hint = card ? textForm(field(*card, "hint")) : QString();
  if (hint.isEmpty()) return message.text;
  // The hint is removed only as a complete last line. With the hint "Tap", "Lunch\nTap" becomes
  // "Lunch", while a text that is just "Tap" stays.
  const QString ending = QLatin1Char('\n') + hint;
  if (message.text.endsWith(ending)) return message.text.chopped(ending.size());
  return message.text;
}

}  // namespace

std::optional<QString> groupNoticeText(qint64 contentType, const QString& payload) {
  if (contentType != kGroupCreated && contentType != kMembersInvited && contentType != kMemberEntered) {
    return std::nullopt;
  }
  const std::optional<Json> detail = noticeDetail(payload);
  if (!detail) return std::nullopt;
  QString actor = noticeName(field(*detail, "opUser"));
  if (contentType == kGroupCreated) {
    return groupCreatedLine(actor, noticeGroupName(field(*detail, "group")),
                            noticeNames(field(*detail, "memberList")));
  }
  if (contentType == kMembersInvited) {
    const QStringList invited = noticeNames(field(*detail, "invitedUserList"));
    // An invitation without a named guest says nothing and is dropped, whereas an unknown inviter
    // is replaced by a general word.
    if (invited.isEmpty()) return std::nullopt;
    if (actor.isEmpty()) actor = L(QStringLiteral("有人"));
    return storeL(QStringLiteral("%s 邀请 %s 加入了群组"), actor, invited.join(kNamesJoin));
  }
  const QString entrant = noticeName(field(*detail, "entrantUser"));
  if (entrant.isEmpty()) return std::nullopt;
  return storeL(QStringLiteral("%s 加入了群组"), entrant);
}

QString groupCreatedLine(const QString& creator, const QString& groupName, const QStringList& memberNames) {
  QString who = creator.trimmed();
  if (who.isEmpty()) who = L(QStringLiteral("有人"));
  const QString name = groupName.trimmed();
  const QString label = name.isEmpty() ? L(QStringLiteral("群组")) : storeL(QStringLiteral("群组「%s」"), name);
  QStringList names;
  // Keeps the first occurrence of each trimmed name. The creator is added first and therefore
  // leads the member line even when the server lists them again.
  auto add = [&names](const QString& raw) {
    QString n = raw.trimmed();
    if (!n.isEmpty() && !names.contains(n)) names.append(std::move(n));
  };
  add(who);
  for (const QString& member : memberNames) add(member);
  QString line = storeL(QStringLiteral("%s 创建了%s"), who, label);
  // A single name is the creator alone. Creator A with members A and B gives a second line with A
  // and B; with member A only there is none.
  if (names.size() > 1) line += QLatin1Char('\n') + storeL(QStringLiteral("群成员：%s"), names.join(kNamesJoin));
  return line;
}

std::optional<QString> groupNameHint(const QString& text) {
  // The name ends at the first closing bracket, so a name containing that bracket is cut there.
  // Compiled once and reused.
  static const QRegularExpression pattern(QStringLiteral("群组「([^」]+)」"));
  const QRegularExpressionMatch match = pattern.match(text);
  if (!match.hasMatch()) return std::nullopt;
  const QString name = match.captured(1).trimmed();
  if (name.isEmpty()) return std::nullopt;
  return name;
}

QString groupNoticeCard(const QString& hint, const QList<Picture>& images) {
  Json card = Json::object();
  card["type"] = "groupNotice";
  // Empty parts are left out of the card; the readers treat a missing field like an empty one.
  if (!images.isEmpty()) {
    Json list = Json::array();
    for (const Picture& p : images) {
      Json o = Json::object();
      o["url"] = json_read::utf8(p.url);
      o["w"] = p.width;
      o["h"] = p.height;
      list.push_back(std::move(o));
    }
    card["images"] = std::move(list);
  }
  if (!hint.isEmpty()) card["hint"] = json_read::utf8(hint);
  return json_read::dumpQ(card);
}

QString groupNoticeShownText(const TextMessage& message) { return shownText(message, groupNoticeCardOf(message)); }

QList<Picture> groupNoticePictures(const TextMessage& message) {
  const std::optional<Json> card = groupNoticeCardOf(message);
  return card ? picturesOf(*card) : QList<Picture>();
}

std::optional<QString> groupNoticeBody(const TextMessage& message) {
  const std::optional<Json> card = groupNoticeCardOf(message);
  if (!card) return std::nullopt;
  const QString shown = shownText(message, card);
  const qsizetype lineFeed = shown.indexOf(QLatin1Char('\n'));
  const bool mentionLine = shown.startsWith(QLatin1Char('@'));
  // The leading mention line is dropped when something follows it: "@all\nLunch at noon" gives
  // "Lunch at noon". If only blanks follow, the whole trimmed text is returned at the end.
  if (mentionLine && lineFeed > 0) {
    const QString rest = shown.mid(lineFeed + 1).trimmed();
    if (!rest.isEmpty()) return rest;
  }
  // With a mention and no second line, the pictures are the actual content, so the preview names
  // them instead.
  if (mentionLine && lineFeed < 0 && !picturesOf(*card).isEmpty()) return L(QStringLiteral("[图片]"));
  return shown.trimmed();
}

}  // namespace group_notice
