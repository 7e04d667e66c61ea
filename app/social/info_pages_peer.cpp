/*
 * Shows one person's profile and runs what can be done with them: remark, friend request, block,
 * unblock, delete, calls and automatic clearing. The page draws at once from its inputs, then four
 * loads overwrite the fields they answer for and call rebuild(). A rebuild gathers those fields in
 * facts(), lets info_pages_rules::peerView() decide which parts appear, and replaces the whole
 * column. Actions confirm where needed, call the service and show a toast when it refuses. Those
 * that end the page go through finish(), whose result string tells the opener what happened.
 */
#include "social/info_pages_peer.h"

#include <algorithm>
#include <utility>

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "kit/app_theme.h"
#include "kit/auto_delete_wording.h"
#include "kit/l10n.h"
#include "kit/page_stack.h"
#include "kit/zk_hero_parts.h"
#include "kit/zk_label.h"
#include "kit/zk_overlays_parts.h"
#include "kit/zk_style.h"
#include "kit/zk_text_field.h"
#include "social/dialog_buttons.h"
#include "social/info_pages_face.h"
#include "social/info_pages_parts.h"
#include "social/qr_card.h"
#include "social/qv_id.h"
#include "social/social_pages_base.h"

using l10n::L;
using overlay_parts::ZkText;
using info_pages_rules::PeerView;

namespace {

// The line edit counts QString units, so a character outside the basic plane, such as most emoji,
// uses two of them.
constexpr int kRemarkLength = 32;

}  // namespace

PeerPage::PeerPage(SocialApi social, Inputs in, QWidget* parent)
    : ZkWidget(parent),
      social_(std::move(social)),
      in_(std::move(in)),
      person_(in_.person),
      blocked_(in_.blocked),
      days_(in_.autoDeleteDays),
      fresh_(in_.isFriend) {
  setObjectName(QStringLiteral("peerPage"));
  // Taken out of the inputs so that sharedTabs_ is the one reference the page keeps to the view.
  sharedTabs_ = std::exchange(in_.sharedTabs, nullptr);
  // Called once here, not in rebuild(), which moves the same row from column to column.
  if (in_.momentsRow) momentsRow_ = in_.momentsRow();
  QList<QWidget*> barActions;
  if (in_.momentsMenu) {
    auto* button = new AccountIconButton(zk_icons::Icon::people, L(QStringLiteral("朋友圈权限")));
    button->setObjectName(QStringLiteral("peerMomentsMenu"));
    connect(button, &QAbstractButton::clicked, this, [this, button] {
      if (in_.momentsMenu) in_.momentsMenu(button);
    });
    // Kept because the bar is not rebuilt: rebuild() shows or hides this button in place.
    momentsButton_ = button;
    barActions << button;
  }
  scroll_ = info_pages_parts::pageFrame(this, [] { return L(QStringLiteral("个人资料")); }, sharedTabs_, barActions);
  // Needs scroll_ from the line above. It shows the page from its inputs before an answer arrives,
  // and a load that fails leaves that picture standing.
  rebuild();
  // The four loads run side by side; none waits for another.
  loadProfile();
  loadBlocked();
  loadRelation();
  loadCanWrite();
}

PeerPage::~PeerPage() = default;

// The bound for the page's awaits: it carries the token of alive_ and a check that finish() has
// not run.
OwnerBound PeerPage::live() const {
  return OwnerBound(alive_.token(), [this] { return !closed_; });
}

info_pages_rules::PeerFacts PeerPage::facts() const {
  info_pages_rules::PeerFacts f;
  f.person = person_;
  // Two views of the friendship: isFriend is what the opener said and stays fixed, while
  // freshFriend starts equal to it and follows loadRelation().
  f.isFriend = in_.isFriend;
  f.freshFriend = fresh_;
  f.blocked = blocked_;
  f.droppedMe = droppedMe_;
  f.mayWrite = mayWrite_;
  f.hasChat = bool(in_.onChat);
  // Both halves are needed: one callback opens the chooser, the other stores the choice.
  f.hasAutoDelete = in_.onAutoDelete && in_.openAutoDelete;
  f.hasSharedTabs = !sharedTabs_.isNull();
  f.canCall = in_.canCall;
  f.isOpen = in_.isOpen;
  return f;
}

void PeerPage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Zk::page(*theme()));
}

void PeerPage::restyle() {
  rebuildTurn_.request(this, [this] { rebuild(); });
}

