#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "core/alive_guard.h"
#include "core/owner_bound.h"
#include "core/clock.h"
#include "core/im_records.h"
#include "core/owner_scope.h"
#include "core/picked_file.h"
#include "core/platform_bridge_io.h"
#include "kit/page_stack.h"
#include "kit/zk_style_views.h"
#include "media/media_viewer.h"
#include "media/media_work.h"
#include "media/video_trim_page.h"
#include "moments/moment_audience.h"
#include "moments/moment_records.h"
#include "moments/moments_api.h"

class MomentsHub;
class Endpoints;
class UrlOpener;
class EmojiPanel;
class MomentComposeGrid;
class MomentEmojiToggle;
class QAbstractButton;
class QPlainTextEdit;
class QScrollArea;
class QVBoxLayout;
class ZkLabel;

// What the composer asks of players, the host and the pages it opens for
// media; `standard` is the application's, tests put fakes in.
struct ComposeMediaWork {
  // What a player reads of the local file: its length in milliseconds and
  // its picture's size. Each throws when no player can read the file.
  std::function<QCoro::Task<qint64>(QString path)> playerMs;
  std::function<QCoro::Task<QSize>(QString path)> playerSize;
  // A frame of the video's bytes; none when the host gives none.
  std::function<QCoro::Task<std::optional<platform_bridge_io::VideoFrame>>(QByteArray bytes)> frame;
  // The trim page pushed over `page`; none when left without a clip.
  std::function<QCoro::Task<std::optional<TrimmedClip>>(QWidget* page, VideoTrimPage::Inputs in)> trim;
  std::function<QCoro::Task<std::optional<TrimmedClip>>(QByteArray bytes, qint64 size, QString path, qint64 seconds)>
      slim;
  // The media menu for more files: at most `max` pictures, video rows only
  // with `allowVideo`. The feed's own menu, over its picker, when empty.
  std::function<QCoro::Task<QList<PickedFile>>(QWidget* anchor, int max, bool allowVideo)> pick;
  // Opens the full-window viewer; false when the window has none.
  std::function<bool(QWidget* page, MediaViewerInputs in)> view;

  // The host's media work through `media`.
  static ComposeMediaWork standard(platform_bridge_io::HostMedia media);
};

// The page a new post is written on: the text, pictures or one video, or
// the preview of the first web link; who may see it and whom to remind.
// Publishing hands the post to the hub's outbox and closes the page at
// once with true. Nothing of it is kept: every way of leaving asks first
// when there is text or media. Lookups and media steps that end after
// the page went change nothing.
class MomentComposePage : public ZkWidget {
  Q_OBJECT

 public:
  using Picture = std::shared_ptr<const PickedFile>;
  static constexpr std::chrono::milliseconds kLinkPause{700};
  static constexpr std::chrono::milliseconds kFrameWait{10000};

  MomentComposePage(MomentsHub& hub, QList<PickedFile> files, TimerSource& clock, ComposeMediaWork work,
                    QWidget* parent = nullptr);
  ~MomentComposePage() override;

  // How the page goes on a stack: every pop asks `confirmLeave` first.
  PageOptions routeOptions();

  // ---- what the page shows
  QPlainTextEdit* field() const { return field_; }
  QString text() const;
  bool canSend() const;
  bool hasMedia() const { return !pictures_.isEmpty() || video_ != nullptr; }
  bool busy() const { return busy_; }
  bool emojiShown() const { return emojiShown_; }
  // "1801/2000", or "" while the counter is hidden.
  QString counterText() const;
  QList<PickedFile> pictures() const;
  std::optional<PickedFile> video() const;
  qint64 seconds() const { return seconds_; }
  const std::optional<QByteArray>& cover() const { return cover_; }
  QSizeF shape() const { return shape_; }
  const std::optional<MomentLink>& link() const { return link_; }
  const QSet<QString>& dismissedLinks() const { return dismissed_; }
  const MomentAudience& audience() const { return audience_; }
  const QStringList& mentions() const { return mentions_; }
  // The audience row's line.
  QString audienceSummary() const;
  // The friends the mention row shows (at most five) and how many more.
  QList<Person> mentionFaces() const;
  int mentionMore() const;
  QAbstractButton* publishButton() const { return publish_; }
  MomentComposeGrid* grid() const { return grid_; }
  QWidget* mentionRow() const { return mentionRow_; }
  QWidget* audienceRow() const { return audienceRow_; }
  QWidget* linkCard() const { return linkCard_; }
  EmojiPanel* emojiPanel() const { return panel_; }
  // The preview items `preview` hands the viewer.
  QList<TextMessage> previewItems() const;
  // The draft `publish` would hand the hub.
  std::shared_ptr<MomentDraft> draft() const;

