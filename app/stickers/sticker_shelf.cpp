#include "stickers/sticker_shelf.h"

#include <utility>

#include <QFuture>
#include <QHash>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include "core/local_store.h"

namespace {

QCoro::Task<void> settledQuietly(std::shared_ptr<async_detail::Outcome<void>> outcome) {
  try {
    co_await async_detail::awaitOutcome<void, false>(std::move(outcome));
  } catch (...) {
    // A sync never fails outward; its shelf went while it waited.
  }
}

QCoro::Task<void> nothing() { co_return; }

QString withoutPresentation(QString text) {
  text.remove(QChar(0xFE0F));
  return text;
}

}  // namespace

StickerShelf::StickerShelf(NetLine line, Session session, ApiMaker makeApi, FilePicker* files, const UrlOpener* urls)
    : session_(std::move(session)), clock_(line.timers()), files_(files), urls_(urls), endpoints_(line.endpoints()) {
  api_ = makeApi ? makeApi(session_, scope_.token()) : std::make_unique<StickerApi>(line, session_, scope_.token());
}

StickerShelf::~StickerShelf() {
  // A write still being encoded would be dropped with the shelf: the
  // newest state is written here instead, so nothing the user did is lost.
  if (savesWritten_ < savesAsked_) {
    // Edits made before the stored record landed belong on top of it; the
    // worker's answer would come too late, so it is decoded here.
    if (decoding_) adopt(StickerShelfRecord::decode(decoding_->text));
    const StickerShelfRecord record{ver_, packs_, favs_, recent_};
    LocalStore::setString(storeKey(), record.encode());
  }
  // Merges waiting for the record resume, find the shelf gone and stop.
  if (decoding_) decoding_->landed->succeed();
  if (writesDone_) writesDone_->succeed();
}

QCoro::Task<void> StickerShelf::load() {
  if (loadStarted_) co_return;
  loadStarted_ = true;
  const ScopeToken scope = scope_.token();
  const std::optional<QString> text = LocalStore::getString(storeKey());
  if (text && !text->isEmpty()) {
    decoding_.emplace(Decoding{*text, {}});
    QFuture<std::optional<StickerShelfRecord>> decoding =
        QtConcurrent::run([stored = *text] { return StickerShelfRecord::decode(stored); });
    std::optional<StickerShelfRecord> record = co_await decoding;
    if (!scope) co_return;
    adopt(std::move(record));
    if (savesWritten_ < savesAsked_) saveLater();
  }
  // A sync that failed while the record decoded already made it ready.
  ready_ = ready_ || !packs_.isEmpty();
  notify();
  (void)sync();
}

QCoro::Task<void> StickerShelf::recordRead() {
  if (!decoding_) return nothing();
  return settledQuietly(decoding_->landed);
}

void StickerShelf::adopt(std::optional<StickerShelfRecord> record) {
  Decoding decoded = std::move(*decoding_);
  decoding_.reset();
  // Unreadable: the shelf starts as empty as it was made.
  StickerShelfRecord base = record ? std::move(*record) : StickerShelfRecord{};
  ver_ = base.ver;
  packs_ = std::move(base.packs);
  favs_ = std::move(base.favs);
  recent_ = std::move(base.recent);
  for (const std::function<void()>& change : decoded.edits) change();
  decoded.landed->succeed();
}

void StickerShelf::edit(std::function<void()> change) {
  change();
  if (decoding_) decoding_->edits.push_back(std::move(change));
}

QCoro::Task<void> StickerShelf::sync(bool force) {
  if (!force && lastSyncMs_ && clock_.monotonicMs() - *lastSyncMs_ < kSyncGap.count()) return nothing();
  if (!force && syncing_ && !syncing_->settled()) return settledQuietly(syncing_);
  auto outcome = std::make_shared<async_detail::Outcome<void>>();
  syncing_ = outcome;
  // The queue runs a forced sync after the one in flight, never beside it.
  (void)async_detail::start(outcome, [this] { return syncs_.enqueue([this] { return syncBody(); }); });
  return settledQuietly(std::move(outcome));
}

QCoro::Task<void> StickerShelf::syncBody() {
  const ScopeToken scope = scope_.token();
  // The stored recents name packs the service is asked about.
  auto reading = recordRead();
  co_await std::move(reading);
  if (!scope) co_return;
  QStringList recentPacks;
  for (const Sticker& s : std::as_const(recent_)) {
    if (!recentPacks.contains(s.pack)) recentPacks.append(s.pack);
  }
  bool synced = false;
  try {
    auto asking = api_->mine(recentPacks);
    StickerMine reply = co_await std::move(asking);
    scope.check();
    auto merging = merge(std::move(reply));
    co_await std::move(merging);
    synced = true;
  } catch (...) {
    // Silent: the next sync retries at once.
  }
  if (!scope) co_return;
  if (synced) lastSyncMs_ = clock_.monotonicMs();
  ready_ = true;
  notify();
}

