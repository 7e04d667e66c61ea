/*
 * Runs what the group page's controls do, from copying the link to dissolving the group. The
 * handlers that write to the service share one order of steps: refuse when the page is closed or
 * the viewer lacks the right, bind to live(), ask the user, write, then update group_, rebuild and
 * post a line to the chat, each as far as it applies. Service failures end as a toast, shown only
 * while the page is live. Pages pushed from here act through guarded free functions, since they
 * may outlive this one. The end holds the dialog for the avatar colour, whose answer is a palette
 * index.
 */
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include "core/platform_bridge.h"
#include "core/ports/file_picker.h"
#include "kit/app_theme.h"
#include "kit/auto_delete_wording.h"
#include "kit/l10n.h"
#include "kit/page_stack.h"
#include "kit/zk_menus.h"
#include "kit/zk_overlays.h"
#include "kit/zk_overlays_parts.h"
#include "kit/zk_style.h"
#include "media/crop_page.h"
#include "social/dialog_buttons.h"
#include "social/group_pins_page.h"
#include "social/info_pages_dialogs.h"
#include "social/info_pages_group.h"
#include "social/info_pages_settings.h"
#include "social/qr_card.h"
#include "social/social_pages_profile.h"

using l10n::L;
using l10n::storeL;
using overlay_parts::ZkText;

namespace {

constexpr int kSwatch = 40;
constexpr int kSwatchGap = 10;

// Clears a running flag of the page on every way out, while the page stands.
class Running {
 public:
  Running(GroupInfoPage* page, bool& flag) : page_(page), flag_(flag) { flag_ = true; }
  ~Running() {
    // The flag is a member of the page, and a handler can be unwound after the page is destroyed;
    // writing through the reference then would hit freed memory.
    if (page_) flag_ = false;
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

 private:
  QPointer<GroupInfoPage> page_;
  bool& flag_;
};

// The bytes of a picked file, read on a worker; empty when the file cannot
// be read or is too large to be a photo.
QCoro::Task<QByteArray> bytesOf(PickedFile file) {
  // Bytes the picker already delivered are used as they are. With neither bytes nor a path the
  // result is empty.
  if (!file.bytes.isEmpty() || file.path.isEmpty()) co_return file.bytes;
  QByteArray read = co_await QtConcurrent::run([path = file.path] {
    QFile f(path);
    // The size is tested before reading, so a huge file is not loaded into memory.
    if (!f.open(QIODevice::ReadOnly) || f.size() > profile_page::kMostAvatarBytes) return QByteArray();
    return f.readAll();
  });
  co_return read;
}

class Swatch : public QAbstractButton {
 public:
  Swatch(QColor colour, QWidget* parent) : QAbstractButton(parent), colour_(colour) {
    setFixedSize(kSwatch, kSwatch);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour_);
    // Inset by one pixel for the ring drawn on the same outline: its pen is 2 wide and reaches 1
    // beyond the line, so it ends exactly at the widget's edge.
    p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    if (hasFocus() || underMouse()) {
      p.setPen(QPen(Zk::ink(*app_theme::currentTheme()), 2));
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
  }

 private:
  QColor colour_;
};

// The swatches in rows, wrapping at the width they are given.
class SwatchFlow : public QWidget {
 public:
  explicit SwatchFlow(QWidget* parent) : QWidget(parent) { setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred); }
  // Only notes the button; places are set on the next resize, so the swatches have to be added
  // before the flow is laid out.
  void add(QAbstractButton* b) { items_ << b; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int w) const override {
    // The last swatch of a row needs no gap after it, hence the added gap: 290 pixels give 300 /
    // 50 = 6, 289 give 5. At least one per row keeps the division below off zero.
    const int perRow = std::max(1, (w + kSwatchGap) / (kSwatch + kSwatchGap));
    // Rounded up: 14 swatches at 6 a row give 19 / 6 = 3 rows, which is 3 * 40 + 2 * 10 = 140
    // pixels.
    const int rows = (int(items_.size()) + perRow - 1) / perRow;
    return rows * kSwatch + std::max(0, rows - 1) * kSwatchGap;
  }
  QSize sizeHint() const override {
    const int n = int(items_.size());
    return QSize(n * kSwatch + (n - 1) * kSwatchGap, kSwatch);
  }
  QSize minimumSizeHint() const override { return QSize(kSwatch, kSwatch); }