// The flag is set before closing, so a second action that ends here, such as another quick click,
// neither closes again nor sends a second result.
void PeerPage::finish(const QString& result) {
  if (closed_) return;
  closed_ = true;
  PageStack::closePage(this, result);
}

void PeerPage::toast(const QString& text) { zk_style::showCenterToast(this, text); }

// ------------------------------------------------------------------ loads

QCoro::Task<void> PeerPage::loadProfile() {
  const OwnerBound live = this->live();
  const LoadMark mark(this);
  SocialApi api = social_.scopedTo(scope_.token());
  // Copied before the wait, because person_ may be replaced meanwhile and the answer must be
  // compared with the ID that was asked for.
  const QString userID = person_.userID;
  const QString me = in_.myUserID;
  try {
    auto finding = api.findUser(userID);
    const std::optional<Person> found = co_await live(std::move(finding));
    // An answer about someone else is no answer about this person.
    if (!found || found->userID != userID) co_return;
    // Merged into the person already held rather than put in its place. A failed or missing answer
    // leaves both fields as they were.
    person_ = info_pages_rules::mergedProfile(person_, *found);
    droppedMe_ = info_pages_rules::droppedMe(*found, me);
    rebuild();
  } catch (const ChatApiException&) {
  }
}

QCoro::Task<void> PeerPage::loadBlocked() {
  const OwnerBound live = this->live();
  const LoadMark mark(this);
  SocialApi api = social_.scopedTo(scope_.token());
  const QString userID = person_.userID;
  try {
    auto listing = api.blacklist();
    const QList<Person> list = co_await live(std::move(listing));
    // The service gives the whole list, so the person is looked up by ID. An empty list gives
    // false and thereby corrects an outdated true from the inputs.
    blocked_ = std::any_of(list.cbegin(), list.cend(), [&](const Person& p) { return p.userID == userID; });
    rebuild();
  } catch (const ChatApiException&) {
  }
}

QCoro::Task<void> PeerPage::loadRelation() {
  const OwnerBound live = this->live();
  const LoadMark mark(this);
  SocialApi api = social_.scopedTo(scope_.token());
  const QString userID = person_.userID;
  const QString me = in_.myUserID;
  try {
    auto checking = api.isStillFriend(userID);
    const bool still = co_await live(std::move(checking));
    // Shown at once, without waiting for the second request; if that one fails, this answer still
    // stands.
    fresh_ = still;
    rebuild();
    // Without the user's own ID there is nothing to compare the profile with, so droppedMe_ is
    // left alone.
    if (me.isEmpty()) co_return;
    auto finding = api.findUser(userID);
    const std::optional<Person> found = co_await live(std::move(finding));
    if (found && found->userID != userID) co_return;
    // loadProfile() writes this field too, and the later answer wins. The two differ on a profile
    // that is not found: here it sets false, there it changes nothing.
    droppedMe_ = found && info_pages_rules::droppedMe(*found, me);
    rebuild();
  } catch (const ChatApiException&) {
  }
}

QCoro::Task<void> PeerPage::loadCanWrite() {
  // The question matters for a stranger with a chat to open. For a friend, or without either
  // callback, mayWrite_ keeps its initial value and no request is made.
  if (!in_.canWrite || !in_.onChat || in_.isFriend) co_return;
  const OwnerBound live = this->live();
  const LoadMark mark(this);
  try {
    auto asking = in_.canWrite();
    const std::optional<bool> answer = co_await live(std::move(asking));
    mayWrite_ = answer;
    rebuild();
  } catch (const ChatApiException&) {
  }
}

// ---------------------------------------------------------------- actions

QCoro::Task<void> PeerPage::copyID() {
  // Nothing is awaited, so the copy is done before the call returns. After finish() the ID is
  // still copied, but no toast is shown.
  QGuiApplication::clipboard()->setText(person_.publicID());
  if (!closed_) toast(L(QStringLiteral("已复制用户 ID")));
  co_return;
}

QCoro::Task<void> PeerPage::addFriend() {
  const OwnerBound live = this->live();
  SocialApi api = social_.scopedTo(scope_.token());
  const QString userID = person_.userID;
  const QString greeting = in_.greeting;
  try {
    // Success changes no field and rebuilds nothing; the toast is the sole sign of it.
    auto asking = api.addFriend(userID, greeting);
    co_await live(std::move(asking));
  } catch (const ChatApiException& e) {
    toast(e.message);
    co_return;
  }
  toast(L(QStringLiteral("已发送好友申请")));
}

