/*
 * Brings people into group chats: it sends a group's card to a chat, invites friends, follows
 * received cards, scans and link codes, and opens the group once joined. Apart from groupCardFor,
 * the public calls wrap private coroutines in quiet, so the hub's going ends them without an
 * error. Public cards, group scans and codes meet in codeBound, while private cards take the
 * ticket branch of openCardBound; both show a preview, hand the join to a sheet and finish in
 * enterBound. Older invitations skip the sheet and run through acceptBound, which alone fills
 * joining_.
 */
#include "home/families/home_group_invites.h"
#include "home/families/home_actions.h"

#include <optional>
#include <utility>

#include "core/chat_api.h"
#include "core/im_gateway.h"
#include "core/owner_bound.h"
#include "core/owner_scope.h"
#include "home/families/card_delivery.h"
#include "home/families/group_joining.h"
#include "home/ports/forwarding.h"
#include "home/ports/history.h"
#include "home/ports/opening.h"
#include "home/ports/reloading.h"
#include "home/ports/staging.h"
#include "home/ports/standing_rules.h"
#include "home/session/groups_store.h"
#include "home/session/home_cache.h"
#include "home/session/home_keys.h"
#include "home/session/home_page_state.h"
#include "home/session/hub_guard.h"
#include "home/session/people_names.h"
#include "kit/l10n.h"
#include "social/invite_api.h"
#include "social/social_api.h"
#include "core/alive_guard.h"
#include "core/text_message.h"
#include "home/session/home_window.h"
#include "social/group_room.h"
#include "threads/thread.h"
#include "home/session/home_neighbours.h"
#include "home/session/home_ui_state.h"

using l10n::L;

namespace {

// Compared against a refusal's message in joinByCode, where a match opens the second way in, so
// the wording has to stay the one the service's refusal carries.
const QString kRemovedBefore = QStringLiteral("你被移出过这个群，需要群成员重新邀请");
// Compared in the same way by acceptBound, which takes this refusal as success.
const QString kAlreadyIn = QStringLiteral("已经在这个群里");
const QString kCannotJoin = QStringLiteral("暂时不能加入这个群");

// The hub went: its requests end with ScopeCancelled, its awaits with
// OwnerGone. Neither is a failure anyone is told of.
template <typename T>
QCoro::Task<T> quiet(QCoro::Task<T> task, T fallback) {
  try {
    T value = co_await std::move(task);
    co_return value;
  } catch (const OwnerGone&) {
  } catch (const ScopeCancelled&) {
  }
  // Reached only after one of the two exceptions above; any other passes on to the caller.
  // openInviteScan gives true here, so a scan cut short still counts as an invite that was
  // recognised.
  co_return fallback;
}

QCoro::Task<void> quiet(QCoro::Task<void> task) {
  try {
    co_await std::move(task);
  } catch (const OwnerGone&) {
  } catch (const ScopeCancelled&) {
  }
}

// Keeps a group in the joining set for as long as its accept runs,
// however that ends; nothing once the hub is gone.
class JoiningMark {
 public:
  // The caller checks that the group is not in the set before making a mark. With two marks for
  // one group, the first to end would remove the entry while the other accept still ran.
  JoiningMark(QSet<QString>& set, QString groupID, AliveToken alive)
      : set_(set), groupID_(std::move(groupID)), alive_(std::move(alive)) {
    set_.insert(groupID_);
  }
  ~JoiningMark() {
    // The set lives in an object that goes with the hub, so the token is tested before the
    // reference is used.
    if (alive_) set_.remove(groupID_);
  }
  // A copy would take the group out of the set when it ended, while the original was still
  // running.
  JoiningMark(const JoiningMark&) = delete;
  JoiningMark& operator=(const JoiningMark&) = delete;

