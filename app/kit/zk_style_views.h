#pragma once

#include <functional>
#include <optional>

#include <QImage>
#include <QPainter>
#include <QList>
#include <QMarginsF>
#include <QPointer>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include "core/ports/link_opener.h"
#include "kit/zk_style.h"
#include "kit/zk_style_bubble.h"
#include "kit/zk_style_icons.h"

// A painter on a widget that draws in logical pixels (scaled by `k`),
// antialiased: how every painted view of the kit and above begins.
struct ScaledPainter {
  ScaledPainter(QWidget* w, double k) : p(w) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.scale(k, k);
  }
  QPainter p;
};

namespace zk_style {

// One selection at a time in each window, as the system's own text views
// keep it. `holder` (a list's selection area, a stand-alone bubble) now
// selects `text` in its window, "" for nothing; the holder that had the
// window's selection before loses its highlight through the `drop` it gave.
void qvSyncSelection(const QWidget* holder, const QString& text, std::function<void()> drop = {});
// The text selected in `inside`'s window; "" while nothing is.
QString qvSelectedText(const QWidget* inside);
bool qvHasSelection(const QWidget* inside);

}  // namespace zk_style

// The kit's views. Each one lays out in logical pixels and paints through
// the interface scale, takes its colours from `Zk` under the current theme,
// and follows theme, language and scale changes the root sends through the
// tree.
class ZkWidget : public QWidget {
  Q_OBJECT

 public:
  explicit ZkWidget(QWidget* parent = nullptr);

 protected:
  QvThemeRef theme() const;
  static double scale();
  // A logical length at the current scale, rounded up to whole pixels.
  static int px(double logical);
  bool event(QEvent* e) override;
  // Called when the scale, theme or language changed.
  virtual void restyle() {}
};

// Left swipe to reply, as a rule apart from any view: touch drags taken
// when mostly horizontal and leftward, horizontal trackpad scrolls the
// same way; mouse drags never (they select text).
class ZkSwipeTracker {
 public:
  enum class Pointer { mouse, touch, trackpad };
  static constexpr double kMax = 84, kReply = 56, kFull = 64;

  // False when the pointer is refused (a mouse, or one already tracked).
  bool down(Pointer kind, int id, QPointF at);
  void move(int id, QPointF at);
  // True when the release calls for a reply.
  bool up(int id);
  void cancel();

  double offset() const { return offset_; }
  double progress() const { return std::clamp(-offset_ / kFull, 0.0, 1.0); }
  bool tracking() const { return id_.has_value(); }
  bool accepted() const { return accepted_; }
  double slop() const { return slop_; }

 private:
  std::optional<int> id_;
  QPointF start_;
  bool accepted_ = false;
  double offset_ = 0;
  double slop_ = 18;
};

// Paints the reply mark behind a swiped row at the right edge of `row`.
void paintSwipeMark(QPainter& p, const QRectF& row, double progress);

// One message bubble as a view: the stand-alone host of a ZkBubbleLayout,
// with link, mention, quote and retry taps, text selection within the
// body and swipe to reply.
class ZkBubbleView : public ZkWidget {
  Q_OBJECT

 public:
  // A tapped link goes to `links`.
  ZkBubbleView(ZkBubble bubble, LinkOpener& links, QWidget* parent = nullptr);

  void setBubble(ZkBubble bubble);
  const ZkBubble& bubble() const { return bubble_; }
  // The layout for the current width (built on demand, then cached).
  const ZkBubbleLayout& layout() const;
  QString selectedText() const;
  void selectAll();
  void clearSelection();
  const ZkSwipeTracker& swipe() const { return swipe_; }
  // The box as painted now: between two looks while a change eases in.
  std::optional<ZkBubbleLook> shownLook() const { return motion_.shown(); }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void wheelEvent(QWheelEvent*) override;
  bool event(QEvent*) override;
  void restyle() override;

 private:
  QPointF logical(QPointF p) const;
  void syncSelection();
  void swipeEnded(bool reply);

