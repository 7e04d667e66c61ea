// The extension API's invitations: offers between two people, tickets made
// for one chat, and the public link of a group.
#include <QRandomGenerator>

#include "account_routes.h"
#include "channel_store.h"
#include "group_support.h"
#include "route_support.h"

namespace localservice {

namespace {

using namespace support;
using namespace group_support;

// A group's link settings. The defaults are for a group nobody has configured yet: no code, closed
// to the link, history on. A code can exist while isPublic is false; publicGroup then does not
// match it.
struct GroupLink {
  QString code;
  bool isPublic = false;
  bool history = true;
};

// A ticket opens its group to the people of the chat it was made for.
struct Ticket {
  QString kind;
  QString id;
  QString to;  // "g:" + group ID or "u:" + user ID
  QString maker;
  qint64 madeAt = 0;
};

// Holds links, tickets and offers in memory for one ServiceState. The handlers share it through
// of(), so what one request stores the next one finds.
class InviteBook : public QObject {
 public:
  using QObject::QObject;

  // Found by name: without a meta-object of its own, a search by type
  // would take any child.
  static InviteBook& of(ServiceState& state) {
    static const QString kName = QStringLiteral("inviteBook");
    // The cast below is unchecked, so no other direct child of the state may carry this name.
    if (auto* found = state.findChild<QObject*>(kName, Qt::FindDirectChildrenOnly)) {
      return *static_cast<InviteBook*>(found);
    }
    // The state becomes the parent, which owns the book and deletes it.
    auto* book = new InviteBook(&state);
    book->setObjectName(kName);
    return *book;
  }