QCoro::Task<void> PeerPage::remark() {
  const OwnerBound live = this->live();
  SocialApi api = social_.scopedTo(scope_.token());
  const QString userID = person_.userID;
  auto asking = info_pages_peer::askRemark(this, person_.remark);
  const std::optional<QString> typed = co_await live(std::move(asking));
  // No value means the dialog was cancelled. An empty text is an answer and goes on to clear the
  // remark.
  if (!typed) co_return;
  try {
    // The service client trims what it sends; the page keeps it so.
    auto saving = api.setRemark(userID, *typed);
    co_await live(std::move(saving));
  } catch (const ChatApiException& e) {
    toast(e.message);
    co_return;
  }
  // Reached after the service accepted, so a refused remark never shows on the page. Typing "  Lee
  // " keeps "Lee"; typing spaces alone keeps "", and the row then reads 未设置.
  const QString stored = typed->trimmed();
  person_.remark = stored;
  rebuild();
  toast(info_pages_rules::remarkToast(stored));
}

QCoro::Task<void> PeerPage::block() {
  const OwnerBound live = this->live();
  SocialApi api = social_.scopedTo(scope_.token());
  const QString userID = person_.userID;
  auto asking = zk_style::showZkConfirm(this, L(QStringLiteral("双方都不能再发消息。对方会从聊天列表和好友里消失，聊天记录会保留。")),
                                        L(QStringLiteral("确定")), L(QStringLiteral("加入黑名单")));
  const bool yes = co_await live(std::move(asking));
  if (!yes) co_return;
  try {
    auto blocking = api.block(userID);
    co_await live(std::move(blocking));
  } catch (const ChatApiException& e) {
    toast(e.message);
    co_return;
  }
  // blocked_ is not updated, since the page closes here and leaves the rest to the opener through
  // the result.
  finish(QStringLiteral("block"));
}

QCoro::Task<void> PeerPage::deleteFriend() {
  const OwnerBound live = this->live();
  SocialApi api = social_.scopedTo(scope_.token());
  const QString userID = person_.userID;
  auto first = zk_style::showZkConfirm(this, L(QStringLiteral("删除后，对方的好友列表里也不会再有你。")),
                                       L(QStringLiteral("删除")), L(QStringLiteral("删除好友")), std::nullopt, true);
  // Nothing is sent until both questions are answered yes; the second one warns that the chat
  // history goes too.
  const bool once = co_await live(std::move(first));
  if (!once) co_return;
  auto second = zk_style::showZkConfirm(this, L(QStringLiteral("本操作会同时清除聊天记录")),
                                        L(QStringLiteral("删除好友")), L(QStringLiteral("再次确认")), std::nullopt, true);
  const bool twice = co_await live(std::move(second));
  if (!twice) co_return;
  try {
    // The note first: a friendship ended here is known as ended by me
    // before the service forgets it.
    auto noting = api.noteFriendRemoved(userID);
    co_await live(std::move(noting));
    auto deleting = api.deleteFriend(userID);
    co_await live(std::move(deleting));
  } catch (const ChatApiException& e) {
    toast(e.message);
    co_return;
  }
  finish(QStringLiteral("wipe"));
}

QCoro::Task<void> PeerPage::unblock() {
  const OwnerBound live = this->live();
  SocialApi api = social_.scopedTo(scope_.token());
  const QString userID = person_.userID;
  const QString greeting = in_.greeting;
  // Decided before the question and kept, so that what the message announces is what happens after
  // a yes, even if a load changes these fields while the dialog is open.
  const bool apply = info_pages_rules::needApply(blocked_, fresh_, droppedMe_);
  auto asking = zk_style::showZkConfirm(this, info_pages_rules::unblockMessage(apply), L(QStringLiteral("确定")),
                                        L(QStringLiteral("解除黑名单")));
  const bool yes = co_await live(std::move(asking));
  if (!yes) co_return;
  try {
    // A failure here stops everything: no friend request follows and the page stays. A failure of
    // the later request does not keep finish() from running.
    auto unblocking = api.unblock(userID);
    co_await live(std::move(unblocking));
  } catch (const ChatApiException& e) {
    toast(e.message);
    co_return;
  }
  if (apply) {
    // A refused request is told, and the unblock stands.
    try {
      auto requesting = api.addFriend(userID, greeting);
      co_await live(std::move(requesting));
    } catch (const ChatApiException& e) {
      toast(e.message);
    }
  }
  finish(QStringLiteral("unblock"));
}