 private:
  QSet<QString>& set_;
  QString groupID_;
  AliveToken alive_;
};

// For a private group of 12 this reads "私有群 · 12 位成员" before translation; the label and the count
// are translated apart.
QString memberLine(const QString& kind, qint64 members) {
  return L(kind) + QStringLiteral(" · ") + L(QStringLiteral("%s 位成员"), QString::number(members));
}

// The sheets' join actions, free of the closures that start them: a sheet
// may drop its action while the join it started still waits.
QCoro::Task<void> acceptTicket(InviteApi invites, QString ticket) { co_await invites.ticketAccept(ticket); }

// Someone removed from the group comes back only on a member's offer: the
// card's sender may have made one. When that fails too, the first refusal
// is the one to show.
QCoro::Task<void> joinByCode(InviteApi invites, QString code, QString groupID, QString inviter, AliveToken alive,
                             HomePageState* hub) {
  // The refusal is kept and handled below because C++ does not allow co_await inside a catch
  // handler.
  std::optional<ChatApiException> first;
  try {
    co_await invites.groupPublicJoin(code);
  } catch (const ChatApiException& e) {
    // Only a removed member's refusal is worth a second try, and only with both the group and an
    // inviter known. A scan passes neither, so there the refusal goes straight to the sheet's
    // caller.
    if (!l10n::isL(e.message, kRemovedBefore) || groupID.isEmpty() || inviter.isEmpty()) throw;
    first = e;
  }
  if (!first) co_return;
  // The hub is held as a bare pointer, and the home may have gone during the first request, so the
  // token comes before the pointer.
  if (!alive) throw *first;
  bool taken = true;
  try {
    co_await hub->social().acceptGroupInvite(groupID, inviter);
  } catch (const ChatApiException&) {
    taken = false;
  }
  // An accepted offer ends the task normally, which counts as joined just as a plain public join
  // does.
  if (!taken) throw *first;
}

}  // namespace

// ------------------------------------------------------------ sharing

QCoro::Task<void> HomeGroupInvites::shareGroup(GroupRoom room) { return quiet(shareBound(std::move(room))); }

// The link mode read here only picks the wording of the picker. The card itself is built after a
// target is picked, since a private ticket has to name the chat it goes to.
QCoro::Task<void> HomeGroupInvites::shareBound(GroupRoom room) {
  HomePageState& h = hub_;
  const OwnerBound live = hub_guard::whileShown(h);
  QList<Thread> candidates = h.families().forwarding().forwardTargets();
  // A group's card is not offered to the group itself. Testing isGroup as well keeps a direct chat
  // whose ID happened to be the same.
  candidates.removeIf([&](const Thread& t) { return t.isGroup && t.id == room.groupID; });
  if (candidates.isEmpty()) {
    h.toast(L(QStringLiteral("还没有可以转发的好友或群")));
    co_return;
  }
  // A copy: the call outlives the state if it goes meanwhile.
  InviteApi invites = h.invites();
  GroupLinkMode link;
  try {
    link = co_await live(invites.groupLink(room.groupID));
  } catch (const ChatApiException& e) {
    // A refusal that comes after the home went has nobody to be told.
    if (!live) co_return;
    h.toast(e.message);
    co_return;
  } catch (...) {
    // Once the home is gone, whatever ended the request is dropped, OwnerGone included; with the
    // home still there, failures other than the service's refusals go on to the caller.
    if (!live) co_return;
    throw;
  }
  const bool open = link.isPublic;
  const QString title = room.title();
  const QString subject = open ? L(QStringLiteral("[公开群] %s"), title) : L(QStringLiteral("进群邀请：%s"), title);
  const QString note = open ? QString() : L(QStringLiteral("私有邀请卡片只有发到的这个会话里的人能用来加入。"));
  const QString heading = L(open ? QStringLiteral("分享群聊") : QStringLiteral("发送邀请卡片"));
  const std::optional<Thread> picked = co_await live(
      h.families().forwarding().pickForwardTarget(L(QStringLiteral("发送")), note, subject, heading, candidates));
  // Nothing has been sent yet, so closing the picker leaves no trace.
  if (!picked) co_return;
  // The task is made before deliver is called and handed over whole, so deliver awaits the outcome
  // of the send and this method handles none of its errors.
  auto sending = sendCardTo(std::move(room), *picked);
  co_await card_delivery::deliver(h, *picked, std::move(sending));
}

// The same target gives both the key the ticket is made for and the address of the message. If
// they differed, the people who got a private card could not use it.
QCoro::Task<TextMessage> HomeGroupInvites::sendCardTo(GroupRoom room, Thread target) {
  const OwnerBound live = hub_guard::whileShown(hub_);
  auto making = groupCardFor(std::move(room), HomeKeys::key(target.id, target.isGroup));
  const GroupCard card = co_await live(std::move(making));
  auto sending = sendCard(card, target.id, target.isGroup);
  const TextMessage sent = co_await live(std::move(sending));
  co_return sent;
}

