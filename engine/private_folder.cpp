#include "private_folder.h"

#include <cerrno>
#include <csignal>
#include <limits>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUuid>

namespace engine {
namespace {

QString nameOfProcess() { return QStringLiteral("pavlor-files-") + QString::number(::getpid()); }

// The folder itself, not what a link points at: a real folder of this
// user that nobody else may enter.
bool isOwnFolder(const QString& path) {
  struct stat info {};
  if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 0777) == 0700;
}

// The runtime folder may be reached through a link; where it leads must be
// ours and closed to others, as the base directory rules require.
bool isPrivateBase(const QString& path) {
  struct stat info {};
  if (::stat(QFile::encodeName(path).constData(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 0077) == 0;
}

bool isAlive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// Removes what `folder` holds. Links are removed, never followed.
bool empty(const QString& folder) {
  bool emptied = true;
  const QDir dir(folder);
  for (const QString& entry : dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
    const QString path = dir.filePath(entry);
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      emptied = QDir(path).removeRecursively() && emptied;
    } else {
      emptied = ::unlink(QFile::encodeName(path).constData()) == 0 && emptied;
    }
  }
  return emptied;
}

// Removes the folders in `base` of processes that ended without removing
// theirs (a crash, a kill). One whose process id was taken again since is
// left alone: it goes when that process, or the session, ends.
void sweep(const QString& base) {
  static const QRegularExpression kName(QStringLiteral("^pavlor-files-(\\d+)(-[A-Za-z0-9]{6})?$"));
  const QDir dir(base);
  for (const QString& entry : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks | QDir::Hidden)) {
    const QRegularExpressionMatch match = kName.match(entry);
    if (!match.hasMatch()) continue;
    bool ok = false;
    const qint64 pid = match.captured(1).toLongLong(&ok);
    if (!ok || pid <= 0 || pid > std::numeric_limits<pid_t>::max()) continue;
    if (pid == ::getpid() || isAlive(static_cast<pid_t>(pid))) continue;
    const QString path = dir.filePath(entry);
    if (isOwnFolder(path)) QDir(path).removeRecursively();
  }
}

}  // namespace

PrivateFolder::PrivateFolder(const QString& runtimeDir) {
  const QString name = nameOfProcess();
  if (!runtimeDir.isEmpty() && isPrivateBase(runtimeDir)) {
    sweep(runtimeDir);
    const QString path = QDir(runtimeDir).filePath(name);
    const QByteArray native = QFile::encodeName(path);
    // A folder just made is closed to others whatever the umask; one that
    // was there is only taken when it is already.
    const bool made = ::mkdir(native.constData(), 0700) == 0;
    const bool there = made || errno == EEXIST;
    if (made) ::chmod(native.constData(), 0700);
    if (there && isOwnFolder(path) && empty(path)) {
      path_ = path;
      inRuntimeDir_ = true;
      return;
    }
  }
  const QString temp = QDir::tempPath();
  sweep(temp);
  QTemporaryDir fallback(QDir(temp).filePath(name + QStringLiteral("-XXXXXX")));
  if (!fallback.isValid()) return;
  fallback.setAutoRemove(false);
  if (isOwnFolder(fallback.path())) {
    path_ = fallback.path();
  } else {
    fallback.remove();
  }
}

PrivateFolder::~PrivateFolder() {
  if (!path_.isEmpty() && isOwnFolder(path_)) QDir(path_).removeRecursively();
}

const PrivateFolder& PrivateFolder::shared() {
  // Destroyed, and so removed, when the process exits normally.
  static const PrivateFolder folder(qEnvironmentVariable("XDG_RUNTIME_DIR"));
  return folder;
}

QString PrivateFolder::writeFresh(const QByteArray& bytes, const QString& prefix, const QString& extension) {
  const QString folder = shared().path();
  if (folder.isEmpty()) return {};
  const QString path =
      QDir(folder).filePath(prefix + QUuid::createUuid().toString(QUuid::WithoutBraces) + extension);
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return {};
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  const bool written = file.write(bytes) == bytes.size() && file.flush();
  file.close();
  if (!written) {
    QFile::remove(path);
    return {};
  }
  return path;
}

}  // namespace engine
