/*
 * Holds the list of media files, runs the transfers that fill it and saves the finished entries as
 * JSON text. A download goes through start, run and finished, while a sent file enters through
 * keepLocal; both paths then prune the automatic cache and call remember. Copying, deleting and
 * measuring happen on worker threads over copied values, and the list and its two indexes change
 * only after control returns. Since the centre may be destroyed during such a wait, coroutines
 * take a token from scope_ first and test it before touching members again. While restore is
 * adding stored entries, remember only notes that a save is due.
 */
#include "media/download_center.h"

#include <algorithm>
#include <exception>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <QtConcurrent>

#include <nlohmann/json.hpp>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include "core/local_store.h"
#include "core/endpoints.h"
#include "core/platform_bridge.h"
#include "kit/net_image.h"
#include "media/visual_media.h"

namespace io = platform_bridge_io;

// A finished item as the record keeps it, copied off the list for a worker.
struct DownloadRecordEntry {
  // Plain values rather than DownloadRef, because the items go on changing while a worker turns
  // these into text. entries() fills the struct by position, so the order of the fields matters.
  QString id, name, url, path;
  qint64 total = 0, received = 0, seen = 0;
  bool listed = true;
};

namespace {

using Entry = DownloadRecordEntry;

// The object behind a media URL whatever host or query it was fetched with.
QString objectKey(const QString& url) {
  // A URL with the path /m/1.jpg gives the key /m/1.jpg whatever its host or query. A text without
  // a path is its own key, so a non-empty URL never yields an empty key, which add() would take as
  // not yet known.
  const QUrl parsed(url);
  if (parsed.isValid() && !parsed.path().isEmpty()) return parsed.path();
  return url;
}

// The size an automatic entry counts toward the bound.
qint64 weight(const DownloadItem& item) { return item.total >= 1 ? item.total : item.received; }

// A folder at the path does not count, and an empty path is answered without asking the disk.
bool isFile(const QString& path) { return !path.isEmpty() && QFileInfo(path).isFile(); }

// Keeps a sent file in `folder`: the source copied there (a source already
// there stays put), else the bytes written under a free name; "" when
// neither could be kept.
QString keepInto(const QString& folder, const QString& sourcePath, const QByteArray& bytes, const QString& name) {
  if (isFile(sourcePath)) {
    // A source already in the folder is used as it is, so keeping it does not make a second copy.
    if (QFileInfo(sourcePath).absoluteDir() == QDir(folder)) return sourcePath;
    const QString target = io::freeFile(folder, name);
    // QFile::copy never overwrites, so it fails if the name was taken after freeFile chose it. A
    // failed copy ends with "" and does not fall back to the bytes.
    return QFile::copy(sourcePath, target) ? target : QString();
  }
  if (bytes.isEmpty()) return {};
  const QString target = io::freeFile(folder, name);
  QFile file(target);
  // A write may only reach QFile's buffer, so the flush is needed before the bytes count as handed
  // over.
  if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(bytes) != bytes.size() || !file.flush()) {
    file.remove();
    return {};
  }
  return target;
}

void deleteFiles(const QStringList& paths) {
  for (const QString& path : paths) io::bridgeDeleteFile(path);
}

// Runs `fn` on Qt's global thread pool. An exception it throws is kept in the future and comes out
// where the caller awaits it, which is what the try blocks around these calls catch. `fn` should
// capture copies and not the centre, which may go first.
template <typename Fn>
auto onWorker(Fn fn) {
  return QtConcurrent::run(std::move(fn));
}

// The keys written here are the ones readRecord looks up, so the two must change together. State
// is not stored, since entries() passes finished items only.
QString recordText(const QList<Entry>& entries) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Entry& entry : entries) {
    list.push_back({{"id", entry.id.toStdString()},
                    {"name", entry.name.toStdString()},
                    {"url", entry.url.toStdString()},
                    {"path", entry.path.toStdString()},
                    {"total", entry.total},
                    {"received", entry.received},
                    {"listed", entry.listed},
                    {"seen", entry.seen}});
  }
  return QString::fromStdString(list.dump());
}

// The stored record's entries whose file is still there, with their object
// keys; none when the text is not a list.
struct Read {
  // True once the text proved to be an array, even an empty one. restore uses it to tell an
  // unreadable record from one with no entries left.
  bool list = false;
  QList<DownloadRef> items;
  // keys[i] belongs to items[i]. They are worked out on the worker so that add() need not parse
  // each URL on the UI thread.
  QStringList keys;
};

