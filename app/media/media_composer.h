#pragma once

#include <any>
#include <functional>

#include <QHash>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/picked_file.h"
#include "core/platform_bridge_media.h"
#include "kit/zk_overlays.h"
#include "media/media_composer_rules.h"
#include "media/video_player.h"

class QAbstractButton;
class QPlainTextEdit;
class QScrollArea;
class QTimer;
class QVariantAnimation;
class PageStack;

// The send sheet over picked, dropped or pasted files: one page per file
// (at most nine), a caption with a small emoji grid, a quality and the
// sound for each video, markup and crop for pictures and a trim for
// videos. Send re-encodes the videos whose choices ask for it and hands
// the caption and the files to the caller, who answers "" when they went
// out (the sheet closes) or why not (toasted; the sheet stays). The
// compact layout is a card over a dimmed window, the full one a dark page;
// the editing pages open over either as full pages.
class MediaComposer : public ZkRoute {
  Q_OBJECT

 public:
  using Send = std::function<QCoro::Task<QString>(QString caption, QList<PickedFile> files)>;
  using PlayerMaker = std::function<VideoPlayerRef(const QString& path)>;
  static constexpr int kMaxFiles = media_composer_rules::kMaxFiles;

  // Players come from `makePlayer` (the application's local-file players
  // by default); the host behind `media` re-encodes videos.
  MediaComposer(QWidget* context, QList<PickedFile> files, bool compact, Send send, platform_bridge_io::HostMedia media,
                PlayerMaker makePlayer = {});
  ~MediaComposer() override;

  // Shows the sheet over `context`'s window; ends when it closes.
  static QCoro::Task<void> show(QWidget* context, QList<PickedFile> files, bool compact, Send send,
                                platform_bridge_io::HostMedia media, PlayerMaker makePlayer = {});

  // ---- what the sheet shows
  // The kept files as they would go out now.
  QList<PickedFile> files() const;
  const QList<MediaDraft>& items() const { return items_; }
  int currentIndex() const { return current_; }
  bool compact() const { return compact_; }
  bool busy() const { return busy_; }
  bool emojiOpen() const { return emojiOpen_; }
  QString title() const;
  // "2/5", or "" for a single item.
  QString counter() const;
  // The current page's preview height the compact card moves to.
  double previewHeight() const;
  // The tools of the current item, as labels ("批注", "裁剪", "剪辑").
  QStringList tools() const;
  // The size line under each video choice, in display order.
  QStringList qualitySizes() const;
  const VideoPlayerRef& previewPlayer() const { return player_; }
  QPlainTextEdit* captionField() const { return caption_; }
  QString caption() const;
  void setCaption(const QString& text);
  // The decoded picture of an item, null while decoding or when it cannot be.
  QImage picture(int index) const { return pictures_.value(index).image; }
  // Pictures still decoding.
  int decoding() const { return decoding_; }

  // ---- what a user does (the pointer and keys run these)
  void showPage(int index);
  void closeSheet();
  void chooseQuality(const QString& quality);
  void toggleMute();
  void toggleEmoji();
  // A press on a cell, then its tap.
  void pressEmoji();
  void tapEmoji(int cell);
  QCoro::Task<void> markup();
  // A crop for a picture, a trim for a video.
  QCoro::Task<void> crop();
  QCoro::Task<void> send();
  // What the send button does.
  void submit();
  // The caption's key handler: true when the key sent.
  bool captionKey(int key, Qt::KeyboardModifiers modifiers);
  // The caption's focus changed.
  void captionFocus(bool focused);

 protected:
  void place() override;
  QWidget* firstFocus() const override;
  void keyPressEvent(QKeyEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  struct Picture {
    QImage image;
    quint64 serial = 0;
  };
  void build();
  void refresh();
  void setBusy(bool on);
  void decode(int index);
  QCoro::Task<void> openVideo();
  void dropPlayer();
  void retarget();
  QCoro::Task<void> openMenu();
  QCoro::Task<std::any> pushPage(QWidget* page);
  void toast(const QString& text);

  QList<MediaDraft> items_;
  QHash<int, Picture> pictures_;
  bool compact_;
  Send send_;
  platform_bridge_io::HostMedia media_;
  PlayerMaker makePlayer_;
  int current_ = 0;
  bool busy_ = false;
  bool emojiOpen_ = false;
  bool keepGrid_ = false;
  bool started_ = false;
  int decoding_ = 0;
  quint64 serials_ = 0;
  quint64 openings_ = 0;
  VideoPlayerRef player_;
  double shownHeight_ = 0;
  QVariantAnimation* heightAnim_ = nullptr;
  QTimer* spinner_ = nullptr;

  ZkCard* card_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* body_ = nullptr;
  QAbstractButton* close_ = nullptr;
  QWidget* titleLine_ = nullptr;
  QAbstractButton* menu_ = nullptr;
  QList<QAbstractButton*> toolButtons_;
  QWidget* pages_ = nullptr;
  QWidget* counter_ = nullptr;
  QWidget* options_ = nullptr;
  QWidget* grid_ = nullptr;
  QPlainTextEdit* caption_ = nullptr;
  QAbstractButton* emojiToggle_ = nullptr;
  QAbstractButton* sendButton_ = nullptr;
  QPointer<PageStack> toolStack_;

  friend class ComposerPages;
  friend class ComposerOptions;
  friend class ComposerGrid;
  friend class ComposerSendButton;
};
