/*
 * Keeps the service's channels in one hash keyed by ID and turns them into JSON as a given user
 * sees them. ChannelStore::of hands out a store that hangs on the ServiceState as a named child
 * and is made on first use. Methods give out references and pointers into the hash, so a caller
 * changes the record in place and calls touch to raise its version. A deleted post stays in the
 * list with its gone flag, which readers have to heed.
 */
#include "channel_store.h"

#include <QRandomGenerator>

namespace localservice {

namespace {

QString randomText(int length, QLatin1String alphabet) {
  QString out;
  for (int i = 0; i < length; ++i) out += alphabet[QRandomGenerator::global()->bounded(alphabet.size())];
  return out;
}

ApiError refused(const char* text) { return errs::recordNotFound(QString::fromUtf8(text)); }

}  // namespace

// Null stands for an unknown seq and a deleted post alike. The pointer goes into the posts list
// and must not be kept across an append.
ChannelPostRecord* ChannelRecord::post(qint64 seq) {
  for (ChannelPostRecord& p : posts) {
    if (p.seq == seq && !p.gone) return &p;
  }
  return nullptr;
}

void ChannelRecord::touch(ChannelPostRecord* changed) {
  // The channel moves first and the post takes the new number: at version 4, touching a post
  // leaves both at 5.
  ++ver;
  if (changed) changed->ver = ver;
}

ChannelStore& ChannelStore::of(ServiceState& state) {
  // Found by name: without a meta-object of its own, a search by type
  // would take any child.
  const QString name = QStringLiteral("channelStore");
  if (auto* found = state.findChild<QObject*>(name, Qt::FindDirectChildrenOnly)) {
    return *static_cast<ChannelStore*>(found);
  }
  auto* store = new ChannelStore(&state);
  // The lookup above goes by this name alone; without it the next call would build a second, empty
  // store.
  store->setObjectName(name);
  return *store;
}

void ChannelStore::ban(const QString& channelID) {
  ChannelRecord& channel = open(channelID);
  channel.banned = true;
  channel.touch();
}

ChannelRecord& ChannelStore::create(const QString& owner, const QString& name, const QString& about, bool isPublic,
                                    qint64 now) {
  QString id;
  // Drawn again while taken, since the insert below would replace the channel that has the ID.
  do {
    id = QStringLiteral("ch-") + randomText(12, QLatin1String("0123456789abcdef"));
  } while (channels.contains(id));
  ChannelRecord channel;
  channel.id = id;
  channel.owner = owner;
  channel.name = name;
  channel.about = about;
  channel.isPublic = isPublic;
  channel.createdAt = now;
  if (isPublic) channel.invite = freshInvite();
  // The reference is to the copy inside the hash; a later insert may move it.
  return channels.insert(id, channel).value();
}

ChannelRecord& ChannelStore::open(const QString& channelID) {
  const auto it = channels.find(channelID);
  if (it == channels.end() || it->dismissed) throw refused("频道不存在");
  return *it;
}

ChannelRecord* ChannelStore::byInvite(const QString& invite) {
  for (ChannelRecord& channel : channels) {
    if (!invite.isEmpty() && channel.isPublic && !channel.dismissed && channel.invite == invite) return &channel;
  }
  return nullptr;
}

QString ChannelStore::freshInvite() const {
  QString code;
  bool taken = true;
  while (taken) {
    code = randomText(16, QLatin1String("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-"));
    taken = false;
    for (const ChannelRecord& channel : channels) taken = taken || channel.invite == code;
  }
  return code;
}

// One pass over the posts gathers unread count, latest activity and pinned text. Deleted posts
// count for none of these, so a pin on one gives an empty pinText while pin still holds its seq.
Json ChannelStore::infoFor(const ChannelRecord& channel, const QString& userID) const {
  const bool owner = userID == channel.owner;
  const auto sub = channel.subs.constFind(userID);
  const bool subscribed = sub != channel.subs.constEnd();
  qint64 unread = 0;
  qint64 at = channel.createdAt;
  QString pinText;
  QString pinKind;
  for (const ChannelPostRecord& p : channel.posts) {
    if (p.gone) continue;
    at = std::max(at, p.at);
    // With read at 3 and live posts 2, 4 and 5 this counts 2.
    if (subscribed && p.seq > sub->read) ++unread;
    if (p.seq == channel.pin) {
      pinText = p.text;
      pinKind = p.kind == u"text" ? QString() : p.kind;
    }
  }
  Json out = Json::object();
  out["id"] = channel.id.toStdString();
  out["name"] = channel.name.toStdString();
  out["about"] = channel.about.toStdString();
  out["face"] = channel.face.toStdString();
  out["public"] = channel.isPublic;
  out["forward"] = channel.forward;
  out["react"] = channel.react;
  out["subs"] = channel.subs.size();
  out["seq"] = channel.lastSeq();
  out["ver"] = channel.ver;
  out["pin"] = channel.pin;
  out["pinText"] = pinText.toStdString();
  out["pinKind"] = pinKind.toStdString();
  out["at"] = at;
  out["role"] = owner ? "owner" : (subscribed ? "sub" : "");
  out["muted"] = subscribed && sub->muted;
  out["read"] = owner ? channel.lastSeq() : (subscribed ? sub->read : 0);
  out["unread"] = unread;
  if (channel.isPublic) out["invite"] = channel.invite.toStdString();
  if (owner) out["joinedAt"] = channel.createdAt;
  if (subscribed) out["joinedAt"] = sub->joinedAt;
  if (channel.banned) out["banned"] = true;
  return out;
}

Json ChannelStore::postJson(const ChannelPostRecord& post, const QString& userID) {
  Json out = Json::object();
  out["seq"] = post.seq;
  out["id"] = post.id.toStdString();
  // A deleted post goes out as seq, id and the gone mark, without its former content.
  if (post.gone) {
    out["gone"] = true;
    return out;
  }
  out["at"] = post.at;
  out["kind"] = post.kind.toStdString();
  out["text"] = post.text.toStdString();
  out["edited"] = post.edited;
  Json reacts = Json::object();
  for (const QString& emoji : post.reacts) {
    const std::string key = emoji.toStdString();
    reacts[key] = reacts.value(key, 0) + 1;
  }
  out["reacts"] = reacts;
  out["my"] = post.reacts.value(userID).toStdString();
  if (!post.media.is_null()) out["media"] = post.media;
  if (!post.album.is_null()) out["album"] = post.album;
  out["views"] = post.viewers.size();
  out["ver"] = post.ver;
  return out;
}

void ChannelStore::subscribe(ChannelRecord& channel, const QString& userID, qint64 now, bool letIn) {
  // Joining twice keeps the old read mark and mute and leaves the version alone. The owner also
  // stops here, which keeps them out of subs.
  if (channel.isMember(userID)) return;
  if (channel.removed.contains(userID) && !letIn) throw errs::noPermission(QStringLiteral("你已被移出这个频道"));
  channel.removed.remove(userID);
  // The read mark starts at the newest post: joining at seq 7, the first unread one is 8.
  channel.subs.insert(userID, ChannelSubRecord{now, false, channel.lastSeq()});
  channel.touch();
}

}  // namespace localservice