Read readRecord(const QString& text) {
  Read read;
  try {
    // With exceptions turned off, broken JSON gives a discarded value, which is not an array and
    // so leaves `list` false.
    const auto list = nlohmann::json::parse(text.toStdString(), nullptr, false);
    if (!list.is_array()) return read;
    read.list = true;
    // Missing and null read as "", and other types as their JSON text, so a numeric id of 7
    // becomes "7".
    const auto textOf = [](const nlohmann::json& entry, const char* key) {
      const auto it = entry.find(key);
      if (it == entry.end() || it->is_null()) return QString();
      if (it->is_string()) return QString::fromStdString(it->get<std::string>());
      return QString::fromStdString(it->dump());
    };
    // The JSON library parses non-negative integers as unsigned, so those above INT64_MAX are cut
    // to it instead of turning negative. Fractions, text and missing values read as 0.
    const auto integerOf = [](const nlohmann::json& entry, const char* key) -> qint64 {
      const auto it = entry.find(key);
      if (it == entry.end() || !it->is_number_integer()) return 0;
      return it->is_number_unsigned() ? qint64(std::min<std::uint64_t>(it->get<std::uint64_t>(), INT64_MAX))
                                      : it->get<qint64>();
    };
    for (const auto& entry : list) {
      if (!entry.is_object()) continue;
      auto item = std::make_shared<DownloadItem>();
      item->url = textOf(entry, "url");
      item->path = textOf(entry, "path");
      // An entry needs both its URL and its path; without them it could be neither found nor
      // opened.
      if (item->url.isEmpty() || item->path.isEmpty()) continue;
      // The substitute id is built from the URL, so it comes out the same at each restore.
      item->id = entry.contains("id") ? textOf(entry, "id") : QStringLiteral("dl") + item->url;
      item->name = entry.contains("name") ? textOf(entry, "name") : QStringLiteral("file");
      item->total = integerOf(entry, "total");
      item->received = integerOf(entry, "received");
      item->seen = integerOf(entry, "seen");
      const auto listed = entry.find("listed");
      // Only a literal false makes an entry automatic; a missing or odd value reads as listed,
      // which keeps it out of the automatic pruning.
      item->listed = !(listed != entry.end() && listed->is_boolean() && !listed->get<bool>());
      item->state = DownloadState::done;
      read.items << item;
    }
  } catch (const std::exception&) {
    // What was read so far stays.
  }
  QList<DownloadRef> present;
  // Items and keys are appended together here, after the file check, so a skipped entry cannot
  // shift the pairing.
  for (const DownloadRef& item : read.items) {
    if (!isFile(item->path)) continue;
    present << item;
    read.keys << objectKey(item->url);
  }
  read.items = present;
  return read;
}

}  // namespace

double DownloadItem::progress() const {
  // Avoids a division by zero. Otherwise 50 of 200 gives 0.25, and 250 of 200 is held at 1, since
  // a caller's size may be too small.
  if (total < 1) return 0;
  return std::clamp(double(received) / double(total), 0.0, 1.0);
}

DownloadCenter::DownloadCenter(Setup setup, QObject* parent) : QObject(parent), setup_(std::move(setup)) {
  // Fills in the runner and both folder functions where the setup left them empty, so the other
  // methods call them without checking.
  if (!setup_.run) {
    // The lambda is not a coroutine itself; it only passes on the task, so its captures need not
    // outlive a suspension.
    setup_.run = [endpoints = setup_.endpoints](QString url, QString name, io::Progress progress, io::Done done,
                                                QString folder, ScopeToken scope) {
      // A centre told no service's addresses fetches each URL as it stands.
      return platform_bridge::runDownload(endpoints ? *endpoints : Endpoints({}), std::move(url), std::move(name),
                                          std::move(progress), std::move(done), std::move(folder), std::move(scope));
    };
  }
  if (!setup_.downloadsDir) setup_.downloadsDir = [] { return io::bridgeDownloadsDir(); };
  if (!setup_.cacheDir) setup_.cacheDir = [] { return io::bridgeCacheDir(); };
}

DownloadCenter::~DownloadCenter() {
  // A record still being made on a worker would be lost with the centre:
  // the list as it stands is written here instead.
  if (written_ != remembering_ && !restoring_) {
    // The two counters differ when the newest record asked for was not written, whether it is
    // still on a worker or failed there. During a restore the list may hold only part of the
    // stored entries, and writing it would cut the record short, so that case is left out.
    PrefStore& store = setup_.store ? *setup_.store : LocalStore::store();
    store.setString(QString::fromLatin1(kRecordKey), recordText(entries()));
  }
}

