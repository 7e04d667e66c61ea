/*
 * Builds a group's information page as one scrolled column and fills it from two loads. The state
 * lies in group_, members_, code_ and muted_; view() derives from the first three which rows are
 * shown, and rebuild makes a whole new column, so a handler changes the state first and calls
 * rebuild after. Work that awaits is bound to live(), which ends it once the page is closed or
 * destroyed. changed also tells the opener, while saveGroup writes to the service and updates only
 * the page's copy. finish closes the page, once.
 */
#include "social/info_pages_group.h"

#include <utility>

#include <QApplication>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/page_stack.h"
#include "kit/zk_hero_parts.h"
#include "kit/zk_link_buttons.h"
#include "kit/zk_overlays.h"
#include "kit/zk_overlays_parts.h"
#include "kit/zk_style.h"
#include "kit/zk_style_icons.h"
#include "social/info_pages_parts.h"
#include "social/qr_card.h"

using l10n::L;
using overlay_parts::ZkText;
using info_pages_group::PageView;

namespace {

constexpr double kAvatarRadius = 40;

}  // namespace

// The page's own copies are read from in_, which works because in_ is declared before group_ and
// muted_: members are initialised in declaration order.
GroupInfoPage::GroupInfoPage(SocialApi social, InviteApi invites, Inputs in, QWidget* parent)
    : ZkWidget(parent),
      social_(std::move(social)),
      invites_(std::move(invites)),
      in_(std::move(in)),
      group_(in_.room),
      muted_(in_.muted) {
  setObjectName(QStringLiteral("groupInfoPage"));
  sharedTabs_ = std::exchange(in_.sharedTabs, nullptr);
  scroll_ = info_pages_parts::pageFrame(this, [] { return L(QStringLiteral("群组资料")); }, sharedTabs_);
  // The list scrolls even when it is short.
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  rebuild();
  // Both loads run side by side; neither waits for the other.
  load();
  loadLink();
}

GroupInfoPage::~GroupInfoPage() = default;

OwnerBound GroupInfoPage::live() const {
  // Two ends count: the token goes with the object, closed_ is set by finish while the object may
  // still stand.
  return OwnerBound(alive_.token(), [this] { return !closed_; });
}

info_pages_group::Viewer GroupInfoPage::viewer() const { return {group_, in_.myUserID, members_}; }

PageView GroupInfoPage::view() const { return info_pages_group::pageView(viewer(), code_); }

QString GroupInfoPage::link() const { return info_pages_group::groupLink(invites_.line().endpoints(), group_, code_); }

void GroupInfoPage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Zk::page(*theme()));
}

void GroupInfoPage::restyle() {
  rebuildTurn_.request(this, [this] { rebuild(); });
}

void GroupInfoPage::resizeEvent(QResizeEvent* e) {
  ZkWidget::resizeEvent(e);
  // rebuild sets this height on each new column; a resize has to set it again on the standing one,
  // as with a viewport grown from 600 to 700 a column of 601 would no longer scroll.
  if (QWidget* column = scroll_->widget()) column->setMinimumHeight(scroll_->viewport()->height() + 1);
}

void GroupInfoPage::finish(std::any result) {
  if (closed_) return;
  // Set before the close, so whatever the close sets off already finds the page finished and a
  // second finish does nothing.
  closed_ = true;
  PageStack::closePage(this, std::move(result));
}

void GroupInfoPage::toast(const QString& text) { zk_style::showCenterToast(this, text); }

// ------------------------------------------------------------------ loads

namespace {

// Counts a load while it runs.
struct LoadMark {
  LoadMark(QPointer<GroupInfoPage> page, int& count) : page_(std::move(page)), count_(count) { ++count_; }
  ~LoadMark() {
    // The counter is a member of the page, and the coroutine holding this mark can end after the
    // page is destroyed; the reference is then dead and must not be written.
    if (page_) --count_;
  }
  LoadMark(const LoadMark&) = delete;
  LoadMark& operator=(const LoadMark&) = delete;
  QPointer<GroupInfoPage> page_;
  int& count_;
};

}  // namespace

