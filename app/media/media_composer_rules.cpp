/*
 * Rules over a MediaDraft that keep no changing state of their own. A draft starts as a picked
 * file, is changed in place by the take functions, and becomes a picked file again through
 * picked(). Quality and ready steer re-encoding: lighten may lower the one and clear the other,
 * needsTranscode reads both, and a finished clip sets ready again. So lighten has to run before
 * needsTranscode.
 */
#include "media/media_composer_rules.h"

#include <algorithm>

#include "kit/l10n.h"
#include "media/video_size.h"

using l10n::L;

MediaDraft MediaDraft::from(const PickedFile& file) {
  MediaDraft d;
  d.bytes = file.bytes;
  d.kind = picked_file::mediaKindOf(file);
  d.name = file.name.isEmpty() ? QStringLiteral("media") : file.name;
  d.type = file.type;
  d.seconds = file.seconds;
  d.path = file.path;
  // A size below 1 counts as unknown and gives way to the bytes in memory.
  d.size = file.size >= 1 ? file.size : file.bytes.size();
  return d;
}

PickedFile MediaDraft::picked() const { return PickedFile{name, type, bytes, seconds, path, length(), QString()}; }

namespace media_composer_rules {

const QStringList& qualityKeys() {
  static const QStringList keys{QStringLiteral("original"), QStringLiteral("high"), QStringLiteral("medium"),
                                QStringLiteral("low")};
  return keys;
}

void lighten(MediaDraft& d) {
  if (d.qualityChosen || d.quality != u"original" || d.kind != u"video" || d.path.isEmpty() || d.seconds <= 0) return;
  // 10,000,000 bytes over 10 seconds are 8,000,000 bits per second, so the draft turns "high";
  // over 20 seconds they are 4,000,000 and it stays.
  if (double(d.length()) * 8 / double(d.seconds) > kLightenBitRate) {
    d.quality = QStringLiteral("high");
    // An earlier trim may have set this; left on, needsTranscode would skip the new quality.
    d.ready = false;
  }
}

bool needsTranscode(const MediaDraft& d) {
  if (d.kind != u"video" || d.path.isEmpty() || d.ready) return false;
  return !(d.quality == u"original" && !d.muted);
}

void takeTranscode(MediaDraft& d, const TrimmedClip& clip) {
  // A large clip comes by its path alone: the old bytes must not travel
  // with the new file's name.
  d.bytes = clip.bytes;
  d.type = QStringLiteral("video/mp4");
  d.name = QStringLiteral("clip.mp4");
  d.seconds = clip.seconds;
  d.path = clip.path;
  if (clip.length() > 0) d.size = clip.length();
  d.ready = true;
}

void takeTrim(MediaDraft& d, const TrimmedClip& clip) {
  d.bytes = clip.bytes;
  d.type = clip.mime;
  d.name = clip.name;
  d.seconds = clip.seconds;
  d.kind = QStringLiteral("video");
  // qualityChosen stays as it was, so lighten may still act on a trimmed clip.
  d.quality = clip.quality.isEmpty() ? d.quality : clip.quality;
  d.muted = clip.mute;
  d.size = clip.length();
  if (!clip.path.isEmpty()) d.path = clip.path;
  d.ready = true;
}

void takeEdit(MediaDraft& d, QByteArray png) {
  d.bytes = std::move(png);
  d.size = d.bytes.size();
  // Cropping can change the shape, so the old ratio no longer holds; compactPreviewHeight uses 4:3
  // while it is 0.
  d.ratio = 0;
  d.type = QStringLiteral("image/png");
  d.name = QStringLiteral("photo.png");
}

QString title(const QList<MediaDraft>& drafts) {
  qsizetype v = 0;
  for (const MediaDraft& d : drafts) v += d.kind == u"video" ? 1 : 0;
  const qsizetype p = drafts.size() - v;
  if (p > 0 && v > 0) return L(QStringLiteral("%s 张图片 · %s 个视频"), p, v);
  if (v == 0) return p == 1 ? L(QStringLiteral("1 张图片")) : L(QStringLiteral("%s 张图片"), p);
  return v == 1 ? L(QStringLiteral("1 个视频")) : L(QStringLiteral("%s 个视频"), v);
}

double cardWidth(double windowWidth) { return std::max(0.0, std::min(windowWidth - 32, 440.0)); }

double compactPreviewHeight(const MediaDraft& d, double playerRatio, QSizeF window) {
  if (d.kind == u"file") return 180;
  double r = d.kind == u"video" && playerRatio > 0 ? playerRatio : d.ratio;
  if (r <= 0) r = 4.0 / 3.0;
  // The cap never falls below 160, because std::clamp needs its lower bound not to exceed the
  // upper. In a 400 by 800 window the card is 368 wide and the cap 440: a ratio of 4:3 gives 276,
  // a ratio of 0.5 would give 736 and is cut to 440.
  const double cap = std::max(std::min(window.height() * 0.55, 520.0), 160.0);
  return std::clamp(cardWidth(window.width()) / r, 160.0, cap);
}

QString fileSizeText(qint64 bytes) {
  if (bytes < 1024) return QString::number(std::max<qint64>(bytes, 0)) + QStringLiteral(" B");
  if (bytes < 1'048'576) return QString::number(double(bytes) / 1024, 'f', 0) + QStringLiteral(" KB");
  return QString::number(double(bytes) / 1'048'576, 'f', 1) + QStringLiteral(" MB");
}

QString qualitySize(const MediaDraft& d, const QString& quality, std::optional<qint64> playerMs) {
  double seconds = double(d.seconds);
  // Without a length in the draft the open player's duration serves, and failing that one second.
  if (d.seconds < 1) seconds = playerMs && *playerMs >= 1 ? double(*playerMs) / 1000 : 1;
  return video_size::estimateVideoSize(d.length(), quality, seconds);
}

bool captionSends(bool compact, int key, Qt::KeyboardModifiers modifiers, bool composing) {
  // While an input method is composing, Return belongs to it and must not send.
  if (!compact || composing || modifiers.testFlag(Qt::ShiftModifier)) return false;
  return key == Qt::Key_Return || key == Qt::Key_Enter;
}

const QStringList& gridEmoji() {
  // Replaced by the head of the emoji panel's table once that table is
  // shared; these are its first 40, in order.
  static const QStringList cells = QStringLiteral(
                                       "😀 😃 😄 😁 😆 😅 🤣 😂 🙂 😉 😊 😇 🥰 😍 🤩 😘 😗 😚 😙 🥲 "
                                       "😋 😛 😜 🤪 😝 🤑 🤗 🤭 🫢 🫣 🤫 🤔 🫡 🤐 🤨 😐 😑 😶 🫥 😏")
                                       .split(u' ', Qt::SkipEmptyParts);
  return cells;
}

}  // namespace media_composer_rules