qint64 DownloadCenter::now() const { return (setup_.clock ? *setup_.clock : systemClock()).nowMs(); }

void DownloadCenter::notify() {
  if (notifyQueued_) return;
  notifyQueued_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared before the signal goes out, so a change made by a slot queues another signal
        // instead of being swallowed.
        notifyQueued_ = false;
        emit changed();
      },
      Qt::QueuedConnection);
}

DownloadRef DownloadCenter::find(const QString& url) const {
  if (url.isEmpty()) return nullptr;
  // The first item of a URL or key wins.
  if (auto hit = byUrl_.constFind(url); hit != byUrl_.cend()) return hit->front();
  // front() is valid on any hit because drop() erases a list as soon as it is empty.
  if (auto hit = byKey_.constFind(objectKey(url)); hit != byKey_.cend()) return hit->front();
  return nullptr;
}

// items_ and both indexes must change together and in the same order, since find() returns the
// front of an index list. drop() looks an item up by its URL again, so the URL must not change
// after this.
void DownloadCenter::add(const DownloadRef& item, bool first, QString key) {
  if (key.isEmpty()) key = objectKey(item->url);
  if (first) {
    items_.prepend(item);
    byUrl_[item->url].prepend(item);
    byKey_[key].prepend(item);
  } else {
    items_ << item;
    byUrl_[item->url] << item;
    byKey_[key] << item;
  }
}

std::optional<QString> DownloadCenter::cachedPath(const QString& url) {
  const DownloadRef item = find(url);
  // A running or failed item, or one whose file has vanished, is a miss and its `seen` stays. The
  // new time after a hit reaches the record only with a later remember().
  if (!item || item->state != DownloadState::done || !isFile(item->path)) return std::nullopt;
  item->seen = now();
  return item->path;
}

void DownloadCenter::touch(const QString& url) {
  if (const DownloadRef item = find(url)) item->seen = now();
}

QCoro::Task<void> DownloadCenter::keepLocal(QString url, QByteArray bytes, QString name, QString sourcePath,
                                            qint64 size) {
  if (url.isEmpty() || cachedPath(url)) co_return;
  if (name.trimmed().isEmpty()) name = QStringLiteral("media");
  const ScopeToken scope = scope_.token();
  // Copied out so that the worker never reaches into setup_, which goes with the centre.
  const auto cache = setup_.cacheDir;
  QString path;
  try {
    path = co_await onWorker([cache, sourcePath, bytes, name] { return keepInto(cache(), sourcePath, bytes, name); });
  } catch (const std::exception&) {
    path.clear();
  }
  if (!scope || path.isEmpty()) co_return;
  visual_media::rememberMediaFile(url, path);
  // Looked up again, as an item for this URL may have been added while the worker was copying;
  // updating it avoids a duplicate.
  if (DownloadRef item = find(url)) {
    item->state = DownloadState::done;
    item->path = path;
    item->seen = now();
    // Without a known size the item keeps the numbers it has.
    if (size >= 1) item->total = item->received = size;
  } else {
    auto kept = std::make_shared<DownloadItem>();
    // The counter tells apart items made in the same millisecond, and the clock part those of
    // different runs, where the counter starts at 0 again.
    kept->id = QStringLiteral("dl%1-%2").arg(now()).arg(counter_++);
    kept->name = name;
    kept->url = url;
    kept->total = kept->received = size;
    kept->listed = false;
    kept->seen = now();
    kept->state = DownloadState::done;
    kept->path = path;
    add(kept, true);
  }
  notify();
  co_await pruneAutoCache(path);
  // pruneAutoCache saves the record only when it dropped something, so the new entry needs a save
  // of its own.
  if (scope) co_await remember();
}