 protected:
  void resizeEvent(QResizeEvent*) override {
    int x = 0, y = 0;
    for (QAbstractButton* b : items_) {
      // Has to wrap just as heightForWidth counts: at a width of 290 the sixth swatch starts at
      // 250 and ends at 290, so it stays, and the seventh would end at 340 and wraps. The x > 0
      // test lets a first swatch stand even where the width is below 40.
      if (x > 0 && x + kSwatch > width()) {
        x = 0;
        y += kSwatch + kSwatchGap;
      }
      b->move(x, y);
      x += kSwatch + kSwatchGap;
    }
  }

 private:
  QList<QAbstractButton*> items_;
};

}  // namespace

// ------------------------------------------------------- simple handlers

void GroupInfoPage::toggleNotifications() {
  if (closed_) return;
  muted_ = !muted_;
  rebuild();
  if (in_.onMuteChanged) in_.onMuteChanged(muted_);
}

void GroupInfoPage::copyLink() {
  const QString url = link();
  if (url.isEmpty()) return;
  QGuiApplication::clipboard()->setText(url);
  if (!closed_) toast(L(QStringLiteral("链接已复制")));
}

void GroupInfoPage::search() { finish(QStringLiteral("search")); }

// The member browser fills this in; until then the button opens nothing.
void GroupInfoPage::share() {
  if (closed_ || !in_.onShare) return;
  // The task is dropped, so sharing goes on by itself and this page does not wait for it.
  in_.onShare(group_);
}

void GroupInfoPage::showQr() {
  const QString url = link();
  if (closed_ || url.isEmpty()) return;
  showChannelQr(this, L(QStringLiteral("公开群")), url, group_.title());
}

// ------------------------------------------------------ link and history

QCoro::Task<void> GroupInfoPage::resetInvites() {
  // switching_ is shared with setMode: both replace the link code, so one is refused while the
  // other runs.
  if (!info_pages_group::isOwner(viewer()) || switching_ || closed_) co_return;
  const OwnerBound live = this->live();
  const QString message =
      group_.isPublic ? L(QStringLiteral("群会换一个新链接，之前的链接、二维码和群名片都会失效。群里的成员不受影响。"))
                      : L(QStringLiteral("之前发出的邀请卡片都会失效。群里的成员不受影响。"));
  auto asking = zk_style::showZkConfirm(this, message, L(QStringLiteral("重置")), L(QStringLiteral("重置邀请")),
                                        std::nullopt, true);
  if (!co_await live(std::move(asking))) co_return;
  // A second press waiting on its own question finds the first one running.
  if (switching_) co_return;
  // Raised only after the answer, so an open question does not block other controls; that is why
  // the flag is tested a second time just above.
  const Running running(this, switching_);
  InviteApi api(invites_.line(), invites_.session(), scope_.token());
  try {
    auto resetting = api.groupReset(group_.groupID);
    const GroupLinkMode mode = co_await live(std::move(resetting));
    code_ = mode.code;
    rebuild();
    toast(L(QStringLiteral("已重置，之前的邀请已失效")));
  } catch (const ChatApiException& e) {
    if (live) toast(e.message);
  }
}

