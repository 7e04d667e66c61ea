/*
 * Stateless helpers for the privacy settings: they check the stored range against the offered
 * ones, tidy a stored list for display and merge a picker's answer back into the full list.
 */
#include "moments/moment_privacy.h"

#include <QSet>

namespace moment_privacy {

QStringList rangeChoices() {
  return {QStringLiteral("all"), QStringLiteral("6m"), QStringLiteral("1m"), QStringLiteral("3d")};
}

QString currentRange(const std::optional<MomentPrefs>& prefs) {
  if (prefs && rangeChoices().contains(prefs->range)) return prefs->range;
  return QStringLiteral("all");
}

QList<MomentPerson> listOf(const MomentPrefs& prefs, const QString& kind) {
  // Any kind other than "block" reads the mute list.
  const QList<MomentPerson>& all = kind == u"block" ? prefs.block : prefs.mute;
  QList<MomentPerson> out;
  QSet<QString> seen;
  for (const MomentPerson& p : all) {
    if (p.userID.trimmed().isEmpty() || seen.contains(p.userID)) continue;
    seen.insert(p.userID);
    out.append(p);
  }
  return out;
}

QStringList afterPick(const QStringList& picked, const QList<MomentPerson>& listed, const QList<Person>& friends) {
  QSet<QString> friendIDs;
  for (const Person& f : friends) friendIDs.insert(f.userID);
  QStringList out = picked;
  for (const MomentPerson& p : listed) {
    // With a and b friends and s a stranger, listed a, b, s and picked a give a, s: b was
    // unticked, s was never offered.
    if (!friendIDs.contains(p.userID) && !out.contains(p.userID)) out.append(p.userID);
  }
  return out;
}

}  // namespace moment_privacy