QCoro::Task<void> DownloadCenter::pruneAutoCache(QString keepPath) {
  QList<DownloadRef> candidates;
  for (const DownloadRef& item : items_) {
    // Running items have no finished file to delete, listed ones belong to the user, and the entry
    // at `keepPath` was only just added.
    if (!item->listed && item->state == DownloadState::done && !item->path.isEmpty() && item->path != keepPath)
      candidates << item;
  }
  // Least recently used first. An entry restored without a time has 0 and so goes before the
  // others.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const DownloadRef& a, const DownloadRef& b) { return a->seen < b->seen; });
  qint64 bytes = 0;
  for (const DownloadRef& item : candidates) bytes += weight(*item);
  QList<DownloadRef> gone;
  QStringList files;
  qsizetype left = candidates.size();
  for (const DownloadRef& item : candidates) {
    // Both limits must hold to stop. With 20 small candidates one goes and 19 stay, which makes 20
    // with the entry kept aside. With three of 200 MiB, one goes and the remaining 400 MiB is just
    // within the bound.
    if (left < kAutoEntries && bytes <= kAutoBytes) break;
    gone << item;
    files << item->path;
    bytes -= weight(*item);
    --left;
  }
  if (gone.isEmpty()) co_return;
  const ScopeToken scope = scope_.token();
  // The files go before the entries. If the centre ends in between, the record still names them,
  // but readRecord skips entries whose file is missing.
  co_await onWorker([files] { deleteFiles(files); });
  if (!scope) co_return;
  drop(gone);
  notify();
  co_await remember();
}

// Items are matched by pointer, not by URL or id. One that another coroutine already dropped while
// the caller waited is simply not found, so passing it again does no harm.
void DownloadCenter::drop(const QList<DownloadRef>& gone) {
  QSet<const DownloadItem*> going;
  for (const DownloadRef& item : gone) going.insert(item.get());
  QList<DownloadRef> dropped;
  items_.removeIf([&](const DownloadRef& item) {
    if (!going.contains(item.get())) return false;
    dropped << item;
    return true;
  });
  // Erasing the emptied list is what lets find() call front() without a check.
  const auto unindex = [](QHash<QString, QList<DownloadRef>>& index, const QString& key, const DownloadRef& item) {
    const auto it = index.find(key);
    if (it == index.end()) return;
    it->removeOne(item);
    if (it->isEmpty()) index.erase(it);
  };
  for (const DownloadRef& item : dropped) unindex(byUrl_, item->url, item);
  // A few items' keys are parsed again; for many, one pass over the keys
  // costs less than parsing every URL.
  if (dropped.size() <= 16) {
    for (const DownloadRef& item : dropped) unindex(byKey_, objectKey(item->url), item);
    return;
  }
  for (auto it = byKey_.begin(); it != byKey_.end();) {
    it->removeIf([&going](const DownloadRef& item) { return going.contains(item.get()); });
    it = it->isEmpty() ? byKey_.erase(it) : std::next(it);
  }
}

QList<DownloadRecordEntry> DownloadCenter::entries() const {
  QList<Entry> out;
  for (const DownloadRef& item : items_) {
    // Running and failed items are left out, so they do not come back after a restart.
    if (item->state != DownloadState::done || item->path.isEmpty()) continue;
    out << Entry{item->id, item->name, item->url, item->path, item->total, item->received, item->seen, item->listed};
  }
  return out;
}

QCoro::Task<void> DownloadCenter::remember() {
  // Written once the stored entries are all back in the list, or the
  // record would lose the ones not read yet.
  if (restoring_) {
    rememberAfterRestore_ = true;
    co_return;
  }
  QList<Entry> entries = this->entries();
  // Each request gets a number. If requests 1 and 2 overlap, text 1 finds remembering_ at 2 and is
  // thrown away, whichever worker ends first, so an older list never overwrites a newer one.
  const quint64 turn = ++remembering_;
  const ScopeToken scope = scope_.token();
  QString text;
  try {
    text = co_await onWorker([entries = std::move(entries)] { return recordText(entries); });
  } catch (const std::exception&) {
    // The old record stays, and written_ stays behind remembering_, so the destructor still sees a
    // save due.
    co_return;
  }
  // A newer record on its way writes instead.
  if (!scope || turn != remembering_) co_return;
  PrefStore& store = setup_.store ? *setup_.store : LocalStore::store();
  store.setString(QString::fromLatin1(kRecordKey), text);
  written_ = turn;
}

DownloadRef DownloadCenter::start(const QString& url, const QString& name, qint64 total, bool listed) {
  // An item that runs or has its file is returned unchanged; `name`, `total` and `listed` count
  // only for a new one.
  if (DownloadRef item = find(url)) {
    if (item->state == DownloadState::running) return item;
    if (item->state == DownloadState::done && isFile(item->path)) return item;
    drop({item});
  }
  auto item = std::make_shared<DownloadItem>();
  item->id = QStringLiteral("dl%1-%2").arg(now()).arg(counter_++);
  item->name = name;
  item->url = url;
  item->total = total;
  item->listed = listed;
  item->state = DownloadState::running;
  // In the list before the transfer begins, so a second start() for the same URL gets this item
  // instead of fetching twice.
  add(item, true);
  notify();
  // Not awaited: a QCoro task starts at once and goes on after its task object is gone.
  run(item);
  return item;
}