QCoro::Task<void> GroupInfoPage::load() {
  // This lives in the coroutine's frame, so the catch can ask it after the page is gone, when
  // this->live() would read a destroyed object.
  const OwnerBound live = this->live();
  const LoadMark mark(this, loads_);
  SocialApi api = social_.scopedTo(scope_.token());
  const QString groupID = group_.groupID;
  try {
    auto loading = api.members(groupID);
    // What follows writes to the page without asking, so the await has to stay inside live. On
    // failure members_ keeps its earlier list.
    QList<GroupMember> list = co_await live(std::move(loading));
    members_ = info_pages_group::sorted(std::move(list));
    rebuild();
  } catch (const ChatApiException& e) {
    if (!live) co_return;
    // Where members are hidden, a refusal is how the list reads to a
    // member: no members, and nothing to say about it.
    if (group_.ownerUserID != in_.myUserID && group_.hidesOtherMembers()) co_return;
    toast(e.message);
  }
}

// A refusal is dropped without a message: code_ and history_ stay as they were and the page stands
// as built.
QCoro::Task<void> GroupInfoPage::loadLink() {
  const OwnerBound live = this->live();
  const LoadMark mark(this, loads_);
  InviteApi api(invites_.line(), invites_.session(), scope_.token());
  const QString groupID = group_.groupID;
  try {
    auto asking = api.groupLink(groupID);
    const GroupLinkMode mode = co_await live(std::move(asking));
    // Stored before either branch, because both rebuild, and the link and rows are worked out from
    // code_.
    code_ = mode.code;
    history_ = mode.history;
    // The opener's copy may hold an older public flag; only when the service disagrees is the
    // opener told, otherwise a rebuild is enough.
    if (mode.isPublic != group_.isPublic) {
      GroupRoomChange change;
      change.isPublic = mode.isPublic;
      changed(group_.copyWith(change));
    } else {
      rebuild();
    }
  } catch (const ChatApiException&) {
  }
}

// ---------------------------------------------------------------- helpers

void GroupInfoPage::changed(GroupRoom group) {
  // Copied here and moved on only in the last line, so the page holds the new group, and shows it,
  // before the opener's callback runs.
  group_ = group;
  rebuild();
  if (in_.onChanged) in_.onChanged(std::move(group));
}

QCoro::Task<void> GroupInfoPage::saveGroup(GroupRoomChange change) {
  const OwnerBound live = this->live();
  SocialApi api = social_.scopedTo(scope_.token());
  // The change lands on the group as the service holds it when the write
  // runs, so what another admin or another setter wrote meanwhile stays.
  auto saving = api.saveGroupPrefs(group_.groupID, [change](const GroupRoom& fresh) { return fresh.copyWith(change); });
  co_await live(std::move(saving));
  // Reached only when the write succeeded; a refusal is thrown past this and leaves the copy
  // alone. Only the fields set in `change` are taken over, and the opener is not told from here.
  group_ = group_.copyWith(change);
  rebuild();
}

QCoro::Task<void> GroupInfoPage::tell(QString text) {
  // Without a callback nothing is posted and the task ends at once, so callers need not test for
  // one.
  if (!in_.onNotice) co_return;
  const OwnerBound live = this->live();
  auto telling = in_.onNotice(std::move(text));
  co_await live(std::move(telling));
}

// ----------------------------------------------------------------- layout

