// The group operations of SocialApi: listing, finding, creating and
// changing groups and writing their extension document.
#include <QHash>
#include <QRandomGenerator>

#include "core/endpoints.h"
#include "kit/l10n.h"
#include "social/social_api.h"
#include "social/social_client_state.h"

using json_read::Json;
using l10n::L;

namespace {

// A missing or wrongly typed value gives an empty list and entries that are not objects are
// skipped, so loops over a reply need no type checks of their own.
QList<Json> objectsOf(const Json& value) {
  QList<Json> out;
  if (!value.is_array()) return out;
  for (const Json& item : value) {
    if (item.is_object()) out << item;
  }
  return out;
}

Json groupIDBody(const QString& groupID) {
  Json body = Json::object();
  body["groupID"] = json_read::utf8(groupID);
  return body;
}

// setInfoIn sends and asStored compares through this same function. They must agree, or a cleared
// field would look changed on every read-back.
QString blankAsSpace(const QString& text) {
  const QString t = text.trimmed();
  return t.isEmpty() ? QStringLiteral(" ") : t;
}

// The api is taken by value, here and in the other helpers: the coroutine keeps its own copy and
// does not depend on the caller's object across a suspension.
QCoro::Task<QList<GroupRoom>> groupsIn(SocialApi api) {
  const QString me = api.session().userID;
  const QString token = api.session().token;
  QList<GroupRoom> out;
  Json previous;
  // No cap on the pages: callers drop threads of groups this list lacks.
  for (int page = 1;; ++page) {
    Json body = Json::object();
    body["fromUserID"] = json_read::utf8(me);
    Json pagination = Json::object();
    pagination["pageNumber"] = page;
    pagination["showNumber"] = social_api::kListPage;
    body["pagination"] = std::move(pagination);
    const Json reply =
        co_await api.data(api.line().endpoints().im(QStringLiteral("/group/get_joined_group_list")),
                          std::move(body), token);
    const QList<Json> items = objectsOf(json_read::field(reply, "groups"));
    // A server that ignores the page number answers the same page again.
    const Json& list = json_read::field(reply, "groups");
    // Leaves before the page is appended, so a repeated page adds no duplicate groups. Without
    // this test a server that ignores the page number would keep a full first page looping
    // forever.
    if (page > 1 && !items.isEmpty() && list == previous) break;
    for (const Json& item : items) out << social_api::groupFrom(item);
    // A short page is the last one. When the count is an exact multiple of the page size, one more
    // request is made and its empty page ends the loop.
    if (items.size() < social_api::kListPage) break;
    // `list` refers into `reply`, which dies with this round, so the page is copied for the next
    // comparison.
    previous = list;
  }
  co_return out;
}

// A blank ID answers nullopt without a request. `fresh` goes through api.send instead of api.data;
// the settings jobs ask for it, findGroup does not.
QCoro::Task<std::optional<GroupRoom>> findIn(SocialApi api, QString groupID, bool fresh) {
  const QString id = groupID.trimmed();
  if (id.isEmpty()) co_return std::nullopt;
  const QString token = api.session().token;
  Json body = Json::object();
  body["groupIDs"] = Json::array({json_read::utf8(id)});
  const QUrl uri = api.line().endpoints().im(QStringLiteral("/group/get_groups_info"));
  Json reply;
  if (fresh) {
    reply = co_await api.send(uri, std::move(body), token);
  } else {
    reply = co_await api.data(uri, std::move(body), token);
  }
  const Json& infos = json_read::field(reply, "groupInfos");
  // The groups are read from "groupInfos" when that is an array, else from "groups".
  const QList<Json> items = objectsOf(infos.is_array() ? infos : json_read::field(reply, "groups"));
  for (const Json& item : items) {
    // The ID is checked even though one group was asked for, so a reply holding other groups
    // counts as not found.
    if (json_read::textForm(json_read::field(item, "groupID")) == id) co_return social_api::groupFrom(item);
  }
  co_return std::nullopt;
}

// A fresh read for a write: a ChatApiException passes on, anything else
// is the network's.
QCoro::Task<std::optional<GroupRoom>> freshGroup(SocialApi api, QString groupID) {
  // Stays nullopt when the server answered without the group, which callers can tell from a failed
  // read because that throws.
  std::optional<GroupRoom> found;
  bool unreachable = false;
  try {
    found = co_await findIn(api, groupID, true);
  } catch (const ChatApiException&) {
    throw;
  } catch (const ScopeCancelled&) {
    // Passed on unchanged: otherwise the catch-all below would report a cancelled owner as a
    // network failure.
    throw;
  } catch (...) {
    unreachable = true;
  }
  if (unreachable) throw ChatApiException(L(QStringLiteral("暂时连不上")));
  co_return found;
}

// Sends just the fields that are set; an unset optional is left out of the request. The extension
// document goes exactly as given, while the other texts are trimmed.
QCoro::Task<void> setInfoIn(SocialApi api, QString groupID, GroupInfoSet info) {
  Json set = Json::object();
  set["groupID"] = json_read::utf8(groupID);
  if (info.name) set["groupName"] = json_read::utf8(info.name->trimmed());
  if (info.introduction) set["introduction"] = json_read::utf8(blankAsSpace(*info.introduction));
  if (info.notification) set["notification"] = json_read::utf8(blankAsSpace(*info.notification));
  // The server ignores an empty face: a removed photo goes as a blank.
  if (info.faceURL) set["faceURL"] = json_read::utf8(blankAsSpace(*info.faceURL));
  if (info.ex) set["ex"] = json_read::utf8(*info.ex);
  if (info.applyMemberFriend) set["applyMemberFriend"] = *info.applyMemberFriend;
  if (info.lookMemberInfo) set["lookMemberInfo"] = *info.lookMemberInfo;
  Json body = Json::object();
  body["groupInfoForSet"] = std::move(set);
  co_await api.send(api.line().endpoints().im(QStringLiteral("/group/set_group_info")),
                    std::move(body), api.session().token);
}

// The write of a group's queue job. Once sent it goes to its end even when
// its owner has gone, so the group's next job never reads around a write
// the server is still applying; an owner already gone sends nothing.
QCoro::Task<void> writeOnce(SocialApi api, QString groupID, GroupInfoSet info) {
  // The check has to come first: the writer below carries an empty scope, so the owner's going can
  // no longer stop it. It shares the line, session and client of the original.
  api.scope().check();
  SocialApi writer(api.line(), api.session(), {}, api.client());
  co_await setInfoIn(writer, std::move(groupID), std::move(info));
}

// The fields of a settings write.
using GroupFields = std::function<GroupInfoSet(const GroupRoom&)>;

GroupInfoSet prefsFields(const GroupRoom& room) {
  GroupInfoSet info;
  info.faceURL = room.faceURL;
  info.ex = social_api::encodeGroupExtra(room);
  // Both flags are stored as prohibitions: 0 lets members add each other as friends and 1 forbids
  // it, just as 1 in lookMemberInfo hides the other members.
  info.applyMemberFriend = room.membersCanAddFriend() ? 0 : 1;
  info.lookMemberInfo = room.hidesOtherMembers() ? 1 : 0;
  return info;
}

// Name, introduction and face stay unset, so posting a notice cannot overwrite them. The extension
// document is replaced as a whole, so `room` must come from a fresh read or settings changed by
// others would be lost.
GroupInfoSet noticeFields(const GroupRoom& room) {
  GroupInfoSet info;
  info.notification = room.notification;
  info.ex = social_api::encodeGroupExtra(room);
  return info;
}

// The fields as the server keeps them: it ignores an empty string, and an
// empty introduction, notice or face goes as a space.
GroupInfoSet asStored(GroupInfoSet info) {
  auto dropEmpty = [](std::optional<QString>& field) {
    if (field && field->isEmpty()) field.reset();
  };
  if (info.name) info.name = info.name->trimmed();
  // A name of blanks is trimmed to "" and then unset, which makes wouldChange leave the name out
  // of its comparison.
  dropEmpty(info.name);
  if (info.faceURL) info.faceURL = blankAsSpace(*info.faceURL);
  dropEmpty(info.ex);
  if (info.introduction) info.introduction = blankAsSpace(*info.introduction);
  if (info.notification) info.notification = blankAsSpace(*info.notification);
  return info;
}

// The extension document as it reads back: an edit may leave what the
// reader drops (a repeated pin).
GroupInfoSet readBack(GroupInfoSet info) {
  if (info.ex) {
    Json map = Json::object();
    // Passes the document through the same reader and encoder as a server reply. If an edit pins a
    // message twice, the reader keeps one; without this step the doubled pin would differ from the
    // stored copy after every write and editJob would retry until it gave up.
    map["ex"] = json_read::utf8(*info.ex);
    info.ex = social_api::encodeGroupExtra(social_api::groupFrom(map));
  }
  return info;
}

// Whether writing `next`'s fields would change what `fresh` holds.
bool wouldChange(const GroupFields& fields, const GroupRoom& fresh, const GroupRoom& next) {
  const GroupInfoSet wanted = readBack(asStored(fields(next)));
  // `fresh` came out of groupFrom already, so it needs no readBack.
  GroupInfoSet held = asStored(fields(fresh));
  // Only the fields the write sends are compared.
  if (!wanted.name) held.name.reset();
  if (!wanted.faceURL) held.faceURL.reset();
  if (!wanted.ex) held.ex.reset();
  return wanted != held;
}

// A checked read-modify-write of a group's settings, a job of its queue:
// the edit on the group read just before the write, then on the group as
// read back while the change is missing (another admin wrote a copy read
// before this write). Answers the group as last read back, or as written
// when it could not be read back. `announce`: the first write goes even
// when it changes nothing (a notice posted again is news to the members).
QCoro::Task<GroupRoom> editJob(SocialApi api, QString groupID, GroupEdit edit, GroupFields fields,
                               bool announce = false) {
  std::optional<GroupRoom> current = co_await freshGroup(api, groupID);
  // Never written from a copy the caller kept: it would undo what others
  // changed since.
  if (!current) throw ChatApiException(L(QStringLiteral("请求失败")));
  // `writes` counts the writes already sent. Each round applies the edit to the newest copy, stops
  // if nothing would change, else writes and reads back. The edit can therefore run several times
  // and must build its result from the room it is given.
  for (int writes = 0;; ++writes) {
    GroupRoom next;
    if (writes == 0) {
      // An exception from the first edit reaches the caller, as nothing has been written yet.
      next = edit(*current);
    } else {
      bool settled = false;
      try {
        next = edit(*current);
      } catch (const ChatApiException&) {
        // After a write, an edit that refuses the group as read back has nothing left to apply, so
        // the job ends well with that copy.
        settled = true;
      }
      if (settled) co_return *current;
    }
    // Without a write the edited room is the answer; after one it is the group as the server
    // returned it. `announce` skips the test in the first round alone, so later rounds still stop
    // once the notice is in place.
    if (!(announce && writes == 0) && !wouldChange(fields, *current, next)) co_return writes == 0 ? next : *current;
    // Tested after the comparison, so the last write is still verified before giving up. If
    // kReapplies were 2, three writes could go out, and the fourth round would throw if the change
    // were still missing.
    if (writes > SocialApi::kReapplies) throw ChatApiException(L(QStringLiteral("请求失败")));
    co_await writeOnce(api, groupID, fields(next));
    std::optional<GroupRoom> again;
    try {
      // The write has gone through by now, so a failed read must not be reported as a failed save.
      // freshGroup turns network errors into ChatApiException, which is dropped here;
      // ScopeCancelled still passes on.
      again = co_await freshGroup(api, groupID);
    } catch (const ChatApiException&) {
    }
    if (!again) co_return next;
    current = again;
  }
}

QCoro::Task<GroupRoom> noticeJob(SocialApi api, GroupRoom room, QList<NoticeImage> images, QString text) {
  const QString notification = text.trimmed();
  const QList<NoticeImage> shown = images.mid(0, NoticeImage::kMax);
  // Captures by value because editJob may run it again on each later copy. Everything but the
  // notice and its images comes from the fresh group.
  const GroupEdit edit = [notification, shown](const GroupRoom& fresh) {
    return fresh.copyWith({.notification = notification, .noticeImages = shown});
  };
  const GroupRoom written = co_await editJob(api, room.groupID, edit, noticeFields, true);
  // Answers the caller's room with the new notice laid over it. Time and author are filled in from
  // this client's clock and session, not from the reply. The pins come from the group just read,
  // so pins others set in the meantime are not lost.
  co_return room.copyWith({.notification = notification,
                           .notificationAt = api.line().timers().nowMs(),
                           .notificationBy = api.session().userID,
                           .noticeImages = shown,
                           .pins = written.pins});
}

struct MemberPage {
  QList<GroupMember> members;
  qint64 total = 0;
};

QCoro::Task<MemberPage> memberPage(SocialApi api, QString groupID, int pageNumber, int showNumber) {
  Json body = groupIDBody(groupID);
  Json pagination = Json::object();
  pagination["pageNumber"] = pageNumber;
  pagination["showNumber"] = showNumber;
  body["pagination"] = std::move(pagination);
  const Json reply = co_await api.data(api.line().endpoints().im(QStringLiteral("/group/get_group_member_list")),
                                       std::move(body), api.session().token);
  MemberPage page;
  QStringList ids;
  for (const Json& item : objectsOf(json_read::field(reply, "members"))) {
    page.members << social_api::memberFrom(item);
    ids << page.members.back().userID;
  }
  page.total = json_read::intOrParsed(json_read::field(reply, "total"));
  // One lookup serves the whole page instead of one per member. A member without an entry gets an
  // empty customID.
  const QHash<QString, QString> customs = co_await api.customIDsOf(ids);
  for (GroupMember& m : page.members) m.customID = customs.value(m.userID.trimmed());
  co_return page;
}

QCoro::Task<QList<GroupMember>> allMembersIn(SocialApi api, QString groupID) {
  constexpr int kPage = 1000;
  // Bounds the loop at 100 * 1000 = 100,000 members.
  constexpr int kMaxPages = 100;
  QList<GroupMember> out;
  for (int n = 1; n <= kMaxPages; ++n) {
    const MemberPage page = co_await memberPage(api, groupID, n, kPage);
    out += page.members;
    // With 2500 members the third page holds 500 and ends the loop as a short page. With 2000 the
    // second page is full, but reaching the total saves a request for an empty third.
    if (page.members.size() < kPage || out.size() >= page.total) break;
  }
  co_return out;
}

QCoro::Task<void> sendIm(SocialApi api, QString path, Json body) {
  co_await api.send(api.line().endpoints().im(path), std::move(body), api.session().token);
}

}  // namespace