QCoro::Task<void> StickerShelf::merge(StickerMine reply) {
  const ScopeToken scope = scope_.token();
  // Packs the stored record holds at this version are not fetched again.
  auto reading = recordRead();
  co_await std::move(reading);
  scope.check();
  const qint64 v = reply.ver;
  if (v < highestSeen_) co_return;
  highestSeen_ = v;

  QHash<QString, StickerPack> installed;
  for (const StickerPack& p : std::as_const(packs_)) installed.insert(p.id, p);
  QStringList needed;
  QSet<QString> asked;
  for (const StickerMine::Entry& entry : std::as_const(reply.packs)) {
    const auto it = installed.constFind(entry.id);
    if (it != installed.constEnd() && it->ver == entry.ver && !it->stickers.isEmpty()) continue;
    if (asked.contains(entry.id)) continue;
    asked.insert(entry.id);
    needed.append(entry.id);
  }

  QHash<QString, StickerPack> fetched;
  for (qsizetype at = 0; at < needed.size(); at += kFetchBatch) {
    auto fetching = api_->packs(needed.mid(at, kFetchBatch));
    const QList<StickerPack> batch = co_await std::move(fetching);
    scope.check();
    for (const StickerPack& p : batch) fetched.insert(p.id, p);
  }
  // A newer answer was merged while the packs came.
  if (highestSeen_ > v) co_return;

  QList<StickerPack> next;
  next.reserve(reply.packs.size());
  for (const StickerMine::Entry& entry : std::as_const(reply.packs)) {
    const StickerPack* pack = nullptr;
    if (const auto f = fetched.constFind(entry.id); f != fetched.constEnd()) {
      pack = &*f;
    } else if (const auto i = installed.constFind(entry.id); i != installed.constEnd()) {
      pack = &*i;
    }
    if (!pack) continue;
    // Someone else's pack that lost all its stickers is no use to show;
    // an own empty pack is still to be filled.
    if (pack->stickers.isEmpty() && !pack->mine) continue;
    next.append(pack->copyWith(true));
  }
  packs_ = std::move(next);
  if (!reply.gone.isEmpty()) {
    const QSet<QString> gone(reply.gone.cbegin(), reply.gone.cend());
    recent_.removeIf([&gone](const Sticker& s) { return gone.contains(s.pack); });
  }
  favs_ = std::move(reply.favs);
  owned_ = std::move(reply.owned);
  ver_ = v;
  auto saving = save();
  co_await std::move(saving);
  scope.check();
  notify();
}

void StickerShelf::used(const Sticker& sticker) {
  edit([this, sticker] {
    recent_.removeIf([&sticker](const Sticker& s) { return s.key == sticker.key; });
    recent_.prepend(sticker);
    if (recent_.size() > kRecentMax) recent_.resize(kRecentMax);
  });
  notify();
  saveLater();
}

bool StickerShelf::isFav(const Sticker& sticker) const {
  return std::any_of(favs_.cbegin(), favs_.cend(), [&sticker](const Sticker& s) { return s.key == sticker.key; });
}

QCoro::Task<bool> StickerShelf::toggleFav(Sticker sticker) {
  const ScopeToken scope = scope_.token();
  const bool on = !isFav(sticker);
  edit([this, sticker, on] {
    favs_.removeIf([&sticker](const Sticker& s) { return s.key == sticker.key; });
    if (on) favs_.prepend(sticker);
  });
  notify();
  auto asking = api_->fav(sticker, on);
  StickerMine reply = co_await std::move(asking);
  scope.check();
  auto merging = merge(std::move(reply));
  co_await std::move(merging);
  co_return on;
}

bool StickerShelf::has(const QString& packID) const {
  return std::any_of(packs_.cbegin(), packs_.cend(), [&packID](const StickerPack& p) { return p.id == packID; });
}

QCoro::Task<void> StickerShelf::install(StickerPack pack) {
  const ScopeToken scope = scope_.token();
  auto asking = api_->install(pack.id);
  StickerMine reply = co_await std::move(asking);
  scope.check();
  auto merging = merge(std::move(reply));
  co_await std::move(merging);
}

QCoro::Task<void> StickerShelf::uninstall(QString packID) {
  const ScopeToken scope = scope_.token();
  edit([this, packID] { packs_.removeIf([&packID](const StickerPack& p) { return p.id == packID; }); });
  notify();
  auto asking = api_->uninstall(packID);
  StickerMine reply = co_await std::move(asking);
  scope.check();
  auto merging = merge(std::move(reply));
  co_await std::move(merging);
}