  LinkOpener& links_;
  ZkBubble bubble_;
  mutable std::optional<ZkBubbleLayout> layout_;
  mutable const QvTheme* laidTheme_ = nullptr;
  // Changes of margin, padding, fill and corners ease in over 220 ms.
  mutable ZkBubbleMotion motion_;
  mutable bool changed_ = true;
  QVariantAnimation* motionAnim_ = nullptr;
  void relayout(double width, const QvThemeRef& theme) const;
  int anchor_ = -1, caret_ = -1;
  bool selecting_ = false;
  ZkSwipeTracker swipe_;
  double wheelDx_ = 0;
  // Turns the pending spinner while the message is pending and shown.
  QTimer* spin_ = nullptr;
  double spinTurn_ = 0;
  void updateSpinner();
};

// Wraps any row view in swipe-to-reply.
class ZkSwipeReply : public ZkWidget {
  Q_OBJECT

 public:
  ZkSwipeReply(QWidget* child, std::function<void()> onReply, QWidget* parent = nullptr);
  QWidget* child() const { return child_; }
  const ZkSwipeTracker& tracker() const { return tracker_; }
  QSize sizeHint() const override;

 protected:
  bool event(QEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void paintEvent(QPaintEvent*) override;
  void wheelEvent(QWheelEvent*) override;

 private:
  void place();
  QWidget* child_;
  std::function<void()> onReply_;
  ZkSwipeTracker tracker_;
  double wheelDx_ = 0;
};

// An avatar: a picture from the web, else the initial on the name's colour;
// the grey no-entry mark for deleted accounts; a muted badge.
class ZkAvatar : public ZkWidget {
  Q_OBJECT

 public:
  ZkAvatar(QString name, double radius, QString url = {}, std::optional<QColor> color = {}, bool muted = false,
           QWidget* parent = nullptr);
  QSize sizeHint() const override;
  bool hasPicture() const { return !picture_.isNull(); }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString name_;
  double radius_;
  QString url_;
  std::optional<QColor> color_;
  bool muted_;
  QImage picture_;
};

// A square icon on a two-colour tone.
class ZkTile : public ZkWidget {
  Q_OBJECT

 public:
  ZkTile(zk_icons::Icon icon, ZkTone tone, double size, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  static void paintTile(QPainter& p, const QRectF& r, zk_icons::Icon icon, const ZkTone& tone);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  zk_icons::Icon icon_;
  ZkTone tone_;
  double size_;
};

// A gradient ring around a child (large profile avatars, the tab rail).
class ZkRing : public ZkWidget {
  Q_OBJECT

 public:
  ZkRing(QWidget* child, double width, double gap, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void restyle() override;

 private:
  QWidget* child_;
  double width_, gap_;
};

// A rounded card of stacked rows with hairlines between them and an
// optional title above; a hidden row takes no room.
class ZkGroup : public ZkWidget {
  Q_OBJECT

 public:
  ZkGroup(QList<QWidget*> children, QString title = {}, double indent = 16, QMarginsF margin = {12, 6, 12, 6},
          QWidget* parent = nullptr);
  QSize sizeHint() const override;
  // Narrows with its pane: only its height is fixed.
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int w) const override;
  QRectF cardRect() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void restyle() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  double titleHeight() const;
  void place();
  // The rows that take room: a hidden row leaves no gap and no hairline.
  QList<QWidget*> shownRows() const;
  QList<QPointer<QWidget>> rows_;
  QString title_;
  double indent_;
  QMarginsF margin_;
};

// The standard row of settings and actions.
class ZkRow : public ZkWidget {
  Q_OBJECT

