#pragma once

#include <functional>
#include <optional>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "core/net_line.h"
#include "core/owner_scope.h"
#include "core/picked_file.h"
#include "core/platform_bridge.h"

// The rules every file row, badge and page shares.
namespace files {

// The lower-cased text after the last dot, when it is 1 to 5 characters
// long; "" otherwise.
QString fileExtension(const QString& name);
// "image" or "video" for a name the viewer can show by its extension; "".
QString viewableKind(const QString& name);
// "" below 1 byte, then "512 B", "1.5 KB", "150 KB" ... "5120 GB".
QString fileSizeLabel(qint64 bytes);

// The largest answer fetchMediaBytes takes: far above any picture the
// clients send, while a peer's address cannot fill the memory.
inline constexpr qint64 kFetchedMediaCap = 64LL * 1024 * 1024;
// The bytes of a media URL (as stored in a message), fetched through
// `line` within 45 s; none for "", a status outside 2xx, an empty or too
// long body, or any failure. Never throws; nothing is kept.
QCoro::Task<std::optional<QByteArray>> fetchMediaBytes(NetLine line, QString url, ScopeToken scope = {});

}  // namespace files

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
// The system's file panel.
QCoro::Task<Chosen> showPanel(ChooserKind kind, int max);

// A file from the photo and video picker; null when there is none. The
// file is measured and read on a worker; `media` tells a video's length.
QCoro::Task<std::optional<PickedFile>> fromMedia(platform_bridge_io::HostMedia media, QString path);
// A file from the open panel, measured and read on a worker; throws
// PickException above 1 GiB.
QCoro::Task<std::optional<PickedFile>> fromPanel(QString path);
// The duration the host reads from a video file; 0 for other files.
QCoro::Task<qint64> videoSeconds(platform_bridge_io::HostMedia media, QString path, QString type, QString name);

// The file picker over a panel (showPanel in the program): it shows the
// panel for the kind asked, then reads the chosen file on a worker. A
// failure the panel words, or a file above 1 GiB from the open panel,
// throws PickException. The host behind `media` tells a chosen video's
// length.
class PanelPicker final : public FilePicker {
 public:
  PanelPicker(Chooser chooser, platform_bridge_io::HostMedia media) : chooser_(std::move(chooser)), media_(media) {}
  QCoro::Task<std::optional<PickedFile>> pickOne(QString kind) override;
  QCoro::Task<PickedFiles> pickMany(int max) override;

 private:
  Chooser chooser_;
  platform_bridge_io::HostMedia media_;
};

}  // namespace files
