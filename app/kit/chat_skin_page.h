#pragma once

#include <functional>
#include <optional>

#include <QAbstractButton>
#include <QList>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/ports/file_picker.h"
#include "kit/chat_skin.h"
#include "kit/zk_style_views.h"

class ChatBackdrop;
class ZkAppBar;
class QScrollArea;
class QTimer;
class QVariantAnimation;
class QVBoxLayout;

// A miniature chat of a style: its backdrop and two sample bubbles, full
// size for the settings, compact (bars instead of text) for the wallpaper
// tiles.
class ChatSkinPreview : public ZkWidget {
 public:
  ChatSkinPreview(PavlorStyle style, bool compact, QWidget* parent = nullptr);
  void setStyle(const PavlorStyle& style);
  const PavlorStyle& style() const { return style_; }
  bool compact() const { return compact_; }
  ChatBackdrop* backdrop() const { return backdrop_; }

  // Where the two bubbles stand, in logical pixels (tests, pictures).
  QRectF theirsRect() const;
  QRectF mineRect() const;

  QSize sizeHint() const override;
  bool hasHeightForWidth() const override { return !compact_; }
  int heightForWidth(int width) const override;

 protected:
  void resizeEvent(QResizeEvent*) override;
  void restyle() override;

 private:
  friend class ChatSkinSection;
  class Bubbles;
  struct Sample;
  void makeBackdrop();
  // The two bubbles for a width, the other side's first: sized only, then
  // placed.
  QList<Sample> sized(double width) const;
  QList<Sample> samples(double width) const;
  double contentHeight(double width) const;

  PavlorStyle style_;
  bool compact_;
  // The backdrop reads the current style itself (the settings' preview,
  // whose background is always the current one): it is never replaced.
  bool currentBackground_ = false;
  ChatBackdrop* backdrop_ = nullptr;
  Bubbles* bubbles_ = nullptr;
};

// The swatch of one bubble tone; a checkable button for accessibility
// whose checked state follows the style, never a click.
class ChatToneDot : public QAbstractButton {
 public:
  ChatToneDot(QColor color, bool light, QString label, bool selected, std::function<void()> onTap,
              QWidget* parent = nullptr);
  // A changed selection moves the ring.
  void setState(QColor color, bool light, QString label, bool selected);
  bool selected() const { return isChecked(); }
  QColor color() const { return color_; }
  bool light() const { return light_; }
  // The ring's strength, 0 to 1; it moves over 180 ms when selection changes.
  double ring() const { return ring_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  bool event(QEvent* e) override;
  void nextCheckState() override {}

 private:
  QColor color_;
  bool light_;
  double ring_;
  QVariantAnimation* anim_;
};

// The tile of one wallpaper: the compact preview of its style, its name on
// a chip, and a border and check mark while it is the chosen one.
class ChatWallTile : public QAbstractButton {
 public:
  ChatWallTile(PavlorStyle style, QString label, bool selected, std::function<void()> onTap,
               QWidget* parent = nullptr);
  // A changed selection moves the border.
  void setState(const PavlorStyle& style, QString label, bool selected);
  ChatSkinPreview* preview() const { return preview_; }
  bool selected() const { return isChecked(); }
  // The border's strength, 0 to 1; it moves over 160 ms.
  double border() const { return border_; }

 protected:
  void resizeEvent(QResizeEvent*) override;
  void paintEvent(QPaintEvent*) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  void nextCheckState() override {}

 private:
  class Marks;
  ChatSkinPreview* preview_;
  Marks* marks_;
  double border_;
  QVariantAnimation* anim_;
};

// The chat-skin block of the appearance settings: the live preview, the
// host page's `extras`, and the chat group (bubble colour, corners,
// wallpaper, and a reset row while the style is not the default). Every
// change is saved at once; the corner slider saves when a drag ends.
//
// The wallpaper page goes on the page stack holding the section, under
// the route name `wallpaperRoute` and picks through `files`, which outlives
// it; a section given no name or no picker leaves the wallpaper row out,
// and one that lies in no stack opens nothing.
class ChatSkinSection : public ZkWidget {
 public:
  explicit ChatSkinSection(QList<QWidget*> extras = {}, QString wallpaperRoute = {}, FilePicker* files = nullptr,
                           QWidget* parent = nullptr);

  ChatSkinPreview* preview() const { return preview_; }
  // The slider's value while a drag is under way.
  std::optional<double> dragCorners() const { return dragCorners_; }
  // The style the preview shows: the current one, with the dragged corners.
  PavlorStyle shownStyle() const;

 protected:
  bool event(QEvent* e) override;
  void restyle() override;

 private:
  class ToneRow;
  class CornerRow;
  void styleChanged();
  void rebuildGroup();
  void dragged(std::optional<double> value);
  void dragEnded(double value);

  QVBoxLayout* column_;
  QVBoxLayout* previewBox_;
  ChatSkinPreview* preview_;
  ToneRow* toneRow_;
  CornerRow* cornerRow_;
  QPointer<ZkGroup> group_;
  QString wallpaperRoute_;
  FilePicker* files_;
  std::optional<double> dragCorners_;
  bool rebuildPending_ = false;
};

// The page "聊天背景": pick an own picture through `files` (which
// outlives the page), or one of the wall tones. Its back button and Escape
// run `onBack`; without one the page closes on the page stack holding it,
// which owns it.
class ChatWallpaperPage : public ZkWidget {
 public:
  explicit ChatWallpaperPage(FilePicker& files, std::function<void()> onBack = {}, QWidget* parent = nullptr);

  bool busy() const { return busy_; }
  // Picks a picture, keeps it and makes it the wall; does nothing while a
  // pick runs.
  void pick();
  // The text the snack bar shows, "" when none.
  QString snackText() const;
  // The tiles in order (the own-picture tile first when there is one).
  QList<ChatWallTile*> tiles() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  bool event(QEvent* e) override;
  void restyle() override;

 private:
  class Content;
  class Grid;
  class Snack;
  static QCoro::Task<void> runPick(QPointer<ChatWallpaperPage> self);
  void styleChanged();
  // Rows are rebuilt after the current event: a row may be the one tapped.
  void rebuildPickGroupLater();
  void rebuildPickGroup();
  void showSnack(const QString& text);
  void place();
  void back();

  FilePicker& files_;
  std::function<void()> onBack_;
  ZkAppBar* bar_;
  QScrollArea* scroll_;
  Content* content_;
  QPointer<ZkGroup> pickGroup_;
  Grid* grid_;
  Snack* snack_;
  bool busy_ = false;
  bool rebuildPending_ = false;
};