void PeerPage::openAutoDelete() {
  if (!in_.onAutoDelete || !in_.openAutoDelete || closed_) return;
  // The chooser may answer after the page is gone, so its callback holds a weak pointer.
  const QPointer<PeerPage> self(this);
  in_.openAutoDelete(this, days_, L(QStringLiteral("两个人共用这个时间，到期后消息和小提示都会清掉")), [self](int days) {
    if (self) self->commitAutoDelete(days);
  });
}

QCoro::Task<void> PeerPage::commitAutoDelete(int days) {
  const OwnerBound live = this->live();
  // openAutoDelete() has checked that this callback is set before a choice can lead here.
  auto committing = in_.onAutoDelete(days);
  co_await live(std::move(committing));
  // Changed after the commit has finished, so until then the row shows the old period.
  days_ = days;
  rebuild();
}

void PeerPage::openHiddenChat() {
  if (closed_) return;
  // With a handler the page stays open beneath whatever it does; without one the page closes and
  // leaves the opening to its opener.
  if (in_.onOpenHiddenChat) {
    in_.onOpenHiddenChat(person_.userID);
    return;
  }
  finish(QStringLiteral("chat"));
}

// ----------------------------------------------------------------- layout

QWidget* PeerPage::heroCard(const PeerView& view) {
  // Copied into the closures below. That is enough, because a change of person_ is followed by a
  // rebuild that makes a new card.
  const QString title = person_.title();
  auto* content = new QWidget;
  auto* lay = new QVBoxLayout(content);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->setSpacing(px(8));

  auto* ring = new ZkRing(new ZkAvatar(title, 42, person_.faceURL), 2.5, 3);
  ring->setObjectName(QStringLiteral("peerAvatar"));
  const QString face = person_.faceURL.trimmed();
  // The prefix also matches https. Any other value, an empty one included, leaves the picture
  // without a tap or a hand cursor.
  if (face.startsWith(QLatin1String("http"))) {
    const QPointer<PeerPage> self(this);
    info_pages_parts::onTap(ring, [self, face, title] {
      if (self) info_pages_face::openFace(self, face, title);
    });
    ring->setCursor(Qt::PointingHandCursor);
  }
  lay->addWidget(ring, 0, Qt::AlignHCenter);

  auto* name = new info_pages_parts::ElidedLine(title, 22, 700, [] { return Zk::ink(*app_theme::currentTheme()); });
  name->setObjectName(QStringLiteral("peerTitle"));
  lay->addWidget(name);

  if (!view.nicknameLine.isEmpty()) {
    auto* nick = new ZkText(view.nicknameLine, 13.5, 400, [] { return Zk::sub(*app_theme::currentTheme()); }, 0,
                            Qt::AlignHCenter);
    nick->setObjectName(QStringLiteral("peerNickname"));
    lay->addWidget(nick);
  }

  const QPointer<PeerPage> self(this);
  SocialApi social = social_;
  auto* pill = new ZkIdPill(
      person_.publicID(),
      [self] {
        if (self) self->copyID();
      },
      [self, social, title] {
        if (!self) return;
        // The IDs are read at the time of the click, while the title is the one the card was built
        // with.
        showUserQr(self, social, title, self->person_.publicID(), self->person_.userID);
      });
  pill->setObjectName(QStringLiteral("peerIdPill"));
  lay->addWidget(pill, 0, Qt::AlignHCenter);

  const QString bioText = person_.bio.trimmed();
  auto* bio = new ZkText(bioText.isEmpty() ? L(QStringLiteral("没有个性签名")) : bioText, 14, 400,
                         [empty = bioText.isEmpty()] {
                           const QvTheme& now = *app_theme::currentTheme();
                           return empty ? Zk::sub(now) : Zk::ink(now);
                         },
                         0, Qt::AlignHCenter);
  bio->setObjectName(QStringLiteral("peerBio"));
  lay->addWidget(bio);

  QList<ZkAction> actions;
  if (view.message) {
    std::function<void()> chat;
    // A message button that is not enabled still appears, with an empty handler.
    if (view.messageEnabled) chat = in_.onChat;
    actions.append({zk_icons::Icon::chat, L(QStringLiteral("发消息")), chat});
  }
  if (view.addFriend) {
    actions.append({zk_icons::Icon::personAdd, L(QStringLiteral("添加好友")), [self] {
                      if (self) self->addFriend();
                    }});
  }
  if (view.calls) {
    actions.append({zk_icons::Icon::phone, L(QStringLiteral("语音")), [self] {
                      // The page places no call itself: it closes, and the result tells the opener
                      // which kind to start.
                      if (self) self->finish(QStringLiteral("call:voice"));
                    }});
    actions.append({zk_icons::Icon::videoCam, L(QStringLiteral("视频")), [self] {
                      if (self) self->finish(QStringLiteral("call:video"));
                    }});
  }
  if (view.search) {
    actions.append({zk_icons::Icon::search, L(QStringLiteral("搜索")), [self] {
                      if (self) self->finish(QStringLiteral("search"));
                    }});
  }
  // The old row dies with the old column. Clearing the pointer first also leaves it null when this
  // view has no actions.
  actions_ = nullptr;
  if (!actions.isEmpty()) {
    actions_ = new ZkActionRow(actions, view.highlightFirst);
    actions_->setObjectName(QStringLiteral("peerActions"));
    lay->addSpacing(px(4));
    lay->addWidget(actions_);
  }
  if (view.friendsOnlyNote) {
    auto* note = new ZkText(L(QStringLiteral("对方只接收好友的消息")), 12.5, 400,
                            [] { return Zk::sub(*app_theme::currentTheme()); }, 0, Qt::AlignHCenter);
    note->setObjectName(QStringLiteral("peerFriendsOnly"));
    lay->addWidget(note);
  }
  auto* card = new ZkHeroCard(content);
  card->setObjectName(QStringLiteral("peerCard"));
  return card;
}

