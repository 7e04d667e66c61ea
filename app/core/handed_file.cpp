/*
 * Passes media through files, with reading, writing and deleting done on the thread pool so the
 * awaiting thread is not held up. HandedFile owns a temporary copy through its flag, so the caller
 * must keep it alive until the host has finished with the path.
 */
#include "core/handed_file.h"

#include <utility>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

#include "engine/private_folder.h"

namespace handed_file {
namespace {

QString writeCopy(const QByteArray& bytes) {
  return engine::PrivateFolder::writeFresh(bytes, QStringLiteral("handed-"));
}

bool inPrivateFolder(const QString& path) {
  const QString folder = engine::PrivateFolder::shared().path();
  if (folder.isEmpty() || path.isEmpty()) return false;
  const QFileInfo info(path);
  // The parent must be the folder itself, so files in subfolders are refused, as are symbolic
  // links and relative paths.
  return info.isAbsolute() && !info.isSymLink() && info.isFile() && info.absolutePath() == QDir::cleanPath(folder);
}

}  // namespace

// The source loses both path and flag, so a single object remains to remove the copy.
HandedFile::HandedFile(HandedFile&& other) noexcept
    : path_(std::exchange(other.path_, QString())), copy_(std::exchange(other.copy_, false)) {}

HandedFile& HandedFile::operator=(HandedFile&& other) noexcept {
  if (this != &other) {
    // The temporary takes over the current file and removes it when the block ends.
    HandedFile gone(std::move(*this));
    path_ = std::exchange(other.path_, QString());
    copy_ = std::exchange(other.copy_, false);
  }
  return *this;
}

HandedFile::~HandedFile() {
  // A copy of a large picture takes a while to free.
  if (copy_ && !path_.isEmpty()) QThreadPool::globalInstance()->start([path = path_] { QFile::remove(path); });
}

QCoro::Task<HandedFile> handOver(QByteArray bytes, QString path) {
  // A given path wins over bytes and is marked as not a copy, so the caller's file is never
  // deleted.
  if (!path.isEmpty()) co_return HandedFile(std::move(path), false);
  if (bytes.isEmpty()) co_return HandedFile();
  QFuture<QString> writing = QtConcurrent::run([bytes = std::move(bytes)] { return writeCopy(bytes); });
  QString written = co_await writing;
  if (written.isEmpty()) co_return HandedFile();
  co_return HandedFile(std::move(written), true);
}

QCoro::Task<std::optional<QByteArray>> takeAnswer(QString path) {
  QFuture<std::optional<QByteArray>> reading = QtConcurrent::run([path = std::move(path)]() -> std::optional<QByteArray> {
    if (!inPrivateFolder(path)) return std::nullopt;
    QFile file(path);
    std::optional<QByteArray> content;
    if (file.open(QIODevice::ReadOnly)) {
      QByteArray bytes = file.readAll();
      // An empty file gives empty bytes; a read error gives none.
      if (file.error() == QFileDevice::NoError) content = std::move(bytes);
      file.close();
    }
    // Removed even when reading failed, so no answer is left behind in the folder.
    QFile::remove(path);
    return content;
  });
  std::optional<QByteArray> content = co_await reading;
  co_return content;
}

}  // namespace handed_file
