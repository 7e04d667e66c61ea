#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "core/picked_file.h"
#include "core/platform_bridge.h"

// Files the user picks from the computer: the rules that turn a chosen
// path into a `PickedFile`, and the chooser that shows the system's panel.
namespace files {

using platform_bridge::PickException;

// Files up to this size travel in memory; larger ones are read from their path.
inline constexpr qint64 kInMemoryBytes = 24LL * 1024 * 1024;
// The largest file the open panel accepts.
inline constexpr qint64 kMaxFileBytes = 1024LL * 1024 * 1024;

QString mimeOf(const QString& name);

// What a panel should offer.
enum class ChooserKind { photo, video, media, image, any };
ChooserKind chooserKindOf(const QString& kind);

// What the user chose: the paths, or a platform error's text.
struct Chosen {
  QStringList paths;
  QString error;
};
// Shows the panel for `kind`; `max` above 1 lets the user choose several.
using Chooser = std::function<QCoro::Task<Chosen>(ChooserKind kind, int max)>;
// The views install the real panel; tests install their own. Without one
// nothing is ever chosen. Installing one also hands the pickers below
// (platform_bridge::setPicker) `pick` and `pickMany`.
void setChooser(Chooser chooser);
const Chooser& chooser();

// A file from the photo and video picker; null when there is none. The
// file is measured and read on a worker.
QCoro::Task<std::optional<PickedFile>> fromMedia(QString path);
// A file from the open panel, measured and read on a worker; throws
// PickException above 1 GiB.
QCoro::Task<std::optional<PickedFile>> fromPanel(QString path);
// The duration the host reads from a video file; 0 for other files.
QCoro::Task<qint64> videoSeconds(QString path, QString type, QString name);

// The pick itself, without the app lock: the chooser for `kind`, then the
// chosen file; null when nothing was chosen. Throws PickException.
QCoro::Task<std::optional<PickedFile>> pick(QString kind);
// Up to `max` photos and videos. Throws PickException.
QCoro::Task<platform_bridge::PickedFiles> pickMany(int max);

}  // namespace files
