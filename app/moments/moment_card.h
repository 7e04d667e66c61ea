#pragma once

#include <functional>
#include <optional>

#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "core/clock.h"
#include "core/owner_scope.h"
#include "moments/moment_card_layout.h"
#include "moments/moment_records.h"
#include "moments/moments_api.h"

class MomentsHub;
class UrlOpener;
class MomentMedia;
class QPainter;
struct QvTheme;
class MomentLinkCard;
class ZkAvatar;

// Where a press goes: a quick release is a tap, a press held (or a right
// click) is a long press, as a finger's would be on a touch screen.
class MomentPress {
 public:
  explicit MomentPress(TimerSource& timers) : timers_(timers) {}
  // `hold` runs once the press is held long enough.
  void down(QPointF at, std::function<void()> hold);
  void moved(QPointF at);
  // True when the press ends as a tap.
  bool up();
  void cancel() { timer_.cancel(); }

 private:
  TimerSource& timers_;
  TimerHandle timer_;
  QPointF at_;
  bool held_ = false;
  bool down_ = false;
};

// What a view drew last, copied again while nothing it shows has changed:
// a scroll step moves a card and copies this instead of shaping and
// drawing its texts again.
class MomentPaintCache {
 public:
  void clear() { pixmap_ = QPixmap(); }
  // Draws through `draw` when the view's size, the theme or `extra` (what
  // else the drawing shows) changed since the last time.
  void prepare(QWidget* view, const QString& extra, const std::function<void(QPainter&)>& draw);
  // Prepares, then copies.
  void paint(QWidget* view, const QString& extra, const std::function<void(QPainter&)>& draw);

 private:
  QPixmap pixmap_;
  std::shared_ptr<const QvTheme> theme_;
  QString extra_;
};

// A post's text, folded after six lines unless `fold` is off, with its
// links opening in the browser. A long press runs `longPress`; a tap off
// the links and the fold toggle runs `onTap`.
class MomentText : public QWidget {
  Q_OBJECT

 public:
  // Links go out through `urls`, moved onto the server of `endpoints`;
  // both outlive the text.
  MomentText(const UrlOpener& urls, const Endpoints& endpoints, QString text, bool fold,
             std::function<void()> longPress, QWidget* parent = nullptr, TimerSource& timers = systemClock());

  void setOnTap(std::function<void()> tap) { onTap_ = std::move(tap); }
  bool expanded() const { return expanded_; }
  // Without telling: for a view rebuilt in the state it was left in.
  void setExpanded(bool expanded);
  // Laid out for the current width when first asked for.
  const moment_card::Folded& folded() const;
  // Flips between folded and whole.
  void toggle();
  // The link target under `local`, "" off every link.
  QString linkAt(QPointF local) const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  // Draws the text ahead of its first paint.
  void prepaint();
  // The same text already folded at `width` (by the card's layout), taken
  // instead of shaping it again.
  void useFolded(const moment_card::Folded& folded, int width);

 signals:
  void toggled();

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  void relayout();
  void draw(QPainter& p) const;

  const UrlOpener& urls_;
  const Endpoints& endpoints_;
  QString text_;
  bool fold_;
  std::function<void()> longPress_;
  std::function<void()> onTap_;
  bool expanded_ = false;
  mutable moment_card::Folded folded_;
  mutable int foldedFor_ = -1;  // the width folded_ is for; -1 when stale
  MomentPaintCache painted_;
  MomentPress press_;
};

// One post with everything a reader can do with it: open it, its people
// and its media; like, comment and reply; copy, forward, report and
// delete. Nothing changes before the service answers; each answer is the
// whole post, which the card shows and the hub announces. The card lays
// itself out for a width without being shown.
class MomentCard : public QWidget {
  Q_OBJECT

 public:
  // `open` opens the post's page (none on that page, `detail`); `ownerID`
  // is the person whose page hosts the card, whose avatar and name run
  // `ownerTap` instead of opening the profile.
  MomentCard(MomentsHub* hub, Moment post, bool detail = false, std::function<void()> open = {},
             QString ownerID = QString(), std::function<void()> ownerTap = {}, QWidget* parent = nullptr,
             TimerSource& timers = systemClock());
  ~MomentCard() override;

  // The hosting page's copy: taken only when it differs from the one it
  // handed before, so a page rebuilding with a stale copy does not undo
  // what the card already shows.
  void setPost(const Moment& post);
  const Moment& post() const { return post_; }
  bool liking() const { return liking_; }
  // Laid out for the current width when first asked for.
  const moment_card::Layout& cardLayout() const;
  MomentText* textView() const { return text_; }

  // What the card's taps do.
  QCoro::Task<void> like();
  QCoro::Task<void> comment(std::optional<MomentComment> reply = std::nullopt);
  QCoro::Task<void> more();
  QCoro::Task<void> tapComment(int index);
  QCoro::Task<void> commentMenu(int index);
  QCoro::Task<void> deleteComment(MomentComment comment);
  QCoro::Task<void> report(std::optional<MomentComment> comment = std::nullopt);
  QCoro::Task<void> remove();
  void forward();
  void person(const QString& userID);

  // The layout a list would place this post with at `width`.
  static double heightFor(const MomentsHub& hub, const Moment& post, bool detail, double width);

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  // Draws the card's texts ahead of its first paint, so a card made before
  // it scrolls into view only has to be copied then.
  void prepaint();

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  // What a comment typed into a failed send was; the next input for the
  // same reply target opens with it.
  struct Kept {
    QString replyTo;
    QString text;
  };

  void rebuild();
  void relayout();
  void draw(QPainter& p, const QString& time) const;
  moment_card::Inputs inputs() const;
  void apply(Moment moment);
  void toast(const QString& text);
  void copy(const QString& text);
  void open();
  void tapAt(QPointF at);
  int commentAt(QPointF at) const;
  MomentsApi api() const;

  QPointer<MomentsHub> hub_;
  Moment post_;
  Moment handed_;
  bool detail_;
  std::function<void()> open_;
  QString ownerID_;
  std::function<void()> ownerTap_;
  TimerSource& timers_;
  bool liking_ = false;
  Kept kept_;
  mutable moment_card::Layout layout_;
  ZkAvatar* avatar_ = nullptr;
  MomentText* text_ = nullptr;
  MomentMedia* media_ = nullptr;
  MomentLinkCard* link_ = nullptr;
  // What the media and link views were made from.
  QList<MomentImage> mediaImages_;
  std::optional<MomentVideo> mediaVideo_;
  std::optional<MomentLink> linkShown_;
  MomentPaintCache painted_;
  MomentPress press_;
  int pressedComment_ = -1;
  // Last: the card's requests end before the rest of it goes.
  OwnerScope scope_;
};