void DownloadCenter::warmCache(const QString& url, const QString& name, qint64 size) {
  if (!url.isEmpty()) start(url, name, size, false);
}

QCoro::Task<void> DownloadCenter::run(DownloadRef item) {
  const ScopeToken scope = scope_.token();
  const auto folderOf = item->listed ? setup_.downloadsDir : setup_.cacheDir;
  QString folder;
  try {
    // Finding the folder may also create it, which is disk work and so belongs on a worker.
    folder = co_await onWorker([folderOf] { return folderOf(); });
  } catch (const std::exception&) {
    folder.clear();
  }
  if (!scope) co_return;
  if (folder.isEmpty()) {
    finished(item, false, {});
    co_return;
  }
  QPointer<DownloadCenter> self(this);
  // Both callbacks share ownership of the item, so it stays valid even if it leaves the list, and
  // they do nothing once the centre or its scope has ended.
  auto progress = [self, scope, item](qint64 received, qint64 total) {
    if (!self || !scope) return;
    item->received = received;
    // A total of 0 or less means unknown, and the size given by the caller stays.
    if (total > 0) item->total = total;
    self->notify();
  };
  auto done = [self, scope, item](bool ok, const QString& path) {
    if (self && scope) self->finished(item, ok, path);
  };
  co_await setup_.run(item->url, item->name, std::move(progress), std::move(done), folder, scope);
}

QCoro::Task<void> DownloadCenter::finished(DownloadRef item, bool ok, QString path) {
  item->state = ok ? DownloadState::done : DownloadState::failed;
  item->path = ok ? path : QString();
  // Reset because visible() hides a finished item with this flag set, and an earlier check may
  // have set it before a retry.
  item->fileGone = false;
  // With no total reported, the bytes received become the total, so 5000 received gives 5000 of
  // 5000 and a progress of 1.
  if (ok && item->total < 1) item->total = item->received;
  notify();
  if (!ok) co_return;
  item->seen = now();
  visual_media::rememberMediaFile(item->url, item->path);
  const ScopeToken scope = scope_.token();
  co_await pruneAutoCache(item->path);
  if (scope) co_await remember();
}

// Reuses the same item rather than replacing it, so views that hold it follow the new attempt.
void DownloadCenter::retry(const DownloadRef& item) {
  if (!item || item->state == DownloadState::running) return;
  item->received = 0;
  item->state = DownloadState::running;
  item->path.clear();
  notify();
  run(item);
}

QCoro::Task<void> DownloadCenter::remove(DownloadRef item) {
  if (!item || item->state == DownloadState::running) co_return;
  const ScopeToken scope = scope_.token();
  if (!item->path.isEmpty()) {
    // The path is copied because the item can change while the worker deletes.
    const QStringList files{item->path};
    co_await onWorker([files] { deleteFiles(files); });
    if (!scope) co_return;
  }
  drop({item});
  notify();
  co_await remember();
}

QList<DownloadRef> DownloadCenter::visible() const {
  QList<DownloadRef> out;
  for (const DownloadRef& item : items_) {
    if (!item->listed) continue;
    // The flag counts only for finished items; a running or failed one is shown whatever an
    // earlier check found.
    if (item->state != DownloadState::done || !item->fileGone) out << item;
  }
  return out;
}

QCoro::Task<void> DownloadCenter::recheckFiles() {
  QList<DownloadRef> done;
  QStringList paths;
  for (const DownloadRef& item : items_) {
    if (item->state != DownloadState::done) continue;
    done << item;
    paths << item->path;
  }
  if (done.isEmpty()) co_return;
  const ScopeToken scope = scope_.token();
  QList<bool> present;
  try {
    // Works on the copied paths and answers in their order, so present[i] belongs to done[i].
    present = co_await onWorker([paths] {
      QList<bool> out;
      out.reserve(paths.size());
      for (const QString& path : paths) out << isFile(path);
      return out;
    });
  } catch (const std::exception&) {
    co_return;
  }
  if (!scope) co_return;
  bool changed = false;
  for (qsizetype i = 0; i < done.size(); ++i) {
    // Finished again elsewhere while the worker looked.
    if (done[i]->state != DownloadState::done || done[i]->path != paths[i]) continue;
    // Stores the new flag and compares it with the old one. A file newly missing turns false into
    // true and counts as a change; one that came back clears the flag and counts too.
    changed |= std::exchange(done[i]->fileGone, !present[i]) != !present[i];
  }
  if (changed) notify();
}

