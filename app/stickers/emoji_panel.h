#pragma once

#include <functional>

#include <QStringList>
#include <QWidget>

#include "kit/zk_style_views.h"
#include "stickers/emoji_table.h"

class QScrollArea;
class QStackedWidget;
class EmojiTabs;
class EmojiGrid;

// The emoji picker: "常用" (the recents this run shares, else the
// defaults), then one tab per category. A pick goes to the owner and
// becomes the most recent; the open panel keeps its own "常用" order.
class EmojiPanel : public ZkWidget {
  Q_OBJECT

 public:
  // `recents` outlives the panel; none: the run's.
  explicit EmojiPanel(std::function<void(const QString&)> onPick, QWidget* parent = nullptr,
                      emoji_table::Recents* recents = nullptr);
  ~EmojiPanel() override;

  // Tab labels, "常用" first.
  QStringList tabs() const;
  // The emoji of tab `index` as shown now.
  QStringList page(int index) const;
  int current() const;
  void select(int index);
  // A tap on `emoji`.
  void pick(const QString& emoji);

 protected:
  void showEvent(QShowEvent*) override;
  void paintEvent(QPaintEvent*) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void restyle() override;

 private:
  void load();
  void rebuild();

  std::function<void(const QString&)> onPick_;
  emoji_table::Recents& recents_;
  QStringList shown_;
  bool picked_ = false;
  bool loaded_ = false;
  bool loadStarted_ = false;
  int swipe_ = 0;
  EmojiTabs* tabs_ = nullptr;
  QScrollArea* tabScroll_ = nullptr;
  QStackedWidget* pages_ = nullptr;
  QList<EmojiGrid*> grids_;
};
