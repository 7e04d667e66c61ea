#pragma once

#include <optional>

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

// Files that carry media work across "pavlor/media". The host's picture and
// video services take a path and answer with one, so that a picture of many
// megabytes is never encoded into a message on the UI thread.
namespace handed_file {

// The file one call hands to the host: the caller's own file, or a copy of
// bytes that exist only in memory, written in the private folder and
// removed when this goes.
class HandedFile {
 public:
  HandedFile() = default;
  HandedFile(QString path, bool copy) : path_(std::move(path)), copy_(copy) {}
  HandedFile(HandedFile&& other) noexcept;
  HandedFile& operator=(HandedFile&& other) noexcept;
  HandedFile(const HandedFile&) = delete;
  HandedFile& operator=(const HandedFile&) = delete;
  ~HandedFile();

  // "" when there is nothing to hand over.
  const QString& path() const { return path_; }

 private:
  QString path_;
  bool copy_ = false;
};

// `path` when there is one (the file is read where it is), else a copy of
// `bytes` written on a worker; an empty file when there is neither or the
// copy cannot be written.
QCoro::Task<HandedFile> handOver(QByteArray bytes, QString path);

// The content of a file the host answered with, read on a worker and then
// removed. Only a file directly in the private folder is taken: an answer
// naming any other file is ignored and that file left alone.
QCoro::Task<std::optional<QByteArray>> takeAnswer(QString path);

}  // namespace handed_file