// Asks for the link mode each time, so a card follows the group's present setting. A public card
// carries the code and no ticket; otherwise a ticket is requested for targetKey, and that card
// should not be reused for another chat.
QCoro::Task<GroupCard> HomeGroupInvites::groupCardFor(GroupRoom room, QString targetKey) {
  HomePageState& h = hub_;
  const OwnerBound live = hub_guard::whileShown(h);
  InviteApi invites = h.invites();
  const GroupLinkMode link = co_await live(invites.groupLink(room.groupID));
  GroupCard card;
  card.groupID = room.groupID;
  card.name = room.title();
  card.face = room.faceURL;
  card.members = room.memberCount;
  // A public group whose code came back empty takes the ticket way too, because a card with
  // neither is read as an older invitation by openCardBound.
  if (link.isPublic && !link.code.isEmpty()) {
    card.isPublic = true;
    card.code = link.code;
    co_return card;
  }
  // Only the people of the chat it goes to can use a private card.
  card.ticket = co_await live(invites.ticket(room.groupID, QStringLiteral("group"), targetKey));
  co_return card;
}

// Sends without staging the message: inviteBound stages it itself, and sendCardTo returns it for
// card_delivery to deal with.
QCoro::Task<TextMessage> HomeGroupInvites::sendCard(GroupCard card, QString id, bool isGroup) {
  ImGateway::TextOptions options;
  options.serviceKind = QStringLiteral("group_invite");
  // Exactly one address is filled. With id "g1" and isGroup true, groupID is "g1" and recvUserID
  // stays empty; with isGroup false it is the other way round.
  options.groupID = isGroup ? id : QString();
  options.recvUserID = isGroup ? QString() : id;
  TextMessage sent = co_await hub_.gateway().sendText(card.toText(), options);
  co_return sent;
}

// ------------------------------------------------------------ inviting

QCoro::Task<void> HomeGroupInvites::inviteFriendsToGroup(GroupRoom room, QStringList userIDs) {
  return quiet(inviteBound(std::move(room), std::move(userIDs)));
}

// Sorts the people into those added directly, those sent a card and those refused. With one of
// each, there is one inviteToGroup call, one card sent, and a summary given one name and the
// counts 1 and 1. A failure part way stops the loop: cards already sent stay sent, and the failure
// is shown in place of the summary.
QCoro::Task<void> HomeGroupInvites::inviteBound(GroupRoom room, QStringList userIDs) {
  HomePageState& h = hub_;
  if (userIDs.isEmpty()) co_return;
  const OwnerBound live = hub_guard::whileShown(h);
  std::optional<QString> failure;
  try {
    const QList<Person> found = co_await live(h.social().findUsers(userIDs));
    const group_joining::InviteSort sort = group_joining::sortInvitees(userIDs, found);
    // All direct additions go in one request, before the cards, and an empty list sends none.
    if (!sort.direct.isEmpty()) co_await live(h.social().inviteToGroup(room.groupID, sort.direct));
    for (const QString& userID : sort.byCard) {
      // Each person gets a card of their own, since a private ticket is tied to the key of their
      // direct chat.
      const GroupCard card = co_await live(groupCardFor(room, HomeKeys::key(userID, false)));
      // The offer is what joinByCode falls back on when this person opens the card and is refused
      // as removed. A failed offer does not hold the card back, as others can still join by its
      // code.
      if (card.isPublic) {
        // The service lets a removed member back in only on an offer.
        try {
          co_await live(h.social().offerGroupInvite(room.groupID, userID));
        } catch (const ChatApiException&) {
        }
      }
      const TextMessage sent = co_await live(sendCard(card, userID, false));
      // Staged as soon as it is sent, so cards sent before a later failure still show in their
      // chats.
      h.update([&] { h.families().staging().stage(sent, false); });
    }
    QStringList refusedNames;
    for (const QString& id : sort.refused) refusedNames << people_names::nameOf(h, id);
    h.toast(group_joining::inviteSummary(refusedNames, sort.direct.size(), sort.byCard.size()));
  } catch (...) {
    // A call cut short by the home's going fails in its own way.
    if (!live) co_return;
    // The text is made inside the handler, where std::current_exception still has the exception to
    // give.
    failure = home_actions::failureText(h, std::current_exception());
  }
  if (failure) h.toast(*failure);
}

// ------------------------------------------------------------ cards and older invitations

QCoro::Task<void> HomeGroupInvites::openGroupCard(TextMessage message) {
  return quiet(openCardBound(std::move(message)));
}

