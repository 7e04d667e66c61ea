#pragma once

#include <QStringList>
#include <functional>
#include <optional>

#include "core/im_gateway.h"
#include "kit/zk_style_views.h"

class DownloadCenter;

// The gateway link as the home header shows it: nothing while connecting
// or online, a red pill while failed, which retries when pressed.
class LinkBadge : public ZkWidget {
  Q_OBJECT

 public:
  explicit LinkBadge(QWidget* parent = nullptr);
  void setState(LinkState state, std::function<void()> onRetry);
  LinkState state() const { return state_; }
  QSize sizeHint() const override;

 signals:
  // The failure was told to assistive technology as it appeared.
  void announced(const QString& text);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void restyle() override { updateGeometry(); }

 private:
  void retry();
  LinkState state_ = LinkState::connecting;
  std::function<void()> onRetry_;
};

// The title row of the home tabs: title, link badge or subtitle, the
// downloads button and the plus menu.
class Header : public ZkWidget {
  Q_OBJECT

 public:
  struct Inputs {
    QString title;
    std::optional<QString> subtitle;
    std::optional<LinkState> link;
    std::function<void()> onRetry;
    std::function<void()> onAddFriend, onScan, onCreateGroup, onCreateChannel;
    std::function<void()> onDownloads;
    // Whether there is a download list to open; the button hides without one.
    std::function<bool()> hasDownloads;
    // With a download centre the button follows it instead: shown while
    // its list has entries, with a ring while one runs.
    DownloadCenter* downloads = nullptr;
  };
  explicit Header(QWidget* parent = nullptr);
  void setInputs(Inputs in);
  QSize sizeHint() const override;
  LinkBadge* badge() const { return badge_; }
  QWidget* plusButton() const { return plus_; }
  QWidget* downloadsButton() const { return downloads_; }
  // The entries the plus menu lists, in order.
  QStringList menuEntries() const;
  void openMenu();

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void restyle() override;

 private:
  void place();
  Inputs in_;
  LinkBadge* badge_;
  QWidget* plus_;
  QWidget* downloads_;
  bool followsCentre_ = false;
};
