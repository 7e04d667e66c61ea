// The feed API under "/moments": the extension API's envelope and checks
// (the IM token, "operationID"), the rules of moments_feed.h.
#include <algorithm>

#include <QTextBoundaryFinder>

#include "moments_feed.h"
#include "route_support.h"

namespace localservice {

namespace {

// Checked against the "images" array in createPost; nine pictures pass, ten are refused.
constexpr int kMaxPictures = 9;
// Counted in graphemes, not in QChars, and shared by posts and comments. A text of exactly 2000
// passes.
constexpr int kMaxText = 2000;

// All the feed's own errors share the code 1400, so a client has to tell them apart by `name`.
ApiError momentError(const char* name, const QString& detail = QString()) {
  return {1400, QString::fromLatin1(name), detail};
}
ApiError invalid(const QString& detail) { return momentError("QvMomentInvalid", detail); }
// Answers both for a post that does not exist and for one the caller may not see, so the reply
// does not tell which it was.
ApiError postGone() { return momentError("QvMomentGone"); }
ApiError notFriend() { return momentError("QvMomentNotFriend"); }

std::string utf8(const QString& s) { return s.toStdString(); }

// Counts what a reader sees as characters: an "e" followed by a combining accent is two QChars but
// counts as one. The finder starts at 0 and returns -1 past the end, which stops the loop; an
// empty text gives 0.
int graphemes(const QString& text) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  int count = 0;
  while (finder.toNextBoundary() > 0) ++count;
  return count;
}

// The checks of every feed call; the caller's user ID.
QString caller(const ServiceState& state, const Request& request) {
  support::requireOperationID(request);
  return support::imCaller(state, request).userID;
}

// A page of `items` (newest first) after `cursor`, with the next cursor.
template <typename T>
std::pair<QList<const T*>, QString> page(const QList<const T*>& items, const QString& cursor) {
  bool ok = false;
  // An empty or non-numeric cursor leaves `ok` false, and the page then starts from the newest
  // item instead of failing.
  const std::int64_t after = cursor.toLongLong(&ok);
  QList<const T*> out;
  for (const T* item : items) {
    // The cursor is the seq of the last item already shown, so that item is skipped too: cursor
    // "41" goes on with 40 or the next lower seq. This relies on `items` being in falling seq
    // order.
    if (ok && !cursor.isEmpty() && item->seq >= after) continue;
    out.append(item);
    if (out.size() == MomentsFeed::kPage) break;
  }
  QString next;
  // A full page alone does not prove there is more. The next cursor is set only when an item
  // follows the last one shown, so a list that ends exactly at kPage items gives an empty cursor
  // and no empty extra page.
  if (out.size() == MomentsFeed::kPage && items.indexOf(out.last()) + 1 < items.size()) {
    next = QString::number(out.last()->seq);
  }
  return {out, next};
}

// createPost appends posts with a growing seq, so walking the list backwards gives the falling
// order that page() needs. The pointers lead into feed.posts and hold only until that list is
// changed.
QList<const FeedPost*> newestFirst(const MomentsFeed& feed, const std::function<bool(const FeedPost&)>& keep) {
  QList<const FeedPost*> out;
  for (auto it = feed.posts.crbegin(); it != feed.posts.crend(); ++it) {
    if (keep(*it)) out.append(&*it);
  }
  return out;
}

Json items(const MomentsFeed& feed, const QString& viewer, const QList<const FeedPost*>& posts) {
  Json out = Json::array();
  for (const FeedPost* post : posts) out.push_back(feed.view(viewer, *post));
  return out;
}

// `limited` is decided by the route and only reported here; it filters nothing. An owner who never
// saved settings gets the default FeedPrefs, since value() returns a copy and adds no entry.
Json profile(MomentsFeed& feed, const QString& viewer, const QString& owner, bool limited) {
  const FeedPrefs prefs = feed.prefs.value(owner);
  Json p = feed.person(owner);
  Json out = Json::object();
  out["userID"] = utf8(owner);
  out["nickname"] = p["nickname"];
  out["faceURL"] = p["faceURL"];
  out["cover"] = utf8(prefs.cover);
  out["range"] = utf8(prefs.range);
  out["limited"] = limited;
  out["friend"] = feed.friends(owner, viewer);
  return out;
}

// The post `request` names, which the caller must be able to see.
FeedPost& seenPost(MomentsFeed& feed, const QString& viewer, const QString& postID) {
  // The reference returned leads into feed.posts, so a handler must not append or remove posts
  // while it holds it. Throwing here lets the handlers go on without a null check.
  FeedPost* post = feed.find(postID);
  if (!post || !feed.canSee(viewer, *post)) throw postGone();
  return *post;
}

// Runs every check before it touches the feed, so a refused request uses no sequence number and
// leaves no partial post. Only then is the post numbered, stored and announced to those it
// mentions.
Reply createPost(ServiceState& state, const Request& request) {
  const QString me = caller(state, request);
  MomentsFeed& feed = MomentsFeed::of(state);
  const Json body = support::bodyObject(request);
  const QString clientID = support::text(body, "clientID");
  // Makes a repeated request harmless: the same author sending the same clientID again gets the
  // existing post back and no second one is made. Deleted posts do not count, so their clientID
  // can be used anew.
  if (!clientID.isEmpty()) {
    for (const FeedPost& post : feed.posts) {
      if (post.author == me && post.clientID == clientID && !post.deleted) return Reply::ok(feed.view(me, post));
    }
  }
  FeedPost post;
  // Trimmed before the checks, so a text of spaces alone counts as empty further down.
  post.text = support::text(body, "text").trimmed();
  const Json images = body.value("images", Json::array());
  const Json video = body.value("video", Json());
  const Json link = body.value("link", Json());
  // A missing "images" becomes an empty array and passes. The elements must be objects because
  // notice() and the thumbs route later call value() on them, which throws on any other JSON type.
  const bool picturesAreObjects = images.is_array() && std::all_of(images.begin(), images.end(), [](const Json& i) {
    return i.is_object();
  });
  if (!picturesAreObjects || (!video.is_null() && !video.is_object()) || (!link.is_null() && !link.is_object())) {
    throw errs::args(QStringLiteral("images, video or link"));
  }
  if (images.size() > kMaxPictures) throw invalid(QStringLiteral("more than nine pictures"));
  // A post carries pictures or a video, not both; notice() relies on no more than this when it
  // picks one thumbnail.
  if (!images.empty() && !video.is_null()) throw invalid(QStringLiteral("pictures with a video"));
  if (graphemes(post.text) > kMaxText) throw invalid(QStringLiteral("text too long"));
  post.visibility = support::text(body, "visibility");
  // A post that names no visibility is public.
  if (post.visibility.isEmpty()) post.visibility = QStringLiteral("public");
  if (!QStringList{"public", "private", "include", "exclude"}.contains(post.visibility)) throw invalid(QStringLiteral("visibility"));
  post.users = support::texts(body, "users");
  post.tags = support::texts(body, "tags");
  post.mentions = support::texts(body, "mentions");
  // "include" without users or tags would reach nobody and is refused. "exclude" with empty lists
  // is accepted, as it merely leaves nobody out.
  if (post.visibility == u"include" && post.users.isEmpty() && post.tags.isEmpty()) {
    throw invalid(QStringLiteral("include names nobody"));
  }
  // One of text, pictures, video or link is enough, so a bare link makes a valid post.
  if (post.text.isEmpty() && images.empty() && video.is_null() && link.is_null()) {
    throw invalid(QStringLiteral("empty post"));
  }
  post.images = images;
  post.video = video;
  post.link = link;
  // The counter is shared with comments and tags, and the letter in front tells the kinds apart.
  // With nextSeq at 7 the post gets seq 7 and ID "m7", and the next comment would be "c8".
  post.seq = feed.nextSeq++;
  post.id = QStringLiteral("m%1").arg(post.seq);
  post.author = me;
  post.clientID = clientID;
  post.at = state.nowMs();
  feed.posts.append(post);
  // Works on the local `post`, whose fields equal those of the copy just stored. A mentioned user
  // who may not see the post gets no notice, so a mention does not reveal it.
  for (const QString& mentioned : post.mentions) {
    if (feed.canSee(mentioned, post)) feed.notify(mentioned, QStringLiteral("mention"), me, post);
  }
  return Reply::ok(feed.view(me, feed.posts.last()));
}

Reply comment(ServiceState& state, const Request& request) {
  const QString me = caller(state, request);
  MomentsFeed& feed = MomentsFeed::of(state);
  const Json body = support::bodyObject(request);
  FeedPost& post = seenPost(feed, me, request.pathID);
  // Seeing a post is not enough to comment on it. This check comes second so that a hidden post
  // still answers as gone and not as "not friend".
  if (!feed.canInteract(me, post)) throw notFriend();
  const QString text = support::text(body, "text").trimmed();
  if (text.isEmpty() || graphemes(text) > kMaxText) throw invalid(QStringLiteral("comment text"));
  const QString replyTo = support::text(body, "replyTo");
  // The number is taken before replyTo is looked up, so a reply to an unknown comment leaves a gap
  // in the sequence.
  FeedComment c{QStringLiteral("c%1").arg(feed.nextSeq++), me, QString(), text, state.nowMs()};
  if (!replyTo.isEmpty()) {
    // Only this post's comments are searched; the ID of a comment under another post is answered
    // as gone.
    const auto answered = std::find_if(post.comments.cbegin(), post.comments.cend(),
                                       [&](const FeedComment& other) { return other.id == replyTo; });
    if (answered == post.comments.cend()) throw postGone();
    // Has to be read before the append below, which may move the list's storage and leave
    // `answered` invalid. The comment keeps whom it answers, not which comment.
    c.replyUserID = answered->userID;
  }
  post.comments.append(c);
  // Answering one's own comment sends no reply notice.
  if (!c.replyUserID.isEmpty() && c.replyUserID != me) {
    feed.notify(c.replyUserID, QStringLiteral("reply"), me, post, c.id, text);
  }
  // The post's author gets one notice, not two. If B answers a comment by author A, A gets only
  // "reply"; if B answers C, then C gets "reply" and A gets "comment".
  if (c.replyUserID != post.author) feed.notify(post.author, QStringLiteral("comment"), me, post, c.id, text);
  return Reply::ok(feed.view(me, post));
}

// Serves both like and unlike, and repeating either changes nothing more. Unlike passes the same
// canInteract check as like.
Reply like(ServiceState& state, const Request& request, bool on) {
  const QString me = caller(state, request);
  MomentsFeed& feed = MomentsFeed::of(state);
  FeedPost& post = seenPost(feed, me, request.pathID);
  if (!feed.canInteract(me, post)) throw notFriend();
  // Keeps each user in the list once and spares the author a second notice when the request is
  // repeated.
  if (on && !post.likes.contains(me)) {
    post.likes.append(me);
    feed.notify(post.author, QStringLiteral("like"), me, post);
  }
  if (!on) post.likes.removeAll(me);
  return Reply::ok(feed.view(me, post));
}

// Changes one setting and answers with all of them. List settings come in two forms: "block" and
// "mute" replace the whole list, while the "Add" and "Del" keys change a single entry.
Reply setPrefs(ServiceState& state, const Request& request) {
  const QString me = caller(state, request);
  MomentsFeed& feed = MomentsFeed::of(state);
  const Json body = support::bodyObject(request);
  // The single key selects the branch below. An empty object must be refused here, as begin()
  // would have no key to read.
  if (body.size() != 1) throw errs::args(QStringLiteral("one setting a request"));
  const QString key = QString::fromStdString(body.begin().key());
  FeedPrefs& prefs = feed.prefs[me];
  if (key == u"cover") {
    prefs.cover = support::text(body, "cover");
  } else if (key == u"range") {
    const QString range = support::text(body, "range");
    if (!QStringList{"3d", "1m", "6m", "all"}.contains(range)) throw errs::args(QStringLiteral("range"));
    prefs.range = range;
  } else if (key == u"strangers") {
    // Only a JSON boolean is taken; 0, 1 or "true" are refused.
    if (!body["strangers"].is_boolean()) throw errs::args(QStringLiteral("strangers"));
    prefs.strangers = body["strangers"].get<bool>();
  } else if (key == u"block" || key == u"mute") {
    QStringList ids = support::texts(body, key == u"block" ? "block" : "mute");
    ids.removeDuplicates();
    // Users cannot block or mute themselves. Here their own ID is dropped quietly, while the
    // single-entry keys below refuse it.
    ids.removeAll(me);
    (key == u"block" ? prefs.block : prefs.mute) = ids;
  } else if (key == u"blockAdd" || key == u"blockDel" || key == u"muteAdd" || key == u"muteDel") {
    // The value sits under the key that named the action, as in {"muteAdd": "u2"}.
    const QString id = support::text(body, body.begin().key().c_str());
    if (id.isEmpty() || id == me) throw errs::args(key);
    // The prefix picks the list and the suffix the action. Adding an ID already listed or removing
    // an absent one succeeds without a change.
    QStringList& list = key.startsWith(u"block") ? prefs.block : prefs.mute;
    if (key.endsWith(u"Add") && !list.contains(id)) list.append(id);
    if (key.endsWith(u"Del")) list.removeAll(id);
  } else {
    throw errs::args(QStringLiteral("unknown setting ") + key);
  }
  return Reply::ok(feed.prefsView(me));
}

// An empty "id" creates a tag; otherwise the tag with that ID gets the new name and member list.
// Members are replaced, not merged, so the request has to carry the full list.
Reply saveTag(ServiceState& state, const Request& request) {
  const QString me = caller(state, request);
  MomentsFeed& feed = MomentsFeed::of(state);
  const Json body = support::bodyObject(request);
  const QString id = support::text(body, "id");
  const QString name = support::text(body, "name").trimmed();
  QStringList members = support::texts(body, "members");
  members.removeDuplicates();
  if (name.isEmpty()) throw errs::args(QStringLiteral("name is empty"));
  // Tags are kept per user, so the ID of somebody else's tag is simply not found.
  QList<FeedTag>& tags = feed.tags[me];
  if (id.isEmpty()) {
    tags.append({QStringLiteral("t%1").arg(feed.nextSeq++), name, members});
  } else {
    const auto it = std::find_if(tags.begin(), tags.end(), [&](const FeedTag& t) { return t.id == id; });
    if (it == tags.end()) throw errs::recordNotFound(QStringLiteral("tag"));
    it->name = name;
    it->members = members;
  }
  return Reply::ok(feed.tagsView(me));
}

Json notice(MomentsFeed& feed, const QString& viewer, const FeedNotice& n) {
  FeedPost* post = feed.find(n.postID);
  // Worked out on every reading, not stored with the notice: a notice outlives its post, and once
  // the post is deleted or hidden from the viewer, its text and thumbnail are withheld.
  const bool gone = !post || !feed.canSee(viewer, *post);
  QString thumb;
  if (!gone) {
    // The first picture stands for the post, else the video's cover; a post with text or a link
    // only leaves the thumbnail empty.
    if (!post->images.empty()) thumb = QString::fromStdString(post->images[0].value("url", ""));
    else if (post->video.is_object()) thumb = QString::fromStdString(post->video.value("cover", ""));
  }
  Json out = Json::object();
  out["id"] = n.seq;
  out["kind"] = utf8(n.kind);
  out["from"] = feed.person(n.from);
  out["postID"] = utf8(n.postID);
  out["commentID"] = utf8(n.commentID);
  out["text"] = utf8(n.text);
  out["postText"] = gone ? "" : utf8(post->text);
  out["thumb"] = utf8(thumb);
  out["postGone"] = gone;
  out["at"] = n.at;
  out["read"] = n.read;
  return out;
}

}  // namespace

