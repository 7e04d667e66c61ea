#pragma once

#include <functional>
#include <optional>

#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/alive_guard.h"
#include "core/im_records.h"
#include "core/notifier.h"
#include "core/owner_bound.h"
#include "core/owner_scope.h"
#include "kit/zk_overlays.h"
#include "kit/zk_style_views.h"
#include "social/info_pages_rules.h"
#include "social/social_api.h"

class QScrollArea;
class ZkAppBar;
class ZkCard;
class ZkTextField;

// Another person's profile and what the signed-in user can do about them.
// The page changes no home state: it ends with a result text for its
// opener ("chat", "call:voice", "call:video", "search", "block", "wipe",
// "unblock") or calls the callbacks it was given. Callers never open it
// for their own account.
class PeerPage : public ZkWidget {
  Q_OBJECT

 public:
  // Pushes the auto-delete page of the direct chat at `days`, with `note`
  // under its choices; `onPick` hears each period picked there.
  using AutoDeleteOpener =
      std::function<void(QWidget* from, int days, QString note, std::function<void(int)> onPick)>;

  // Fixed for the page's life; absent callbacks are empty.
  struct Inputs {
    Person person;
    bool isFriend = false;
    std::function<void()> onChat;
    // Whether the person takes my messages although we are not friends;
    // none when the service does not say.
    std::function<QCoro::Task<std::optional<bool>>()> canWrite;
    bool blocked = false;
    QString myUserID;
    std::function<void(const QString& userID)> onOpenHiddenChat;
    int autoDeleteDays = 0;
    std::function<QCoro::Task<void>(int days)> onAutoDelete;
    // The auto-delete row shows only with both this and `onAutoDelete`.
    AutoDeleteOpener openAutoDelete;
    // Sent as given: callers fill it without translating, so the receiver
    // reads it in their own language.
    QString greeting;
    // The shared-media view of the chat with the person; the page takes it.
    QWidget* sharedTabs = nullptr;
    // Makes the person's row of the friends' feed, once for the page's
    // life; absent where nothing opens a person's moments.
    std::function<QWidget*()> momentsRow;
    // The feed's permissions for the person, as a menu at `anchor`; the
    // bar's button for it shows only with this, for a friend not blocked.
    std::function<void(QWidget* anchor)> momentsMenu;
    bool canCall = false;
    bool isOpen = false;
  };

  PeerPage(SocialApi social, Inputs in, QWidget* parent = nullptr);
  ~PeerPage() override;

  const Person& person() const { return person_; }
  bool blocked() const { return blocked_; }
  bool freshFriend() const { return fresh_; }
  bool droppedMe() const { return droppedMe_; }
  const std::optional<bool>& mayWrite() const { return mayWrite_; }
  int autoDeleteDays() const { return days_; }
  info_pages_rules::PeerFacts facts() const;
  ZkActionRow* actionRow() const { return actions_; }
  QWidget* momentsRow() const { return momentsRow_; }
  // The bar's button of the feed's permissions; none without the menu.
  QWidget* momentsButton() const { return momentsButton_; }
  // Some of the start's loads have not answered yet.
  bool loading() const { return loads_ > 0; }
  int loadsRunning() const { return loads_; }

  // The actions, as their buttons and rows run them.
  QCoro::Task<void> copyID();
  QCoro::Task<void> addFriend();
  QCoro::Task<void> remark();
  QCoro::Task<void> block();
  QCoro::Task<void> deleteFriend();
  QCoro::Task<void> unblock();
  void openAutoDelete();
  void openHiddenChat();

 protected:
  void paintEvent(QPaintEvent*) override;
  void restyle() override;

 private:
  OwnerBound live() const;
  void rebuild();
  void finish(const QString& result);
  void toast(const QString& text);
  QCoro::Task<void> loadProfile();
  QCoro::Task<void> loadBlocked();
  QCoro::Task<void> loadRelation();
  QCoro::Task<void> loadCanWrite();
  QCoro::Task<void> commitAutoDelete(int days);
  QWidget* heroCard(const info_pages_rules::PeerView& view);

  SocialApi social_;
  Inputs in_;
  Person person_;
  bool blocked_;
  int days_;
  bool fresh_;
  bool droppedMe_ = false;
  std::optional<bool> mayWrite_;
  // Counts a load while it runs.
  struct LoadMark {
    explicit LoadMark(PeerPage* page) : page_(page) { ++page->loads_; }
    ~LoadMark() {
      if (page_) --page_->loads_;
    }
    LoadMark(const LoadMark&) = delete;
    LoadMark& operator=(const LoadMark&) = delete;
    QPointer<PeerPage> page_;
  };
  int loads_ = 0;
  bool closed_ = false;
  OncePerTurn rebuildTurn_;
  QScrollArea* scroll_ = nullptr;
  QPointer<QWidget> sharedTabs_;
  QPointer<QWidget> momentsRow_;
  QWidget* momentsButton_ = nullptr;
  ZkActionRow* actions_ = nullptr;
  OwnerScope scope_;
  // Last: what resumes while the rest is torn down finds the page gone.
  AliveGuard alive_;
};

// The question for a friend's remark: completes with the text as typed
// (not trimmed), or none when cancelled. At most 32 characters, pasted
// text included; Enter completes.
class RemarkDialog : public ZkRoute {
  Q_OBJECT

 public:
  RemarkDialog(QWidget* context, const QString& current);
  ZkTextField* field() const { return field_; }

 protected:
  void place() override;
  QWidget* firstFocus() const override;

 private:
  ZkCard* card_ = nullptr;
  QWidget* body_ = nullptr;
  ZkTextField* field_ = nullptr;
};

namespace info_pages_peer {

QCoro::Task<std::optional<QString>> askRemark(QWidget* context, QString current);

}  // namespace info_pages_peer