QCoro::Task<void> StickerShelf::reorder(QStringList ids) {
  const ScopeToken scope = scope_.token();
  edit([this, ids] {
    QList<StickerPack> next;
    for (const QString& id : ids) {
      const auto it = std::find_if(packs_.cbegin(), packs_.cend(), [&id](const StickerPack& p) { return p.id == id; });
      if (it != packs_.cend()) next.append(*it);
    }
    packs_ = std::move(next);
  });
  notify();
  auto asking = api_->order(ids);
  StickerMine reply = co_await std::move(asking);
  scope.check();
  auto merging = merge(std::move(reply));
  co_await std::move(merging);
}

void StickerShelf::replace(const StickerPack& pack) {
  edit([this, pack = pack.copyWith(true)] {
    const auto it = std::find_if(packs_.begin(), packs_.end(), [&pack](const StickerPack& p) { return p.id == pack.id; });
    if (it != packs_.end()) {
      *it = pack;
    } else {
      packs_.prepend(pack);
    }
  });
  notify();
  saveLater();
}

void StickerShelf::forget(const QString& packID) {
  edit([this, packID] {
    packs_.removeIf([&packID](const StickerPack& p) { return p.id == packID; });
    recent_.removeIf([&packID](const Sticker& s) { return s.pack == packID; });
  });
  notify();
  saveLater();
}

void StickerShelf::clearRecent() {
  edit([this] { recent_.clear(); });
  notify();
  saveLater();
}

QList<Sticker> StickerShelf::matching(const QString& text) const {
  const QString wanted = withoutPresentation(text).trimmed();
  QList<Sticker> out;
  if (wanted.isEmpty()) return out;
  QSet<QString> taken;
  // False once the list is full.
  const auto take = [&](const Sticker& s) {
    if (!taken.contains(s.key) && withoutPresentation(s.emoji).contains(wanted)) {
      taken.insert(s.key);
      out.append(s);
    }
    return out.size() < kMatchMax;
  };
  for (const Sticker& s : recent_) {
    if (!take(s)) return out;
  }
  for (const Sticker& s : favs_) {
    if (!take(s)) return out;
  }
  for (const StickerPack& p : packs_) {
    for (const Sticker& s : p.stickers) {
      if (!take(s)) return out;
    }
  }
  return out;
}

void StickerShelf::saveLater() { (void)save(); }

QCoro::Task<void> StickerShelf::save() {
  const quint64 number = ++savesAsked_;
  // The stored record is older than the change: the shelf writes once the
  // record has landed, with the change on top.
  if (decoding_) co_return;
  const ScopeToken scope = scope_.token();
  // Lists share their data: taking the record costs nothing here, and the
  // worker encodes it while the shelf goes on changing its own copies.
  StickerShelfRecord record{ver_, packs_, favs_, recent_};
  QFuture<QString> encoding = QtConcurrent::run([record = std::move(record)] { return record.encode(); });
  const QString text = co_await encoding;
  // Once the shelf went, its destructor wrote the newest state itself.
  if (!scope) co_return;
  // A later write landed first: it holds the newer state.
  if (number > savesWritten_) {
    savesWritten_ = number;
    LocalStore::setString(storeKey(), text);
  }
  if (savesWritten_ == savesAsked_ && writesDone_) std::exchange(writesDone_, nullptr)->succeed();
}

QCoro::Task<void> StickerShelf::saved() {
  if (savesWritten_ == savesAsked_) return nothing();
  if (!writesDone_) writesDone_ = std::make_shared<async_detail::Outcome<void>>();
  return settledQuietly(writesDone_);
}

void StickerShelf::notify() {
  notify_.request(this, [this] { emit changed(); });
}

StickerShelfSlot::StickerShelfSlot(NetLine line, StickerShelf::ApiMaker makeApi, FilePicker* files,
                                   const UrlOpener* urls)
    : line_(line), makeApi_(std::move(makeApi)), files_(files), urls_(urls) {}

std::shared_ptr<StickerShelf> StickerShelfSlot::of(const Session& session) {
  if (shelf_ && shelf_->session().userID == session.userID && shelf_->session().token == session.token) return shelf_;
  // Dropped first: unless a view still holds it, its last write lands
  // before the new shelf reads the record.
  shelf_.reset();
  shelf_ = std::make_shared<StickerShelf>(line_, session, makeApi_, files_, urls_);
  (void)shelf_->load();
  return shelf_;
}