// Two questions come before the write: which mode, then whether to go through with it, as the
// change makes old links void. Dismissing either ends it, and so does choosing the mode already in
// force.
QCoro::Task<void> GroupInfoPage::setMode() {
  if (!info_pages_group::isOwner(viewer()) || switching_ || closed_) co_return;
  const OwnerBound live = this->live();
  const QList<ZkChoice<bool>> choices{
      {false, L(QStringLiteral("私有群：没有群链接，只能由成员发邀请卡片"))},
      {true, L(QStringLiteral("公开群：拿到群链接或群名片的人都能直接加入"))},
  };
  auto choosing = zk_style::showZkChoices<bool>(this, choices, L(QStringLiteral("群类型")));
  const std::optional<bool> chosen = co_await live(std::move(choosing));
  if (!chosen || *chosen == group_.isPublic) co_return;
  auto asking = zk_style::showZkConfirm(
      this,
      L(QStringLiteral("切换后，之前发出的群链接、二维码和邀请卡片全部失效，别人再点会提示邀请已过期。群里的成员不受影响。")),
      L(QStringLiteral("切换")), *chosen ? L(QStringLiteral("改为公开群")) : L(QStringLiteral("改为私有群")));
  if (!co_await live(std::move(asking))) co_return;
  if (switching_) co_return;
  const Running running(this, switching_);
  InviteApi api(invites_.line(), invites_.session(), scope_.token());
  try {
    auto switching = api.groupMode(group_.groupID, *chosen);
    const GroupLinkMode mode = co_await live(std::move(switching));
    code_ = mode.code;
    // What the service answered decides, not what was asked.
    GroupRoomChange change;
    change.isPublic = mode.isPublic;
    // Goes through changed, not a plain rebuild, because the opener keeps the public flag as well.
    changed(group_.copyWith(change));
    // The mode is already switched when the chat line is posted. If posting is refused, the error
    // is shown in place of the success message and nothing is turned back.
    auto telling = tell(info_pages_group::modeLine(info_pages_group::who(in_.myName), mode.isPublic));
    co_await live(std::move(telling));
    toast(mode.isPublic ? L(QStringLiteral("已改为公开群")) : L(QStringLiteral("已改为私有群")));
  } catch (const ChatApiException& e) {
    if (live) toast(e.message);
  }
}

QCoro::Task<std::optional<bool>> GroupInfoPage::setHistory(bool value) {
  if (!info_pages_group::isOwner(viewer()) || savingHistory_ || closed_) co_return history_;
  const OwnerBound live = this->live();
  if (!value) {
    auto asking = zk_style::showZkConfirm(this, L(QStringLiteral("之后加入的成员只能看到加入以后的消息。已经在群里的成员不受影响。")),
                                          L(QStringLiteral("确定")), L(QStringLiteral("新成员不能查看之前的消息")));
    if (!co_await live(std::move(asking))) co_return history_;
    if (savingHistory_) co_return history_;
  }
  const Running running(this, savingHistory_);
  // Taken over before the service answers; its answer then replaces it, or the catch turns it back
  // to the opposite of what was asked.
  history_ = value;
  rebuild();
  InviteApi api(invites_.line(), invites_.session(), scope_.token());
  try {
    auto saving = api.groupHistory(group_.groupID, value);
    history_ = co_await live(std::move(saving));
  } catch (const ChatApiException& e) {
    // With the page gone there is no flag to answer, so the coroutine ends by this exception;
    // askedHistory passes a fallback for that case.
    if (!live) throw OwnerGone{};
    history_ = !value;
    toast(e.message);
  }
  rebuild();
  co_return history_;
}

// ----------------------------------------------------------------- avatar

