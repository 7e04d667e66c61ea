/*
 * Publishes group announcements, opens the announcement and auto-delete pages, and carries out
 * what is picked there. The pages get callbacks that hold an AliveToken beside the pointers they
 * use, so one called after the account went does nothing. A published notice is first merged into
 * the stored room and then posted to the chat. An auto-delete period goes through
 * commitAutoDelete, which splits into a group way, saved on the group's record, and a direct way,
 * sent as a message to the other person.
 */
#include "home/families/home_group_notices.h"

#include <utility>

#include "core/chat_api.h"
#include "core/group_notice.h"
#include "core/json_read.h"
#include "home/families/home_actions.h"
#include "home/ports/deleting.h"
#include "home/ports/mentions.h"
#include "home/ports/pins.h"
#include "home/ports/removals.h"
#include "home/ports/rosters.h"
#include "home/ports/staging.h"
#include "home/session/groups_store.h"
#include "home/session/home_cache.h"
#include "home/session/home_keys.h"
#include "home/session/home_window.h"
#include "home/session/hub_guard.h"
#include "home/session/people_names.h"
#include "home/session/profile_store.h"
#include "home/session/threads_store.h"
#include "kit/auto_delete_wording.h"
#include "kit/l10n.h"
#include "core/alive_guard.h"
#include "core/im_gateway.h"
#include "core/text_message.h"
#include "media/media_opening.h"
#include "social/group_room.h"
#include "threads/thread.h"

using l10n::L;

namespace {

// Lets 1, 7, 15 and 30 through and turns the rest into 0: 7 stays 7, while 3 and -1 become 0.
int knownPeriod(int days) { return days == 1 || days == 7 || days == 15 || days == 30 ? days : 0; }

QString myNick(const HomePageState& hub) { return hub.profile().myNick().trimmed(); }

// The announcement's text: everyone summoned, the notice, then how many
// pictures wait on the notice page.
QString announcement(const GroupRoom& room) {
  // With the text " 明天开会 " and two pictures this gives three lines: the summons, the trimmed text
  // and the picture count. An empty text or no pictures simply leaves that line out.
  QStringList lines{QStringLiteral("@") + L(QStringLiteral("所有人"))};
  const QString text = room.notification.trimmed();
  if (!text.isEmpty()) lines << text;
  if (!room.noticeImages.isEmpty()) {
    lines << L(QStringLiteral("[%s 张图片，点开群公告查看]"), static_cast<int>(room.noticeImages.size()));
  }
  return lines.join(u'\n');
}

// The same sentence as the announcement's last line, given to the card by itself; a null string
// when there are no pictures.
QString pictureHint(const GroupRoom& room) {
  if (room.noticeImages.isEmpty()) return QString();
  return L(QStringLiteral("[%s 张图片，点开群公告查看]"), static_cast<int>(room.noticeImages.size()));
}

QList<group_notice::Picture> cardPictures(const GroupRoom& room) {
  QList<group_notice::Picture> out;
  out.reserve(room.noticeImages.size());
  // The values are given by position as height, URL, width, so their order has to follow the
  // fields of Picture.
  for (const NoticeImage& image : room.noticeImages) out << group_notice::Picture{image.h, image.url, image.w};
  return out;
}

// A task that is done at once, for functions and callbacks that return a task without being
// coroutines themselves.
QCoro::Task<void> nothing() { co_return; }

}  // namespace

QCoro::Task<void> HomeGroupNotices::postGroupNotice(GroupRoom room) {
  return owner_bound::quietly(postGroupNoticeBound(std::move(room)));
}

QCoro::Task<void> HomeGroupNotices::openGroupNotice(QString groupID) {
  return owner_bound::quietly(openGroupNoticeBound(std::move(groupID)));
}

QCoro::Task<void> HomeGroupNotices::openAutoDelete(QString key) {
  return owner_bound::quietly(openAutoDeleteBound(std::move(key)));
}

// The checks run at the call itself and not inside a coroutine, so the thread pointer is used
// before any wait. The period is normalised here once, and both ways below get 0, 1, 7, 15 or 30.
// Saved threads are left alone.
QCoro::Task<void> HomeGroupNotices::commitAutoDelete(QString key, int days) {
  const Thread* thread = hub_.threads().find(key);
  if (!hub_.shown() || !thread || hub_.keys().isSavedThread(*thread)) return nothing();
  const int period = knownPeriod(days);
  if (thread->isGroup) return owner_bound::quietly(commitGroupBound(thread->id, period));
  return owner_bound::quietly(commitDirectBound(std::move(key), period));
}

// The owner is known from the room's record, other staff from the staffGroups set, so staff pass
// even when the room is not found. openAutoDeleteBound loads the role before it asks.
bool HomeGroupNotices::canSetGroupAutoDelete(const Thread& thread) const {
  if (!thread.isGroup) return false;
  const GroupRoom* room = home_actions::roomOf(hub_, thread.id);
  if (room && room->ownerUserID == hub_.session().userID) return true;
  return hub_.groups().staffGroups().contains(thread.id);
}