QWidget* GroupInfoPage::heroCard(const PageView& view) {
  const QString title = group_.title();
  auto* content = new QWidget;
  auto* lay = new QVBoxLayout(content);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->setSpacing(px(8));

  std::optional<QColor> colour;
  // The index points into the palette the colour dialog offers; without an index the avatar is
  // given no colour.
  if (const std::optional<int> index = info_pages_group::avatarColor(group_)) colour = Zk::avatarColors()[*index];
  auto* avatar = new ZkAvatar(title, kAvatarRadius, group_.faceURL, colour);
  avatar->setObjectName(QStringLiteral("groupAvatarFace"));
  auto* ring = new ZkRing(avatar, 2.5, 3);
  ring->setObjectName(QStringLiteral("groupAvatar"));
  if (view.avatarMenu) {
    const QPointer<GroupInfoPage> self(this);
    info_pages_parts::onTap(ring, [self] {
      if (self) self->avatarMenu();
    });
    ring->setCursor(Qt::PointingHandCursor);
  }
  lay->addWidget(ring, 0, Qt::AlignHCenter);

  auto* name = new info_pages_parts::ElidedLine(title, 22, 700, [] { return Zk::ink(*app_theme::currentTheme()); });
  name->setObjectName(QStringLiteral("groupTitle"));
  lay->addWidget(name);

  auto* line = new info_pages_parts::ElidedLine(info_pages_group::headerLine(group_), 13.5, 400,
                                                [] { return Zk::sub(*app_theme::currentTheme()); });
  line->setObjectName(QStringLiteral("groupLine"));
  lay->addWidget(line);

  if (!group_.introduction.isEmpty()) {
    auto* intro = new ZkText(group_.introduction.trimmed(), 14, 400, [] { return Zk::ink(*app_theme::currentTheme()); },
                             0, Qt::AlignHCenter);
    intro->setObjectName(QStringLiteral("groupIntro"));
    lay->addWidget(intro);
  }

  const QPointer<GroupInfoPage> self(this);
  QList<ZkAction> actions;
  actions.append({muted_ ? zk_icons::Icon::bellOff : zk_icons::Icon::bell, L(QStringLiteral("免打扰")),
                  [self] {
                    if (self) self->toggleNotifications();
                  },
                  muted_});
  actions.append({zk_icons::Icon::search, L(QStringLiteral("搜索")), [self] {
                    if (self) self->search();
                  }});
  if (view.invite) {
    actions.append({zk_icons::Icon::personAdd, L(QStringLiteral("邀请")), [self] {
                      if (self) self->invite();
                    }});
  }
  actions.append({zk_icons::Icon::person, L(QStringLiteral("成员")), [self] {
                    if (self) self->openMembers();
                  }});
  auto* row = new ZkActionRow(actions, false);
  row->setObjectName(QStringLiteral("groupActions"));
  lay->addSpacing(px(4));
  lay->addWidget(row);

  auto* card = new ZkHeroCard(content);
  card->setObjectName(QStringLiteral("groupCard"));
  return card;
}