QCoro::Task<void> GroupInfoPage::avatarMenu() {
  // The right is tested here and not in the three steps below, which look only at closed_; another
  // caller of them would have to test it first.
  if (closed_ || !info_pages_group::isAdmin(viewer())) co_return;
  const OwnerBound live = this->live();
  QList<QWidget*> items;
  items << ZkMenuAction::closing(zk_icons::Icon::photoLibrary, L(QStringLiteral("上传图片")), QStringLiteral("photo"));
  items << ZkMenuAction::closing(zk_icons::Icon::palette, L(QStringLiteral("更换背景色")), QStringLiteral("color"));
  if (!group_.faceURL.isEmpty()) {
    items << ZkMenuAction::closing(zk_icons::Icon::person, L(QStringLiteral("改回文字头像")), QStringLiteral("letter"));
  }
  auto asking = zk_style::showCenterMenu<QString>(this, std::move(items));
  const std::optional<QString> chosen = co_await live(std::move(asking));
  if (!chosen) co_return;
  if (*chosen == u"photo") {
    co_await live(uploadGroupPhoto());
  } else if (*chosen == u"color") {
    co_await live(pickGroupColor());
  } else if (*chosen == u"letter") {
    co_await live(removePhoto());
  }
}

// Each step feeds the next: pick, read, crop, upload, save the URL, post the line. Leaving the
// picker or the crop page without an answer ends it with nothing written.
QCoro::Task<void> GroupInfoPage::uploadGroupPhoto() {
  if (closed_) co_return;
  const OwnerBound live = this->live();
  std::optional<PickedFile> file;
  if (!in_.files) co_return;
  try {
    auto picking = in_.files->pickOne(QStringLiteral("image/*"));
    file = co_await live(std::move(picking));
  } catch (const platform_bridge::PickException& e) {
    if (live) toast(e.message());
    co_return;
  }
  if (!file) co_return;
  auto reading = bytesOf(*file);
  // An unreadable or oversized file comes back as empty bytes and is passed on to the crop page,
  // not tested here.
  const QByteArray bytes = co_await live(std::move(reading));
  const QPointer<PageStack> stack = PageStack::of(this);
  if (!stack) co_return;
  // The crop page decodes on its worker and says so itself when the file
  // is no picture; then nothing comes back.
  auto cropping = stack->push(new CropPage(bytes, QStringLiteral("裁剪头像")));
  const std::any answer = co_await live(std::move(cropping));
  // The pointer form gives null for an empty answer or another type, where the plain cast would
  // throw.
  const QByteArray* png = std::any_cast<QByteArray>(&answer);
  if (!png || png->isEmpty()) co_return;
  SocialApi api = social_.scopedTo(scope_.token());
  try {
    auto uploading = api.uploadBytes(*png, QStringLiteral("image/png"), QStringLiteral("group.png"));
    // The group is touched only once the upload has given a URL, so a failed upload leaves the old
    // picture in place.
    const QString url = co_await live(std::move(uploading));
    GroupRoomChange change;
    change.faceURL = url;
    co_await live(saveGroup(change));
    co_await live(tell(storeL(QStringLiteral("%s 更换了群头像"), info_pages_group::who(in_.myName))));
  } catch (const ChatApiException& e) {
    if (live) toast(e.message);
  }
}

QCoro::Task<void> GroupInfoPage::pickGroupColor() {
  if (closed_) co_return;
  const OwnerBound live = this->live();
  auto asking = info_pages_group::askGroupColor(this);
  const std::optional<int> index = co_await live(std::move(asking));
  if (!index) co_return;
  try {
    GroupRoomChange change;
    change.colorIndex = *index;
    // Set to empty, which differs from not set: the picture is removed in the same write that
    // stores the colour, and the letter avatar shows on it.
    change.faceURL = QString();
    co_await live(saveGroup(change));
    co_await live(tell(storeL(QStringLiteral("%s 更换了群头像"), info_pages_group::who(in_.myName))));
  } catch (const ChatApiException& e) {
    if (live) toast(e.message);
  }
}

QCoro::Task<void> GroupInfoPage::removePhoto() {
  if (closed_) co_return;
  const OwnerBound live = this->live();
  try {
    GroupRoomChange change;
    change.faceURL = QString();
    co_await live(saveGroup(change));
    co_await live(tell(storeL(QStringLiteral("%s 更换了群头像"), info_pages_group::who(in_.myName))));
  } catch (const ChatApiException& e) {
    if (live) toast(e.message);
  }
}

