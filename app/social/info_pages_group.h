#pragma once

#include <any>
#include <functional>
#include <optional>

#include <QList>
#include <QPointer>
#include <QRect>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "core/alive_guard.h"
#include "core/clock.h"
#include "core/im_records.h"
#include "core/notifier.h"
#include "core/owner_bound.h"
#include "core/owner_scope.h"
#include "core/ports/file_picker.h"
#include "kit/zk_overlays.h"
#include "kit/zk_style_views.h"
#include "social/group_member_rules.h"
#include "social/group_room.h"
#include "social/info_pages_group_rules.h"
#include "social/info_pages_notice.h"
#include "social/invite_api.h"
#include "social/social_api.h"

class QAbstractButton;
class QScrollArea;

// One group's information and administration page. It keeps its own copy
// of the group, replaced after each change that succeeded, and changes no
// home state: it tells its opener through the callbacks it was given, and
// closes with "search" (QString) when the search was chosen, true (bool)
// after leaving or dissolving the group, and nothing otherwise.
class GroupInfoPage : public ZkWidget {
  Q_OBJECT

 public:
  // Fixed for the page's life; absent callbacks are empty.
  struct Inputs {
    GroupRoom room;
    QList<Person> friends;
    QString myUserID;
    QString myName;
    bool muted = false;
    QSet<QString> adminMuted;
    // The shared-media view of the group chat; the page takes it.
    QWidget* sharedTabs = nullptr;
    // The same restricted to one sender, for the member pages.
    std::function<QWidget*(const QString& senderID)> tabsFor;
    std::function<void(const QString& userID, const QString& title, const QString& faceURL)> onOpenChat;
    std::function<QCoro::Task<std::optional<bool>>(QString userID)> strangerOpenFor;
    std::function<QCoro::Task<void>(GroupRoom)> onShare;
    // The home takes the notice fields and the public flag from it.
    std::function<void(GroupRoom)> onChanged;
    std::function<void()> onOpenMyProfile;
    // Posts a stored text into the group chat as a notice line.
    std::function<QCoro::Task<void>(QString)> onNotice;
    // Announces the group's current notice in its chat.
    std::function<QCoro::Task<void>(GroupRoom)> onPostNotice;
    std::function<void(bool)> onMuteChanged;
    std::function<QCoro::Task<void>()> onClearHistory;
    std::function<void(const QString& messageID)> onJumpTo;
    std::function<QCoro::Task<void>(QStringList userIDs)> onInvite;
    // Where the notice page takes its pictures from and shows them.
    NoticePictures noticePictures;
    // What counts the member rows' mutes down; the system's when none.
    TimerSource* timers = nullptr;
    // Where the group's photo is chosen; none picks nothing.
    FilePicker* files = nullptr;
  };

  GroupInfoPage(SocialApi social, InviteApi invites, Inputs in, QWidget* parent = nullptr);
  ~GroupInfoPage() override;

  const GroupRoom& group() const { return group_; }
  bool muted() const { return muted_; }
  const QList<GroupMember>& members() const { return members_; }
  const QString& code() const { return code_; }
  const std::optional<bool>& history() const { return history_; }
  bool switching() const { return switching_; }
  bool savingHistory() const { return savingHistory_; }
  bool shown() const { return !closed_; }
  info_pages_group::Viewer viewer() const;
  info_pages_group::PageView view() const;
  QString link() const;
  // The start's loads that have not answered yet.
  int loadsRunning() const { return loads_; }

  // Reloads the members.
  QCoro::Task<void> load();
  // Takes `group` as the page's copy and tells the home.
  void changed(GroupRoom group);
  // Saves the fields of `change` on the group as the service holds it;
  // the copy takes them once saved. A failure reaches the caller.
  QCoro::Task<void> saveGroup(GroupRoomChange change);
  QCoro::Task<void> tell(QString text);
  // One policy saved, toasting its failure; posts nothing.
  QCoro::Task<void> saveSetting(GroupRoomChange change);

  // What the controls run.
  void toggleNotifications();
  void copyLink();
  void search();
  void openMembers();
  QCoro::Task<void> resetInvites();
  QCoro::Task<void> setMode();
  // Answers the flag in force afterwards.
  QCoro::Task<std::optional<bool>> setHistory(bool value);
  QCoro::Task<void> avatarMenu();
  QCoro::Task<void> uploadGroupPhoto();
  QCoro::Task<void> pickGroupColor();
  QCoro::Task<void> removePhoto();
  QCoro::Task<void> rename();
  QCoro::Task<void> toggleMute();
  QCoro::Task<void> openNotice();
  void openPins();
  void openHistory();
  QCoro::Task<void> setAutoDelete(int days);
  void openPermissions();
  QCoro::Task<void> invite();
  QCoro::Task<void> leave();
  void share();
  void showQr();

  // The members: who may do what to whom, and what a row's tap, its menu
  // and the menu's entries run. `onDone` runs after an action succeeded.
  using MemberDone = std::function<QCoro::Task<void>()>;
  group_members::Standing standing() const;
  void tapMember(const GroupMember& member);
  void openPerson(const GroupMember& member);
  // `from`, when given, is the page the row lies in: an action ends quietly
  // once it closed.
  QCoro::Task<void> showMember(GroupMember member, QRect anchor, MemberDone onDone, QPointer<QWidget> from = {});
  QCoro::Task<void> runMemberAction(GroupMember member, group_members::Action action, MemberDone onDone,
                                    qint64 seconds = group_members::kForeverSeconds, QPointer<QWidget> from = {});

 protected:
  void paintEvent(QPaintEvent*) override;
  void restyle() override;
  void resizeEvent(QResizeEvent*) override;

 private:
  OwnerBound live() const;
  // Also ends once `from`, when given, is closed.
  OwnerBound liveWith(QPointer<QWidget> from) const;
  void rebuild();
  void finish(std::any result);
  void toast(const QString& text);
  QCoro::Task<void> loadLink();
  QWidget* heroCard(const info_pages_group::PageView& view);

  SocialApi social_;
  InviteApi invites_;
  Inputs in_;
  GroupRoom group_;
  bool muted_;
  QList<GroupMember> members_;
  QString code_;
  std::optional<bool> history_;
  bool switching_ = false;
  bool savingHistory_ = false;
  bool closed_ = false;
  int loads_ = 0;
  OncePerTurn rebuildTurn_;
  QScrollArea* scroll_ = nullptr;
  QPointer<QWidget> sharedTabs_;
  OwnerScope scope_;
  // Last: what resumes while the rest is torn down finds the page gone.
  AliveGuard alive_;
};

// The avatar colours of a group to choose from: a tap on a swatch answers
// its palette index.
class GroupColorDialog : public ZkRoute {
  Q_OBJECT

 public:
  explicit GroupColorDialog(QWidget* context);
  // The swatches, in palette order.
  QList<QAbstractButton*> swatches() const { return swatches_; }

 protected:
  void place() override;

 private:
  ZkCard* card_ = nullptr;
  QWidget* body_ = nullptr;
  QList<QAbstractButton*> swatches_;
};

namespace info_pages_group {

// None when dismissed.
QCoro::Task<std::optional<int>> askGroupColor(QWidget* context);

}  // namespace info_pages_group