// Answers the first page alone, at most kListPage members; allMembers goes through the later
// pages.
QCoro::Task<QList<GroupMember>> SocialApi::members(QString groupID) {
  // Copied into the coroutine's frame before the first suspension, since the object it was called
  // on may be gone when the reply arrives. The other coroutine methods here do the same.
  SocialApi api = *this;
  const MemberPage page = co_await memberPage(api, groupID, 1, social_api::kListPage);
  co_return page.members;
}

QCoro::Task<QList<GroupMember>> SocialApi::allMembers(QString groupID) { return allMembersIn(*this, std::move(groupID)); }

// Not a coroutine itself: the body is built at once and sendIm takes a copy of this object, so the
// returned task does not depend on it.
QCoro::Task<void> SocialApi::muteMember(QString groupID, QString userID, qint64 seconds) {
  Json body = groupIDBody(groupID);
  body["userID"] = json_read::utf8(userID);
  body["mutedSeconds"] = seconds;
  return sendIm(*this, QStringLiteral("/group/mute_group_member"), std::move(body));
}

QCoro::Task<void> SocialApi::unmuteMember(QString groupID, QString userID) {
  Json body = groupIDBody(groupID);
  body["userID"] = json_read::utf8(userID);
  return sendIm(*this, QStringLiteral("/group/cancel_mute_group_member"), std::move(body));
}

