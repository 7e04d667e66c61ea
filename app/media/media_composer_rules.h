#pragma once

#include <optional>

#include <QByteArray>
#include <QList>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include "core/picked_file.h"
#include "media/media_work.h"

// One file kept by the media composer, changed in place as the user edits
// it and as sending re-encodes it.
struct MediaDraft {
  QByteArray bytes;
  QString kind;  // "image", "video" or "file"
  QString name;
  QString type;
  qint64 seconds = 0;  // 0: unknown
  QString path;        // "": held in memory only
  qint64 size = 0;
  QString quality = QStringLiteral("original");
  // Once the user picked a quality the automatic lightening leaves it be.
  bool qualityChosen = false;
  bool muted = false;
  // The bytes and path already match the quality, sound and trim: sending
  // need not re-encode.
  bool ready = false;
  double ratio = 0;  // width / height of a picture; 0 while unknown

  static MediaDraft from(const PickedFile& file);
  qint64 length() const { return size >= 1 ? size : bytes.size(); }
  PickedFile picked() const;
};

namespace media_composer_rules {

// How many files one sheet keeps.
inline constexpr int kMaxFiles = 9;
// Above this a video left at "original" goes out at "high".
inline constexpr double kLightenBitRate = 5'000'000;

// The video choices in display order.
const QStringList& qualityKeys();

// A heavy video left at "original" by default is switched to "high".
void lighten(MediaDraft& draft);
// Whether sending has to re-encode the draft (after `lighten`): a video
// with a path that is not ready, unless it stays "original" with sound.
bool needsTranscode(const MediaDraft& draft);
// The re-encoded whole video replaces the draft's file.
void takeTranscode(MediaDraft& draft, const TrimmedClip& clip);
// A trimmed clip replaces the draft's file, with the quality and sound it
// was made with. A trim is not a choice of quality.
void takeTrim(MediaDraft& draft, const TrimmedClip& clip);
// A marked-up or cropped picture (PNG) replaces the draft's bytes.
void takeEdit(MediaDraft& draft, QByteArray png);

// "1 张图片", "%s 张图片 · %s 个视频", "1 个视频" ...: files count as pictures.
QString title(const QList<MediaDraft>& drafts);
// The compact card's width for a window this wide.
double cardWidth(double windowWidth);
// The compact preview's height: `playerRatio` is the open preview
// player's width / height for the current video (0 without one).
double compactPreviewHeight(const MediaDraft& draft, double playerRatio, QSizeF window);
// A file page's size line: "512 B", "12 KB", "3.4 MB".
QString fileSizeText(qint64 bytes);
// The size line under a video choice; `playerMs` is the preview player's
// duration when one is open.
QString qualitySize(const MediaDraft& draft, const QString& quality, std::optional<qint64> playerMs);
// Whether a key pressed in the caption sends instead of editing.
bool captionSends(bool compact, int key, Qt::KeyboardModifiers modifiers, bool composing);

// The emoji grid's cells: the first 40 of the emoji table.
const QStringList& gridEmoji();

}  // namespace media_composer_rules
