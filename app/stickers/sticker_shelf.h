#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "core/alive_guard.h"
#include "core/chat_api.h"
#include "core/clock.h"
#include "core/notifier.h"
#include "core/owner_scope.h"
#include "core/serial_queue.h"
#include "core/shared_task.h"
#include "stickers/sticker_api.h"
#include "stickers/sticker_client.h"
#include "stickers/sticker_shelf_record.h"

// The sticker state of one signed-in account: its installed packs in the
// user's order, its favourites, the packs it made and the stickers it sent
// lately. Kept on the device so the panel fills at once on the next start,
// and reconciled with the service by the service's shelf version: edits
// apply here first, then the service's answer of the whole shelf replaces
// them, and an answer older than the newest one merged is dropped.
//
// The shelf owns its service client and every request it starts: once the
// shelf goes, they are aborted and nothing they answer touches state or
// storage. Listeners hear `changed` at most once per event-loop turn.
// UI thread only; the stored record and the service's larger answers are
// decoded, and the record encoded, on worker threads.
class FilePicker;
class UrlOpener;

class StickerShelf : public QObject {
  Q_OBJECT

 public:
  // Makes the shelf's client; requests it starts belong to `scope`.
  using ApiMaker = std::function<std::unique_ptr<StickerApi>(const Session&, ScopeToken scope)>;

  static constexpr std::chrono::milliseconds kSyncGap{30000};
  static constexpr int kFetchBatch = 50;
  static constexpr int kRecentMax = 30;
  static constexpr int kMatchMax = 30;

  // `makeApi` empty: the client of the real service through `line`, whose
  // timers run the shelf's own waits as well. `files` is where the
  // account's sticker pages choose the sources of new stickers, `urls` how
  // their credit links leave; both outlive the shelf, none picks nothing
  // and none lets nothing out.
  StickerShelf(NetLine line, Session session, ApiMaker makeApi = {}, FilePicker* files = nullptr,
               const UrlOpener* urls = nullptr);
  ~StickerShelf() override;

  const Session& session() const { return session_; }
  // The shelf's client, which the sticker pages use too.
  StickerApi& api() { return *api_; }
  FilePicker* files() const { return files_; }
  const UrlOpener* urls() const { return urls_; }
  // Where the shelf's service lives: its pictures and links.
  const Endpoints& endpoints() const { return endpoints_; }
  // The preferences key of the stored record.
  QString storeKey() const { return QStringLiteral("pavlor.stickers.") + session_.userID; }

  const QList<StickerPack>& packs() const { return packs_; }
  const QList<Sticker>& favs() const { return favs_; }
  const QStringList& owned() const { return owned_; }
  const QList<Sticker>& recent() const { return recent_; }
  // Something can be shown: the stored record had packs, or a sync ended.
  bool ready() const { return ready_; }
  qint64 ver() const { return ver_; }

  // Reads the stored record, then starts a sync. Runs once. Edits made
  // while the record is still decoding are newer than it: they are applied
  // on top of it when it lands, and merges wait for it.
  QCoro::Task<void> load();
  // Brings the shelf up to date; never fails. Within 30 s of a successful
  // sync an unforced call does nothing; unforced calls share the sync in
  // flight; a forced one runs after it.
  QCoro::Task<void> sync(bool force = false);

  // The sticker was sent: first among the recents, once, at most 30.
  void used(const Sticker& sticker);
  bool isFav(const Sticker& sticker) const;
  // Flips the favourite here at once, then on the service; answers the new
  // state. The service's failure reaches the caller; the local change stays
  // until the next merged answer.
  QCoro::Task<bool> toggleFav(Sticker sticker);
  bool has(const QString& packID) const;
  QCoro::Task<void> install(StickerPack pack);
  QCoro::Task<void> uninstall(QString packID);
  // Installed packs in the order of `ids`; those missing from it drop out.
  QCoro::Task<void> reorder(QStringList ids);
  // A pack made or changed on the service, in its place or first.
  void replace(const StickerPack& pack);
  // A pack deleted on the service, with its recents.
  void forget(const QString& packID);
  void clearRecent();
  // Stickers whose emoji holds `text` (U+FE0F ignored): recents, then
  // favourites, then the packs in shelf order; each once, at most 30.
  QList<Sticker> matching(const QString& text) const;

  // Answers once every write asked so far has landed.
  QCoro::Task<void> saved();

 signals:
  void changed();

 private:
  // A stored record on its way in from a worker.
  struct Decoding {
    QString text;  // to decode here after all if the shelf goes first
    std::vector<std::function<void()>> edits;  // made meanwhile, oldest first
    std::shared_ptr<async_detail::Outcome<void>> landed = std::make_shared<async_detail::Outcome<void>>();
  };

  QCoro::Task<void> syncBody();
  QCoro::Task<void> merge(StickerMine reply);
  // Answers once no stored record is decoding.
  QCoro::Task<void> recordRead();
  // Takes the decoded record (none: unreadable, an empty shelf) and applies
  // the edits made while it decoded on top of it.
  void adopt(std::optional<StickerShelfRecord> record);
  // Applies a local edit; while the record decodes, keeps it for `adopt`.
  void edit(std::function<void()> change);
  QCoro::Task<void> save();
  void saveLater();
  void notify();

  Session session_;
  TimerSource& clock_;
  FilePicker* files_;
  const UrlOpener* urls_;
  const Endpoints& endpoints_;
  std::unique_ptr<StickerApi> api_;
  QList<StickerPack> packs_;
  QList<Sticker> favs_;
  QStringList owned_;
  QList<Sticker> recent_;
  bool ready_ = false;
  bool loadStarted_ = false;
  qint64 ver_ = -1;
  qint64 highestSeen_ = -1;
  std::optional<qint64> lastSyncMs_;  // monotonic
  std::optional<Decoding> decoding_;
  std::shared_ptr<async_detail::Outcome<void>> syncing_;
  SerialQueue syncs_;
  quint64 savesAsked_ = 0;
  quint64 savesWritten_ = 0;
  std::shared_ptr<async_detail::Outcome<void>> writesDone_;
  OncePerTurn notify_;
  // Last: requests are aborted and late answers dropped before the rest
  // of the shelf goes.
  OwnerScope scope_;
};

// The shelf of the account being shown, made on first use: the same shelf
// while the user ID and the token stay, a new one (loading at once) when
// either changes. Its owner decides how long shelves live; a replaced shelf
// stays alive only while a view still holds it.
class StickerShelfSlot {
 public:
  explicit StickerShelfSlot(NetLine line, StickerShelf::ApiMaker makeApi = {}, FilePicker* files = nullptr,
                            const UrlOpener* urls = nullptr);

  std::shared_ptr<StickerShelf> of(const Session& session);
  const std::shared_ptr<StickerShelf>& current() const { return shelf_; }

 private:
  NetLine line_;
  StickerShelf::ApiMaker makeApi_;
  FilePicker* files_;
  const UrlOpener* urls_;
  std::shared_ptr<StickerShelf> shelf_;
};
