#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include "core/im_records.h"
#include "kit/zk_style.h"
#include "kit/zk_style_views.h"

class Header;
class QScrollArea;
class QVBoxLayout;
class ZkTextField;

// One entry row of the friends tab: a toned icon tile, the title with an
// optional star, a count pill or a value, and a chevron; filled with the
// accent while its page shows beside the list.
class EntryTile : public ZkWidget {
  Q_OBJECT

 public:
  enum class Mark { campaign, folder, addPerson, groups, podcasts };
  struct Inputs {
    ZkTone tone = ZkTone::blue;
    Mark icon = Mark::folder;
    QString title;
    std::function<void()> onTap;
    int count = 0;
    QString value;
    bool current = false;
    bool starred = false;
  };
  explicit EntryTile(QWidget* parent = nullptr);
  void setInputs(Inputs in);
  const Inputs& inputs() const { return in_; }
  // What shows at the end: the pill's count, else the value, else "".
  QString trailing() const;
  bool chevronShown() const { return !in_.current; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void focusInEvent(QFocusEvent*) override;
  void focusOutEvent(QFocusEvent*) override;

 private:
  Inputs in_;
  bool hover_ = false;
};

// A friend in the friends tab: avatar, title and public ID.
class FriendRow : public ZkWidget {
  Q_OBJECT

 public:
  FriendRow(Person person, std::function<void(const Person&)> onOpen,
            std::function<void(const Person&, QRect global)> onMenu, QWidget* parent = nullptr);
  const Person& person() const { return person_; }
  QString line() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void contextMenuEvent(QContextMenuEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void focusInEvent(QFocusEvent*) override;
  void focusOutEvent(QFocusEvent*) override;

 private:
  Person person_;
  std::function<void(const Person&)> onOpen_;
  std::function<void(const Person&, QRect)> onMenu_;
  bool hover_ = false;
};

// The friends tab: the header with the count of friends listed, the
// search field, the entries that have a page behind them and the friend
// rows (a spinner until the first reload ends, else a hint when nobody is
// listed). It keeps nothing of its own: each build hands it everything.
class FriendList : public ZkWidget {
  Q_OBJECT

 public:
  struct Inputs {
    bool loading = true;
    QList<Person> friends;  // already filtered by the query
    int requests = 0;
    int groups = 0;
    int channelCount = 0;
    QString query;
    std::function<void(const QString&)> onQuery;
    std::function<void(const Person&)> onOpenFriend;
    std::function<void(const Person&, QRect global)> onFriendMenu;
    std::function<void()> onAddFriend, onScan, onCreateGroup, onCreateChannel;
    std::function<void()> onSaved, onAnnounce, onApplies, onGroups, onChannels;
    std::optional<QString> sidePage;
    // The list pulled past its top.
    std::function<QCoro::Task<void>()> onRefresh;
  };
  explicit FriendList(QWidget* parent = nullptr);
  void setInputs(Inputs in);

  Header* header() const { return header_; }
  ZkTextField* searchField() const { return search_; }
  QList<EntryTile*> entries() const { return entries_; }
  QScrollArea* scrollArea() const { return scroll_; }
  QList<FriendRow*> rows() const;
  bool spinnerShown() const;
  // The hint under the entries; "" when friends or the spinner show.
  QString emptyText() const;
  // Runs the refresh unless one runs; the pull past the top starts it.
  void startRefresh();
  bool refreshing() const { return refreshing_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QCoro::Task<void> runRefresh();
  void placeBody();
  Inputs in_;
  Header* header_;
  ZkTextField* search_;
  QScrollArea* scroll_;
  QVBoxLayout* column_;
  QList<EntryTile*> entries_;
  QPointer<QWidget> body_;  // spinner, friends card or hint
  QString bodyKind_;
  QList<Person> shown_;
  QWidget* refreshMark_;
  bool refreshing_ = false;
  double pull_ = 0;
  QTimer pullReset_;
};