// ------------------------------------------------------- name and muting

QCoro::Task<void> GroupInfoPage::rename() {
  if (closed_ || !info_pages_group::isAdmin(viewer())) co_return;
  const OwnerBound live = this->live();
  // Kept whole, because group_ is replaced before the chat lines are made, and those need the old
  // texts beside the new.
  const GroupRoom before = group_;
  auto asking = info_pages::askGroupProfile(this, before.name, before.introduction);
  const std::optional<info_pages::GroupProfile> typed = co_await live(std::move(asking));
  if (!typed || typed->name.isEmpty()) co_return;
  SocialApi api = social_.scopedTo(scope_.token());
  try {
    GroupInfoSet set;
    set.name = typed->name;
    set.introduction = typed->intro;
    auto saving = api.setGroupInfo(before.groupID, set);
    co_await live(std::move(saving));
    GroupRoomChange change;
    change.name = typed->name;
    change.introduction = typed->intro.trimmed();
    group_ = group_.copyWith(change);
    rebuild();
    const QString actor = info_pages_group::who(in_.myName);
    // Posted one after another to keep their order in the chat; a refusal ends the loop, with the
    // rename already done.
    for (const QString& line : info_pages_group::renameLines(actor, before, typed->name, typed->intro)) {
      co_await live(tell(line));
    }
  } catch (const ChatApiException& e) {
    if (live) toast(e.message);
  }
}

QCoro::Task<void> GroupInfoPage::toggleMute() {
  if (closed_ || !info_pages_group::isOwner(viewer())) co_return;
  const OwnerBound live = this->live();
  // Status 3 means all are muted: from 0 the service is asked to mute and the copy goes to 3, from
  // 3 it is asked to lift and the copy goes to 0.
  const bool muting = group_.status != 3;
  SocialApi api = social_.scopedTo(scope_.token());
  try {
    auto saving = api.setGroupMuted(group_.groupID, muting);
    co_await live(std::move(saving));
    GroupRoomChange change;
    change.status = group_.status == 3 ? 0 : 3;
    group_ = group_.copyWith(change);
    rebuild();
  } catch (const ChatApiException& e) {
    if (live) toast(e.message);
  }
}

// ------------------------------------------------------- pages pushed here

namespace {

// The notice fields of `from` on `onto`.
GroupRoom withNotice(const GroupRoom& onto, const GroupRoom& from) {
  // Only the notice travels; the name, policies and the rest stay as in `onto`, so a page holding
  // an older copy of the group cannot bring old values back.
  GroupRoomChange change;
  change.notification = from.notification;
  change.notificationAt = from.notificationAt;
  change.notificationBy = from.notificationBy;
  change.noticeImages = from.noticeImages;
  return onto.copyWith(change);
}

// What the pages pushed here call: nothing once this page has gone.
QCoro::Task<void> pickedDays(QPointer<GroupInfoPage> page, int days) {
  // A coroutine's parameters are kept in its frame, while a lambda's captures go when the lambda
  // does. That is why the callbacks call free functions like this one and are no coroutines
  // themselves.
  if (!page) co_return;
  co_await owner_bound::quietly(page->setAutoDelete(days));
}

QCoro::Task<void> savedSetting(QPointer<GroupInfoPage> page, GroupRoomChange change) {
  if (!page) co_return;
  co_await owner_bound::quietly(page->saveSetting(std::move(change)));
}

QCoro::Task<std::optional<bool>> askedHistory(QPointer<GroupInfoPage> page, bool value) {
  if (!page) co_return std::nullopt;
  // Read before the await, since the page may be gone when the answer is needed.
  const std::optional<bool> fallback = page->history();
  const std::optional<bool> answer = co_await owner_bound::orElse(page->setHistory(value), fallback);
  co_return answer;
}

// Updates the page's copy first, then writes to the chat: a group with a notice is handed to
// `post`, one whose notice was cleared gets `line`. The callbacks come as copies, so the posting
// needs nothing from the page once it has begun.
QCoro::Task<void> published(QPointer<GroupInfoPage> page, GroupRoom group,
                            std::function<QCoro::Task<void>(GroupRoom)> post, std::function<QCoro::Task<void>(QString)> tell,
                            QString line) {
  if (!page || !page->shown()) co_return;
  page->changed(withNotice(page->group(), group));
  if (group.hasNotice()) {
    if (post) co_await post(group);
  } else if (tell) {
    co_await tell(line);
  }
}

}  // namespace

