#pragma once

#include <functional>

#include <QList>
#include <QRect>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/alive_guard.h"
#include "core/clock.h"
#include "core/owner_bound.h"
#include "kit/zk_style_views.h"
#include "social/group_member_rules.h"
#include "social/group_room.h"

class QvLongPress;
class MemberListView;
class ZkTextField;

// The page "成员": a group's members as the viewer may see them, searched
// as typed. It knows nothing of roles beyond what its opener gives: the
// rows' words, and what a tap and the menu do.
class MemberBrowser : public ZkWidget {
  Q_OBJECT

 public:
  using Done = std::function<QCoro::Task<void>()>;
  struct Inputs {
    // The members in display order.
    std::function<QCoro::Task<QList<GroupMember>>()> load;
    std::function<group_members::RowText(const GroupMember&, qint64 nowMs)> textOf;
    std::function<void(const GroupMember&)> onTap;
    // Opens the member menu; an action from it awaits `onDone` after.
    std::function<void(const GroupMember&, QRect anchor, Done onDone)> onMenu;
    bool hidden = false;
    bool staffOnly = false;
  };
  explicit MemberBrowser(Inputs in, TimerSource& timers = systemClock(), QWidget* parent = nullptr);
  ~MemberBrowser() override;

  // Loads the members again; a failure only ends the spinner.
  QCoro::Task<void> reload();
  void setQuery(const QString& text);

  bool loading() const { return loading_; }
  // Still on its stack (or on none, outside a window's pages).
  bool shown() const;
  const QList<GroupMember>& members() const { return members_; }
  MemberListView* list() const { return list_; }
  ZkTextField* searchField() const { return search_; }
  // The centred text showing, or "".
  QString centredText() const;
  bool staffLineShown() const;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  OwnerBound live() const;
  void refresh();

  Inputs in_;
  QList<GroupMember> members_;
  bool loading_ = true;
  bool closed_ = false;
  QWidget* spinner_ = nullptr;
  QWidget* hiddenText_ = nullptr;
  QWidget* searchRow_ = nullptr;
  ZkTextField* search_ = nullptr;
  QWidget* staffLine_ = nullptr;
  MemberListView* list_ = nullptr;
  QvLongPress* press_ = nullptr;
  QWidget* noMatch_ = nullptr;
  QWidget* noMembers_ = nullptr;
  // Last: what resumes while the rest is torn down finds the page gone.
  AliveGuard alive_;
};
