// The IM API's relation area: friend lists, friend requests in both
// directions and the blacklist, with the real server's refusals. Each
// owner's friend list is kept apart, as the real server does: removing a
// friend ends the friendship on the remover's side only.
#include <algorithm>

#include "inbox_state.h"
#include "notices.h"
#include "route_support.h"

namespace localservice {

namespace {

Json fromTo(const QString& from, const QString& to) {
  return {{"fromUserID", from.toStdString()}, {"toUserID", to.toStdString()}};
}

// A relation notice from `sendID` about `recvID`, pushed to `recipients`.
void tellRelation(ServiceState& state, int contentType, const QString& sendID, const QString& recvID,
                  const Json& tips, const QStringList& recipients) {
  notices::tell(state, {sendID, recvID, 1, contentType, tips}, recipients);
}

using namespace support;

ApiError canNotAddYourself() { return {1301, QStringLiteral("CanNotAddYourselfError"), QStringLiteral("can not add yourself")}; }
ApiError relationshipAlready() {
  return {1304, QStringLiteral("RelationshipAlreadyError"), QStringLiteral("already friends")};
}
ApiError requestHandled() {
  return {1305, QStringLiteral("FriendRequestHandled"), QStringLiteral("friend request has been handled")};
}

// A half-open range of list indexes: first belongs to the page, end does not. Neither is held
// against a list's length until pageReply walks it.
struct Page {
  qsizetype first = 0;
  qsizetype end = 0;
};

// The real server's validator refuses a missing pagination and numbers
// below 1.
Page pageOf(const Json& body) {
  const auto it = body.find("pagination");
  if (it == body.end() || !it->is_object()) throw errs::args(QStringLiteral("pagination is empty"));
  const std::int64_t number = integer(*it, "pageNumber");
  const std::int64_t size = integer(*it, "showNumber");
  if (number < 1 || size < 1) throw errs::args(QStringLiteral("pageNumber or showNumber is invalid"));
  // Pages far past any list here stay empty without overflowing.
  constexpr std::int64_t kFar = 1LL << 40;
  // Page 3 of 20 starts at (3 - 1) * 20 = 40. The division asks whether the product would pass
  // kFar before it is computed, and the check above keeps size from being 0.
  const std::int64_t first = number - 1 > kFar / size ? kFar : (number - 1) * size;
  // Page 3 of 20 ends at 40 + 20 = 60. Comparing with kFar - size avoids the sum that could
  // overflow; a size above kFar makes the difference negative, and the end is then kFar.
  const std::int64_t end = first > kFar - size ? kFar : first + size;
  return {static_cast<qsizetype>(first), static_cast<qsizetype>(end)};
}

// A list reply: the entries of the page (null when none, as the real
// server writes an empty list) and the length of the whole list.
template <typename T, typename Write>
Reply pageReply(const char* key, const QList<T>& all, const Page& page, Write write) {
  Json list = Json::array();
  // Both limits are tested, so a page past the list writes nothing and the last page comes out
  // short: of 45 entries, page 3 of 20 writes 40 to 44.
  for (qsizetype i = page.first; i < all.size() && i < page.end; ++i) list.push_back(write(all[i]));
  Json data = Json::object();
  data[key] = list.empty() ? Json() : list;
  data["total"] = all.size();
  return Reply::ok(data);
}

// Names and pictures are looked up when the reply is written, not kept with the request, so they
// follow the account. An account that isn't found gives empty strings. The handler is named only
// once handleResult has left 0, as an open request has none.
Json applyJson(ServiceState& state, const FriendApply& a) {
  const Account* from = state.accountByUserID(a.fromUserID);
  const Account* to = state.accountByUserID(a.toUserID);
  return {{"fromUserID", a.fromUserID.toStdString()},
          {"fromNickname", from ? from->nickname.toStdString() : std::string()},
          {"fromFaceURL", from ? from->faceURL.toStdString() : std::string()},
          {"toUserID", a.toUserID.toStdString()},
          {"toNickname", to ? to->nickname.toStdString() : std::string()},
          {"toFaceURL", to ? to->faceURL.toStdString() : std::string()},
          {"handleResult", a.handleResult},
          {"reqMsg", a.reqMsg.toStdString()},
          {"createTime", a.createTime},
          {"handlerUserID", a.handleResult != 0 ? a.toUserID.toStdString() : std::string()},
          {"handleMsg", a.handleMsg.toStdString()},
          {"handleTime", a.handleTime},
          {"ex", a.ex.toStdString()}};
}

// Serves both directions from the one list of requests: incoming picks those addressed to the
// caller, otherwise those the caller sent. Answered requests are listed too, with their result.
Reply applyList(ServiceState& state, const Request& request, bool incoming) {
  requireOperationID(request);
  const Json body = bodyObject(request);
  const QString me = selfNamed(state, request, body, "userID");
  const Page page = pageOf(body);
  QList<FriendApply> mine;
  for (const FriendApply& a : InboxState::of(state).applies) {
    if ((incoming ? a.toUserID : a.fromUserID) == me) mine << a;
  }
  // Newest first. The stable sort keeps requests with the same createTime in stored order, so
  // entries don't change places between two page calls.
  std::stable_sort(mine.begin(), mine.end(),
                   [](const FriendApply& a, const FriendApply& b) { return a.createTime > b.createTime; });
  // The two lists differ in the case of their key, as on the real server.
  return pageReply(incoming ? "FriendRequests" : "friendRequests", mine, page,
                   [&state](const FriendApply& a) { return applyJson(state, a); });
}

Reply friendList(ServiceState& state, const Request& request) {
  requireOperationID(request);
  const Json body = bodyObject(request);
  const QString me = selfNamed(state, request, body, "userID");
  const Page page = pageOf(body);
  // value gives an empty list for a user without an entry and, unlike operator[], doesn't create
  // one by reading.
  const QList<FriendRecord> all = InboxState::of(state).friends.value(me);
  return pageReply("friendsInfo", all, page, [&state, &me](const FriendRecord& f) {
    const Account* user = state.accountByUserID(f.friendUserID);
    // A friend whose account isn't found still gets a row with the bare ID, so the rows stay in
    // step with the total.
    Json friendUser = user ? userInfo(*user, me) : Json{{"userID", f.friendUserID.toStdString()}};
    return Json{{"ownerUserID", me.toStdString()},     {"remark", f.remark.toStdString()},
                {"createTime", f.createTime},          {"friendUser", friendUser},
                {"addSource", 0},                      {"operatorUserID", me.toStdString()},
                {"ex", ""},                            {"isPinned", false}};
  });
}

Reply blackList(ServiceState& state, const Request& request) {
  requireOperationID(request);
  const Json body = bodyObject(request);
  const QString me = selfNamed(state, request, body, "userID");
  const Page page = pageOf(body);
  const QList<BlackRecord> all = InboxState::of(state).blacks.value(me);
  return pageReply("blacks", all, page, [&state, &me](const BlackRecord& b) {
    const Account* user = state.accountByUserID(b.blackUserID);
    // An entry whose account isn't found keeps its ID beside empty texts. removeBlack needs no
    // account either, so the owner can still take it off.
    Json info = {{"userID", b.blackUserID.toStdString()},
                 {"nickname", user ? user->nickname.toStdString() : std::string()},
                 {"faceURL", user ? user->faceURL.toStdString() : std::string()},
                 {"ex", user ? exFor(*user, me).toStdString() : std::string()}};
    return Json{{"ownerUserID", me.toStdString()}, {"createTime", b.createTime}, {"blackUserInfo", info},
                {"addSource", 0},                  {"operatorUserID", me.toStdString()}, {"ex", b.ex.toStdString()}};
  });
}

// Writes one direction only: other goes on owner's list. A mutual friendship takes a second call
// with the names swapped. Someone already listed is left alone, so an earlier remark and
// createTime survive.
void befriend(ServiceState& state, const QString& owner, const QString& other) {
  InboxState& inbox = InboxState::of(state);
  if (!inbox.isFriend(owner, other)) inbox.friends[owner].append({other, QString(), state.nowMs()});
}

// A request sent with a first chat message: {"dm":1} in its "ex".
bool fromChat(const QString& ex) {
  // With exceptions turned off, malformed or empty text gives a discarded value, which is no
  // object and so reads as "not from a chat".
  const Json parsed = Json::parse(ex.trimmed().toStdString(), nullptr, false);
  if (!parsed.is_object()) return false;
  const auto it = parsed.find("dm");
  if (it == parsed.end()) return false;
  if (it->is_boolean()) return it->get<bool>();
  // Both 1 and 1.0 count, and true just above; the string "1" does not.
  return it->is_number() && it->get<double>() == 1.0;
}

// Makes nobody a friend yet: it stores an open request and pushes it to the person asked. The
// friend lists change when addFriendResponse accepts it.
Reply addFriend(ServiceState& state, const Request& request) {
  requireOperationID(request);
  const Json body = bodyObject(request);
  const QString from = selfNamed(state, request, body, "fromUserID");
  const QString to = text(body, "toUserID");
  if (to.isEmpty()) throw errs::args(QStringLiteral("toUserID is empty"));
  if (to == from) throw canNotAddYourself();
  // A blocked pair, and a user who chose not to be found (unless asked
  // from a chat), get the answer of an unknown user: a refusal must not
  // tell the asker that the user exists or blocked them.
  const Account* target = state.accountByUserID(to);
  if (!target || blockedPair(state, from, to) || (!findable(*target) && !fromChat(text(body, "ex")))) {
    throw errs::recordNotFound(QStringLiteral("user not found"));
  }
  InboxState& inbox = InboxState::of(state);
  // Refused only when both lists hold the other. After a one-sided removal either of the two may
  // ask again, and an acceptance then fills the missing side.
  if (inbox.isFriend(from, to) && inbox.isFriend(to, from)) throw relationshipAlready();
  // The direction matters: a request from the other person to the caller is a separate entry and
  // isn't touched here.
  const auto it = std::find_if(inbox.applies.begin(), inbox.applies.end(), [&](const FriendApply& a) {
    return a.fromUserID == from && a.toUserID == to;
  });
  FriendApply apply{from, to, text(body, "reqMsg"), text(body, "ex"), state.nowMs(), 0, QString(), 0};
  // Asking again overwrites the earlier entry with its answer, so handleResult is 0 once more and
  // a refused request can be answered afresh. Appending would leave two for the pair, and
  // addFriendResponse would stop at the older, handled one.
  if (it != inbox.applies.end()) {
    *it = apply;
  } else {
    inbox.applies.append(apply);
  }
  tellRelation(state, 1203, from, to, {{"fromToUserID", fromTo(from, to)}, {"request", applyJson(state, apply)}}, {to});
  return Reply::ok();
}

Reply addFriendResponse(ServiceState& state, const Request& request) {
  requireOperationID(request);
  const Json body = bodyObject(request);
  const std::int64_t handle = integer(body, "handleResult");
  // 0 must not get through, as it marks an open request: stored as an answer, it would leave the
  // request looking unanswered. The limit also makes the later cast to int lossless.
  if (handle != 1 && handle != -1) throw errs::args(QStringLiteral("handleResult must be 1 or -1"));
  const QString me = selfNamed(state, request, body, "toUserID");
  const QString from = text(body, "fromUserID");
  InboxState& inbox = InboxState::of(state);
  const auto it = std::find_if(inbox.applies.begin(), inbox.applies.end(), [&](const FriendApply& a) {
    return a.fromUserID == from && a.toUserID == me;
  });
  if (it == inbox.applies.end()) throw errs::recordNotFound(QStringLiteral("friend request not found"));
  // An answer stands until the applicant asks again, which resets handleResult to 0.
  if (it->handleResult != 0) throw requestHandled();
  it->handleResult = static_cast<int>(handle);
  it->handleMsg = text(body, "handleMsg");
  it->handleTime = state.nowMs();
  // Acceptance fills both lists, while a refusal leaves them as they are. befriend skips a side
  // that still exists after a one-sided removal.
  if (handle == 1) {
    befriend(state, me, from);
    befriend(state, from, me);
  }
  // The handler tells the applicant; the tips name the applicant first.
  Json tips = {{"fromToUserID", fromTo(from, me)}, {"handleMsg", it->handleMsg.toStdString()}};
  if (handle == 1) {
    tips["friendVersion"] = 0;
    tips["friendVersionID"] = "";
  }
  // Built after the result, message and time are set, so the notice shows the answered request.
  // The iterator is still good, as befriend changes the friend lists and not the requests.
  tips["request"] = applyJson(state, *it);
  // 1201 announces an acceptance and 1202 a refusal; both people receive it.
  tellRelation(state, handle == 1 ? 1201 : 1202, me, from, tips, {from, me});
  return Reply::ok();
}

// The friend whom an owner's call names, who must be on the owner's list.
QString ownFriend(ServiceState& state, const Json& body, const QString& owner) {
  // Looks at the owner's list alone, so being on the other person's list isn't enough. Callers can
  // rely on the returned ID having an entry, since the other outcomes throw.
  const QString friendID = text(body, "friendUserID");
  if (friendID.isEmpty()) throw errs::args(QStringLiteral("friendUserID is empty"));
  if (!InboxState::of(state).isFriend(owner, friendID)) throw errs::recordNotFound(QStringLiteral("not friend"));
  return friendID;
}

Reply deleteFriend(ServiceState& state, const Request& request) {
  requireOperationID(request);
  const Json body = bodyObject(request);
  const QString owner = selfNamed(state, request, body, "ownerUserID");
  const QString friendID = ownFriend(state, body, owner);
  // The other person keeps the owner on their list. The gateway asks the recipient's list, so with
  // this entry gone their messages to the owner count as a stranger's, while the owner's messages
  // to them still pass as a friend's.
  InboxState::of(state).friends[owner].removeIf([&](const FriendRecord& f) { return f.friendUserID == friendID; });
  tellRelation(state, 1205, owner, friendID,
               {{"fromToUserID", fromTo(owner, friendID)}, {"friendVersion", 0}, {"friendVersionID", ""}},
               {owner, friendID});
  return Reply::ok();
}

Reply setFriendRemark(ServiceState& state, const Request& request) {
  requireOperationID(request);
  const Json body = bodyObject(request);
  const QString owner = selfNamed(state, request, body, "ownerUserID");
  const QString friendID = ownFriend(state, body, owner);
  // Walks the stored list by reference, so the remark is changed in place; a copy taken with value
  // would lose it.
  for (FriendRecord& f : InboxState::of(state).friends[owner]) {
    if (f.friendUserID == friendID) f.remark = text(body, "remark");
  }
  // A remark is the owner's own: only the owner hears of it.
  tellRelation(state, 1206, owner, friendID,
               {{"fromToUserID", fromTo(owner, friendID)},
                {"friendVersion", 0},
                {"friendVersionID", ""},
                {"friendSortVersion", 0}},
               {owner});
  return Reply::ok();
}

Reply importFriend(ServiceState& state, const Request& request) {
  requireOperationID(request);
  // The result is dropped, but an error thrown here goes out in place of the refusal below.
  imCaller(state, request);
  // An administrator's call; the stand-in issues no administrator tokens.
  throw errs::noPermission(QStringLiteral("only app manager"));
}

Reply addBlack(ServiceState& state, const Request& request) {
  requireOperationID(request);
  const Json body = bodyObject(request);
  const QString owner = selfNamed(state, request, body, "ownerUserID");
  const QString black = text(body, "blackUserID");
  if (black.isEmpty() || black == owner) throw errs::args(QStringLiteral("blackUserID is invalid"));
  if (!state.accountByUserID(black)) throw errs::recordNotFound(QStringLiteral("user not found"));
  InboxState& inbox = InboxState::of(state);
  // Blocking twice keeps the first entry with its time and text, though the notice is sent again.
  // The friend lists aren't changed, so lifting the block brings back whatever friendship there
  // was.
  if (!inbox.blocks(owner, black)) inbox.blacks[owner].append({black, state.nowMs(), text(body, "ex")});
  tellRelation(state, 1207, owner, black, {{"fromToUserID", fromTo(owner, black)}}, {owner});
  return Reply::ok();
}

Reply removeBlack(ServiceState& state, const Request& request) {
  requireOperationID(request);
  const Json body = bodyObject(request);
  const QString owner = selfNamed(state, request, body, "ownerUserID");
  const QString black = text(body, "blackUserID");
  if (black.isEmpty()) throw errs::args(QStringLiteral("blackUserID is empty"));
  // Someone who isn't on the list is no error: nothing is removed, and the notice and the success
  // reply go out all the same.
  InboxState::of(state).blacks[owner].removeIf([&](const BlackRecord& b) { return b.blackUserID == black; });
  tellRelation(state, 1208, owner, black, {{"fromToUserID", fromTo(owner, black)}}, {owner});
  return Reply::ok();
}

}  // namespace

// Asks one direction: whether other is on owner's list, whatever other's own list says. An owner
// without an entry has an empty list, which gives false.
bool InboxState::isFriend(const QString& owner, const QString& other) const {
  const QList<FriendRecord> list = friends.value(owner);
  return std::any_of(list.begin(), list.end(), [&](const FriendRecord& f) { return f.friendUserID == other; });
}

// One direction as well: blocks(a, b) means that a has blocked b. Whether either blocked the other
// takes two calls.
bool InboxState::blocks(const QString& owner, const QString& other) const {
  const QList<BlackRecord> list = blacks.value(owner);
  return std::any_of(list.begin(), list.end(), [&](const BlackRecord& b) { return b.blackUserID == other; });
}

void installFriendRoutes(Router& router, ServiceState& state) {
  ServiceState* s = &state;
  // The handlers share one signature, so a plain function pointer is enough, and the inner lambda
  // adds the state. That state is held by pointer and must outlive the router's use of the routes.
  const auto route = [&router, s](const char* path, Reply (*handler)(ServiceState&, const Request&)) {
    router.add("POST", QStringLiteral("/api/friend/") + QLatin1String(path),
               [s, handler](const Request& r) { return handler(*s, r); });
  };
  route("get_friend_list", friendList);
  route("get_black_list", blackList);
  route("add_friend", addFriend);
  route("add_friend_response", addFriendResponse);
  route("delete_friend", deleteFriend);
  route("set_friend_remark", setFriendRemark);
  route("import_friend", importFriend);
  route("add_black", addBlack);
  route("remove_black", removeBlack);
  // Added by hand, as applyList takes a direction flag and doesn't fit the handler type above.
  router.add("POST", QStringLiteral("/api/friend/get_friend_apply_list"),
             [s](const Request& r) { return applyList(*s, r, true); });
  router.add("POST", QStringLiteral("/api/friend/get_self_friend_apply_list"),
             [s](const Request& r) { return applyList(*s, r, false); });
}

}  // namespace localservice