void PeerPage::rebuild() {
  const PeerView view = info_pages_rules::peerView(facts());
  // Read before the shared view is moved and hidden below, since that would take the focus away
  // from a control inside it.
  const info_pages_parts::KeptPlace kept = info_pages_parts::keepPlace(scroll_);
  // The shared-media view lives across rebuilds.
  if (sharedTabs_) {
    // Setting a new column deletes the old one with its children, so the view is pulled out first.
    // It stays hidden on the page if the new view has no place for it.
    sharedTabs_->setParent(this);
    sharedTabs_->hide();
  }
  // So does the feed's row, which loads its thumbnails once.
  if (momentsRow_) momentsRow_->setParent(this);
  // Evaluated at each rebuild, so the button goes away once loadBlocked() finds the person on the
  // blacklist.
  if (momentsButton_) momentsButton_->setVisible(in_.isFriend && !blocked_);
  auto* column = new QWidget;
  auto* lay = new QVBoxLayout(column);
  lay->setContentsMargins(0, px(8), 0, px(24));
  lay->setSpacing(px(6));
  lay->addWidget(heroCard(view));

  const QPointer<PeerPage> self(this);
  // A row that runs one of the page's actions while the page stands.
  auto row = [self](const char* name, ZkRow::Options o, auto act) {
    o.onTap = [self, act] {
      // Serves plain methods and coroutines alike; a returned task is not awaited, and the action
      // reports its own outcome.
      if (self) (self.data()->*act)();
    };
    auto* r = new ZkRow(std::move(o));
    r->setObjectName(QString::fromLatin1(name));
    return r;
  };
  auto options = [](std::optional<zk_icons::Icon> icon, const QString& title) {
    ZkRow::Options o;
    if (icon) o.icon = *icon;
    o.title = title;
    return o;
  };
  // Rows are gathered first so that a group with none of them is not added at all.
  QList<QWidget*> first;
  if (view.remarkRow) {
    ZkRow::Options o = options(zk_icons::Icon::pencil, L(QStringLiteral("设置备注")));
    o.value = person_.remark.isEmpty() ? L(QStringLiteral("未设置")) : person_.remark;
    first << row("peerRemark", o, &PeerPage::remark);
  }
  if (view.autoDeleteRow) {
    ZkRow::Options o = options(zk_icons::Icon::timer, L(QStringLiteral("自动清理聊天记录")));
    o.tone = ZkTone::orange;
    o.value = zk_style::autoDeletePhrase(days_);
    first << row("peerAutoDelete", o, &PeerPage::openAutoDelete);
  }
  if (!first.isEmpty()) lay->addWidget(new ZkGroup(first));
  if (momentsRow_) lay->addWidget(new ZkGroup({momentsRow_.data()}));

  // The actions that change or end the relation, kept apart from the settings above.
  QList<QWidget*> second;
  if (view.openHiddenRow) {
    ZkRow::Options o = options(std::nullopt, L(QStringLiteral("查看会话记录")));
    o.accent = true;
    second << row("peerOpenHidden", o, &PeerPage::openHiddenChat);
  }
  if (view.unblockRow) {
    ZkRow::Options o = options(std::nullopt, L(QStringLiteral("解除黑名单")));
    o.accent = true;
    second << row("peerUnblock", o, &PeerPage::unblock);
  }
  if (view.deleteRow) {
    ZkRow::Options o = options(zk_icons::Icon::trash, L(QStringLiteral("删除好友")));
    o.danger = true;
    second << row("peerDelete", o, &PeerPage::deleteFriend);
  }
  if (view.blockRow) {
    ZkRow::Options o = options(zk_icons::Icon::block, L(QStringLiteral("加入黑名单")));
    o.danger = true;
    second << row("peerBlock", o, &PeerPage::block);
  }
  if (!second.isEmpty()) lay->addWidget(new ZkGroup(second));

  // The rules may want the tabs while the view itself is already gone, so the pointer is tested as
  // well.
  if (view.sharedTabs && sharedTabs_) {
    auto* band = new ZkBand;
    band->setObjectName(QStringLiteral("peerBand"));
    lay->addWidget(band);
    lay->addWidget(sharedTabs_);
    // Undoes the explicit hide at the start, which adding to a layout would not.
    sharedTabs_->show();
  }
  // Takes up spare height, so that a short profile stays at the top.
  lay->addStretch(1);
  // Comes last, because the focused control is searched by name in the finished column. This call
  // also deletes the old one.
  info_pages_parts::restorePlace(scroll_, column, kept);
}