QList<std::pair<QString, QString>> HomeGroupNotices::rolesOf(const QString& groupID) const {
  // A room that is not found gives an empty owner ID, and a group without stored members gives a
  // default value; neither stops the call.
  const GroupRoom* room = home_actions::roomOf(hub_, groupID);
  return social_api::rolesOf(hub_.groups().members().value(groupID), room ? room->ownerUserID : QString());
}

QSet<QString> HomeGroupNotices::mutedIn(const QString& groupID) const {
  // Judged against the present time, so the answer can change while the stored members stay the
  // same.
  return social_api::mutedIn(hub_.groups().members().value(groupID), hub_.timers().nowMs());
}

// Sends the announcement as text that mentions everyone, with a card holding the pictures. The hub
// is not touched after the send, so no guard is held here; afterPublish adds its own around the
// call.
QCoro::Task<void> HomeGroupNotices::postGroupNoticeBound(GroupRoom room) {
  HomePageState* h = &hub_;
  if (!h->shown() || room.groupID.isEmpty()) co_return;
  ImGateway::TextOptions options;
  options.groupID = room.groupID;
  options.mentions = Mentions{{QStringLiteral("AtAllTag"), L(QStringLiteral("所有人"))}};
  options.card = group_notice::groupNoticeCard(pictureHint(room), cardPictures(room));
  co_await home_actions::sendAndStage(*h, announcement(room), std::move(options));
}

void HomeGroupNotices::mergeNotice(const GroupRoom& room) {
  const GroupRoom* mine = home_actions::roomOf(hub_, room.groupID);
  if (!hub_.shown() || !mine) return;
  // Only the four notice fields come from the page's room. The rest stays as stored, since the
  // page's copy may be older than changes made while it was open.
  const GroupRoom merged = mine->copyWith({.notification = room.notification,
                                           .notificationAt = room.notificationAt,
                                           .notificationBy = room.notificationBy,
                                           .noticeImages = room.noticeImages});
  hub_.update([&] { hub_.groups().putRoom(merged); });
}

// Merges first, so the stored room has the new notice before the chat message goes out. A room
// with a notice is posted in full; a cleared one gets a single line that names who cleared it.
QCoro::Task<void> HomeGroupNotices::afterPublish(GroupRoom room) {
  HomePageState* h = &hub_;
  const OwnerBound live = hub_guard::whileShown(*h);
  if (!live) co_return;
  mergeNotice(room);
  if (room.hasNotice()) {
    auto posting = postGroupNoticeBound(std::move(room));
    co_await live(std::move(posting));
    co_return;
  }
  const QString nick = myNick(*h);
  const QString line = l10n::storeL(QStringLiteral("%s 清空了群公告"), nick.isEmpty() ? L(QStringLiteral("有人")) : nick);
  auto posting = h->families().pins().postNotice(room.groupID, line);
  co_await live(std::move(posting));
}

QCoro::Task<void> HomeGroupNotices::openGroupNoticeBound(QString groupID) {
  HomePageState* h = &hub_;
  const OwnerBound live = hub_guard::whileShown(*h);
  if (!h->shown() || !home_actions::roomOf(*h, groupID)) co_return;
  // The role is loaded before canEdit is worked out below, and the page is built only when that
  // wait is over.
  auto loading = h->families().rosters().loadPinRole(groupID, false);
  co_await live(std::move(loading));
  // The roster's wait may have seen the group go.
  const GroupRoom* room = home_actions::roomOf(*h, groupID);
  if (!room) co_return;
  const QString me = h->session().userID;
  const AliveToken alive = h->aliveToken();
  GroupNoticeOpening opening{.api = h->social(), .group = *room};
  opening.canEdit = h->families().mentions().maySummonAll(groupID, me);
  // The page may ask for names after the account went, in which case it gets the bare ID back. My
  // own ID is handled apart, so an empty nickname shows as "我".
  opening.nameOf = [h, alive, me](const QString& userID) {
    if (!alive) return userID;
    if (userID == me) {
      const QString nick = myNick(*h);
      return nick.isEmpty() ? L(QStringLiteral("我")) : nick;
    }
    return people_names::nameOf(*h, userID);
  };
  // The page outlives neither the window nor, through these guards, the
  // account it reports to.
  opening.onPublished = [this, alive](GroupRoom published) -> QCoro::Task<void> {
    if (!alive) return nothing();
    return owner_bound::quietly(afterPublish(std::move(published)));
  };
  opening.onChanged = [this, alive](GroupRoom changed) {
    if (alive) mergeNotice(changed);
  };
  // Needs the home to be shown as well as alive, because it opens a page in its window.
  opening.view = [h, alive](const MediaOpening& pictures) {
    if (alive && h->shown()) h->window().openMediaPage(pictures);
  };
  h->window().openGroupNotice(std::move(opening));
}

