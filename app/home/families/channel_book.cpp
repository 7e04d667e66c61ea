/*
 * Keeps one account's channel state in memory and turns its lasting part into JSON and back.
 * Lookups prefer a joined record over a previewed one. Reaction, edit and view marks sit in three
 * separate maps, keyed by channel and then by post, so each step that changes marks must handle
 * all three and raise marksRevision. Nothing here saves by itself: the stored form is built on
 * request and read back into an empty book. Both directions handle marks of joined channels only.
 */
#include "home/families/channel_book.h"

#include "channels/channel_api.h"
#include "channels/channel_records.h"
#include "core/json_read.h"

using json_read::Json;

bool ChannelBook::isJoined(const QString& channelID) const {
  const auto it = joined.constFind(channelID);
  return it != joined.constEnd() && it->joined();
}

bool ChannelBook::banned(const QString& channelID) const {
  const std::optional<ChannelInfo> channel = channelOf(channelID);
  return channel && channel->banned;
}

std::optional<ChannelInfo> ChannelBook::channelOf(const QString& channelID) const {
  if (const auto it = joined.constFind(channelID); it != joined.constEnd()) return *it;
  if (const auto it = previews.constFind(channelID); it != previews.constEnd()) return *it;
  return std::nullopt;
}

// A version held for a channel that is not joined is left out, and a joined channel without a
// version is absent from the result. With versions {a: 3, b: 5} and only a and c joined, the
// answer is {a: 3}.
QMap<QString, qint64> ChannelBook::knownVersions() const {
  QMap<QString, qint64> out;
  for (auto it = versions.cbegin(); it != versions.cend(); ++it) {
    if (joined.contains(it.key())) out.insert(it.key(), it.value());
  }
  return out;
}

// The post replaces what was held: a reaction or edit mark it no longer carries is removed.
// Removal goes through find, so a post without such marks creates no empty inner map for its
// channel. Views are recorded even when they are 0.
void ChannelBook::markPost(const QString& channelID, const ChannelPost& post) {
  ++marksRevision;
  if (!post.reacts.isEmpty() || !post.my.isEmpty()) {
    reactions[channelID].insert(post.id, ChannelReactMark{post.reacts, post.my});
  } else if (const auto it = reactions.find(channelID); it != reactions.end()) {
    it->remove(post.id);
  }
  if (post.edited >= 1) {
    edited[channelID].insert(post.id);
  } else if (const auto it = edited.find(channelID); it != edited.end()) {
    it->remove(post.id);
  }
  views[channelID].insert(post.id, post.views);
}

void ChannelBook::unmarkPost(const QString& channelID, const QString& postID) {
  ++marksRevision;
  if (const auto it = reactions.find(channelID); it != reactions.end()) it->remove(postID);
  if (const auto it = edited.find(channelID); it != edited.end()) it->remove(postID);
  if (const auto it = views.find(channelID); it != views.end()) it->remove(postID);
}

void ChannelBook::unmarkChannel(const QString& channelID) {
  ++marksRevision;
  reactions.remove(channelID);
  edited.remove(channelID);
  views.remove(channelID);
}

void ChannelBook::forget(const QString& channelID) {
  ++marksRevision;
  joined.remove(channelID);
  previews.remove(channelID);
  versions.remove(channelID);
  unmarkChannel(channelID);
}

Json ChannelBook::stored() const {
  Json channels = Json::array();
  for (const ChannelInfo& channel : joined) channels.push_back(channel.toJson());
  Json marks = Json::object();
  for (auto c = joined.cbegin(); c != joined.cend(); ++c) {
    const QString& id = c.key();
    Json posts = Json::object();
    // The three mark maps may each know different posts, so whichever reaches a post first creates
    // its object and the others add their key to it. An edited post with 7 views and no reactions
    // becomes {"e": true, "v": 7}.
    const auto entry = [&](const QString& postID) -> Json& {
      const std::string key = json_read::utf8(postID);
      if (!posts.contains(key)) posts[key] = Json::object();
      return posts[key];
    };
    const QHash<QString, ChannelReactMark> reacted = reactions.value(id);
    for (auto it = reacted.cbegin(); it != reacted.cend(); ++it) {
      Json counts = Json::object();
      for (auto n = it->counts.cbegin(); n != it->counts.cend(); ++n) counts[json_read::utf8(n.key())] = n.value();
      Json& post = entry(it.key());
      post["r"] = std::move(counts);
      if (!it->mine.isEmpty()) post["m"] = json_read::utf8(it->mine);
    }
    for (const QString& postID : edited.value(id)) entry(postID)["e"] = true;
    const QHash<QString, qint64> counted = views.value(id);
    for (auto it = counted.cbegin(); it != counted.cend(); ++it) entry(it.key())["v"] = it.value();
    if (!posts.empty()) marks[json_read::utf8(id)] = std::move(posts);
  }
  Json out = Json::object();
  out["channels"] = std::move(channels);
  out["marks"] = std::move(marks);
  return out;
}

void ChannelBook::restore(const Json& stored) {
  ++marksRevision;
  const Json& channels = json_read::field(stored, "channels");
  if (channels.is_array()) {
    for (const Json& item : channels) {
      if (!item.is_object()) continue;
      const ChannelInfo channel = ChannelInfo::fromJson(item);
      if (channel_api::isChannelID(channel.id) && channel.joined()) joined.insert(channel.id, channel);
    }
  }
  const Json& marks = json_read::field(stored, "marks");
  if (!marks.is_object()) return;
  for (auto c = marks.begin(); c != marks.end(); ++c) {
    const QString channelID = QString::fromStdString(c.key());
    // Relies on the channels having been read first: marks whose channel was not accepted above
    // are dropped.
    if (!joined.contains(channelID) || !c->is_object()) continue;
    for (auto p = c->begin(); p != c->end(); ++p) {
      if (!p->is_object()) continue;
      const QString postID = QString::fromStdString(p.key());
      ChannelReactMark mark;
      const Json& counts = json_read::field(*p, "r");
      // The is_object test stands in the loop condition because n.key() is valid only while
      // walking an object; any other shape yields no counts. Counts below 1 are dropped as well.
      for (auto n = counts.begin(); counts.is_object() && n != counts.end(); ++n) {
        std::int64_t count = 0;
        if (json_read::parseInteger(json_read::textFormUtf8(n.value()), count) && count >= 1) {
          mark.counts.insert(QString::fromStdString(n.key()), count);
        }
      }
      mark.mine = json_read::textOf(*p, "m");
      if (!mark.counts.isEmpty() || !mark.mine.isEmpty()) reactions[channelID].insert(postID, mark);
      if (json_read::trueOnly(json_read::field(*p, "e"))) edited[channelID].insert(postID);
      std::int64_t seen = -1;
      if (json_read::parseInteger(json_read::textFormUtf8(json_read::field(*p, "v")), seen) && seen >= 0) {
        views[channelID].insert(postID, seen);
      }
    }
  }
}
