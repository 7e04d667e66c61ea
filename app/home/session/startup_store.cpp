/*
 * Compares the fields observers last heard with those held at the end of the turn, and emits
 * `changed` with a flag for each part that differs.
 */
#include "home/session/startup_store.h"

#include <tuple>

StartupStore::StartupStore(qint64 createdAt, QObject* parent)
    : QObject(parent), createdAt_(createdAt), fields_(this, [this](const Fields& heard, const Fields& now) {
        // A field flipped and flipped back within one turn leaves no parts, so nothing is emitted.
        if (const Parts parts = differing(heard, now)) emit changed(parts);
      }) {}

StartupStore::Parts StartupStore::differing(const Fields& a, const Fields& b) {
  Parts parts;
  if (a.booted != b.booted) parts |= Part::Booted;
  if (a.loading != b.loading) parts |= Part::Loading;
  if (a.catchingUp != b.catchingUp) parts |= Part::CatchingUp;
  if (a.foreground != b.foreground) parts |= Part::Foreground;
  if (a.ending != b.ending) parts |= Part::Ending;
  if (std::tie(a.reloadPending, a.noticeSyncAt) != std::tie(b.reloadPending, b.noticeSyncAt)) parts |= Part::Sync;
  return parts;
}
