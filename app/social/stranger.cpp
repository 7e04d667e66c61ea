/*
 * Translates between the direct message setting and its wire form, recognises the service's
 * refusals, localises stored greetings and asks the service for the setting. Both requests of
 * DmApi go through qvService with the line, session and scope the object was built with, and both
 * read the reply's "allow" through dmAllowOf. The text checks pass the source language string to
 * l10n, so these literals are lookup keys: changing one breaks both the match and the translation.
 */
#include "social/stranger.h"

#include "core/im_records.h"
#include "kit/l10n.h"

using json_read::Json;

namespace stranger {

bool isDmRequestEx(const QString& ex) { return im_records::isDmRequestEx(ex); }

DmAllow dmAllowOf(const Json& value) {
  // The type is checked first because get<std::string> throws on a value that is not a string.
  return value.is_string() && value.get<std::string>() == "friends" ? DmAllow::friends : DmAllow::all;
}

QString dmAllowName(DmAllow allow) {
  // Must stay the inverse of dmAllowOf, or a stored setting would read back as another one.
  return allow == DmAllow::friends ? QStringLiteral("friends") : QStringLiteral("all");
}

bool isDmOff(const QString& text) { return l10n::isL(text, QStringLiteral("对方只接收好友的消息")); }

bool isDmNotFriend(const QString& text) { return l10n::isL(text, QStringLiteral("先成为好友才能发消息")); }

QString shownGreeting(const QString& text) {
  const QString trimmed = text.trimmed();
  const QString stock = QStringLiteral("申请添加您为好友");
  if (l10n::isL(trimmed, stock)) return l10n::L(stock);
  static const QStringList labels{QStringLiteral("[GIF动图]"), QStringLiteral("[图片]"), QStringLiteral("[视频]"),
                                  QStringLiteral("[语音]"),    QStringLiteral("[文件]"), QStringLiteral("[表情]")};
  for (const QString& label : labels) {
    if (trimmed == label) return l10n::L(label);
    // The space is required: "[图片]abc" is ordinary text and stays as written, while "[文件] a.pdf"
    // splits into the label and "a.pdf".
    if (!trimmed.startsWith(label + QLatin1Char(' '))) continue;
    const QString rest = trimmed.mid(label.size() + 1);
    // Files and stickers have whole patterns to translate, with the rest put in at %s. The other
    // labels are translated alone and the rest is appended.
    if (label == u"[文件]") return l10n::L(QStringLiteral("[文件] %s"), rest);
    if (label == u"[表情]") return l10n::L(QStringLiteral("[表情] %s"), rest);
    return l10n::L(label) + QLatin1Char(' ') + rest;
  }
  return trimmed;
}

}  // namespace stranger

QCoro::Task<DmApi::Look> DmApi::look(QStringList userIDs) {
  Json ids = Json::array();
  // IDs past the limit are dropped silently: of 60, the last 10 are not asked about and are
  // missing from `open`, which is not the same as false.
  for (const QString& id : userIDs.mid(0, kLookLimit)) ids.push_back(json_read::utf8(id));
  Json body = Json::object();
  body["userIDs"] = std::move(ids);
  const Json data =
      co_await channel_api::qvService(line_, session_, QStringLiteral("/dm"), std::move(body), kTimeout, scope_);
  Look result;
  result.allow = stranger::dmAllowOf(json_read::field(data, "allow"));
  const Json& open = json_read::field(data, "open");
  if (open.is_object()) {
    for (auto it = open.begin(); it != open.end(); ++it) {
      result.open.insert(QString::fromStdString(it.key()), json_read::trueOnly(it.value()));
    }
  }
  co_return result;
}

QCoro::Task<DmAllow> DmApi::setAllow(DmAllow allow) {
  Json body = Json::object();
  body["allow"] = json_read::utf8(stranger::dmAllowName(allow));
  const Json data = co_await channel_api::qvService(line_, session_, QStringLiteral("/dm/setting"), std::move(body),
                                                    std::chrono::seconds(20), scope_);
  // The result comes from the reply, not from the argument, so a reply without "allow" answers
  // `all` even after asking for friends.
  co_return stranger::dmAllowOf(json_read::field(data, "allow"));
}
