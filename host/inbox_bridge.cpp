/*
 * Turns dropped files and clipboard contents into lists of file maps for the application. Both
 * deliver() and paste() end in describe(), which copies on a single worker thread and posts the
 * finished list back to the UI thread, where the sink or the method result is used. A clipboard
 * picture or movie held as data is first written to a file on that worker, then passes through
 * describe() like any other file. The sink is set by onListen() and cleared by onCancel(); the
 * worker code never touches it, so it has no lock.
 */
#include "inbox_bridge.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMimeData>
#include <QMimeDatabase>
#include <QThreadPool>
#include <QUuid>

#include "engine/private_folder.h"
#include "host_log.h"

namespace {

QString uuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

// The pasted-file kinds; other files are not pasted from the clipboard.
bool pastable(const QUrl& url) {
  static const QStringList kEndings = {".png", ".jpg", ".jpeg", ".gif", ".webp", ".heic", ".bmp",
                                       ".tif", ".tiff", ".mp4", ".mov", ".m4v", ".webm"};
  // Lower-cased so that "IMG_1.JPG" matches ".jpg". Only the ending of the name is judged; the
  // file is not opened.
  const QString name = url.fileName().toLower();
  for (const QString& ending : kEndings) {
    if (name.endsWith(ending)) return true;
  }
  return false;
}

// Writes `bytes` as a new file of the folder; "" when the write fails.
QString writeNew(const QString& folder, const QString& name, const QByteArray& bytes) {
  const QString path = QDir(folder).filePath(name);
  QFile file(path);
  // A write that takes fewer bytes than given counts as a failure, so a cut-off file is never
  // handed on.
  if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(bytes) != bytes.size()) {
    file.remove();
    return {};
  }
  return path;
}

// The readable copy of `source` in the folder, or the source itself when it
// cannot be copied.
QString readableCopy(const QString& folder, const QString& source) {
  QString name = QFileInfo(source).fileName();
  if (name.isEmpty()) name = QStringLiteral("file");
  // The fresh UUID keeps two sources of the same name apart, and the original name at the end
  // keeps the extension: "a.png" becomes "pavlor-<uuid>-a.png".
  const QString destination = QDir(folder).filePath(QStringLiteral("pavlor-") + uuid() + QLatin1Char('-') + name);
  // A directory fails the isFile() test and is therefore handed over by its own path.
  if (QFileInfo(source).isFile() && QFile::copy(source, destination)) return destination;
  return source;
}

// One worker, so that drops and pastes are answered in the order they came.
QThreadPool& workers() {
  // The pool is never deleted: QThreadPool's destructor waits for running tasks, which would hold
  // up the end of the process during a long copy.
  static QThreadPool* pool = [] {
    auto* p = new QThreadPool();
    p->setMaxThreadCount(1);
    return p;
  }();
  return *pool;
}

QStringList localPaths(const QList<QUrl>& urls) {
  QStringList paths;
  for (const QUrl& url : urls) paths.append(url.toLocalFile());
  return paths;
}

}  // namespace

InboxBridge& InboxBridge::shared() {
  static InboxBridge* instance = new InboxBridge();  // lives as long as the process
  return *instance;
}

std::optional<engine::StreamHandlerError> InboxBridge::onListen(const engine::EncodableValue&,
                                                                std::unique_ptr<engine::EventSink> events) {
  // A new listener replaces the old one: the application listens once per start.
  sink_ = std::move(events);
  return std::nullopt;
}

std::optional<engine::StreamHandlerError> InboxBridge::onCancel(const engine::EncodableValue&) {
  sink_.reset();
  return std::nullopt;
}

QString InboxBridge::folder() {
  const QString path = engine::PrivateFolder::shared().path();
  if (path.isEmpty()) qCWarning(lcHost) << "no private folder: files are handed over from where they are";
  return path;
}

QString InboxBridge::mime(const QString& fileName) {
  // Matching by extension alone needs no readable file. The database's default type means
  // "unknown" and becomes "": "clip.mp4" gives "video/mp4", a name without an extension gives "".
  const QMimeType type = QMimeDatabase().mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
  return type.isDefault() ? QString() : type.name();
}

QList<QUrl> InboxBridge::fileUrls(const QMimeData* data) {
  QList<QUrl> files;
  if (data == nullptr || !data->hasUrls()) return files;
  for (const QUrl& url : data->urls()) {
    if (url.isLocalFile()) files.append(url);
  }
  return files;
}

void InboxBridge::hover(bool on) {
  if (sink_) sink_->success(engine::encodableMap({{"hover", on}}));
}