// ----------------------------------------------------------- remark dialog

RemarkDialog::RemarkDialog(QWidget* context, const QString& current)
    : ZkRoute(context, Options{QColor(0, 0, 0, 138), true, 150, false}) {
  setObjectName(QStringLiteral("remarkDialog"));
  card_ = new ZkCard({20, 6, QColor(0, 0, 0, 64), [] { return app_theme::currentTheme()->dialog; }}, this);
  body_ = new QWidget(card_);
  auto* column = new QVBoxLayout(body_);
  column->setContentsMargins(24, 22, 16, 12);
  column->setSpacing(14);
  // The button colours are computed once from this theme, while the heading and the card look
  // theirs up through functions.
  const QvTheme& t = *app_theme::currentTheme();
  auto* heading = new ZkText(L(QStringLiteral("好友备注")), 18, 600, [] { return Zk::ink(*app_theme::currentTheme()); });
  column->addWidget(heading);
  field_ = new ZkTextField(L(QStringLiteral("只有你能看到")));
  field_->setObjectName(QStringLiteral("remarkField"));
  // The line edit cuts typed and pasted text alike, and shows no counter.
  field_->setMaxLength(kRemarkLength);
  // The limit applies here too: a current remark of 40 units is cut to 32 in the field.
  field_->setText(current);
  column->addWidget(field_);
  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  auto* cancel = dialog_buttons::textButton(L(QStringLiteral("取消")), Zk::sub(t), 0, body_);
  auto* save = dialog_buttons::textButton(L(QStringLiteral("保存")), Zk::accent(t), 700, body_);
  cancel->setObjectName(QStringLiteral("remarkCancel"));
  save->setObjectName(QStringLiteral("remarkSave"));
  actions->addWidget(cancel);
  actions->addWidget(save);
  column->addLayout(actions);
  // Leaving without a value is what askRemark() turns into no answer; the two connections below
  // pass the text as typed, untrimmed.
  connect(cancel, &QAbstractButton::clicked, this, [this] { pop(); });
  connect(save, &QAbstractButton::clicked, this, [this] { pop(field_->text()); });
  connect(field_, &QLineEdit::returnPressed, this, [this] { pop(field_->text()); });
  addBox(card_);
}

QWidget* RemarkDialog::firstFocus() const { return field_; }

void RemarkDialog::place() { dialog_buttons::placeCard(*this, *card_, *body_, 340); }

namespace info_pages_peer {

QCoro::Task<std::optional<QString>> askRemark(QWidget* context, QString current) {
  // Without a context there is nothing to show the dialog over, and the caller sees the same as a
  // cancel.
  if (!context || !context->window()) co_return std::nullopt;
  auto* dialog = new RemarkDialog(context, current);
  dialog->open();
  const std::any answer = co_await dialog->result();
  // The route's answer is untyped. A saved text comes back as a value even when it is empty, which
  // keeps clearing a remark distinct from cancelling.
  co_return zk_style::answerAs<QString>(answer);
}

}  // namespace info_pages_peer