QCoro::Task<void> DownloadCenter::clearCache() {
  const ScopeToken scope = scope_.token();
  const auto cache = setup_.cacheDir;
  try {
    co_await onWorker([cache] { io::bridgeClearDir(cache()); });
  } catch (const std::exception&) {
    // A folder that cannot be made holds nothing to clear.
  }
  if (!scope) co_return;
  QList<DownloadRef> gone;
  for (const DownloadRef& item : items_) {
    // Failed automatic entries go as well, though they have no file.
    if (!item->listed && item->state != DownloadState::running) gone << item;
  }
  drop(gone);
  visual_media::clearVisualCaches();
  net_image::clearMemory();
  notify();
}

QCoro::Task<qint64> DownloadCenter::cacheBytes() {
  const auto cache = setup_.cacheDir;
  qint64 onDisk = 0;
  try {
    onDisk = co_await onWorker([cache] { return io::bridgeDirSize(cache()); });
  } catch (const std::exception&) {
    onDisk = 0;
  }
  // No member is used after the wait, so this needs no scope token. A folder that could not be
  // read counts as 0 bytes.
  co_return onDisk + visual_media::visualCacheBytes();
}

QCoro::Task<void> DownloadCenter::clearFinished() {
  QList<DownloadRef> gone;
  QStringList files;
  for (const DownloadRef& item : items_) {
    if (!item->listed || item->state == DownloadState::running) continue;
    // Gathered before the wait, so a download that finishes while the files are being deleted is
    // neither dropped nor deleted.
    gone << item;
    if (!item->path.isEmpty()) files << item->path;
  }
  const ScopeToken scope = scope_.token();
  co_await onWorker([files] { deleteFiles(files); });
  if (!scope) co_return;
  drop(gone);
  notify();
  co_await remember();
}

QCoro::Task<void> DownloadCenter::restore() {
  if (restored_) co_return;
  // Set before the first wait, so a second call made while this one is suspended returns at once.
  restored_ = true;
  const ScopeToken scope = scope_.token();
  std::optional<QString> text;
  Read read;
  try {
    PrefStore& store = setup_.store ? *setup_.store : LocalStore::store();
    text = store.getString(QString::fromLatin1(kRecordKey));
    // Returns before restoring_ is set, so with nothing stored remember() is never held back.
    if (!text || text->isEmpty()) co_return;
  } catch (const std::exception&) {
    read.list = true;  // a store that failed reads as an empty list
  }
  // Decoding and the file checks run on a worker.
  restoring_ = true;
  // `list` is already true only after the store failed, and then `text` is empty and must not be
  // dereferenced.
  if (!read.list) read = co_await onWorker([text = *text] { return readRecord(text); });
  if (!scope) co_return;
  if (!read.list) {
    restoring_ = false;
    // Nothing can be restored from this text, so a save held back meanwhile may now replace it.
    if (std::exchange(rememberAfterRestore_, false)) co_await remember();
    co_return;
  }
  // A long record goes in over a few turns, so the UI thread is never held
  // for all of it at once.
  constexpr qsizetype kPerTurn = 100;
  for (qsizetype i = 0; i < read.items.size(); ++i) {
    // With 250 entries the loop pauses before entries 100 and 200. The zero sleep returns to the
    // event loop, so other calls may change the list in between.
    if (i > 0 && i % kPerTurn == 0) {
      co_await QCoro::sleepFor(std::chrono::milliseconds(0));
      if (!scope) co_return;
    }
    // Appended, so downloads started during the restore stay in front and win in find() over a
    // stored entry of the same URL.
    add(read.items[i], false, read.keys[i]);
    visual_media::rememberMediaFile(read.items[i]->url, read.items[i]->path);
  }
  // Cleared in the same turn as the last add, so any record made from here on covers the whole
  // list.
  restoring_ = false;
  notify();
  co_await pruneAutoCache();
  // However many saves were held back, one record answers them all.
  if (scope && std::exchange(rememberAfterRestore_, false)) co_await remember();
}