  // ---- what the user does (the views run these)
  // Asks when there is something to lose; true when the page may go.
  QCoro::Task<bool> confirmLeave();
  // Close, Escape and back: closes the page once `confirmLeave` agrees.
  QCoro::Task<void> leave();
  void publish();
  void toggleEmoji();
  // Puts `emoji` at the caret when the text stays within its limit.
  bool insertEmoji(const QString& emoji);
  void closeLink();
  QCoro::Task<void> pickMentions();
  QCoro::Task<void> pickAudience();
  QCoro::Task<void> addMore();
  QCoro::Task<void> add(QList<PickedFile> files);
  void removePicture(int index);
  void removeVideo();
  void movePicture(int from, int to);
  void preview(int index);

  // What an answer of the audience page or of the picker does: a
  // "private" audience takes the mentions away.
  void setAudience(MomentAudience audience);
  void setMentions(QStringList mentions);

 protected:
  void showEvent(QShowEvent* e) override;
  void paintEvent(QPaintEvent*) override;
  void keyPressEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void restyle() override;

 private:
  void keepWithinLimit();
  void onText();
  void rebuild();
  void fitField();
  QCoro::Task<void> findLink();
  void showEmoji(bool shown);
  void toast(const QString& text);
  OwnerBound live() const;

  QCoro::Task<std::optional<PickedFile>> fitVideo(PickedFile file);
  QCoro::Task<qint64> probeSeconds(PickedFile file);
  QCoro::Task<PickedFile> slim(PickedFile file);
  QCoro::Task<std::optional<QSizeF>> probeShape(PickedFile file);
  QCoro::Task<void> grabCover(Picture video);
  QCoro::Task<std::optional<platform_bridge_io::VideoFrame>> frameWithin(QByteArray bytes);

  QPointer<MomentsHub> hub_;
  const UrlOpener& urls_;
  const Endpoints& endpoints_;
  TimerSource& clock_;
  ComposeMediaWork work_;
  const qint64 created_;
  // The page's own client: its lookups end with the page.
  OwnerScope scope_;
  MomentsApi api_;

  QList<Picture> pictures_;
  Picture video_;
  qint64 seconds_ = 0;
  std::optional<QByteArray> cover_;
  QSizeF shape_{0, 0};
  std::optional<MomentLink> link_;
  QSet<QString> dismissed_;
  TimerHandle linkTimer_;
  MomentAudience audience_;
  QStringList mentions_;
  bool busy_ = false;
  bool emojiShown_ = false;
  bool leaving_ = false;
  bool asking_ = false;
  bool started_ = false;
  QString kept_;
  QList<PickedFile> initial_;
  std::optional<MomentLink> shownLink_;

  QVBoxLayout* column_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* body_ = nullptr;
  QPlainTextEdit* field_ = nullptr;
  MomentEmojiToggle* emoji_ = nullptr;
  ZkLabel* counter_ = nullptr;
  MomentComposeGrid* grid_ = nullptr;
  QVBoxLayout* linkBox_ = nullptr;
  QWidget* linkCard_ = nullptr;
  QWidget* mentionRow_ = nullptr;
  QWidget* audienceRow_ = nullptr;
  QAbstractButton* publish_ = nullptr;
  EmojiPanel* panel_ = nullptr;

  // Last member: tokens read dead before the rest is torn down.
  AliveGuard alive_;
};
