#include "media/download_center.h"

#include <algorithm>
#include <exception>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QUrl>
#include <QtConcurrent>

#include <nlohmann/json.hpp>
#include <qcoro/qcorofuture.h>

#include "core/local_store.h"
#include "core/platform_bridge.h"
#include "kit/net_image.h"
#include "media/visual_media.h"

namespace io = platform_bridge_io;

namespace {

// The object behind a media URL whatever host or query it was fetched with.
QString objectKey(const QString& url) {
  const QUrl parsed(url);
  if (parsed.isValid() && !parsed.path().isEmpty()) return parsed.path();
  return url;
}

// The size an automatic entry counts toward the bound.
qint64 weight(const DownloadItem& item) { return item.total >= 1 ? item.total : item.received; }

bool isFile(const QString& path) { return !path.isEmpty() && QFileInfo(path).isFile(); }

// Keeps a sent file in `folder`: the source copied there (a source already
// there stays put), else the bytes written under a free name; "" when
// neither could be kept.
QString keepInto(const QString& folder, const QString& sourcePath, const QByteArray& bytes, const QString& name) {
  if (isFile(sourcePath)) {
    if (QFileInfo(sourcePath).absoluteDir() == QDir(folder)) return sourcePath;
    const QString target = io::freeFile(folder, name);
    return QFile::copy(sourcePath, target) ? target : QString();
  }
  if (bytes.isEmpty()) return {};
  const QString target = io::freeFile(folder, name);
  QFile file(target);
  if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(bytes) != bytes.size() || !file.flush()) {
    file.remove();
    return {};
  }
  return target;
}

void deleteFiles(const QStringList& paths) {
  for (const QString& path : paths) io::bridgeDeleteFile(path);
}

template <typename Fn>
auto onWorker(Fn fn) {
  return QtConcurrent::run(std::move(fn));
}

}  // namespace

double DownloadItem::progress() const {
  if (total < 1) return 0;
  return std::clamp(double(received) / double(total), 0.0, 1.0);
}

DownloadCenter::DownloadCenter(Setup setup, QObject* parent) : QObject(parent), setup_(std::move(setup)) {
  if (!setup_.run) {
    setup_.run = [](QString url, QString name, io::Progress progress, io::Done done, QString folder,
                    ScopeToken scope) {
      return platform_bridge::runDownload(std::move(url), std::move(name), std::move(progress), std::move(done),
                                          std::move(folder), std::move(scope));
    };
  }
  if (!setup_.downloadsDir) setup_.downloadsDir = [] { return io::bridgeDownloadsDir(); };
  if (!setup_.cacheDir) setup_.cacheDir = [] { return io::bridgeCacheDir(); };
}

DownloadCenter::~DownloadCenter() = default;

qint64 DownloadCenter::now() const { return (setup_.clock ? *setup_.clock : systemClock()).nowMs(); }

void DownloadCenter::notify() {
  if (notifyQueued_) return;
  notifyQueued_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        notifyQueued_ = false;
        emit changed();
      },
      Qt::QueuedConnection);
}

DownloadRef DownloadCenter::find(const QString& url) const {
  if (url.isEmpty()) return nullptr;
  if (!indexed_) {
    byUrl_.clear();
    byKey_.clear();
    for (qsizetype i = 0; i < items_.size(); ++i) {
      // The first item of a URL or key wins.
      if (!byUrl_.contains(items_[i]->url)) byUrl_.insert(items_[i]->url, i);
      const QString key = objectKey(items_[i]->url);
      if (!byKey_.contains(key)) byKey_.insert(key, i);
    }
    indexed_ = true;
  }
  if (auto hit = byUrl_.constFind(url); hit != byUrl_.cend()) return items_[*hit];
  if (auto hit = byKey_.constFind(objectKey(url)); hit != byKey_.cend()) return items_[*hit];
  return nullptr;
}

std::optional<QString> DownloadCenter::cachedPath(const QString& url) {
  const DownloadRef item = find(url);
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
  const auto cache = setup_.cacheDir;
  QString path;
  try {
    path = co_await onWorker([cache, sourcePath, bytes, name] { return keepInto(cache(), sourcePath, bytes, name); });
  } catch (const std::exception&) {
    path.clear();
  }
  if (!scope || path.isEmpty()) co_return;
  visual_media::rememberMediaFile(url, path);
  if (DownloadRef item = find(url)) {
    item->state = DownloadState::done;
    item->path = path;
    item->seen = now();
    if (size >= 1) item->total = item->received = size;
  } else {
    auto kept = std::make_shared<DownloadItem>();
    kept->id = QStringLiteral("dl%1-%2").arg(now()).arg(counter_++);
    kept->name = name;
    kept->url = url;
    kept->total = kept->received = size;
    kept->listed = false;
    kept->seen = now();
    kept->state = DownloadState::done;
    kept->path = path;
    items_.prepend(kept);
    structureChanged();
  }
  notify();
  co_await pruneAutoCache(path);
  if (scope) remember();
}