// The order of the cases matters: a group already in the store is entered without asking the
// service, a card with neither code nor ticket is an older invitation, a public card goes by its
// code, and what is left goes by its ticket.
QCoro::Task<void> HomeGroupInvites::openCardBound(TextMessage message) {
  HomePageState& h = hub_;
  const std::optional<GroupCard> card = GroupCard::from(message.text);
  if (!card) co_return;
  if (h.groups().room(card->groupID)) {
    co_await enterBound(card->groupID, false);
    co_return;
  }
  // acceptBound reads the message again with its own parser, so the whole message is passed on and
  // not the card.
  if (card->code.isEmpty() && card->ticket.isEmpty()) {
    co_await acceptBound(std::move(message));
    co_return;
  }
  if (card->isPublic && !card->code.isEmpty()) {
    // My own card names no inviter: only someone else can invite me back.
    const QString inviter = message.sendID == h.session().userID ? QString() : message.sendID;
    co_await codeBound(card->code, card->groupID, inviter);
    co_return;
  }
  // A card that has a code but is not marked public gets this far without a ticket, and nothing is
  // done with it.
  if (card->ticket.isEmpty()) co_return;
  const OwnerBound live = hub_guard::whileShown(h);
  InviteApi invites = h.invites();
  InviteTarget target;
  try {
    target = co_await live(invites.ticketInfo(card->ticket));
  } catch (const ChatApiException& e) {
    h.toast(e.message);
    co_return;
  }
  if (!target.group) co_return;
  const GroupInvite preview = *target.group;
  // The service's group ID is preferred, with the card's own as the fallback when the preview has
  // none.
  const QString groupID = preview.groupID.isEmpty() ? card->groupID : preview.groupID;
  // The service may know of a membership that the local store lacks. enterBound reloads whenever
  // the room is missing, so fresh can stay false.
  if (preview.joined) {
    co_await enterBound(groupID, false);
    co_return;
  }
  const QString ticket = card->ticket;
  // A plain lambda that calls a coroutine: the arguments are copied into that coroutine, so the
  // closure may be destroyed while the join runs.
  auto join = [invites, ticket] { return acceptTicket(invites, ticket); };
  const bool joined = co_await live(askToJoin(preview, QStringLiteral("私有群"), std::move(join)));
  // False means the sheet ended without a join, so there is no toast and the chat stays as it was.
  if (!joined) co_return;
  h.toast(L(QStringLiteral("已加入「%s」"), preview.title()));
  // The membership has just changed, so the reload is forced even if a room is found in the store.
  co_await enterBound(groupID, true);
}

QCoro::Task<void> HomeGroupInvites::acceptGroupInvite(TextMessage message) {
  return quiet(acceptBound(std::move(message)));
}

QCoro::Task<void> HomeGroupInvites::acceptBound(TextMessage message) {
  HomePageState& h = hub_;
  const std::optional<GroupInvitePayload> payload = social_api::groupInvitePayload(message.text);
  if (!payload) co_return;
  // The sender cannot accept their own invitation; they are told that the other side has yet to
  // confirm.
  if (message.sendID == h.session().userID) {
    h.toast(L(QStringLiteral("等待对方确认加入")));
    co_return;
  }
  const QString groupID = payload->groupID;
  // Must come before the mark below, which puts this very group in the set.
  if (joining_.contains(groupID)) {
    h.toast(L(QStringLiteral("正在加入…")));
    co_return;
  }
  const OwnerBound live = hub_guard::whileShown(h);
  // Held until the coroutine ends, so it covers the reloads as well as the request: a second tap
  // during either gets the toast above.
  const JoiningMark mark(joining_, groupID, h.aliveToken());
  std::optional<QString> refusal;
  try {
    co_await live(h.social().acceptGroupInvite(groupID, message.sendID));
  } catch (const ChatApiException& e) {
    // Being in the group already is the wished-for result, so the method goes on to reload and
    // open it.
    if (!l10n::isL(e.message, kAlreadyIn)) refusal = e.message;
  }
  if (refusal) {
    h.toast(group_joining::joinFail(*refusal));
    co_return;
  }
  // The new room reaches the store through these reloads, so the lookup has to follow them. A room
  // still missing afterwards is reported as one that cannot be joined.
  co_await live(h.families().reloading().reload(false, false));
  co_await live(h.families().history().pullHistory(true));
  const GroupRoom* room = h.groups().room(groupID);
  if (!room) {
    h.toast(L(kCannotJoin));
    co_return;
  }
  // A name of blanks only trims to empty and gets the toast without a name.
  const QString name = payload->name.trimmed();
  h.toast(name.isEmpty() ? L(QStringLiteral("已加入群聊")) : L(QStringLiteral("已加入「%s」"), name));
  // Opening the group fills its history gaps too.
  const GroupRoom joined = *room;
  h.families().opening().openGroup(joined, false);
}

// ------------------------------------------------------------ scans and codes

