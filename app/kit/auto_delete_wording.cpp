/*
 * Turns a stored auto-delete notice, or a plain day count, into text. A day count is reduced by
 * period to a supported one or to 0, and wording, badge and notices branch on that result. ttlLine
 * reads a notice and translates it for display, while autoDeleteNotice builds its text through
 * storeL for storing.
 */
#include "kit/auto_delete_wording.h"

#include "core/json_read.h"
#include "kit/l10n.h"

namespace zk_style {

namespace {

QString ttlSetPattern() { return QStringLiteral("%s 设置了 %s后自动清理聊天记录"); }
QString ttlOffPattern() { return QStringLiteral("%s 关闭了自动清理聊天记录"); }

// The comparison runs on the 64-bit value before the cast, so a huge number cannot wrap into a
// valid period: 4294967303 gives 0, not 7.
int period(std::int64_t days) {
  return days == 1 || days == 7 || days == 15 || days == 30 ? static_cast<int>(days) : 0;
}

QString phraseSource(int days) {
  switch (period(days)) {
    case 1:
      return QStringLiteral("1 天");
    case 7:
      return QStringLiteral("1 周");
    case 15:
      return QStringLiteral("15 天");
    case 30:
      return QStringLiteral("30 天");
    default:
      return QStringLiteral("关闭");
  }
}

QString someone() { return l10n::L(QStringLiteral("有人")); }

}  // namespace

std::optional<int> ttlDays(const QString& content) {
  const json_read::Json doc = json_read::parse(content);
  if (!doc.is_object() || !doc.contains("days")) return std::nullopt;
  return period(json_read::intOrParsed(json_read::field(doc, "days")));
}

QString ttlLine(const QString& content) {
  const json_read::Json doc = json_read::parse(content);
  if (doc.is_object()) {
    // ttlDays is empty here only when "days" is absent. A "days" of 3 still yields 0 and so ends
    // in the off line, not in the "line" fallback.
    if (auto days = ttlDays(content)) {
      QString actor = json_read::textForm(json_read::field(doc, "name")).trimmed();
      if (actor.isEmpty()) actor = someone();
      if (*days > 0) {
        return l10n::L(ttlSetPattern(), actor, autoDeletePhrase(*days));
      }
      return l10n::L(ttlOffPattern(), actor);
    }
    const QString line = json_read::textForm(json_read::field(doc, "line"));
    if (!line.isEmpty()) return l10n::relocalizeService(line);
  }
  return l10n::relocalizeService(content);
}

QString autoDeletePhrase(int days) { return l10n::L(phraseSource(days)); }

QString autoDeleteMark(int days) {
  const int p = period(days);
  return p == 0 ? QString() : QString::number(p) + u'd';
}

QString autoDeleteNotice(const QString& actor, int days) {
  QString who = actor.trimmed();
  if (who.isEmpty()) who = someone();
  if (period(days) > 0) return l10n::storeL(ttlSetPattern(), who, autoDeletePhrase(days));
  return l10n::storeL(ttlOffPattern(), who);
}

}  // namespace zk_style
