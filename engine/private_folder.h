#pragma once

#include <QString>

namespace engine {

// An owner-only folder (mode 0700) for the files this process writes for
// the desktop or hands from one side of the pipe to the other: pictures of
// notifications, pasted and dropped copies, clipboard copies, downloads on
// their way to a save dialog. Nobody else may read a peer's pictures, and
// nobody else may slip a file or a link into it.
//
// It is "pavlor-files-<pid>" in the runtime folder ($XDG_RUNTIME_DIR), which
// only its user can enter and which the session removes at logout. Where
// there is no runtime folder, or it is open to others, or the name is taken
// by a link, by another user's folder or by a folder others may enter, it is
// a fresh owner-only folder in the temporary folder instead. A folder of
// this process's name left by an earlier process is emptied; folders left
// by processes that ended without removing theirs are removed.
//
// The host and the application run in one process and both link the
// engine, so they share one folder, made once and removed once.
class PrivateFolder {
 public:
  // Makes the folder in `runtimeDir`, or the fallback.
  explicit PrivateFolder(const QString& runtimeDir);
  // Removes the folder and everything in it.
  ~PrivateFolder();
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;

  // The folder; "" when none could be made.
  const QString& path() const { return path_; }
  // False when the fallback in the temporary folder is used.
  bool inRuntimeDir() const { return inRuntimeDir_; }

  // The process's folder in $XDG_RUNTIME_DIR: made on first use, from any
  // thread, and removed when the process exits normally.
  static const PrivateFolder& shared();

  // Writes `bytes` to a fresh owner-only "<prefix><uuid><extension>" in the
  // shared folder: its path, or "" (and nothing left behind) on failure.
  // Either side of the pipe hands files to the other this way.
  static QString writeFresh(const QByteArray& bytes, const QString& prefix, const QString& extension = {});

 private:
  QString path_;
  bool inRuntimeDir_ = false;
};

}  // namespace engine