QCoro::Task<void> GroupInfoPage::openNotice() {
  if (closed_) co_return;
  const OwnerBound live = this->live();
  const QPointer<PageStack> stack = PageStack::of(this);
  if (!stack) co_return;
  const QPointer<GroupInfoPage> self(this);
  // A snapshot for naming members after this page is gone; while it stands, the current member
  // list is used.
  const info_pages_group::Viewer seen = viewer();
  const QString myName = in_.myName;
  GroupNoticePage::Inputs in{social_, group_, info_pages_group::isAdmin(seen), {}, {}, {}, in_.noticePictures};
  in.nameOf = [self, seen, myName](const QString& userID) {
    return info_pages_group::memberName(self ? self->viewer() : seen, myName, userID);
  };
  const auto post = in_.onPostNotice;
  const auto notice = in_.onNotice;
  const QString cleared = storeL(QStringLiteral("%s 清空了群公告"), info_pages_group::who(myName));
  // The notice page awaits this and shows its failures; once this page
  // is gone nothing is posted.
  in.onPublished = [self, post, notice, cleared](GroupRoom group) {
    return published(self, std::move(group), post, notice, cleared);
  };
  in.onChanged = [self](GroupRoom group) {
    if (!self || !self->shown()) return;
    const GroupRoom& held = self->group_;
    // The same notice again would only cost a rebuild and a needless call to the opener.
    if (held.notification == group.notification && held.notificationAt == group.notificationAt &&
        held.noticeImages.size() == group.noticeImages.size()) {
      return;
    }
    self->changed(withNotice(held, group));
  };
  auto* page = new GroupNoticePage(std::move(in));
  auto pushing = stack->push(page, page->routeOptions());
  co_await live(std::move(pushing));
}

void GroupInfoPage::openPins() {
  if (closed_) return;
  PageStack* stack = PageStack::of(this);
  if (!stack) return;
  const QPointer<GroupInfoPage> self(this);
  // The callback has to close a page that is made only after it, so both share a pointer that is
  // filled in once the page exists.
  auto pinsPage = std::make_shared<QPointer<QWidget>>();
  // Both pages go before the chat moves to the message.
  auto onOpen = [self, pinsPage](const QString& messageID) {
    if (*pinsPage) PageStack::closePage(*pinsPage);
    if (!self || !self->shown()) return;
    // Taken out before finish, because closing may destroy the page that holds it.
    const auto jump = self->in_.onJumpTo;
    self->finish({});
    if (jump) jump(messageID);
  };
  auto* page = new GroupPinsPage(social_api::pinsInChatOrder(group_.pins), onOpen);
  page->setObjectName(QStringLiteral("groupPinsPage"));
  *pinsPage = page;
  stack->show(page, {QStringLiteral("groupPins")});
}

void GroupInfoPage::openHistory() {
  if (closed_) return;
  PageStack* stack = PageStack::of(this);
  if (!stack) return;
  const QPointer<GroupInfoPage> self(this);
  const info_pages_group::Viewer seen = viewer();
  AutoDeletePage::Inputs in;
  in.days = int(group_.autoDeleteDays);
  in.canEdit = info_pages_group::isAdmin(seen);
  in.onPick = [self](int days) { return pickedDays(self, days); };
  // Left empty without the right, so the page has no clearing to run.
  if (info_pages_group::canClearMessages(seen)) in.onClear = in_.onClearHistory;
  stack->show(new AutoDeletePage(std::move(in)), {QStringLiteral("groupAutoDelete")});
}