QCoro::Task<void> SocialApi::kickMember(QString groupID, QString userID) {
  SocialApi api = *this;
  Json body = groupIDBody(groupID);
  // The request names both sides: kickedUserID is the member removed, userID the signed-in user
  // who asks. Unlike muting, it goes to the call() endpoint.
  body["kickedUserID"] = json_read::utf8(userID);
  body["userID"] = json_read::utf8(api.session().userID);
  co_await api.send(api.line().endpoints().call(QStringLiteral("/group/kick_member")),
                    std::move(body), api.session().token);
}

QCoro::Task<void> SocialApi::setMemberRole(QString groupID, QString userID, bool admin) {
  Json member = groupIDBody(groupID);
  member["userID"] = json_read::utf8(userID);
  // The same request serves both directions: true sends 60, false sends 20 and so takes the role
  // away again.
  member["roleLevel"] = admin ? 60 : 20;
  Json body = Json::object();
  body["members"] = Json::array({std::move(member)});
  return sendIm(*this, QStringLiteral("/group/set_group_member_info"), std::move(body));
}

QCoro::Task<void> SocialApi::inviteToGroup(QString groupID, QStringList userIDs) {
  SocialApi api = *this;
  Json body = groupIDBody(groupID);
  body["reason"] = "";
  Json invited = Json::array();
  for (const QString& id : userIDs) invited.push_back(json_read::utf8(id));
  body["invitedUserIDs"] = std::move(invited);
  co_await api.data(api.line().endpoints().im(QStringLiteral("/group/invite_user_to_group")), std::move(body),
                    api.session().token);
}