QCoro::Task<void> HomeGroupNotices::openAutoDeleteBound(QString key) {
  HomePageState* h = &hub_;
  const OwnerBound live = hub_guard::whileShown(*h);
  const Thread* thread = h->threads().find(key);
  if (!h->shown() || !thread || h->keys().isSavedThread(*thread)) co_return;
  const bool group = thread->isGroup;
  // Copied before the wait, as the thread may be dropped meanwhile; the pointer is looked up again
  // by key afterwards.
  const QString id = thread->id;
  if (group) {
    auto loading = h->families().rosters().loadPinRole(id, false);
    co_await live(std::move(loading));
    thread = h->threads().find(key);
    if (!thread) co_return;
  }
  const AliveToken alive = h->aliveToken();
  AutoDeleteOpening opening;
  opening.days = h->families().removals().autoDeleteOf(*thread);
  // In a direct chat either person may change the period; in a group it takes the owner or staff.
  opening.canEdit = group ? canSetGroupAutoDelete(*thread) : true;
  // Captures the key and not the thread, so commitAutoDelete finds and checks the thread as it is
  // when the pick is made.
  opening.onPick = [this, alive, key](int days) -> QCoro::Task<void> {
    if (!alive) return nothing();
    return commitAutoDelete(key, days);
  };
  HistoryClearing* clearing = h->families().historyClearing();
  // Clearing is offered only in a group, when a HistoryClearing is present and this user may clear
  // it; otherwise onClear stays unset.
  if (group && clearing && h->families().deleting().canClearGroup(*thread)) {
    opening.onClear = [clearing, alive, key]() -> QCoro::Task<void> {
      if (!alive) return nothing();
      return clearing->eraseHistory(key);
    };
  }
  if (!group) opening.note = L(QStringLiteral("两个人共用这个时间，到期后消息和小提示都会清掉"));
  h->window().openAutoDelete(std::move(opening));
}

// Saves first and posts second, so a refused change is not announced in the chat. The notice is
// worded before the request, with the nickname as it was when the period was picked.
QCoro::Task<void> HomeGroupNotices::commitGroupBound(QString groupID, int days) {
  HomePageState* h = &hub_;
  const OwnerBound live = hub_guard::whileShown(*h);
  if (!home_actions::roomOf(*h, groupID)) {
    h->toast(L(QStringLiteral("群信息还在同步")));
    co_return;
  }
  // Only the period changes, on the record as the server holds it now: a
  // copy of my older record would undo what others wrote since.
  const GroupEdit edit = [days](const GroupRoom& fresh) { return fresh.copyWith({.autoDeleteDays = days}); };
  const QString nick = myNick(*h);
  const QString notice = zk_style::autoDeleteNotice(nick.isEmpty() ? L(QStringLiteral("有人")) : nick, days);
  try {
    auto saving = h->social().saveGroupPrefs(groupID, edit);
    const GroupRoom written = co_await live(std::move(saving));
    // The record the service returned is stored, so changes by others that it includes arrive
    // along with the new period.
    h->update([&] { h->groups().putRoom(written); });
  } catch (const ChatApiException& e) {
    // The refusal may come back after the account went.
    if (live) h->toast(e.message);
    co_return;
  }
  auto posting = h->families().pins().postNotice(groupID, notice);
  co_await live(std::move(posting));
}

// Tells the other person by a carrier message and changes the local thread only when that was not
// refused, which keeps the two sides on the same period.
QCoro::Task<void> HomeGroupNotices::commitDirectBound(QString key, int days) {
  HomePageState* h = &hub_;
  const OwnerBound live = hub_guard::whileShown(*h);
  const Thread* thread = h->threads().find(key);
  if (!thread) co_return;
  const QString nick = myNick(*h);
  // A pick of 7 days by someone nicknamed Ann becomes an object with days 7 and name "Ann";
  // without a nickname the name is the user ID.
  json_read::Json body = json_read::Json::object();
  body["days"] = days;
  body["name"] = json_read::utf8(nick.isEmpty() ? h->session().userID : nick);
  const ImGateway::TextOptions options = home_actions::carrierFor(*thread, QStringLiteral("ttl"));
  auto sending = home_actions::sendCarrier(h->gateway(), json_read::dumpQ(body), options);
  const home_actions::Sent sent = co_await live(std::move(sending));
  // The thread keeps its old period here, and the user sees why the message was blocked.
  if (sent.refusal) {
    h->toast(home_actions::blockedText(*h, sent.refusal->message));
    co_return;
  }
  // Looked up anew, because the thread found before the send may have been dropped during the
  // wait.
  Thread* edited = h->threads().edit(key);
  if (!edited) co_return;
  Staging& staging = h->families().staging();
  h->update([&] {
    edited->autoDeleteDays = days;
    // The period is set even when the send brought back no record to stage.
    if (sent.record) staging.stage(*sent.record, false);
  });
  // Comes after the update, so what is remembered includes the new period and the staged message.
  h->cache().remember();
}
