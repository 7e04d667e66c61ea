#pragma once

#include <optional>

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/picked_file.h"

struct PickedFiles {
  QList<PickedFile> files;
  int more = 0;  // how many the user chose beyond the limit
};

// What lets the user choose files of this computer to send or show: the
// system's panel in the program, one the test answers in tests. A pick
// that failed in a way worth telling throws platform_bridge::PickException.
// The picker outlives every pick it runs.
class FilePicker {
 public:
  virtual ~FilePicker() = default;
  // The chosen file for `kind` (a MIME pattern, "camera", "file"), or
  // null when nothing was chosen.
  virtual QCoro::Task<std::optional<PickedFile>> pickOne(QString kind) = 0;
  // Up to `max` photos and videos.
  virtual QCoro::Task<PickedFiles> pickMany(int max) = 0;
};
