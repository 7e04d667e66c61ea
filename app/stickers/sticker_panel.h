#pragma once

#include <functional>
#include <optional>

#include <QHash>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "core/clock.h"
#include "kit/zk_overlays.h"
#include "kit/zk_style_views.h"
#include "stickers/sticker_grid_layout.h"
#include "stickers/sticker_shelf.h"

class QScrollBar;
class StickerArt;
class StickerView;
class StickerGridCanvas;
class StickerTabStrip;
namespace emoji_table {
class Recents;
}

// The smile panel's remembered mode: one value for the whole run, read
// from the preferences once and written on each switch.
namespace smile_mode {

inline constexpr char kKey[] = "pavlor.smile.stickers";

class Memory {
 public:
  // None until read or switched.
  std::optional<bool> remembered() const { return value_; }
  void remember(bool stickers) { value_ = stickers; }
  // Reads the preference: a missing key is false, a value of another type
  // a failed read (none). Counted for tests.
  std::optional<bool> read();
  int reads() const { return reads_; }

 private:
  std::optional<bool> value_;
  int reads_ = 0;
};

// The mode every smile panel of this run shares.
Memory& runMemory();

}  // namespace smile_mode

// The user's stickers in one painted, scrolling grid of sections under a
// strip of tabs: recents, favourites, then each installed pack. A tap
// sends, a long press or right click previews.
class StickerGrid : public ZkWidget {
  Q_OBJECT

 public:
  using Send = std::optional<std::function<void(const Sticker&)>>;
  StickerGrid(StickerShelf* shelf, Send onSend, std::function<void(const QString&)> onOpenPack,
              std::function<void()> onMyStickers, std::function<void()> onStore, QWidget* parent = nullptr,
              TimerSource& timers = systemClock());
  ~StickerGrid() override;

  const QList<sticker_grid::Section>& sections() const { return sections_; }
  sticker_grid::Metrics metrics() const { return metrics_; }
  QString selected() const { return selected_; }
  std::optional<QString> hovered() const { return hovered_; }
  double scrollOffset() const;
  double maxScroll() const;
  double stripOffset() const { return stripOffset_; }
  bool empty() const;  // shows the empty note or the spinner

  // What the pointer does, by section index and sticker index.
  void tapTab(int index);
  void longPressTab(int index);
  void tapCell(int section, int index);
  void previewCell(int section, int index);
  void hoverCell(std::optional<QString> key);
  void tapClearRecent();
  void scrollTo(double offset);
  void jump(const QString& key);

  // The cell key of a sticker in a section.
  static QString cellKey(const sticker_grid::Section& s, const Sticker& sticker);

 protected:
  void resizeEvent(QResizeEvent*) override;
  void showEvent(QShowEvent*) override;
  void paintEvent(QPaintEvent*) override;
  void restyle() override;

 private:
  friend class StickerGridCanvas;
  friend class StickerTabStrip;
  void changed();
  void rebuild();
  void follow();
  void revealTab(const QString& key);
  void send(const Sticker& sticker);
  QCoro::Task<void> preview(Sticker sticker);
  double gridHeight() const;
  double stripViewport() const;

  QPointer<StickerShelf> shelf_;
  Send onSend_;
  std::function<void(const QString&)> onOpenPack_;
  std::function<void()> onMyStickers_;
  std::function<void()> onStore_;
  TimerSource& timers_;
  QList<sticker_grid::Section> sections_;
  sticker_grid::Metrics metrics_;
  bool laidOut_ = false;
  QString selected_;
  std::optional<QString> hovered_;
  double stripOffset_ = 0;
  bool synced_ = false;
  StickerTabStrip* strip_ = nullptr;
  QWidget* storeButton_ = nullptr;
  QWidget* mineButton_ = nullptr;
  StickerGridCanvas* canvas_ = nullptr;
  QScrollBar* bar_ = nullptr;
  QWidget* emptyNote_ = nullptr;
  QVariantAnimation jumpMotion_;
  QVariantAnimation stripMotion_;
  QMetaObject::Connection shelfLink_;
};

// The panel under the composer: emoji, or with a shelf the sticker grid,
// and a bar at its foot to switch between them.
class ChatSmilePanel : public ZkWidget {
  Q_OBJECT

 public:
  ChatSmilePanel(std::function<void(const QString&)> onEmoji, StickerShelf* shelf, StickerGrid::Send onSend,
                 std::function<void(const QString&)> onOpenPack, std::function<void()> onMyStickers,
                 std::function<void()> onStore, QWidget* parent = nullptr, smile_mode::Memory* mode = nullptr,
                 emoji_table::Recents* recents = nullptr);

  bool stickers() const { return stickers_; }
  bool modeBarShown() const;
  QWidget* content() const { return content_; }
  // A tap on a mode chip.
  void switchTo(bool stickers);

 protected:
  void showEvent(QShowEvent*) override;
  void paintEvent(QPaintEvent*) override;

 private:
  void build();

  std::function<void(const QString&)> onEmoji_;
  QPointer<StickerShelf> shelf_;
  bool hasShelf_ = false;
  // Both outlive the panel; the run's unless handed in.
  smile_mode::Memory& mode_;
  emoji_table::Recents* recents_;
  StickerGrid::Send onSend_;
  std::function<void(const QString&)> onOpenPack_;
  std::function<void()> onMyStickers_;
  std::function<void()> onStore_;
  bool stickers_ = false;
  bool readStarted_ = false;
  QWidget* host_ = nullptr;
  QWidget* content_ = nullptr;
  QWidget* bar_ = nullptr;
  QList<QWidget*> chips_;
};

// The enlarged sticker with its actions over a dimmed window.
class StickerPreview : public ZkRoute {
  Q_OBJECT

 public:
  // The picture comes from the object storage of `endpoints`.
  StickerPreview(QWidget* context, const Endpoints& endpoints, StickerShelf* shelf, const Sticker& sticker,
                 bool canSend, bool canOpenPack);
  // The action rows' labels, top to bottom.
  QStringList actions() const;
  // Presses the row with `label`.
  void press(const QString& label);

 protected:
  void place() override;
  void paintSnapshot(QPainter& p, int index, const QPixmap& shot) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void rebuildActions();

  const Endpoints endpoints_;
  QPointer<StickerShelf> shelf_;
  Sticker sticker_;
  bool canSend_, canOpenPack_;
  QWidget* column_ = nullptr;
  StickerView* view_ = nullptr;
  QWidget* card_ = nullptr;
};

namespace sticker_panel {

// Shows the preview and ends when it closes; an absent callback hides its
// action. Each action closes the preview before it runs.
QCoro::Task<void> showStickerPreview(QWidget* context, Endpoints endpoints, StickerShelf* shelf, Sticker sticker,
                                     std::optional<std::function<void()>> onSend = std::nullopt,
                                     std::optional<std::function<void()>> onOpenPack = std::nullopt);

}  // namespace sticker_panel