  QHash<QString, GroupLink> links;  // by group ID
  // By ticket ID. Accepting a ticket does not remove it, so one ticket sent to a group chat serves
  // each of its members.
  QHash<QString, Ticket> tickets;
  QHash<QString, QSet<QString>> offers;  // group ID + "/" + invitee -> inviters
};

// The service words its refusals for the person reading them.
ApiError refused(int code, const char* text) { return {code, QString::fromUtf8(text), QString::fromUtf8(text)}; }

QString randomText(int length, QLatin1String alphabet) {
  QString out;
  for (int i = 0; i < length; ++i) out += alphabet[QRandomGenerator::global()->bounded(alphabet.size())];
  return out;
}

QString offerKey(const QString& groupID, const QString& invitee) { return groupID + QLatin1Char('/') + invitee; }

// Finds a group that exists and is not dismissed, or throws. memberOf and staffOf build on it,
// which fixes the order of refusals: empty ID, unknown group, dismissed group, not a member, role
// below 60.
GroupRecord& openGroup(ServiceState& state, const QString& groupID) {
  if (groupID.isEmpty()) throw errs::args(QStringLiteral("groupID is empty"));
  GroupRecord* group = state.groups().find(groupID);
  if (!group) throw refused(1004, "群不存在");
  if (group->dismissed()) throw refused(1204, "群已解散");
  return *group;
}

GroupRecord& memberOf(ServiceState& state, const QString& groupID, const QString& userID) {
  GroupRecord& group = openGroup(state, groupID);
  if (!group.members.contains(userID)) throw refused(1203, "你不在这个群里");
  return group;
}

GroupRecord& staffOf(ServiceState& state, const QString& groupID, const QString& userID) {
  GroupRecord& group = memberOf(state, groupID, userID);
  if (group.roleOf(userID) < 60) throw refused(1002, "只有群主和管理员可以设置");
  return group;
}

// The acting user, who must be the one the body names as "userID".
QString self(ServiceState& state, const Request& request, const Json& body) {
  const TokenInfo caller = imCaller(state, request);
  if (text(body, "userID") != caller.userID) throw errs::noPermission(QStringLiteral("only yourself"));
  return caller.userID;
}

// Outsiders read this before joining. It checks no rights itself, so the caller must have matched
// a ticket or a public link code first.
Json preview(const GroupRecord& group, const QString& userID) {
  return Json{{"groupID", group.groupID.toStdString()},
              {"name", group.name.toStdString()},
              {"face", group.faceURL.toStdString()},
              {"intro", group.introduction.toStdString()},
              {"members", group.members.size()},
              {"joined", group.members.contains(userID)}};
}

Json modeOf(const GroupLink& link) {
  return Json{{"code", link.code.toStdString()}, {"history", link.history}, {"public", link.isPublic}};
}

// A user comes in by an invitation (`inviter`) or on their own.
void enter(ServiceState& state, GroupRecord& group, const QString& userID, const QString& inviter = {}) {
  // Entering twice changes and announces nothing, so a member who accepts a ticket again still
  // gets a normal answer.
  if (group.members.contains(userID)) return;
  // The join is recorded as 2 with an inviter and 3 without one. It comes before the announcement,
  // whose group and member details are read after the join.
  admit(group, userID, MemberJoin{state.nowMs(), inviter.isEmpty() ? 3 : 2, inviter, userID});
  announce(state, group, userID, kMemberEntered,
           {{"group", groupInfo(group)},
            {"entrantUser", memberInfo(state, group, userID)},
            {"operationTime", state.nowMs()},
            {"groupMemberVersion", 0},
            {"groupMemberVersionID", ""}});
}

// Records the offer; membership changes later, in inviteAccept. Repeating an offer changes
// nothing, because the inviters form a set, and several members may invite the same person side by
// side.
Reply inviteOffer(ServiceState& state, const Request& request) {
  requireOperationID(request);
  const Json body = bodyObject(request);
  const QString me = self(state, request, body);
  GroupRecord& group = memberOf(state, text(body, "groupID"), me);
  const QString invitee = text(body, "inviteeID");
  if (invitee.isEmpty() || !state.accountByUserID(invitee)) throw refused(1101, "用户不存在");
  if (group.members.contains(invitee)) return Reply::ok();
  InviteBook::of(state).offers[offerKey(group.groupID, invitee)].insert(me);
  return Reply::ok();
}

Reply inviteAccept(ServiceState& state, const Request& request) {
  requireOperationID(request);
  const Json body = bodyObject(request);
  const QString me = self(state, request, body);
  const QString groupID = text(body, "groupID");
  if (groupID.isEmpty()) throw errs::args(QStringLiteral("groupID is empty"));
  GroupRecord* found = state.groups().find(groupID);
  // Worded as the joining side shows them.
  if (!found) throw refused(1004, "没有这个群");
  GroupRecord& group = *found;
  if (group.dismissed()) throw refused(1204, "这个群已经解散");
  if (group.members.contains(me)) throw refused(1003, "已经在这个群里");
  const QString inviter = text(body, "inviterID");
  // The [] operator adds an empty set when nobody invited the caller, and the test below then
  // refuses. The reference points into the hash and must not be used after another key is
  // inserted.
  QSet<QString>& inviters = InviteBook::of(state).offers[offerKey(group.groupID, me)];
  if (!inviters.contains(inviter)) throw refused(1004, "没有这条邀请");
  // An invitation lapses when its inviter leaves.
  if (!group.members.contains(inviter)) {
    // Just this inviter's offer is dropped. With offers from A and B, and A gone from the group,
    // naming A fails but naming B still works.
    inviters.remove(inviter);
    throw refused(1004, "邀请人已经不在这个群里");
  }
  // One acceptance uses up the offers of all inviters, so someone who later leaves needs a new one
  // to come back this way.
  inviters.clear();
  enter(state, group, me, inviter);
  return Reply::ok();
}

Reply makeTicket(ServiceState& state, const Request& request) {
  requireOperationID(request);
  const TokenInfo caller = imCaller(state, request);
  const Json body = bodyObject(request);
  // Filled by position, so the order must match the fields of Ticket. The maker comes from the
  // token, not from the body.
  Ticket ticket{text(body, "kind"), text(body, "id"), text(body, "to"), caller.userID, state.nowMs()};
  if (ticket.kind == QLatin1String("channel")) {
    // Public channels are joined by their code; a private one only by the
    // owner's invitation.
    const ChannelRecord& channel = ChannelStore::of(state).open(ticket.id);
    if (channel.owner != caller.userID || channel.isPublic) {
      throw errs::noPermission(QStringLiteral("only the owner of a private channel invites"));
    }
  } else if (ticket.kind == QLatin1String("group")) {
    memberOf(state, ticket.id, caller.userID);
  } else {
    throw errs::args(QStringLiteral("kind must be group or channel"));
  }
  // Drops the two-character prefix: "g:42" and "u:42" both give "42". The prefix itself is tested
  // next.
  const QString chat = ticket.to.mid(2);
  if (ticket.to.startsWith(QLatin1String("g:"))) {
    memberOf(state, chat, caller.userID);
  } else if (!ticket.to.startsWith(QLatin1String("u:")) || !state.accountByUserID(chat)) {
    throw errs::args(QStringLiteral("to must name a chat"));
  }
  InviteBook& book = InviteBook::of(state);
  QString id;
  // Draws again on a collision, because insert would replace the ticket already stored under that
  // ID.
  do {
    id = randomText(24, QLatin1String("0123456789abcdef"));
  } while (book.tickets.contains(id));
  book.tickets.insert(id, ticket);
  return Reply::ok({{"ticket", id.toStdString()}});
}

// The ticket the caller may use: only the people of the chat it was made
// for.
const Ticket& usableTicket(ServiceState& state, const Request& request, QString& userID) {
  requireOperationID(request);
  userID = imCaller(state, request).userID;
  const Json body = bodyObject(request);
  // The returned reference points into this hash; the handlers must finish with it before another
  // ticket is inserted.
  const auto found = InviteBook::of(state).tickets.constFind(text(body, "ticket"));
  if (found == InviteBook::of(state).tickets.constEnd()) throw refused(1004, "邀请已失效");
  const Ticket& ticket = *found;
  const QString chat = ticket.to.mid(2);
  // Group membership is looked up now, not when the ticket was made, so people who joined later
  // may use it and people who left may not. A ticket from user 7 to "u:42" opens for 42 and for 7.
  const bool inChat = ticket.to.startsWith(QLatin1String("g:")) ? state.groups().isMember(chat, userID)
                                                                   : userID == chat || userID == ticket.maker;
  if (!inChat) throw refused(1002, "这个邀请只对收到它的聊天有效");
  return ticket;
}

Reply ticketInfo(ServiceState& state, const Request& request) {
  QString me;
  const Ticket& ticket = usableTicket(state, request, me);
  if (ticket.kind == QLatin1String("channel")) {
    ChannelStore& channels = ChannelStore::of(state);
    return Reply::ok({{"channel", channels.infoFor(channels.open(ticket.id), me)}});
  }
  return Reply::ok({{"group", preview(openGroup(state, ticket.id), me)}});
}

Reply ticketAccept(ServiceState& state, const Request& request) {
  QString me;
  const Ticket& ticket = usableTicket(state, request, me);
  if (ticket.kind == QLatin1String("channel")) {
    ChannelStore& channels = ChannelStore::of(state);
    ChannelRecord& channel = channels.open(ticket.id);
    // A removed person comes back only on an invitation made after the
    // removal.
    const qint64 removedAt = channel.removed.value(me, -1);
    // The -1 stands for someone with no recorded removal and makes the last argument false. With a
    // removal at 5000, a ticket from 6000 gives true; one from 4000, or from 5000 itself, gives
    // false.
    channels.subscribe(channel, me, state.nowMs(), removedAt >= 0 && ticket.madeAt > removedAt);
    return Reply::ok({{"channel", channels.infoFor(channel, me)}});
  }
  GroupRecord& group = openGroup(state, ticket.id);
  enter(state, group, me);
  return Reply::ok({{"group", preview(group, me)}});
}

// Adds the default settings when the group has none, so reading a link can create its entry.
GroupLink& linkOf(ServiceState& state, const QString& groupID) { return InviteBook::of(state).links[groupID]; }

// Draws codes until no group uses the result. Private links count too, since they can go public
// later with their old code. The alphabet leaves out l, o, 0 and 1, which are easy to misread.
QString freshCode(ServiceState& state) {
  QString code;
  bool taken = true;
  while (taken) {
    // Twelve characters: the clients read link codes of 10 to 32.
    code = randomText(12, QLatin1String("abcdefghijkmnpqrstuvwxyz23456789"));
    taken = false;
    for (const GroupLink& link : InviteBook::of(state).links) taken = taken || link.code == code;
  }
  return code;
}

Reply groupLink(ServiceState& state, const Request& request) {
  requireOperationID(request);
  const TokenInfo caller = imCaller(state, request);
  const GroupRecord& group = memberOf(state, text(bodyObject(request), "groupID"), caller.userID);
  return Reply::ok(modeOf(linkOf(state, group.groupID)));
}

Reply groupReset(ServiceState& state, const Request& request) {
  requireOperationID(request);
  const TokenInfo caller = imCaller(state, request);
  const GroupRecord& group = staffOf(state, text(bodyObject(request), "groupID"), caller.userID);
  GroupLink& link = linkOf(state, group.groupID);
  // Replaces the group's single code, so the old link stops matching at once. freshCode adds no
  // entry to the table, so the reference taken before stays valid.
  link.code = freshCode(state);
  return Reply::ok(modeOf(link));
}

// Reads a required boolean. A missing key, the text "true" and the number 1 are all refused rather
// than converted, and the throw comes before the caller assigns the setting.
bool flag(const Json& body, const char* key) {
  const auto it = body.find(key);
  if (it == body.end() || !it->is_boolean()) {
    throw errs::args(QStringLiteral("json: cannot unmarshal into field %1 of type bool").arg(QLatin1String(key)));
  }
  return it->get<bool>();
}

Reply groupMode(ServiceState& state, const Request& request) {
  requireOperationID(request);
  const TokenInfo caller = imCaller(state, request);
  const Json body = bodyObject(request);
  const GroupRecord& group = staffOf(state, text(body, "groupID"), caller.userID);
  GroupLink& link = linkOf(state, group.groupID);
  link.isPublic = flag(body, "public");
  // A code is made the first time and kept afterwards: going private and then public again brings
  // the same link back.
  if (link.isPublic && link.code.isEmpty()) link.code = freshCode(state);
  return Reply::ok(modeOf(link));
}

Reply groupHistory(ServiceState& state, const Request& request) {
  requireOperationID(request);
  const TokenInfo caller = imCaller(state, request);
  const Json body = bodyObject(request);
  const GroupRecord& group = staffOf(state, text(body, "groupID"), caller.userID);
  GroupLink& link = linkOf(state, group.groupID);
  link.history = flag(body, "history");
  return Reply::ok({{"history", link.history}});
}

// The public group behind a link code.
GroupRecord& publicGroup(ServiceState& state, const Json& body) {
  const QString code = text(body, "code");
  const InviteBook& book = InviteBook::of(state);
  for (auto it = book.links.constBegin(); it != book.links.constEnd(); ++it) {
    // Links without a code hold an empty string, so an empty request is kept from matching them.
    // freshCode keeps codes unique, so the first match is the one wanted.
    if (!code.isEmpty() && it->code == code && it->isPublic) return openGroup(state, it.key());
  }
  throw refused(1004, "群链接已失效");
}

Reply publicInfo(ServiceState& state, const Request& request) {
  requireOperationID(request);
  const TokenInfo caller = imCaller(state, request);
  return Reply::ok(preview(publicGroup(state, bodyObject(request)), caller.userID));
}

Reply publicJoin(ServiceState& state, const Request& request) {
  requireOperationID(request);
  const TokenInfo caller = imCaller(state, request);
  GroupRecord& group = publicGroup(state, bodyObject(request));
  // The link does not readmit someone who was removed. inviteAccept and ticketAccept do not make
  // this test, which leaves an invitation as the way back.
  if (group.removed.contains(caller.userID)) throw refused(1002, "你被移出过这个群，需要群成员重新邀请");
  enter(state, group, caller.userID);
  return Reply::ok({{"groupID", group.groupID.toStdString()}});
}

}  // namespace

void installInviteRoutes(Router& router, ServiceState& state) {
  ServiceState* s = &state;
  const auto add = [&](const char* path, Reply (*handler)(ServiceState&, const Request&)) {
    // Copies the state pointer and the handler into the closure, because add is gone by the time a
    // request arrives. The state itself must outlive these routes.
    router.add("POST", QString::fromLatin1(path), [s, handler](const Request& r) { return handler(*s, r); });
  };
  add("/svc/group/invite_offer", inviteOffer);
  add("/svc/group/invite_accept", inviteAccept);
  add("/svc/invite/ticket", makeTicket);
  add("/svc/invite/ticket/info", ticketInfo);
  add("/svc/invite/ticket/accept", ticketAccept);
  add("/svc/group/link", groupLink);
  add("/svc/group/link/reset", groupReset);
  add("/svc/group/mode", groupMode);
  add("/svc/group/history", groupHistory);
  add("/svc/group/public/info", publicInfo);
  add("/svc/group/public/join", publicJoin);
}

}  // namespace localservice
