/*
 * Turns refusals, invitation settings and scanned texts into the toasts, groups of people and
 * codes that joining a group needs, without keeping any state.
 */
#include "home/families/group_joining.h"

#include <array>

#include <QHash>

#include "kit/l10n.h"

using l10n::L;

namespace group_joining {

QString joinFail(const QString& text) {
  // The service words its refusals for the reader already; only these
  // are shown as they came.
  static const std::array<QString, 8> kKnown{
      QStringLiteral("已经在这个群里"),   QStringLiteral("这个群已经解散"),
      QStringLiteral("没有这个群"),       QStringLiteral("这个群已经满了"),
      QStringLiteral("邀请人已经不在这个群里"), QStringLiteral("没有这条邀请"),
      QStringLiteral("邀请已失效，需要重新邀请"), QStringLiteral("还不在这个群里"),
  };
  for (const QString& known : kKnown) {
    // Answers with the listed wording in the current language rather than the incoming text, which
    // may have been worded in another.
    if (l10n::isL(text, known)) return L(known);
  }
  return L(QStringLiteral("暂时不能加入这个群"));
}

InviteSort sortInvitees(const QStringList& userIDs, const QList<Person>& found) {
  QHash<QString, QString> setting;
  for (const Person& p : found) setting.insert(p.userID, p.groupInvite);
  InviteSort out;
  for (const QString& id : userIDs) {
    const auto it = setting.constFind(id);
    // A missing person and a closed setting end alike. Any setting other than "closed" and "ask",
    // an empty one included, means adding directly. The order of userIDs is kept within each list.
    if (it == setting.constEnd() || *it == u"closed") {
      out.refused << id;
    } else if (*it == u"ask") {
      out.byCard << id;
    } else {
      out.direct << id;
    }
  }
  return out;
}

QString inviteSummary(const QStringList& refusedNames, qsizetype direct, qsizetype byCard) {
  if (refusedNames.size() == 1) return L(QStringLiteral("对方开启了进群保护，无法邀请"));
  if (refusedNames.size() > 1)
    return L(QStringLiteral("%s 开启了进群保护，无法邀请"), refusedNames.join(QStringLiteral("、")));
  // A refusal has already taken the toast by now. Otherwise one direct addition is enough for the
  // plain text: 2 direct and 1 by card reads as invited, while 0 direct and 3 by card speaks of
  // the cards sent.
  if (byCard == 0 || direct > 0) return L(QStringLiteral("已邀请"));
  if (byCard == 1) return L(QStringLiteral("已把进群邀请发到对方的聊天里"));
  return L(QStringLiteral("已把进群邀请发到他们的聊天里"));
}

std::optional<Scan> readScan(const QString& text) {
  if (text == u"expired:") return Scan{Scan::Kind::expired, {}};
  // The code is what follows the prefix, so "join:ab12" gives "ab12" and a bare "join:" an empty
  // code. The expired mark, by contrast, must be the whole text.
  if (text.startsWith(u"join:")) return Scan{Scan::Kind::channel, text.mid(5)};
  if (text.startsWith(u"group:")) return Scan{Scan::Kind::group, text.mid(6)};
  return std::nullopt;
}

}  // namespace group_joining