QCoro::Task<void> DownloadCenter::pruneAutoCache(QString keepPath) {
  QList<DownloadRef> candidates;
  for (const DownloadRef& item : items_) {
    if (!item->listed && item->state == DownloadState::done && !item->path.isEmpty() && item->path != keepPath)
      candidates << item;
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const DownloadRef& a, const DownloadRef& b) { return a->seen < b->seen; });
  qint64 bytes = 0;
  for (const DownloadRef& item : candidates) bytes += weight(*item);
  QList<DownloadRef> gone;
  QStringList files;
  qsizetype left = candidates.size();
  for (const DownloadRef& item : candidates) {
    if (left < kAutoEntries && bytes <= kAutoBytes) break;
    gone << item;
    files << item->path;
    bytes -= weight(*item);
    --left;
  }
  if (gone.isEmpty()) co_return;
  const ScopeToken scope = scope_.token();
  co_await onWorker([files] { deleteFiles(files); });
  if (!scope) co_return;
  drop(gone);
  notify();
  remember();
}

void DownloadCenter::drop(const QList<DownloadRef>& gone) {
  const auto before = items_.size();
  items_.removeIf([&gone](const DownloadRef& item) { return gone.contains(item); });
  if (items_.size() != before) structureChanged();
}

void DownloadCenter::remember() {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const DownloadRef& item : items_) {
    if (item->state != DownloadState::done || item->path.isEmpty()) continue;
    list.push_back({{"id", item->id.toStdString()},
                    {"name", item->name.toStdString()},
                    {"url", item->url.toStdString()},
                    {"path", item->path.toStdString()},
                    {"total", item->total},
                    {"received", item->received},
                    {"listed", item->listed},
                    {"seen", item->seen}});
  }
  PrefStore& store = setup_.store ? *setup_.store : LocalStore::store();
  store.setString(QString::fromLatin1(kRecordKey), QString::fromStdString(list.dump()));
}

DownloadRef DownloadCenter::start(const QString& url, const QString& name, qint64 total, bool listed) {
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
  items_.prepend(item);
  structureChanged();
  notify();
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
  auto progress = [self, scope, item](qint64 received, qint64 total) {
    if (!self || !scope) return;
    item->received = received;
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
  if (ok && item->total < 1) item->total = item->received;
  notify();
  if (!ok) co_return;
  item->seen = now();
  visual_media::rememberMediaFile(item->url, item->path);
  const ScopeToken scope = scope_.token();
  co_await pruneAutoCache(item->path);
  if (scope) remember();
}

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
    const QStringList files{item->path};
    co_await onWorker([files] { deleteFiles(files); });
    if (!scope) co_return;
  }
  drop({item});
  notify();
  remember();
}

QList<DownloadRef> DownloadCenter::visible() const {
  QList<DownloadRef> out;
  for (const DownloadRef& item : items_) {
    if (!item->listed) continue;
    if (item->state != DownloadState::done || isFile(item->path)) out << item;
  }
  return out;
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
  co_return onDisk + visual_media::visualCacheBytes();
}

QCoro::Task<void> DownloadCenter::clearFinished() {
  QList<DownloadRef> gone;
  QStringList files;
  for (const DownloadRef& item : items_) {
    if (!item->listed || item->state == DownloadState::running) continue;
    gone << item;
    if (!item->path.isEmpty()) files << item->path;
  }
  const ScopeToken scope = scope_.token();
  co_await onWorker([files] { deleteFiles(files); });
  if (!scope) co_return;
  drop(gone);
  notify();
  remember();
}

QCoro::Task<void> DownloadCenter::restore() {
  if (restored_) co_return;
  restored_ = true;
  const ScopeToken scope = scope_.token();
  QList<DownloadRef> read;
  try {
    PrefStore& store = setup_.store ? *setup_.store : LocalStore::store();
    const std::optional<QString> text = store.getString(QString::fromLatin1(kRecordKey));
    if (!text || text->isEmpty()) co_return;
    const auto list = nlohmann::json::parse(text->toStdString(), nullptr, false);
    if (!list.is_array()) co_return;
    const auto textOf = [](const nlohmann::json& entry, const char* key) {
      const auto it = entry.find(key);
      if (it == entry.end() || it->is_null()) return QString();
      if (it->is_string()) return QString::fromStdString(it->get<std::string>());
      return QString::fromStdString(it->dump());
    };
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
      if (item->url.isEmpty() || item->path.isEmpty()) continue;
      item->id = entry.contains("id") ? textOf(entry, "id") : QStringLiteral("dl") + item->url;
      item->name = entry.contains("name") ? textOf(entry, "name") : QStringLiteral("file");
      item->total = integerOf(entry, "total");
      item->received = integerOf(entry, "received");
      item->seen = integerOf(entry, "seen");
      const auto listed = entry.find("listed");
      item->listed = !(listed != entry.end() && listed->is_boolean() && !listed->get<bool>());
      item->state = DownloadState::done;
      read << item;
    }
  } catch (const std::exception&) {
    // What was read so far stays.
  }
  QStringList paths;
  for (const DownloadRef& item : read) paths << item->path;
  const QList<bool> present = co_await onWorker([paths] {
    QList<bool> out;
    for (const QString& path : paths) out << isFile(path);
    return out;
  });
  if (!scope) co_return;
  for (qsizetype i = 0; i < read.size(); ++i) {
    if (!present[i]) continue;
    items_ << read[i];
    visual_media::rememberMediaFile(read[i]->url, read[i]->path);
  }
  structureChanged();
  notify();
  co_await pruneAutoCache();
}