// One half of a pair with acceptGroupInvite. Here the inviter is signed in and names the invitee;
// there the invitee is signed in and names the inviter. In both, userID is the session's own user.
QCoro::Task<void> SocialApi::offerGroupInvite(QString groupID, QString inviteeID) {
  SocialApi api = *this;
  Json body = groupIDBody(groupID);
  body["inviteeID"] = json_read::utf8(inviteeID);
  body["userID"] = json_read::utf8(api.session().userID);
  co_await api.data(api.line().endpoints().call(QStringLiteral("/group/invite_offer")),
                    std::move(body), api.session().token);
}

QCoro::Task<void> SocialApi::acceptGroupInvite(QString groupID, QString inviterID) {
  SocialApi api = *this;
  Json body = groupIDBody(groupID);
  body["inviterID"] = json_read::utf8(inviterID);
  body["userID"] = json_read::utf8(api.session().userID);
  co_await api.data(api.line().endpoints().call(QStringLiteral("/group/invite_accept")),
                    std::move(body), api.session().token);
}

QCoro::Task<QList<GroupRoom>> SocialApi::groups() { return groupsIn(*this); }

QCoro::Task<std::optional<GroupRoom>> SocialApi::findGroup(QString groupID) {
  return findIn(*this, std::move(groupID), false);
}

