/*
 * Holds the current banner and each group's read positions in memory, and signals the parts that
 * differ at the turn's end.
 */
#include "home/session/reads_store.h"

ReadsStore::ReadsStore(QObject* parent)
    : QObject(parent), fields_(this, [this](const Fields& heard, const Fields& now) {
        if (const Parts parts = differing(heard, now)) emit changed(parts);
      }) {}

void ReadsStore::dropBannerOf(const QString& threadKey) {
  if (now().banner && now().banner->threadKey == threadKey) dropBanner();
}

void ReadsStore::setSeenBy(const QString& groupID, const QList<SeenMember>& members) {
  // Compares before copying the hash, so a repeated load costs little. Member order counts as a
  // difference, and an empty list for an unknown group is still stored.
  if (const auto it = now().seenBy.constFind(groupID); it != now().seenBy.cend() && *it == members) return;
  QHash<QString, QList<SeenMember>> next = now().seenBy;
  next.insert(groupID, members);
  assign(&Fields::seenBy, std::move(next));
}

// Removes the entry itself; seenBy then answers an empty list.
void ReadsStore::forgetSeenBy(const QString& groupID) {
  if (!now().seenBy.contains(groupID)) return;
  QHash<QString, QList<SeenMember>> next = now().seenBy;
  next.remove(groupID);
  assign(&Fields::seenBy, std::move(next));
}

ReadsStore::Parts ReadsStore::differing(const Fields& a, const Fields& b) {
  Parts parts;
  if (a.banner != b.banner) parts |= Part::Banner;
  if (a.seenBy != b.seenBy) parts |= Part::SeenBy;
  return parts;
}
