/*
 * Turns raw IM records into the text the interface shows: names and codes are trimmed, and a blank
 * one gives way to the next choice, ending in an ID or a fixed word. The Person and FriendRequest
 * getters go through the im_records routines, so both records pick public IDs by one rule. The
 * routines work on their arguments alone and keep no state.
 */
#include "core/im_records.h"

#include "core/json_read.h"
#include "kit/l10n.h"

using l10n::L;

namespace im_records {

QString publicId(const QString& customID, const QString& userID) {
  const QString custom = customID.trimmed();
  return custom.isEmpty() ? userID : custom;
}

QString shownNickname(const QString& nickname) {
  const QString name = nickname.trimmed();
  // The server renames a deleted account to this, in Chinese.
  if (name == QStringLiteral("该账号已注销")) return L(QStringLiteral("该账号已注销"));
  return name;
}

// "ab-12" keeps "ab12" and gives "AB12"; "x-7" gives "00X7"; an ID without letters or digits gives
// "0000".
QString deviceCodeOf(const QString& id) {
  QString kept;
  for (const QChar c : id) {
    const char16_t u = c.unicode();
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')) kept += c;
  }
  if (kept.size() >= 4) return kept.right(4).toUpper();
  return kept.toUpper().rightJustified(4, QLatin1Char('0'));
}

bool isDmRequestEx(const QString& ex) {
  const QString t = ex.trimmed();
  // Plain text leaves here without the cost of a parse.
  if (!t.startsWith(QLatin1Char('{'))) return false;
  const json_read::Json parsed = json_read::parse(t);
  if (!parsed.is_object()) return false;
  const json_read::Json& dm = json_read::field(parsed, "dm");
  if (dm.is_boolean()) return dm.get<bool>();
  // Accepts 1 and 1.0 besides the boolean true; the string "1" does not count.
  return dm.is_number_integer() ? dm.get<std::int64_t>() == 1 : dm.is_number_float() && dm.get<double>() == 1.0;
}

}  // namespace im_records

QString LoginDevice::shortCode() const {
  const QString c = code.trimmed();
  return c.isEmpty() ? im_records::deviceCodeOf(id) : c;
}

QString LoginDevice::title() const {
  if (const QString a = alias.trimmed(); !a.isEmpty()) return a;
  if (const QString n = name.trimmed(); !n.isEmpty()) return n;
  return L(QStringLiteral("设备"));
}

Person Person::defaultFor(const QString& userID) {
  Person p;
  p.userID = userID;
  return p;
}

// Works on a copy, so the record it is called on stays as it was.
Person Person::withCustom(const QString& custom) const {
  Person p = *this;
  p.customID = custom;
  return p;
}

QString Person::publicID() const { return im_records::publicId(customID, userID); }

QString Person::title() const {
  const QString mark = remark.trimmed();
  const QString name = im_records::shownNickname(nickname);
  // Remark "Bob" with nickname "Robert" gives "Bob(Robert)"; equal texts are shown once.
  if (!mark.isEmpty() && !name.isEmpty() && mark != name) return mark + QStringLiteral("(") + name + QStringLiteral(")");
  if (!mark.isEmpty()) return mark;
  if (!name.isEmpty()) return name;
  return publicID();
}

QString FriendRequest::fromPublicID() const { return im_records::publicId(fromCustomID, fromUserID); }
QString FriendRequest::toPublicID() const { return im_records::publicId(toCustomID, toUserID); }
bool FriendRequest::fromChat() const { return im_records::isDmRequestEx(ex); }

QString FriendRequest::title() const {
  const QString name = fromNickname.trimmed();
  return name.isEmpty() ? fromPublicID() : name;
}