void InboxBridge::describe(const QStringList& sources, Maps done) {
  const QString into = folder();
  workers().start([sources, into, done = std::move(done)]() mutable {
    engine::EncodableList maps;
    for (const QString& source : sources) {
      const QString path = into.isEmpty() ? source : readableCopy(into, source);
      const QFileInfo copy(path);
      // Name and type come from the source, path and size from the copy, so the application shows
      // "a.png" rather than the prefixed name. Anything that is not a regular file reports size 0.
      maps.push_back(engine::encodableMap({{"name", QFileInfo(source).fileName()},
                                           {"path", path},
                                           {"type", InboxBridge::mime(source)},
                                           {"size", engine::EncodableValue::integer(copy.isFile() ? copy.size() : 0)}}));
    }
    // Queued on qApp, so `done` runs from the UI thread's event loop, where the sink and the
    // method results belong.
    QMetaObject::invokeMethod(
        qApp, [done = std::move(done), maps = std::move(maps)]() mutable { done(engine::EncodableValue(std::move(maps))); },
        Qt::QueuedConnection);
  });
}

void InboxBridge::deliver(const QList<QUrl>& files) {
  if (!sink_ || files.isEmpty()) return;
  // Capturing `this` is sound because the one instance is never deleted.
  describe(localPaths(files), [this](engine::EncodableValue maps) {
    // The application may have stopped listening while the copies were made.
    if (sink_) sink_->success(engine::encodableMap({{"files", std::move(maps)}}));
  });
}

void InboxBridge::paste(engine::SharedMethodResult result) {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  QList<QUrl> files;
  // Files of other kinds are dropped from the list. With "a.pdf" and "b.png" copied, only "b.png"
  // is pasted; with "a.pdf" alone the list stays empty and any picture or movie data on the
  // clipboard is tried instead.
  for (const QUrl& url : fileUrls(data)) {
    if (pastable(url)) files.append(url);
  }
  auto answer = [result](engine::EncodableValue maps) { result->success(maps); };
  if (!files.isEmpty()) {
    describe(localPaths(files), answer);
    return;
  }
  // A picture or a movie held as data: written to a file first, on the worker.
  const QImage image = data != nullptr && data->hasImage() ? qvariant_cast<QImage>(data->imageData()) : QImage();
  struct Raw {
    QByteArray bytes;
    const char* ending;
  };
  std::vector<Raw> raws;
  // The bytes are copied out here because the clipboard owns `data`, and it may be replaced once
  // control returns to the event loop; the worker must not hold that pointer.
  if (data != nullptr) {
    for (const auto& [format, ending] : {std::pair{"image/png", ".png"}, std::pair{"image/jpeg", ".jpg"},
                                         std::pair{"video/mp4", ".mp4"}, std::pair{"video/quicktime", ".mov"}}) {
      if (data->hasFormat(QString::fromLatin1(format))) raws.push_back({data->data(QString::fromLatin1(format)), ending});
    }
  }
  const QString into = folder();
  workers().start([this, image, raws, into, answer]() {
    QString written;
    if (!into.isEmpty()) {
      if (!image.isNull()) {
        QByteArray png;
        QBuffer buffer(&png);
        if (buffer.open(QIODevice::WriteOnly) && image.save(&buffer, "PNG"))
          written = writeNew(into, QStringLiteral("pavlor-paste-") + uuid() + QStringLiteral(".png"), png);
      }
      // Raw bytes are the fallback for a missing image or one that could not be written. A
      // clipboard offering both an image and "video/mp4" gives one PNG file, and the movie is
      // skipped.
      for (const Raw& raw : raws) {
        // Pictures come before movies in the list, as the image is tried first.
        if (!written.isEmpty() || raw.bytes.isEmpty()) continue;
        written = writeNew(into, QStringLiteral("pavlor-paste-") + uuid() + QString::fromLatin1(raw.ending), raw.bytes);
      }
    }
    // Back to the UI thread before describe(), which queues its own task on the worker.
    QMetaObject::invokeMethod(
        qApp,
        [this, written, answer]() {
          // Nothing usable, no private folder or a failed write all give an empty list, so the
          // caller still gets its one answer.
          if (written.isEmpty()) {
            answer(engine::EncodableValue(engine::EncodableList{}));
            return;
          }
          describe({written}, answer);
        },
        Qt::QueuedConnection);
  });
}

void InboxBridge::handlePull(const engine::MethodCall& call, engine::SharedMethodResult result) {
  if (call.method == "paste") {
    shared().paste(std::move(result));
    return;
  }
  result->notImplemented();
}