QCoro::Task<void> GroupInfoPage::setAutoDelete(int days) {
  // Tested again at the moment of the pick: the page that calls this was opened with an earlier
  // answer.
  if (closed_ || !info_pages_group::isAdmin(viewer())) co_return;
  const OwnerBound live = this->live();
  try {
    GroupRoomChange change;
    change.autoDeleteDays = days;
    co_await live(saveGroup(change));
    co_await live(tell(zk_style::autoDeleteNotice(info_pages_group::who(in_.myName), days)));
  } catch (const ChatApiException& e) {
    if (live) toast(e.message);
  }
}

QCoro::Task<void> GroupInfoPage::saveSetting(GroupRoomChange change) {
  if (closed_) co_return;
  const OwnerBound live = this->live();
  try {
    co_await live(saveGroup(change));
  } catch (const ChatApiException& e) {
    if (live) toast(e.message);
  }
}

void GroupInfoPage::openPermissions() {
  if (closed_ || !info_pages_group::isAdmin(viewer())) return;
  PageStack* stack = PageStack::of(this);
  if (!stack) return;
  const QPointer<GroupInfoPage> self(this);
  const bool owner = info_pages_group::isOwner(viewer());
  // Each setter saves its one field on the group as the service holds it.
  auto save = [self](GroupRoomChange change) { return savedSetting(self, std::move(change)); };
  // Turns a pointer to a field into a setter: text(&GroupRoomChange::kickPolicy) gives a function
  // whose change has kickPolicy set and nothing else. The two helpers after it do the same for
  // flags and numbers.
  auto text = [save](std::optional<QString> GroupRoomChange::* field) {
    return [save, field](QString value) {
      GroupRoomChange change;
      change.*field = value;
      return save(change);
    };
  };
  auto flag = [save](std::optional<bool> GroupRoomChange::* field) {
    return [save, field](bool value) {
      GroupRoomChange change;
      change.*field = value;
      return save(change);
    };
  };
  auto number = [save](std::optional<qint64> GroupRoomChange::* field) {
    return [save, field](qint64 value) {
      GroupRoomChange change;
      change.*field = value;
      return save(change);
    };
  };
  PermissionSettings::Inputs in;
  in.invitePolicy = group_.invitePolicy;
  in.memberPrivacy = group_.memberPrivacy;
  // Others get no history value; a call to onHistory from them is refused in setHistory, which
  // tests for the owner.
  if (owner) in.history = history_;
  in.onHistory = [self](bool value) { return askedHistory(self, value); };
  in.allowReactions = group_.allowReactions;
  in.allowEdits = group_.allowEdits;
  in.isOwner = owner;
  in.kickPolicy = group_.kickPolicy;
  in.mutePolicy = group_.mutePolicy;
  in.clearPolicy = group_.clearPolicy;
  in.seenTop = group_.seenTop;
  in.seenCap = group_.seenCap;
  in.onInvitePolicy = text(&GroupRoomChange::invitePolicy);
  in.onPrivacy = text(&GroupRoomChange::memberPrivacy);
  in.onKick = text(&GroupRoomChange::kickPolicy);
  in.onMute = text(&GroupRoomChange::mutePolicy);
  in.onClear = text(&GroupRoomChange::clearPolicy);
  in.onReactions = flag(&GroupRoomChange::allowReactions);
  in.onEdits = flag(&GroupRoomChange::allowEdits);
  in.onSeenTop = number(&GroupRoomChange::seenTop);
  in.onSeenCap = number(&GroupRoomChange::seenCap);
  stack->show(new PermissionSettings(std::move(in)), {QStringLiteral("groupPermissions")});
}

// ------------------------------------------------------ members come and go

