// The extension API's channels: one owner posts, subscribers read, react
// and add views; the sync answers each member's channels with what changed
// since the versions the member knows.
#include <algorithm>

#include "channel_store.h"
#include "route_support.h"

namespace localservice {

namespace {

using namespace support;

// How much a sync or a page answers at most.
constexpr int kPagePosts = 50;
// How long an owner may still edit a post.
constexpr qint64 kEditWindowMs = 3'600'000;

// What the channel handlers work from: the caller's ID, taken from the token and not from the
// body, and the parsed body.
struct Call {
  QString me;
  Json body;
};

// First step of every handler here: the operation ID, then the token, then the body, so a caller
// without a valid token is refused before the body is parsed.
Call begin(ServiceState& state, const Request& request) {
  requireOperationID(request);
  const TokenInfo caller = imCaller(state, request);
  return Call{caller.userID, bodyObject(request)};
}

ChannelStore& store(ServiceState& state) { return ChannelStore::of(state); }

// Hands out a reference into the store, so what handlers change through it is the stored channel
// itself. ownedBy, memberOf and readableBy build on it and differ in whom they let through.
ChannelRecord& channelOf(ServiceState& state, const Call& call) {
  const QString id = text(call.body, "channelID");
  if (id.isEmpty()) throw errs::args(QStringLiteral("channelID is empty"));
  return store(state).open(id);
}

ChannelRecord& ownedBy(ServiceState& state, const Call& call) {
  ChannelRecord& channel = channelOf(state, call);
  if (channel.owner != call.me) throw errs::noPermission(QStringLiteral("only the owner"));
  return channel;
}

ChannelRecord& memberOf(ServiceState& state, const Call& call) {
  ChannelRecord& channel = channelOf(state, call);
  if (!channel.isMember(call.me)) throw errs::noPermission(QStringLiteral("not a member"));
  return channel;
}

// Members read; so does anyone a public channel lets look before joining,
// unless they were removed.
ChannelRecord& readableBy(ServiceState& state, const Call& call) {
  ChannelRecord& channel = channelOf(state, call);
  if (channel.isMember(call.me)) return channel;
  if (!channel.isPublic || channel.removed.contains(call.me)) throw errs::noPermission(QStringLiteral("not a member"));
  return channel;
}

Json info(ServiceState& state, const ChannelRecord& channel, const QString& me) {
  return store(state).infoFor(channel, me);
}

// Gives the newest posts below the sequence number before, oldest first; 0 or less means no upper
// bound. It relies on channel.posts being in ascending order, which post keeps by appending.
Json pageOf(const ChannelRecord& channel, const QString& me, qint64 before) {
  QList<const ChannelPostRecord*> shown;
  for (const ChannelPostRecord& p : channel.posts) {
    if (!p.gone && (before <= 0 || p.seq < before)) shown.append(&p);
  }
  const bool more = shown.size() > kPagePosts;
  // Keeps the tail. With 120 posts, the first page holds 71 to 120, before = 71 gives 21 to 70,
  // and before = 21 gives 1 to 20 with more false.
  if (more) shown = shown.mid(shown.size() - kPagePosts);
  Json posts = Json::array();
  for (const ChannelPostRecord* p : shown) posts.push_back(ChannelStore::postJson(*p, me));
  return Json{{"posts", posts}, {"more", more}, {"ver", channel.ver}};
}

// Lists every channel the caller belongs to, changed or not, but sends posts only where the client
// is behind. The body's vers maps a channel ID to the last version the client holds.
Reply sync(ServiceState& state, const Request& request) {
  const Call call = begin(state, request);
  // Missing or malformed vers counts as empty, which makes every channel a reset below.
  const Json& vers = call.body.contains("vers") && call.body["vers"].is_object() ? call.body["vers"] : Json::object();
  Json channels = Json::array();
  Json posts = Json::object();
  Json resets = Json::array();
  Json gone = Json::array();
  for (ChannelRecord& channel : store(state).channels) {
    if (channel.dismissed) {
      // Taking the caller out of untold as the news is given means each person hears of a
      // dismissed channel once; the next sync no longer mentions it.
      if (channel.untold.remove(call.me)) gone.push_back(channel.id.toStdString());
      continue;
    }
    if (!channel.isMember(call.me)) continue;
    channels.push_back(info(state, channel, call.me));
    const std::string key = channel.id.toStdString();
    const auto known = vers.find(key);
    // An unknown channel or a version that is not an integer becomes -1 and so leads to a reset.
    const qint64 from = known != vers.end() && known->is_number_integer() ? known->get<qint64>() : -1;
    Json list = Json::array();
    // A version below 1, or above any this channel has reached, cannot be compared. The client
    // then gets the latest page and finds the channel under resets. With ver 12, a client at 10
    // gets the posts of versions 11 and 12, while one at 0 or 15 is reset.
    if (from < 1 || from > channel.ver) {
      list = pageOf(channel, call.me, 0)["posts"];
      resets.push_back(key);
    } else {
      for (const ChannelPostRecord& p : channel.posts) {
        // Deleted posts are not filtered out here, unlike in pageOf, since that is how a client
        // learns of a deletion. The handlers do not set ver themselves but pass the changed post
        // to channel.touch; a change made without it would not be sent.
        if (p.ver > from) list.push_back(ChannelStore::postJson(p, call.me));
      }
    }
    // A reset puts in its list even when empty, so the client sees that the channel has no posts;
    // a channel without changes gets no entry.
    if (!list.empty() || from < 1 || from > channel.ver) posts[key] = list;
  }
  return Reply::ok({{"channels", channels}, {"posts", posts}, {"resets", resets}, {"gone", gone}});
}

Reply posts(ServiceState& state, const Request& request) {
  const Call call = begin(state, request);
  const ChannelRecord& channel = readableBy(state, call);
  return Reply::ok(pageOf(channel, call.me, integer(call.body, "before")));
}

// Gives a window of posts about a sequence number, for jumping into the middle of a channel. The
// wanted post need not exist: the window then forms around the next one that does.
Reply around(ServiceState& state, const Request& request) {
  const Call call = begin(state, request);
  const ChannelRecord& channel = readableBy(state, call);
  const qint64 seq = integer(call.body, "seq");
  QList<const ChannelPostRecord*> shown;
  for (const ChannelPostRecord& p : channel.posts) {
    if (!p.gone) shown.append(&p);
  }
  // Index of the first post at or past seq, or the list's size if there is none.
  qsizetype at = 0;
  while (at < shown.size() && shown[at]->seq < seq) ++at;
  // Half a page goes before the target. With posts 1 to 200 and seq 100, at is 99 and first is 74,
  // so 75 to 124 are sent. Near the start the window begins at 0; a seq past the end yields just
  // the last 25.
  const qsizetype first = std::max<qsizetype>(0, at - kPagePosts / 2);
  Json out = Json::array();
  for (qsizetype i = first; i < std::min<qsizetype>(shown.size(), first + kPagePosts); ++i) {
    out.push_back(ChannelStore::postJson(*shown[i], call.me));
  }
  // Here more speaks of older posts only, not of newer ones beyond the window.
  return Reply::ok({{"posts", out}, {"more", first > 0}, {"ver", channel.ver}});
}

Reply infoRoute(ServiceState& state, const Request& request) {
  const Call call = begin(state, request);
  const QString id = text(call.body, "channelID");
  const QString invite = text(call.body, "invite");
  // A channelID takes precedence and needs the right to read. The invite path makes no membership
  // check, so a holder of the code can look at a private or public channel's info before joining.
  if (!id.isEmpty()) return Reply::ok(info(state, readableBy(state, call), call.me));
  ChannelRecord* channel = store(state).byInvite(invite);
  if (!channel) throw errs::recordNotFound(QStringLiteral("频道不存在"));
  return Reply::ok(info(state, *channel, call.me));
}

Reply post(ServiceState& state, const Request& request) {
  const Call call = begin(state, request);
  ChannelRecord& channel = ownedBy(state, call);
  if (channel.banned) throw errs::noPermission(QStringLiteral("这个频道已被管理员禁言"));
  ChannelPostRecord p;
  // Numbers continue from the last one, which keeps the list ascending as pageOf and around need.
  p.seq = channel.lastSeq() + 1;
  p.id = text(call.body, "cid");
  // The client may name the post through cid; without one, post 8 becomes "p8".
  if (p.id.isEmpty()) p.id = QStringLiteral("p") + QString::number(p.seq);
  p.at = state.nowMs();
  p.kind = text(call.body, "kind");
  if (p.kind.isEmpty()) p.kind = QStringLiteral("text");
  p.text = text(call.body, "text");
  // Media on a text post is dropped without an error, while an album is kept for any kind.
  if (p.kind != u"text" && call.body.contains("media") && call.body["media"].is_object()) p.media = call.body["media"];
  if (call.body.contains("album") && call.body["album"].is_object()) p.album = call.body["album"];
  channel.posts.append(p);
  // The list holds a copy of p, so touch must be given the stored post; the local one would take
  // the new version with it and be lost.
  channel.touch(&channel.posts.last());
  return Reply::ok(ChannelStore::postJson(channel.posts.last(), call.me));
}

// Finds the post named by the body's seq or throws, so callers get a reference they need not test.
ChannelPostRecord& postOf(ChannelRecord& channel, const Json& body) {
  ChannelPostRecord* p = channel.post(integer(body, "seq"));
  if (!p) throw errs::recordNotFound(QStringLiteral("这条内容已被删除"));
  return *p;
}

Reply edit(ServiceState& state, const Request& request) {
  const Call call = begin(state, request);
  ChannelRecord& channel = ownedBy(state, call);
  ChannelPostRecord& p = postOf(channel, call.body);
  // The hour runs from posting, not from the last edit, so editing does not extend it. At exactly
  // 3,600,000 ms an edit still passes.
  if (state.nowMs() - p.at > kEditWindowMs) throw errs::noPermission(QStringLiteral("这条消息已经不能修改"));
  p.text = text(call.body, "text");
  p.edited = state.nowMs();
  channel.touch(&p);
  return Reply::ok(ChannelStore::postJson(p, call.me));
}

// Marks posts as gone and keeps them in the list, because sync needs the record to pass the
// deletion on.
Reply remove(ServiceState& state, const Request& request) {
  const Call call = begin(state, request);
  ChannelRecord& channel = ownedBy(state, call);
  Json done = Json::array();
  // A missing seqs deletes nothing and succeeds, while one that is not a list is refused. Entries
  // that are no integer or match no post are skipped, and the reply names those that were deleted.
  const Json& seqs = call.body.contains("seqs") ? call.body["seqs"] : Json::array();
  if (!seqs.is_array()) throw errs::args(QStringLiteral("seqs must be a list"));
  for (const Json& seq : seqs) {
    if (!seq.is_number_integer()) continue;
    ChannelPostRecord* p = channel.post(seq.get<qint64>());
    if (!p) continue;
    p->gone = true;
    // Clears a pin on the deleted post before touch, so both changes fall under the same version.
    if (channel.pin == p->seq) channel.pin = 0;
    channel.touch(p);
    done.push_back(p->seq);
  }
  return Reply::ok({{"seqs", done}});
}

Reply pin(ServiceState& state, const Request& request) {
  const Call call = begin(state, request);
  ChannelRecord& channel = ownedBy(state, call);
  const qint64 seq = integer(call.body, "seq");
  // Zero takes the pin away. For other numbers postOf is called just for its exception, so that a
  // pin cannot name an unknown post.
  if (seq != 0) postOf(channel, call.body);
  channel.pin = seq;
  channel.touch();
  return Reply::ok(info(state, channel, call.me));
}

Reply react(ServiceState& state, const Request& request) {
  const Call call = begin(state, request);
  ChannelRecord& channel = memberOf(state, call);
  // Switching reactions off binds the subscribers; the owner may still react.
  if (!channel.react && channel.owner != call.me) throw errs::noPermission(QStringLiteral("reactions are off"));
  ChannelPostRecord& p = postOf(channel, call.body);
  const QString emoji = text(call.body, "emoji");
  // One reaction per person: sending A and then B leaves B, and sending B again, or an empty
  // string, removes it.
  if (emoji.isEmpty() || p.reacts.value(call.me) == emoji) {
    p.reacts.remove(call.me);
  } else {
    p.reacts.insert(call.me, emoji);
  }
  channel.touch(&p);
  return Reply::ok(ChannelStore::postJson(p, call.me));
}

// Throws if the key is missing or not a list, so views needs both of its lists, even if empty.
// Elements that are not integers are dropped.
QList<qint64> intsOf(const Json& body, const char* key) {
  QList<qint64> out;
  const auto it = body.find(key);
  if (it == body.end() || !it->is_array()) throw errs::args(QStringLiteral("%1 must be a list").arg(QLatin1String(key)));
  for (const Json& v : *it) {
    if (v.is_number_integer()) out.append(v.get<qint64>());
  }
  return out;
}

Reply views(ServiceState& state, const Request& request) {
  const Call call = begin(state, request);
  ChannelRecord& channel = readableBy(state, call);
  for (const qint64 seq : intsOf(call.body, "seen")) {
    // The viewers are kept by user ID, so seeing a post twice counts once. There is no touch: a
    // view alone does not make sync send the post again, and clients fetch the counts from this
    // reply.
    if (ChannelPostRecord* p = channel.post(seq)) p->viewers.insert(call.me);
  }
  Json counts = Json::object();
  // Counted after the views above are added, so the caller's own are included. Unknown posts get
  // no entry.
  for (const qint64 seq : intsOf(call.body, "seqs")) {
    if (const ChannelPostRecord* p = channel.post(seq)) counts[std::to_string(seq)] = p->viewers.size();
  }
  return Reply::ok({{"views", counts}});
}

Reply read(ServiceState& state, const Request& request) {
  const Call call = begin(state, request);
  ChannelRecord& channel = memberOf(state, call);
  // The owner can pass memberOf without an entry in subs, and indexing with [] would then create
  // one, making the owner a subscriber.
  if (channel.subs.contains(call.me)) {
    qint64& read = channel.subs[call.me].read;
    // The mark moves forward only: with 40 stored, a late request for 35 leaves it at 40.
    read = std::max<qint64>(read, integer(call.body, "seq"));
  }
  return Reply::ok();
}

Reply join(ServiceState& state, const Request& request) {
  const Call call = begin(state, request);
  ChannelRecord& channel = channelOf(state, call);
  // Anyone may ask to join a public channel; for a private one this lets through just those who
  // are members already, for whom the call changes no access.
  if (!channel.isPublic && !channel.isMember(call.me)) throw errs::noPermission(QStringLiteral("私有频道需要邀请"));
  store(state).subscribe(channel, call.me, state.nowMs());
  return Reply::ok(info(state, channel, call.me));
}

Reply leave(ServiceState& state, const Request& request) {
  const Call call = begin(state, request);
  const QString id = text(call.body, "channelID");
  // Looks into the store directly instead of through channelOf, so that a missing channel can be
  // answered with success.
  auto it = store(state).channels.find(id);
  // Leaving what is gone or was never joined is already done.
  if (it == store(state).channels.end() || it->dismissed) return Reply::ok();
  if (it->owner == call.me) throw errs::noPermission(QStringLiteral("the owner dismisses instead"));
  // The version rises only if the caller was in fact subscribed, so a repeated leave causes no
  // change.
  if (it->subs.remove(call.me) > 0) it->touch();
  return Reply::ok();
}

// The record stays in the store with dismissed set, since sync must still find it to tell the
// members.
Reply dismiss(ServiceState& state, const Request& request) {
  const Call call = begin(state, request);
  ChannelRecord& channel = ownedBy(state, call);
  channel.dismissed = true;
  // Everyone who has to hear of the end, copied from the subscribers as they are now. The owner is
  // added separately because subs need not contain them.
  channel.untold = QSet<QString>(channel.subs.keyBegin(), channel.subs.keyEnd());
  channel.untold.insert(channel.owner);
  channel.touch();
  return Reply::ok();
}

Reply mute(ServiceState& state, const Request& request) {
  const Call call = begin(state, request);
  ChannelRecord& channel = memberOf(state, call);
  const auto it = call.body.find("muted");
  if (it == call.body.end() || !it->is_boolean()) throw errs::args(QStringLiteral("muted must be a flag"));
  // The setting lives in the caller's own subscription, so a member without one gets success and
  // nothing is stored.
  if (channel.subs.contains(call.me)) channel.subs[call.me].muted = it->get<bool>();
  return Reply::ok();
}

Reply report(ServiceState& state, const Request& request) {
  const Call call = begin(state, request);
  ChannelRecord& channel = readableBy(state, call);
  postOf(channel, call.body);
  return Reply::ok();
}

Reply create(ServiceState& state, const Request& request) {
  const Call call = begin(state, request);
  const QString name = text(call.body, "name").trimmed();
  if (name.isEmpty()) throw errs::args(QStringLiteral("name is empty"));
  const auto it = call.body.find("public");
  // Public only on an explicit true; a missing field or another type makes the channel private.
  const bool isPublic = it != call.body.end() && it->is_boolean() && it->get<bool>();
  ChannelRecord& channel =
      store(state).create(call.me, name, text(call.body, "about").trimmed(), isPublic, state.nowMs());
  return Reply::ok(info(state, channel, call.me));
}

// Changes only the fields the body contains. The name comes first as it alone can be refused, so
// an empty one leaves the channel as it was; about and face may be emptied.
Reply update(ServiceState& state, const Request& request) {
  const Call call = begin(state, request);
  ChannelRecord& channel = ownedBy(state, call);
  const Json& b = call.body;
  if (b.contains("name")) {
    const QString name = text(b, "name").trimmed();
    if (name.isEmpty()) throw errs::args(QStringLiteral("name is empty"));
    channel.name = name;
  }
  if (b.contains("about")) channel.about = text(b, "about").trimmed();
  if (b.contains("face")) channel.face = text(b, "face");
  // A flag that is not a boolean is passed over without an error and keeps its old value.
  const auto flag = [&](const char* key, bool& field) {
    if (b.contains(key) && b[key].is_boolean()) field = b[key].get<bool>();
  };
  flag("forward", channel.forward);
  flag("react", channel.react);
  flag("public", channel.isPublic);
  // Must follow the public flag above. A public channel has an invite code and a private one has
  // none: staying public keeps the code, while going private and back yields a new one.
  if (channel.isPublic && channel.invite.isEmpty()) channel.invite = store(state).freshInvite();
  if (!channel.isPublic) channel.invite.clear();
  channel.touch();
  return Reply::ok(info(state, channel, call.me));
}

Reply resetInvite(ServiceState& state, const Request& request) {
  const Call call = begin(state, request);
  ChannelRecord& channel = ownedBy(state, call);
  if (!channel.isPublic) throw errs::args(QStringLiteral("a private channel has no invite code"));
  // The old code is overwritten, not kept beside the new one.
  channel.invite = store(state).freshInvite();
  channel.touch();
  return Reply::ok(info(state, channel, call.me));
}

// A user without an account still gets an entry, with empty name and face, so a page is not
// shorter than its share of the list.
Json person(ServiceState& state, const QString& userID, qint64 at) {
  const Account* account = state.accountByUserID(userID);
  return Json{{"userID", userID.toStdString()},
              {"nickname", account ? account->nickname.toStdString() : std::string()},
              {"face", account ? account->faceURL.toStdString() : std::string()},
              {"at", at}};
}

Reply subscribers(ServiceState& state, const Request& request) {
  const Call call = begin(state, request);
  const ChannelRecord& channel = ownedBy(state, call);
  // Page size defaults to 50 and is held within 1 to 200; pages count from 1, and 0 or less is
  // read as the first.
  const qint64 size = std::clamp<qint64>(integer(call.body, "size", kPagePosts), 1, 200);
  const qint64 page = std::max<qint64>(1, integer(call.body, "page", 1));
  Json people = Json::array();
  qint64 index = 0;
  for (auto it = channel.subs.constBegin(); it != channel.subs.constEnd(); ++it, ++index) {
    // With size 50, page 2 covers indexes 50 to 99. A page past the end is empty, while total
    // still gives the full number.
    if (index >= (page - 1) * size && index < page * size) people.push_back(person(state, it.key(), it->joinedAt));
  }
  return Reply::ok({{"people", people}, {"total", channel.subs.size()}});
}

Reply removedList(ServiceState& state, const Request& request) {
  const Call call = begin(state, request);
  const ChannelRecord& channel = ownedBy(state, call);
  const qint64 size = std::clamp<qint64>(integer(call.body, "size", kPagePosts), 1, 200);
  const qint64 page = std::max<qint64>(1, integer(call.body, "page", 1));
  Json people = Json::array();
  qint64 index = 0;
  // Paged like subscribers, but the map's value is itself the time of removal, and no total is
  // sent.
  for (auto it = channel.removed.constBegin(); it != channel.removed.constEnd(); ++it, ++index) {
    if (index >= (page - 1) * size && index < page * size) people.push_back(person(state, it.key(), it.value()));
  }
  return Reply::ok({{"people", people}});
}

Reply removePerson(ServiceState& state, const Request& request) {
  const Call call = begin(state, request);
  ChannelRecord& channel = ownedBy(state, call);
  const QString userID = text(call.body, "userID");
  if (userID.isEmpty() || userID == channel.owner) throw errs::args(QStringLiteral("userID names no subscriber"));
  channel.subs.remove(userID);
  // Recorded even if the person was not subscribed. This entry is what makes readableBy turn them
  // away from a public channel.
  channel.removed.insert(userID, state.nowMs());
  channel.touch();
  return Reply::ok();
}

Reply letBack(ServiceState& state, const Request& request) {
  const Call call = begin(state, request);
  ChannelRecord& channel = ownedBy(state, call);
  // Lifts the bar but does not subscribe the person again; they have to join themselves. An ID
  // that was not removed changes nothing.
  channel.removed.remove(text(call.body, "userID"));
  return Reply::ok();
}

}  // namespace

void installChannelRoutes(Router& router, ServiceState& state) {
  ServiceState* s = &state;
  // Turns a short name into a POST path, so "invite/reset" becomes "/svc/channel/invite/reset".
  // The inner lambda copies s and handler, as it runs long after this function has returned.
  const auto add = [&](const char* name, Reply (*handler)(ServiceState&, const Request&)) {
    router.add("POST", QStringLiteral("/svc/channel/") + QLatin1String(name),
               [s, handler](const Request& r) { return handler(*s, r); });
  };
  add("sync", sync);
  add("posts", posts);
  add("around", around);
  add("info", infoRoute);
  add("post", post);
  add("edit", edit);
  add("delete", remove);
  add("pin", pin);
  add("react", react);
  add("views", views);
  add("read", read);
  add("join", join);
  add("leave", leave);
  add("dismiss", dismiss);
  add("mute", mute);
  add("report", report);
  add("create", create);
  add("update", update);
  add("invite/reset", resetInvite);
  add("subscribers", subscribers);
  add("removed", removedList);
  add("remove", removePerson);
  add("letback", letBack);
}

}  // namespace localservice