 public:
  struct Options {
    std::optional<zk_icons::Icon> icon;
    ZkTone tone = ZkTone::blue;
    QString title;
    QString subtitle;
    QString value;
    QWidget* trailing = nullptr;
    std::function<void()> onTap;
    bool danger = false, accent = false, filled = false;
    // Drawn in white on the highlight colour, without a chevron (the row
    // of what the pane beside shows).
    bool selected = false;
    // In the icon's place at the start (a person's avatar); the row takes
    // its taps.
    QWidget* leading = nullptr;
  };
  explicit ZkRow(Options options, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  const Options& options() const { return options_; }
  // New inputs, as a page that rebuilds the row passes them: the
  // background eases to its new colour over 200 ms.
  void setOptions(Options options);
  // The background as painted now, and how far the hover wash and the
  // press highlight are in (0..1).
  QColor background() const { return background_; }
  double hoverLevel() const { return hover_; }
  double pressLevel() const { return press_; }
  // Rounds the row's own painting at the top and bottom corners, so a row
  // at an end of a rounded card never paints past the card.
  void setCornerRadii(double top, double bottom);
  // Geometry of the pieces, in logical pixels, for tests.
  QRectF titleRect() const;
  QRectF valueRect() const;
  bool showsChevron() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  // A row with an action takes the focus and runs it on Enter or Space.
  void keyPressEvent(QKeyEvent*) override;
  void focusInEvent(QFocusEvent*) override;
  void focusOutEvent(QFocusEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void restyle() override;

 private:
  struct Geo {
    QRectF tile, title, subtitle, value, chevron, trailing, leading;
  };
  Geo geo() const;
  QColor targetBackground() const;
  void adopt(Options options);
  void fade(QVariantAnimation* anim, double& level, double to, int ms);
  Options options_;
  QColor background_, backgroundFrom_, backgroundTo_;
  double hover_ = 0, press_ = 0;
  double topRadius_ = 0, bottomRadius_ = 0;
  QVariantAnimation* backgroundAnim_ = nullptr;
  QVariantAnimation* hoverAnim_ = nullptr;
  QVariantAnimation* pressAnim_ = nullptr;
};

// A header card with a soft radial glow.
class ZkHeroCard : public ZkWidget {
  Q_OBJECT

 public:
  ZkHeroCard(QWidget* child, std::function<void()> onTap = {}, bool highlighted = false, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  // A child whose height follows its width (wrapped text) makes the card
  // grow with it.
  bool hasHeightForWidth() const override { return child_->hasHeightForWidth(); }
  int heightForWidth(int w) const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void restyle() override;

 private:
  QWidget* child_;
  std::function<void()> onTap_;
  bool highlighted_;
};

struct ZkAction {
  zk_icons::Icon icon;
  QString label;
  std::function<void()> onTap;  // none = disabled
  bool active = false;
};

// A row of equal action buttons, the first one primary when asked.
class ZkActionRow : public ZkWidget {
  Q_OBJECT

 public:
  ZkActionRow(QList<ZkAction> actions, bool primaryFirst, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  const QList<ZkAction>& actions() const { return actions_; }
  bool primaryFirst() const { return primaryFirst_; }
  QRectF buttonRect(int i) const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  QList<ZkAction> actions_;
  bool primaryFirst_;
};

// The ID pill with copy and optional QR targets.
class ZkIdPill : public ZkWidget {
  Q_OBJECT

 public:
  ZkIdPill(QString id, std::function<void()> onTap = {}, std::function<void()> onQr = {}, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  QRectF qrRect() const;
  QString id_;
  std::function<void()> onTap_, onQr_;
};

// The auto-delete badge; invisible when the period is off.
class AutoDeleteBadge : public ZkWidget {
  Q_OBJECT

 public:
  AutoDeleteBadge(int days, bool large = false, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void restyle() override;

 private:
  int days_;
  bool large_;
};

// The sender line with its optional role tag, the role tag, and the view
// count chip, for rows other than bubbles.
class SenderLine : public ZkWidget {
  Q_OBJECT

 public:
  SenderLine(QString name, QColor color, QString tag = {}, std::function<void()> onTap = {}, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  QString name_;
  QColor color_;
  QString tag_;
  std::function<void()> onTap_;
};

class RoleTag : public ZkWidget {
  Q_OBJECT

 public:
  explicit RoleTag(QString role, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  static QSizeF measure(const QString& shown);
  static void paintTag(QPainter& p, const QRectF& r, const QString& shown, const QvTheme& t);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString role_;
};

class ZkViews : public ZkWidget {
  Q_OBJECT

 public:
  ZkViews(QString label, QColor color, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString label_;
  QColor color_;
};