void GroupInfoPage::rebuild() {
  const PageView view = this->view();
  const info_pages_parts::KeptPlace kept = info_pages_parts::keepPlace(scroll_);
  // Qt deletes children with their parent, so the tabs must leave the old column before it is
  // replaced; the same view is then put into the new one.
  if (sharedTabs_) {
    sharedTabs_->setParent(this);
    sharedTabs_->hide();
  }
  auto* column = new QWidget;
  auto* lay = new QVBoxLayout(column);
  lay->setContentsMargins(0, px(8), 0, px(24));
  lay->setSpacing(px(6));
  lay->addWidget(heroCard(view));

  const QPointer<GroupInfoPage> self(this);
  // Makes one tappable row. `act` is a member function of the page, plain or a coroutine; a
  // returned task is dropped, so a coroutine handler runs on by itself and has to show its own
  // failures.
  auto row = [self](const char* name, zk_icons::Icon icon, ZkTone tone, const QString& title, auto act,
                    const QString& value = {}, bool danger = false) {
    ZkRow::Options o;
    o.icon = icon;
    o.tone = tone;
    o.title = title;
    o.value = value;
    o.danger = danger;
    o.onTap = [self, act] {
      if (self) (self.data()->*act)();
    };
    auto* r = new ZkRow(std::move(o));
    r->setObjectName(QString::fromLatin1(name));
    return r;
  };

  lay->addWidget(new ZkGroup({
      row("groupNotice", zk_icons::Icon::megaphone, ZkTone::orange, L(QStringLiteral("群公告")),
          &GroupInfoPage::openNotice, info_pages_group::noticeValue(group_)),
      row("groupPins", zk_icons::Icon::star, ZkTone::indigo, L(QStringLiteral("置顶消息")), &GroupInfoPage::openPins,
          QString::number(group_.pins.size())),
  }));

  QList<QWidget*> second;
  // A tap on the row copies the link just as its copy button does; only the other button shows the
  // QR code.
  if (view.linkRow) {
    QWidget* buttons = zk_link_buttons::make(
        QStringLiteral("groupLink"),
        [self] {
          if (self) self->showQr();
        },
        [self] {
          if (self) self->copyLink();
        },
        true);
    ZkRow::Options o;
    o.title = L(QStringLiteral("群链接"));
    o.subtitle = link();
    o.trailing = buttons;
    o.onTap = [self] {
      if (self) self->copyLink();
    };
    auto* r = new ZkRow(std::move(o));
    r->setObjectName(QStringLiteral("groupLink"));
    second << r;
  }
  // This row and the next differ in name and label only; both run share.
  if (view.sendCard) {
    second << row("groupSendCard", zk_icons::Icon::chat, ZkTone::green, L(QStringLiteral("发送邀请卡片")),
                  &GroupInfoPage::share);
  }
  if (view.shareLink) {
    second << row("groupShare", zk_icons::Icon::chat, ZkTone::green, L(QStringLiteral("分享群聊")),
                  &GroupInfoPage::share);
  }
  if (view.ownerLink) {
    second << row("groupType", zk_icons::Icon::info, ZkTone::blue, L(QStringLiteral("群类型")),
                  &GroupInfoPage::setMode,
                  group_.isPublic ? L(QStringLiteral("公开群")) : L(QStringLiteral("私有群")));
    second << row("groupReset", zk_icons::Icon::refresh, ZkTone::grey, L(QStringLiteral("重置邀请")),
                  &GroupInfoPage::resetInvites);
  }
  // A viewer who may see none of these rows gets no empty group in the column.
  if (!second.isEmpty()) lay->addWidget(new ZkGroup(second));

  lay->addWidget(new ZkGroup({row("groupAutoDelete", zk_icons::Icon::timer, ZkTone::orange,
                                  L(QStringLiteral("自动清理聊天记录")), &GroupInfoPage::openHistory,
                                  info_pages_group::autoDeleteLabel(group_))}));

  if (view.adminRows) {
    QList<QWidget*> admin{
        row("groupProfile", zk_icons::Icon::pencil, ZkTone::blue, L(QStringLiteral("群资料")), &GroupInfoPage::rename),
        row("groupPhoto", zk_icons::Icon::camera, ZkTone::teal, L(QStringLiteral("群头像")),
            &GroupInfoPage::avatarMenu),
        row("groupPermissions", zk_icons::Icon::shield, ZkTone::indigo, L(QStringLiteral("权限")),
            &GroupInfoPage::openPermissions),
    };
    if (view.muteAll) {
      // Status 3 is the muted state toggleMute sets, so the row then offers to lift it.
      admin << row("groupMuteAll", zk_icons::Icon::speakerOff, ZkTone::red,
                   group_.status == 3 ? L(QStringLiteral("解除全员禁言")) : L(QStringLiteral("全员禁言")),
                   &GroupInfoPage::toggleMute);
    }
    lay->addWidget(new ZkGroup(admin));
  }

  // The view picks only the wording; leave asks for itself whether the viewer is the owner.
  lay->addWidget(new ZkGroup({row("groupLeave", zk_icons::Icon::close, ZkTone::red,
                                  view.dissolve ? L(QStringLiteral("解散群组")) : L(QStringLiteral("退出群组")),
                                  &GroupInfoPage::leave, QString(), true)}));

  auto* band = new ZkBand;
  band->setObjectName(QStringLiteral("groupBand"));
  lay->addWidget(band);
  if (sharedTabs_) {
    lay->addWidget(sharedTabs_);
    // The hide() above was explicit, so being in a shown column is not enough to bring the tabs
    // back.
    sharedTabs_->show();
  }
  // Taller than the viewport by a pixel, so the list always moves under
  // the wheel or a finger, as a long one does.
  lay->addStretch(1);
  column->setMinimumHeight(scroll_->viewport()->height() + 1);
  info_pages_parts::restorePlace(scroll_, column, kept);
}
