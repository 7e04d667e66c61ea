#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/clock.h"
#include "core/owner_scope.h"
#include "core/platform_bridge_io.h"

class PrefStore;
class Endpoints;

enum class DownloadState { running, done, failed };
struct DownloadRecordEntry;

// One file on disk or on its way there. Listed items are the ones the user
// asked for (the downloads folder, the downloads list); the others are the
// automatic media cache, kept within a bound.
struct DownloadItem {
  QString id;
  QString name;
  QString url;  // as stored in the message; rewritten only when fetched
  qint64 total = 0;  // 0 when unknown
  qint64 received = 0;
  bool listed = true;
  qint64 seen = 0;  // last use, ms since the epoch; 0 for never finished
  DownloadState state = DownloadState::running;
  QString path;  // empty while running and after a failure
  bool fileGone = false;  // its finished file was missing at the last check

  // received / total within 0..1; 0 while the total is unknown.
  double progress() const;
};
// Views keep the item they show; the centre changes it in place.
using DownloadRef = std::shared_ptr<DownloadItem>;

// Fetches `url` (as stored) into a free name for `name` in `folder`; see
// platform_bridge::runDownload.
using DownloadRunner =
    std::function<QCoro::Task<void>(QString url, QString name, platform_bridge_io::Progress progress,
                                    platform_bridge_io::Done done, QString folder, ScopeToken scope)>;
struct DownloadSetup {
  PrefStore* store = nullptr;    // the application's store when null
  const Clock* clock = nullptr;  // the system's when null
  DownloadRunner run;            // platform_bridge::runDownload when empty
  // The service whose stored URLs that runner fetches from (they outlive
  // the centre); when null, each URL is fetched as it stands.
  const Endpoints* endpoints = nullptr;
  // The folders of listed downloads and of the media cache, made when
  // missing; the application's when empty. Called on a worker.
  std::function<QString()> downloadsDir;
  std::function<QString()> cacheDir;
};

// The one list of media files on disk that every account shares. It tells
// rows, the viewer and inline video whether a URL is already here, runs
// the transfers, bounds the automatic cache and remembers its finished
// entries under "pavlor.downloads". State changes and notifications stay
// on the UI thread; every file operation runs on a worker. `changed` fires
// at most once per event-loop turn, so transfers reporting often rebuild
// their observers once per turn, not once per report. When the centre goes,
// its transfers are aborted and leave no file.
class DownloadCenter : public QObject {
  Q_OBJECT

 public:
  using Runner = DownloadRunner;
  using Setup = DownloadSetup;

  // The automatic cache's bound, besides the entry just kept.
  static constexpr int kAutoEntries = 20;
  static constexpr qint64 kAutoBytes = 400LL * 1024 * 1024;
  static constexpr const char* kRecordKey = "pavlor.downloads";

  explicit DownloadCenter(Setup setup = {}, QObject* parent = nullptr);
  ~DownloadCenter() override;

  // Newest first; restored entries follow in their stored order.
  const QList<DownloadRef>& items() const { return items_; }

  // The item of a media URL: the same URL, else the same object key (the
  // URL's path), so another host or query still finds it; null for "".
  DownloadRef find(const QString& url) const;
  // The file of a finished item of the URL that still exists; a hit counts
  // as a use (`touch`).
  std::optional<QString> cachedPath(const QString& url);
  void touch(const QString& url);

  // Keeps a just-sent file as an automatic entry so it opens locally: the
  // file at `sourcePath` copied into the cache (one already there stays),
  // else `bytes` written there. Never throws: a keep that fails keeps
  // nothing. Callers need not wait.
  QCoro::Task<void> keepLocal(QString url, QByteArray bytes, QString name, QString sourcePath, qint64 size);
  // Drops the oldest automatic entries (and their files) while 20 or more
  // remain besides `keepPath`'s or they hold more than 400 MiB.
  QCoro::Task<void> pruneAutoCache(QString keepPath = {});

  // The running item of the URL, or the finished one whose file is here;
  // else a new running item (a failed or vanished one is replaced).
  DownloadRef start(const QString& url, const QString& name, qint64 total, bool listed = true);
  // An automatic download of what the viewer shows; nothing for "".
  void warmCache(const QString& url, const QString& name, qint64 size = 0);
  // Reads the stored record once per centre (a second call does nothing,
  // also after a failed first one). Nothing is thrown.
  QCoro::Task<void> restore();
  bool restored() const { return restored_; }

  // A failed item again from zero bytes; nothing for one that runs.
  void retry(const DownloadRef& item);
  // Drops a finished or failed item with its file; nothing for one that runs.
  QCoro::Task<void> remove(DownloadRef item);
  // The downloads list: listed items running or failed, or done with their
  // file present at the last check, in list order. It is called on every
  // notification, so it touches no disk.
  QList<DownloadRef> visible() const;
  // Looks on a worker for the finished items' files; the ones found gone
  // leave the list.
  QCoro::Task<void> recheckFiles();
  // Empties the media cache folder and the in-memory picture caches and
  // drops the automatic entries that do not run. The record is left: its
  // automatic entries go at the next restore, their files being gone.
  QCoro::Task<void> clearCache();
  // The media cache folder's size plus the in-memory pictures'.
  QCoro::Task<qint64> cacheBytes();
  // Drops every listed item that does not run, with its file.
  QCoro::Task<void> clearFinished();

 signals:
  void changed();

 private:
  QCoro::Task<void> run(DownloadRef item);
  QCoro::Task<void> finished(DownloadRef item, bool ok, QString path);
  // Writes the record of what is finished now; the text is made on a
  // worker, and only the newest record asked for is written.
  QCoro::Task<void> remember();
  // The finished items as the record keeps them.
  QList<DownloadRecordEntry> entries() const;
  void notify();
  // Into the list (at its front, or after the rest) and the index; `key` is
  // the item's object key when already known.
  void add(const DownloadRef& item, bool first, QString key = {});
  void drop(const QList<DownloadRef>& gone);
  qint64 now() const;

  Setup setup_;
  QList<DownloadRef> items_;
  // The items of each URL and of each object key, in list order, kept with
  // the list so a lookup never walks or re-parses it.
  QHash<QString, QList<DownloadRef>> byUrl_;
  QHash<QString, QList<DownloadRef>> byKey_;
  int counter_ = 0;
  quint64 remembering_ = 0;  // the newest record asked for
  quint64 written_ = 0;      // the newest record written
  bool restoring_ = false;   // stored entries are still coming back
  bool rememberAfterRestore_ = false;
  bool restored_ = false;
  bool notifyQueued_ = false;
  OwnerScope scope_;  // last: aborts the transfers before the rest goes
};
