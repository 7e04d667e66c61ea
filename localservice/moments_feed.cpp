/*
 * Decides who may see and react to a post in the feed, and shapes posts, settings and tags as JSON
 * for one reader. Everything works on the lists and hashes of one MomentsFeed, a child of the
 * ServiceState. canSee combines account standing, blocks, friendship, age and audience; view does
 * not repeat that test, so callers must make it first. Users without saved settings get the
 * FeedPrefs defaults.
 */
#include "moments_feed.h"

#include <QDateTime>

#include "inbox_state.h"

namespace localservice {

namespace {

std::string utf8(const QString& s) { return s.toStdString(); }

// Gives the length of a range in milliseconds, or -1 for no limit, which is what "all" and unknown
// values get. "3d" is 259,200,000. The LL matters: 30 days is 2,592,000,000, more than a 32-bit
// int holds.
std::int64_t rangeMs(const QString& range) {
  constexpr std::int64_t day = 24LL * 3600 * 1000;
  if (range == u"3d") return 3 * day;
  if (range == u"1m") return 30 * day;
  if (range == u"6m") return 182 * day;
  return -1;
}

}  // namespace

MomentsFeed& MomentsFeed::of(ServiceState& state) {
  if (auto* found = state.findChild<MomentsFeed*>(QString(), Qt::FindDirectChildrenOnly)) return *found;
  // The constructor makes the state its parent, so the next call finds it and the state deletes
  // it.
  return *new MomentsFeed(state);
}

MomentsFeed::MomentsFeed(ServiceState& state) : QObject(&state), state_(state) {}

// Treats a deleted post like a missing one. The pointer goes into posts and must not be kept
// across changes to that list.
FeedPost* MomentsFeed::find(const QString& postID) {
  for (FeedPost& post : posts) {
    if (post.id == postID && !post.deleted) return &post;
  }
  return nullptr;
}

bool MomentsFeed::gone(const QString& userID) const {
  return state_.standingOf(userID).status == u"deleted" || !state_.accountByUserID(userID);
}

bool MomentsFeed::friends(const QString& a, const QString& b) const {
  return InboxState::of(state_).isFriend(a, b);
}

bool MomentsFeed::inRange(const FeedPost& post) const {
  const std::int64_t span = rangeMs(prefs.value(post.author).range);
  // The window moves with the clock, so a post drops out of a friend's view as it ages. One
  // exactly as old as the range still counts.
  return span < 0 || post.at >= state_.nowMs() - span;
}

// Looks at the author's tags as they are now, so changing a tag's members also changes who is
// named in older posts.
bool MomentsFeed::named(const FeedPost& post, const QString& viewer) const {
  if (post.users.contains(viewer)) return true;
  for (const FeedTag& tag : tags.value(post.author)) {
    if (post.tags.contains(tag.id) && tag.members.contains(viewer)) return true;
  }
  return false;
}

// Counts the author's newer public posts. With public posts 1 to 12, post 3 has 9 newer ones and
// shows; post 2 has 10 and does not. Deleting a newer one brings post 2 back.
bool MomentsFeed::amongLatestPublic(const FeedPost& post) const {
  int newer = 0;
  for (const FeedPost& other : posts) {
    if (other.deleted || other.author != post.author || other.visibility != u"public") continue;
    if (other.seq > post.seq) ++newer;
  }
  return newer < kStrangerPosts;
}

bool MomentsFeed::canSee(const QString& viewer, const FeedPost& post) const {
  if (post.deleted) return false;
  if (viewer == post.author) return true;
  if (gone(post.author)) return false;
  const FeedPrefs authorPrefs = prefs.value(post.author);
  // Comes before the friendship test, so a blocked friend sees nothing either.
  if (authorPrefs.block.contains(viewer)) return false;
  if (friends(post.author, viewer)) {
    if (!inRange(post)) return false;
    if (post.visibility == u"public") return true;
    if (post.visibility == u"include") return named(post, viewer);
    if (post.visibility == u"exclude") return !named(post, viewer);
    // Reached by "private" and by unknown values, which therefore hide the post.
    return false;
  }
  // For people who are not friends the number of posts is the limit; the author's range is not
  // applied.
  return authorPrefs.strangers && post.visibility == u"public" && amongLatestPublic(post);
}

// Says nothing about visibility: a friend passes even for a post hidden from them, so canSee has
// to be asked as well.
bool MomentsFeed::canInteract(const QString& viewer, const FeedPost& post) const {
  return viewer == post.author || friends(post.author, viewer);
}

Json MomentsFeed::person(const QString& userID) const {
  Json out = Json::object();
  out["userID"] = utf8(userID);
  const Account* account = state_.accountByUserID(userID);
  // An unknown user still gives a complete object, with empty name and face and "gone" true.
  out["nickname"] = account ? utf8(account->nickname) : "";
  out["faceURL"] = account ? utf8(account->faceURL) : "";
  out["gone"] = gone(userID);
  return out;
}

Json MomentsFeed::view(const QString& viewer, const FeedPost& post) const {
  const bool mine = viewer == post.author;
  Json out = Json::object();
  out["id"] = utf8(post.id);
  out["author"] = person(post.author);
  out["text"] = utf8(post.text);
  out["images"] = post.images;
  out["video"] = post.video;
  out["link"] = post.link;
  out["at"] = post.at;
  out["mine"] = mine;
  out["liked"] = post.likes.contains(viewer);
  Json likes = Json::array();
  for (const QString& liker : post.likes) likes.push_back(person(liker));
  out["likes"] = std::move(likes);
  Json comments = Json::array();
  for (const FeedComment& c : post.comments) {
    Json comment = Json::object();
    comment["id"] = utf8(c.id);
    comment["user"] = person(c.userID);
    comment["reply"] = c.replyUserID.isEmpty() ? Json() : person(c.replyUserID);
    comment["text"] = utf8(c.text);
    comment["at"] = c.at;
    comment["mine"] = c.userID == viewer;
    // The author of the post may delete other people's comments under it.
    comment["canDelete"] = c.userID == viewer || mine;
    comments.push_back(std::move(comment));
  }
  out["comments"] = std::move(comments);
  out["canInteract"] = canInteract(viewer, post);
  out["visibility"] = utf8(post.visibility);
  Json users = Json::array();
  Json tagIDs = Json::array();
  // Other readers get both arrays empty rather than absent, so the shape stays the same.
  if (mine) {
    for (const QString& user : post.users) users.push_back(person(user));
    for (const QString& tag : post.tags) tagIDs.push_back(utf8(tag));
  }
  out["users"] = std::move(users);
  out["tags"] = std::move(tagIDs);
  Json mentions = Json::array();
  for (const QString& user : post.mentions) mentions.push_back(person(user));
  out["mentions"] = std::move(mentions);
  return out;
}

Json MomentsFeed::prefsView(const QString& userID) const {
  const FeedPrefs p = prefs.value(userID);
  Json out = Json::object();
  out["cover"] = utf8(p.cover);
  out["range"] = utf8(p.range);
  out["strangers"] = p.strangers;
  Json block = Json::array();
  for (const QString& id : p.block) block.push_back(person(id));
  out["block"] = std::move(block);
  Json mute = Json::array();
  for (const QString& id : p.mute) mute.push_back(person(id));
  out["mute"] = std::move(mute);
  return out;
}

Json MomentsFeed::tagsView(const QString& userID) const {
  Json list = Json::array();
  for (const FeedTag& tag : tags.value(userID)) {
    Json members = Json::array();
    for (const QString& id : tag.members) members.push_back(person(id));
    list.push_back({{"id", utf8(tag.id)}, {"name", utf8(tag.name)}, {"members", std::move(members)}});
  }
  return Json{{"tags", std::move(list)}};
}

void MomentsFeed::notify(const QString& owner, const QString& kind, const QString& from, const FeedPost& post,
                         const QString& commentID, const QString& text) {
  // People are not told of their own actions, and an empty owner means there is nobody to tell.
  if (owner == from || owner.isEmpty()) return;
  // Filled by position, in the field order of FeedNotice; the final false marks it unread.
  notices.append({nextSeq++, owner, kind, from, post.id, commentID, text, state_.nowMs(), false});
}

}  // namespace localservice
