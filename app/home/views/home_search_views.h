#pragma once

#include <functional>
#include <optional>

#include <QObject>
#include <QPointer>

#include "home/families/home_search.h"
#include "kit/zk_style_views.h"
#include "social/message_hit.h"

class HomePage;
class QVBoxLayout;

// The section under the matching threads while the list query holds text:
// the find-by-ID row, the messages header with its spinner, one row per
// hit, the no-result text and "加载更多".
class ChatSearchBelow : public ZkWidget {
  Q_OBJECT

 public:
  struct Inputs {
    SearchBelow below;
    std::function<void(const QString& id)> onFindId;
    std::function<void(const MessageHit& hit)> onOpenHit;
    std::function<void()> onMore;
  };
  explicit ChatSearchBelow(QWidget* parent = nullptr);
  void setInputs(Inputs in);
  const SearchBelow& shown() const { return in_.below; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void restyle() override;

 private:
  void rebuild();
  Inputs in_;
  bool built_ = false;
  QVBoxLayout* box_;
};

// The window's one keyboard route while a home page lives: every key event
// of its window goes to the home state's desktop keys first, and every
// pointer event counts as input. Installed on the application; it ends
// with the page.
class DeskKeyFilter : public QObject {
  Q_OBJECT

 public:
  explicit DeskKeyFilter(HomePage* page);
  ~DeskKeyFilter() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<HomePage> page_;
};

namespace home_search_views {

// Whether the focused widget is a text field or lies inside one.
bool typingInField();

}  // namespace home_search_views