void installMomentsRoutes(Router& router, ServiceState& state) {
  // The handlers run long after this function has returned, so they capture this pointer by value;
  // `state` has to outlive the router.
  ServiceState* s = &state;

  router.add("GET", QStringLiteral("/moments/feed"), [s](const Request& r) {
    const QString me = caller(*s, r);
    MomentsFeed& feed = MomentsFeed::of(*s);
    const FeedPrefs mine = feed.prefs.value(me);
    const auto posts = newestFirst(feed, [&](const FeedPost& p) {
      // One's own posts skip the friendship test. canSee comes on top of it, because a friend's
      // post may still be limited to certain people.
      return (p.author == me || feed.friends(p.author, me)) && !mine.mute.contains(p.author) && feed.canSee(me, p);
    });
    const auto [shown, next] = page(posts, r.query.queryItemValue(QStringLiteral("cursor")));
    return Reply::ok({{"profile", profile(feed, me, me, false)}, {"items", items(feed, me, shown)}, {"cursor", utf8(next)}});
  });

  router.add("GET", QStringLiteral("/moments/user/{id}"), [s](const Request& r) {
    const QString me = caller(*s, r);
    MomentsFeed& feed = MomentsFeed::of(*s);
    const QString owner = r.pathID;
    // Tells an unknown user from one who has no visible posts: the first is an error, the second
    // an empty list.
    if (!s->accountByUserID(owner)) throw errs::recordNotFound(QStringLiteral("user"));
    const bool limited = owner != me && !feed.friends(owner, me);
    // Muting is not looked at here: it keeps an author out of the main feed, but their own page
    // still lists what the caller may see.
    const auto posts = newestFirst(feed, [&](const FeedPost& p) { return p.author == owner && feed.canSee(me, p); });
    const auto [shown, next] = page(posts, r.query.queryItemValue(QStringLiteral("cursor")));
    return Reply::ok({{"profile", profile(feed, me, owner, limited)}, {"items", items(feed, me, shown)}, {"cursor", utf8(next)}});
  });

  router.add("GET", QStringLiteral("/moments/post/{id}"), [s](const Request& r) {
    const QString me = caller(*s, r);
    MomentsFeed& feed = MomentsFeed::of(*s);
    return Reply::ok(feed.view(me, seenPost(feed, me, r.pathID)));
  });

  router.add("POST", QStringLiteral("/moments/post"), [s](const Request& r) { return createPost(*s, r); });
  router.add("POST", QStringLiteral("/moments/post/{id}/comment"), [s](const Request& r) { return comment(*s, r); });
  router.add("POST", QStringLiteral("/moments/post/{id}/like"), [s](const Request& r) { return like(*s, r, true); });
  router.add("POST", QStringLiteral("/moments/post/{id}/unlike"), [s](const Request& r) { return like(*s, r, false); });

  router.add("POST", QStringLiteral("/moments/post/{id}/delete"), [s](const Request& r) {
    const QString me = caller(*s, r);
    MomentsFeed& feed = MomentsFeed::of(*s);
    FeedPost& post = seenPost(feed, me, r.pathID);
    // Reached only for posts the caller can see, so a hidden post answers as gone and a visible
    // one by somebody else as not permitted.
    if (post.author != me) throw errs::noPermission(QStringLiteral("not your post"));
    // The post is only flagged and stays in feed.posts, so code that walks the list has to check
    // the flag or go through canSee.
    post.deleted = true;
    return Reply::ok();
  });

  router.add("POST", QStringLiteral("/moments/comment/{id}/delete"), [s](const Request& r) {
    const QString me = caller(*s, r);
    MomentsFeed& feed = MomentsFeed::of(*s);
    // The request names the comment but not its post, so the posts are searched until the ID turns
    // up. Comments under deleted posts are passed over and end in the final "gone".
    for (FeedPost& post : feed.posts) {
      if (post.deleted) continue;
      for (qsizetype i = 0; i < post.comments.size(); ++i) {
        if (post.comments[i].id != r.pathID) continue;
        if (!feed.canSee(me, post)) throw postGone();
        // Either the comment's writer or the post's author may remove it.
        if (post.comments[i].userID != me && post.author != me) throw errs::noPermission(QStringLiteral("not yours"));
        // Removing inside the loop is fine only because the handler returns right after; the index
        // would skip an element otherwise.
        post.comments.removeAt(i);
        return Reply::ok(feed.view(me, post));
      }
    }
    throw postGone();
  });

  router.add("POST", QStringLiteral("/moments/report"), [s](const Request& r) {
    const QString me = caller(*s, r);
    MomentsFeed& feed = MomentsFeed::of(*s);
    const Json body = support::bodyObject(r);
    // Called for its check alone: a post the caller cannot see cannot be reported. The whole
    // request body is then kept beside the reporter's ID.
    seenPost(feed, me, support::text(body, "postID"));
    feed.reports.append({me, body});
    return Reply::ok();
  });

  router.add("GET", QStringLiteral("/moments/badge"), [s](const Request& r) {
    const QString me = caller(*s, r);
    MomentsFeed& feed = MomentsFeed::of(*s);
    // A user who never called "/moments/seen" has 0 here, so all visible posts by unmuted friends
    // count as new.
    const std::int64_t since = feed.seenAt.value(me, 0);
    const FeedPrefs mine = feed.prefs.value(me);
    const auto fresh = newestFirst(feed, [&](const FeedPost& p) {
      return p.author != me && p.at > since && feed.friends(p.author, me) && !mine.mute.contains(p.author) &&
             feed.canSee(me, p);
    });
    Json data = Json::object();
    data["posts"] = fresh.size();
    // The list is newest first, so this is the author of the latest unseen post. With none, the
    // empty object makes the three fields below fall back to "".
    const Json newest = fresh.isEmpty() ? Json::object() : feed.person(fresh.first()->author);
    data["userID"] = newest.value("userID", "");
    data["faceURL"] = newest.value("faceURL", "");
    data["nickname"] = newest.value("nickname", "");
    data["unread"] = std::count_if(feed.notices.cbegin(), feed.notices.cend(),
                                   [&](const FeedNotice& n) { return n.owner == me && !n.read; });
    return Reply::ok(data);
  });

  router.add("POST", QStringLiteral("/moments/seen"), [s](const Request& r) {
    const QString me = caller(*s, r);
    // Uses the same clock as a post's `at`, which the badge route compares with this time.
    MomentsFeed::of(*s).seenAt[me] = s->nowMs();
    return Reply::ok();
  });

  router.add("GET", QStringLiteral("/moments/inbox"), [s](const Request& r) {
    const QString me = caller(*s, r);
    MomentsFeed& feed = MomentsFeed::of(*s);
    QList<const FeedNotice*> mine;
    for (auto it = feed.notices.crbegin(); it != feed.notices.crend(); ++it) {
      if (it->owner == me) mine.append(&*it);
    }
    const auto [shown, next] = page(mine, r.query.queryItemValue(QStringLiteral("cursor")));
    Json list = Json::array();
    for (const FeedNotice* n : shown) list.push_back(notice(feed, me, *n));
    return Reply::ok({{"cursor", utf8(next)}, {"items", std::move(list)}});
  });

  router.add("POST", QStringLiteral("/moments/inbox/read"), [s](const Request& r) {
    const QString me = caller(*s, r);
    // Marks all of the caller's notices, including those on pages not fetched yet.
    for (FeedNotice& n : MomentsFeed::of(*s).notices) {
      if (n.owner == me) n.read = true;
    }
    return Reply::ok();
  });

  router.add("GET", QStringLiteral("/moments/prefs"), [s](const Request& r) {
    const QString me = caller(*s, r);
    return Reply::ok(MomentsFeed::of(*s).prefsView(me));
  });
  router.add("POST", QStringLiteral("/moments/prefs"), [s](const Request& r) { return setPrefs(*s, r); });

  router.add("GET", QStringLiteral("/moments/tags"), [s](const Request& r) {
    const QString me = caller(*s, r);
    return Reply::ok(MomentsFeed::of(*s).tagsView(me));
  });
  router.add("POST", QStringLiteral("/moments/tags"), [s](const Request& r) { return saveTag(*s, r); });
  router.add("POST", QStringLiteral("/moments/tags/{id}/delete"), [s](const Request& r) {
    const QString me = caller(*s, r);
    MomentsFeed& feed = MomentsFeed::of(*s);
    QList<FeedTag>& tags = feed.tags[me];
    // remove_if only moves the kept tags to the front; the erase below shortens the list. Posts
    // that name the tag are not changed here.
    const auto removed = std::remove_if(tags.begin(), tags.end(), [&](const FeedTag& t) { return t.id == r.pathID; });
    if (removed == tags.end()) throw errs::recordNotFound(QStringLiteral("tag"));
    tags.erase(removed, tags.end());
    return Reply::ok(feed.tagsView(me));
  });

  router.add("GET", QStringLiteral("/moments/link"), [s](const Request& r) {
    // The user ID is not needed; the call is there for the token and operationID checks.
    caller(*s, r);
    // The address arrives percent-encoded inside the query and must be fully decoded to match the
    // key in `links`.
    const QString url = r.query.queryItemValue(QStringLiteral("url"), QUrl::FullyDecoded);
    const Json known = MomentsFeed::of(*s).links.value(url);
    if (known.is_object()) return Reply::ok(known);
    // An unknown link is no error: the client gets the same four fields, empty.
    return Reply::ok({{"url", ""}, {"title", ""}, {"image", ""}, {"site", ""}});
  });

  router.add("GET", QStringLiteral("/moments/thumbs/{id}"), [s](const Request& r) {
    const QString me = caller(*s, r);
    MomentsFeed& feed = MomentsFeed::of(*s);
    Json thumbs = Json::array();
    // Collects up to four thumbnails from the author's newest visible posts. The limit is tested
    // again inside, as one post may hold nine pictures: three from the newest post leave room for
    // just one from the next.
    for (auto it = feed.posts.crbegin(); it != feed.posts.crend() && thumbs.size() < 4; ++it) {
      if (it->author != r.pathID || !feed.canSee(me, *it)) continue;
      for (const Json& image : it->images) {
        if (thumbs.size() < 4) thumbs.push_back(image.value("url", ""));
      }
      if (it->video.is_object() && thumbs.size() < 4) thumbs.push_back(it->video.value("cover", ""));
    }
    return Reply::ok({{"thumbs", std::move(thumbs)}});
  });
}

}  // namespace localservice