QCoro::Task<GroupRoom> SocialApi::createGroup(QStringList memberIDs, QString name) {
  SocialApi api = *this;
  Json ex = Json::object();
  // Picks one of 0 to 6, as bounded leaves out its upper limit.
  ex["color"] = QRandomGenerator::global()->bounded(7);
  ex["privacy"] = "open";
  ex["invite"] = "admin";
  Json info = Json::object();
  info["groupName"] = json_read::utf8(name.trimmed());
  info["notification"] = "";
  info["introduction"] = "";
  info["faceURL"] = "";
  // The extension document travels as a string of JSON inside the request, not as a nested object,
  // like the text that encodeGroupExtra yields.
  info["ex"] = json_read::dump(ex);
  info["groupType"] = 2;
  info["needVerification"] = 0;
  // By the meaning prefsFields gives these flags, a new group starts with its members visible to
  // each other and free to add friends.
  info["lookMemberInfo"] = 0;
  info["applyMemberFriend"] = 0;
  Json members = Json::array();
  for (const QString& id : memberIDs) members.push_back(json_read::utf8(id));
  Json body = Json::object();
  body["memberUserIDs"] = std::move(members);
  body["adminUserIDs"] = Json::array();
  body["ownerUserID"] = json_read::utf8(api.session().userID);
  body["groupInfo"] = std::move(info);
  const Json reply = co_await api.send(api.line().endpoints().im(QStringLiteral("/group/create_group")),
                                       std::move(body), api.session().token);
  const Json& group = json_read::field(reply, "groupInfo");
  // The caller needs the new group's data, so a reply without it counts as a failure although the
  // request itself went through.
  if (!group.is_object()) throw ChatApiException(L(QStringLiteral("服务器没有返回群信息")));
  co_return social_api::groupFrom(group);
}