QCoro::Task<bool> HomeGroupInvites::openInviteScan(QString text) { return quiet(scanBound(std::move(text)), true); }

// False means only that the text is no invite, which leaves it to the caller. An expired invite,
// or a group code that fails later, still gives true because the user has been told here.
QCoro::Task<bool> HomeGroupInvites::scanBound(QString text) {
  HomePageState& h = hub_;
  const std::optional<group_joining::Scan> scan = group_joining::readScan(text);
  if (!scan) co_return false;
  switch (scan->kind) {
    case group_joining::Scan::Kind::expired:
      h.toast(L(QStringLiteral("该邀请已过期")));
      break;
    case group_joining::Scan::Kind::channel:
      h.channelApi().openChannelInvite(scan->code);
      break;
    case group_joining::Scan::Kind::group:
      // A scan knows neither group nor inviter, so the group ID must come from the preview and a
      // removed member gets no second try.
      co_await codeBound(scan->code, QString(), QString());
      break;
  }
  co_return true;
}

QCoro::Task<void> HomeGroupInvites::openGroupCode(QString code, QString groupID, QString inviter) {
  return quiet(codeBound(std::move(code), std::move(groupID), std::move(inviter)));
}

// Looks the code up first, so a bad code is refused in a toast before a sheet is shown. groupID
// and inviter may be empty; they serve joinByCode's second try, and groupID also stands in when
// the preview names no group.
QCoro::Task<void> HomeGroupInvites::codeBound(QString code, QString groupID, QString inviter) {
  HomePageState& h = hub_;
  const OwnerBound live = hub_guard::whileShown(h);
  InviteApi invites = h.invites();
  GroupInvite preview;
  try {
    preview = co_await live(invites.groupPublicInfo(code));
  } catch (const ChatApiException& e) {
    h.toast(e.message);
    co_return;
  }
  if (preview.joined) {
    co_await enterBound(preview.groupID, false);
    co_return;
  }
  // The token travels with the bare hub pointer into the closure, because the join may still be
  // waiting when the home goes.
  const AliveToken alive = h.aliveToken();
  HomePageState* hub = &h;
  auto join = [invites, code, groupID, inviter, alive, hub] {
    return joinByCode(invites, code, groupID, inviter, alive, hub);
  };
  const bool joined = co_await live(askToJoin(preview, QStringLiteral("公开群"), std::move(join)));
  if (!joined) co_return;
  h.toast(L(QStringLiteral("已加入「%s」"), preview.title()));
  co_await enterBound(preview.groupID.isEmpty() ? groupID : preview.groupID, true);
}

// Only fills in the sheet and passes join on to it; the join is not run here. The hub is not used
// after the wait, and both callers await this through their own guard.
QCoro::Task<bool> HomeGroupInvites::askToJoin(GroupInvite preview, QString kindLabel,
                                              std::function<QCoro::Task<void>()> join) {
  JoinSheet sheet;
  sheet.title = preview.title();
  sheet.face = preview.face;
  sheet.subtitle = memberLine(kindLabel, preview.members);
  sheet.about = preview.intro;
  sheet.action = L(QStringLiteral("加入群聊"));
  sheet.join = std::move(join);
  const bool joined = co_await hub_.window().joinSheet(std::move(sheet));
  co_return joined;
}

// ------------------------------------------------------------ entering

QCoro::Task<void> HomeGroupInvites::enterGroup(QString groupID, bool fresh) {
  return quiet(enterBound(std::move(groupID), fresh));
}

// Reloads when the room is unknown or the caller has just joined; otherwise it opens the group at
// once without a request. For a known room with fresh false, no wait happens at all.
QCoro::Task<void> HomeGroupInvites::enterBound(QString groupID, bool fresh) {
  HomePageState& h = hub_;
  const OwnerBound live = hub_guard::whileShown(h);
  if (!h.groups().room(groupID) || fresh) {
    co_await live(h.families().reloading().reload(false, false));
    co_await live(h.families().history().pullHistory(true));
  }
  const GroupRoom* room = h.groups().room(groupID);
  if (!room) {
    h.toast(L(kCannotJoin));
    co_return;
  }
  // A copy, because the pointer leads into the store and the calls below may change what it holds.
  const GroupRoom found = *room;
  const QString key = HomeKeys::key(groupID, true);
  // The key is pushed and the first tab chosen before the group is opened, so openGroup finds both
  // already in place.
  h.families().opening().pushNext(key);
  h.update([&] { h.ui().routes.setTab(0); });
  h.families().opening().openGroup(found, false);
}