QCoro::Task<void> GroupInfoPage::invite() {
  if (closed_ || !info_pages_group::canInvite(viewer())) co_return;
  const OwnerBound live = this->live();
  const QList<Person> candidates = info_pages_group::inviteCandidates(in_.friends, members_);
  if (candidates.isEmpty()) {
    toast(L(QStringLiteral("好友都已经在群里")));
    co_return;
  }
  auto asking = info_pages::askInvite(this, candidates);
  const std::optional<QStringList> chosen = co_await live(std::move(asking));
  if (!chosen || chosen->isEmpty()) co_return;
  try {
    if (in_.onInvite) co_await live(in_.onInvite(*chosen));
  } catch (const ChatApiException& e) {
    if (live) toast(e.message);
    co_return;
  }
  co_await live(load());
}

QCoro::Task<void> GroupInfoPage::leave() {
  if (closed_) co_return;
  const OwnerBound live = this->live();
  // Settled before the questions, so the wording and the call below agree even if the group
  // changes meanwhile.
  const bool owner = info_pages_group::isOwner(viewer());
  const QString title = owner ? L(QStringLiteral("解散群组")) : L(QStringLiteral("退出群组"));
  const QString message = owner ? L(QStringLiteral("解散后所有成员都会离开这个群。"))
                                : L(QStringLiteral("退出后需要被重新邀请才能回来。"));
  const QString action = owner ? L(QStringLiteral("解散")) : L(QStringLiteral("退出"));
  auto asking = zk_style::confirmTwice(this, message, title, action);
  if (!co_await live(std::move(asking))) co_return;
  SocialApi api = social_.scopedTo(scope_.token());
  try {
    auto leaving = owner ? api.dismissGroup(group_.groupID) : api.quitGroup(group_.groupID);
    co_await live(std::move(leaving));
  } catch (const ChatApiException& e) {
    if (live) toast(e.message);
    co_return;
  }
  // Reached only after the service agreed; a refusal leaves the page open with its message.
  finish(true);
}

// ---------------------------------------------------------- colour dialog

GroupColorDialog::GroupColorDialog(QWidget* context)
    : ZkRoute(context, Options{QColor(0, 0, 0, 138), true, 150, false}) {
  setObjectName(QStringLiteral("groupColorDialog"));
  card_ = new ZkCard({20, 6, QColor(0, 0, 0, 64), [] { return app_theme::currentTheme()->dialog; }}, this);
  body_ = new QWidget(card_);
  auto* column = new QVBoxLayout(body_);
  column->setContentsMargins(24, 22, 24, 22);
  column->setSpacing(16);
  column->addWidget(new ZkText(L(QStringLiteral("头像背景")), 18, 600, [] { return Zk::ink(*app_theme::currentTheme()); }));
  auto* flow = new SwatchFlow(body_);
  const auto& colours = Zk::avatarColors();
  // The loop index is the answer as well, so the swatches must stay in palette order: heroCard
  // looks the stored index up in the same list.
  for (int i = 0; i < int(colours.size()); ++i) {
    auto* swatch = new Swatch(colours[size_t(i)], flow);
    swatch->setObjectName(QStringLiteral("swatch-%1").arg(i));
    connect(swatch, &QAbstractButton::clicked, this, [this, i] { pop(i); });
    flow->add(swatch);
    swatches_ << swatch;
  }
  column->addWidget(flow);
  addBox(card_);
}

void GroupColorDialog::place() { dialog_buttons::placeCard(*this, *card_, *body_, 340); }

namespace info_pages_group {

QCoro::Task<std::optional<int>> askGroupColor(QWidget* context) {
  if (!context || !context->window()) co_return std::nullopt;
  auto* dialog = new GroupColorDialog(context);
  dialog->open();
  const std::any answer = co_await dialog->result();
  // Must name the type that pop(i) stored, an int; a dialog left without a choice answers none.
  co_return zk_style::answerAs<int>(answer);
}

}  // namespace info_pages_group