// Writes the given fields directly, outside the group's queue and without editJob's fresh read and
// read-back. Edits that depend on the group's current state belong in saveGroupPrefs.
QCoro::Task<void> SocialApi::setGroupInfo(QString groupID, GroupInfoSet info) {
  return setInfoIn(*this, std::move(groupID), std::move(info));
}

// Queued under the group's ID so that its settings writes run one after another. The job holds
// copies of all it needs, since it may start well after this call.
QCoro::Task<GroupRoom> SocialApi::saveGroupPrefs(QString groupID, GroupEdit edit) {
  SocialApi api = *this;
  QCoro::Task<GroupRoom> job = api.client()->groups.enqueue(
      groupID, [api, groupID, edit] { return editJob(api, groupID, edit, prefsFields); });
  GroupRoom written = co_await std::move(job);
  co_return written;
}

QCoro::Task<GroupRoom> SocialApi::setGroupNotice(GroupRoom room, QList<NoticeImage> images, QString text) {
  SocialApi api = *this;
  const QString groupID = room.groupID;
  // Uses the same queue and key as saveGroupPrefs. Both replace the whole extension document, so
  // if they overlapped, one could undo the other's change.
  QCoro::Task<GroupRoom> job =
      api.client()->groups.enqueue(groupID, [api, room, images, text] { return noticeJob(api, room, images, text); });
  GroupRoom written = co_await std::move(job);
  co_return written;
}

QCoro::Task<void> SocialApi::setGroupMuted(QString groupID, bool muted) {
  SocialApi api = *this;
  const QString path = muted ? QStringLiteral("/group/mute_group") : QStringLiteral("/group/cancel_mute_group");
  Json body = groupIDBody(groupID);
  co_await api.send(api.line().endpoints().im(path), std::move(body), api.session().token);
}

QCoro::Task<void> SocialApi::quitGroup(QString groupID) {
  SocialApi api = *this;
  Json body = groupIDBody(groupID);
  // Names the signed-in user as the one who leaves; removing someone else is kickMember's task.
  body["userID"] = json_read::utf8(api.session().userID);
  co_await api.send(api.line().endpoints().im(QStringLiteral("/group/quit_group")),
                    std::move(body), api.session().token);
}

// The request names no user: who asks is told by the session's token alone.
QCoro::Task<void> SocialApi::dismissGroup(QString groupID) {
  SocialApi api = *this;
  Json body = groupIDBody(groupID);
  body["deleteMember"] = true;
  co_await api.send(api.line().endpoints().im(QStringLiteral("/group/dismiss_group")),
                    std::move(body), api.session().token);
}
