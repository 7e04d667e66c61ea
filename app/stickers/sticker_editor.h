#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <optional>

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/clock.h"
#include "core/picked_file.h"
#include "kit/zk_style_views.h"
#include "media/video_player.h"
#include "stickers/sticker_api.h"
#include "stickers/sticker_editor_rules.h"

class FilePicker;
class QAbstractButton;
class QMovie;
class QBuffer;
class QSlider;
class SocialApi;
class StickerApi;

namespace sticker_editor_parts {
class Stage;
class TrimBar;
class Tool;
class TextPress;
}  // namespace sticker_editor_parts

// What the editor reaches outside itself, replaceable for tests: the
// player of a local video, the clock of the preview's loop, and the upload.
struct StickerEditorServices {
  using Upload = std::function<QCoro::Task<QString>(QByteArray bytes, QString type, QString name, QString path,
                                                    qint64 size, std::chrono::milliseconds timeout)>;
  std::function<VideoPlayerRef(const QString& path)> player;
  TimerSource* timers = nullptr;
  // By default through the account's SocialApi.
  Upload upload;
  // Where the source file is chosen; none picks nothing.
  FilePicker* files = nullptr;
};

// The full-screen page that makes one picked file into a sticker of an own
// pack. A still is composed here as a PNG (cropped, its background cut away
// by the service, text laid over it); a GIF or a video is uploaded as it is
// with how to cut it and a picture of its text layers. It closes with the
// updated pack once the service took the sticker; Back or a source that
// cannot be read closes it with nothing.
class StickerEditorPage : public ZkWidget {
  Q_OBJECT

 public:
  StickerEditorPage(StickerApi& api, SocialApi& social, StickerPack pack, PickedFile file,
                    StickerEditorServices services = {}, QWidget* parent = nullptr);
  ~StickerEditorPage() override;

  // ---- what the page shows
  bool gif() const { return gif_; }
  bool animated() const { return animated_; }
  bool video() const { return animated_ && !gif_; }
  const QImage& image() const { return image_; }
  const QByteArray& stageBytes() const { return stageBytes_; }
  bool cutout() const { return cutout_; }
  const QString& status() const { return status_; }
  const QString& emoji() const { return emoji_; }
  const QList<StickerText>& texts() const { return texts_; }
  std::optional<int> selected() const { return selected_; }
  double duration() const { return duration_; }
  double start() const { return start_; }
  double length() const { return length_; }
  bool square() const { return square_; }
  QSize sourceSize() const { return sourceSize_; }
  const VideoPlayerRef& player() const { return player_; }
  QSize outputBox() const;
  std::optional<std::array<double, 4>> squareCrop() const;
  // "完成" may run.
  bool doneEnabled() const;
  QAbstractButton* doneButton() const;
  QSlider* startSlider() const;
  QSlider* lengthSlider() const;
  // The toolbar's buttons in order, and one by its label.
  QList<QAbstractButton*> tools() const;
  QAbstractButton* tool(const QString& label) const;
  // The stage square and the content box inside it, in page pixels.
  QRectF stageRect() const;
  QRectF contentRect() const;

  // ---- what a user does
  void back();
  // A tap on a layer's handle: edits the selected one, selects another.
  void tapLayer(int index);
  // A drag of a layer's handle by (dx, dy) stage pixels.
  void dragLayer(int index, QPointF delta);
  void clearSelection();
  void setStart(double seconds);
  void setLength(double seconds);
  void toggleSquare();
  // The text tool: the selected layer, else a new one.
  QCoro::Task<void> editText();
  QCoro::Task<void> editLayer(std::optional<int> layer);
  QCoro::Task<void> crop();
  QCoro::Task<void> toggleCutout();
  QCoro::Task<void> chooseEmoji();
  QCoro::Task<void> done();

 protected:
  void showEvent(QShowEvent*) override;
  void paintEvent(QPaintEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void restyle() override;

 private:
  friend class sticker_editor_parts::Stage;
  friend class sticker_editor_parts::TrimBar;

  // The page below its bar, in logical pixels.
  QSizeF bodySize() const;
  // What the stage shows now: the video's frame, the GIF's, or the picture.
  QImage shownFrame() const;

  QCoro::Task<void> load();
  QCoro::Task<void> loadPicture();
  QCoro::Task<void> loadVideo();
  // Decodes `bytes` on a worker as the stage picture; false (the page
  // failed) when they do not decode or the page went.
  QCoro::Task<bool> showPicture(QByteArray bytes);
  void fail(const QString& text);
  void tick();
  void setStatus(const QString& text);
  void refresh();
  void rebuildToolbar();
  void startMovie();
  QCoro::Task<void> sendAnimated();
  QCoro::Task<void> sendStill();

  StickerApi& api_;
  SocialApi& social_;
  StickerPack pack_;
  PickedFile file_;
  StickerEditorServices services_;
  bool gif_ = false;
  bool animated_ = false;

  QByteArray sourceBytes_;
  QByteArray stageBytes_;
  QImage image_;
  QImage screen_;  // what the stage draws of image_
  bool cutout_ = false;
  QString status_;
  QString emoji_;
  QList<StickerText> texts_;
  std::optional<int> selected_;
  VideoPlayerRef player_;
  double duration_ = 0;
  double start_ = 0;
  double length_ = 3;
  bool square_ = true;
  QSize sourceSize_{512, 512};
  bool started_ = false;
  bool failed_ = false;

  QMovie* movie_ = nullptr;
  QBuffer* movieBytes_ = nullptr;
  sticker_editor_parts::TextPress* done_ = nullptr;
  sticker_editor_parts::Stage* stage_ = nullptr;
  sticker_editor_parts::TrimBar* trim_ = nullptr;
  QWidget* toolbar_ = nullptr;
  QList<QPointer<sticker_editor_parts::Tool>> tools_;
  // Declared last: it ends first, before what tick() reads.
  TimerHandle loop_;
};

// The emoji the sticker carries, picked on a sheet over `context`; none
// when the sheet was dismissed.
QCoro::Task<std::optional<QString>> pickStickerEmoji(QWidget* context);

// The text layer sheet: the answer for `layer` (none: a new layer), or none
// when it was cancelled. An answer with empty text removes the layer.
QCoro::Task<std::optional<StickerText>> editStickerText(QWidget* context, std::optional<StickerText> layer);

// Lets the user pick a file and makes it into a sticker of the own `pack`:
// a Telegram sticker file straight through the service, a picture, GIF or
// video through the editor. The updated pack, or none when the user
// cancelled or it failed (then it was toasted).
QCoro::Task<std::optional<StickerPack>> addStickerTo(QWidget* context, StickerApi& api, StickerPack pack,
                                                     SocialApi& social, StickerEditorServices services = {});

namespace sticker_editor {
// The dialog that picks the source file through `files`, which outlives
// it; none when closed without one.
QCoro::Task<std::optional<PickedFile>> pickSource(QWidget* context, FilePicker& files);
// Runs `task` under a card that blocks the window; none after a failure,
// which is toasted on `context` while it is shown.
QCoro::Task<std::optional<StickerPack>> busy(QWidget* context, std::function<QCoro::Task<StickerPack>()> task);
}  // namespace sticker_editor
