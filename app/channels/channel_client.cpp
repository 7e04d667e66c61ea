/*
 * Sends the channel operations to the service, one JSON request per method. A method builds its
 * body, usually from withChannel, and passes it with the operation's name to one of the reply
 * helpers or straight to call, which adds the path, timeout and scope. The helpers differ only in
 * how they read the answer: a channel, a post, a page of posts or nothing. Failures are not caught
 * here, so they reach whoever awaits the task.
 */
#include "channels/channel_client.h"

#include <algorithm>

using json_read::Json;

namespace {

// Starts as an array so that an empty list is sent as [] and not as null.
Json intList(const QList<qint64>& values) {
  Json out = Json::array();
  for (const qint64 v : values) out.push_back(v);
  return out;
}

Json withChannel(const QString& channelID) {
  Json body = Json::object();
  body["channelID"] = json_read::utf8(channelID);
  return body;
}

}  // namespace

namespace channel_client {

// Reads an object such as {"views":{"12":340}} into 12 → 340. Anything but an object gives an
// empty map, and a bad key costs only its own entry. Keys \"7\" and \"07\" both become 7, where
// the one read later stays.
QMap<qint64, qint64> viewsOf(const Json& data) {
  QMap<qint64, qint64> out;
  const Json& views = json_read::field(data, "views");
  if (!views.is_object()) return out;
  for (auto it = views.begin(); it != views.end(); ++it) {
    const std::string& key = it.key();
    // At most 18 digits keeps stoll from throwing for range: the largest such key, eighteen nines,
    // is below the 64-bit limit of about 9.22e18. Signs, spaces and letters fail the digit test,
    // so stoll does not see a key it would refuse either.
    const bool decimal = !key.empty() && key.size() <= 18 &&
                         std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!decimal) continue;
    out.insert(std::stoll(key), channel_records::integer(it.value()));
  }
  return out;
}

// Keeps the order and any duplicates of the list, with each entry read by the shared integer rule.
QList<qint64> seqsOf(const Json& data) {
  QList<qint64> out;
  const Json& seqs = json_read::field(data, "seqs");
  if (!seqs.is_array()) return out;
  for (const Json& seq : seqs) out.append(channel_records::integer(seq));
  return out;
}

}  // namespace channel_client

ChannelApi::ChannelApi(NetLine line, Session session, ScopeToken scope)
    : line_(line), session_(std::move(session)), scope_(std::move(scope)) {}

// Both arguments are taken by value, since the request may outlive the caller's own variables.
// Being virtual, this is also the point where a subclass can answer in place of the service.
QCoro::Task<Json> ChannelApi::call(QString op, Json body) {
  return channel_api::qvService(line_, session_, QStringLiteral("/channel/") + op, std::move(body), kTimeout,
                                scope_);
}

// The named task stays in this coroutine's frame until its answer has come. The methods that
// return this task directly are no coroutines themselves; they move their finished body in here,
// so their locals may end at once.
QCoro::Task<ChannelInfo> ChannelApi::infoReply(QString op, Json body) {
  auto calling = call(std::move(op), std::move(body));
  const Json data = co_await std::move(calling);
  co_return ChannelInfo::fromJson(data);
}

QCoro::Task<ChannelPost> ChannelApi::postReply(QString op, Json body) {
  auto calling = call(std::move(op), std::move(body));
  const Json data = co_await std::move(calling);
  co_return ChannelPost::fromJson(data);
}

QCoro::Task<ChannelPage> ChannelApi::pageReply(QString op, Json body) {
  auto calling = call(std::move(op), std::move(body));
  const Json data = co_await std::move(calling);
  co_return ChannelPage::fromJson(data);
}

// The answer's content is dropped, but awaiting it still matters: a failed call throws here, and a
// caller that gets past its await knows the service accepted the request.
QCoro::Task<void> ChannelApi::noReply(QString op, Json body) {
  auto calling = call(std::move(op), std::move(body));
  co_await std::move(calling);
}

// Sends for example {"vers":{"<channel ID>":7}}. The inner value starts as an object, so an empty
// map is sent as {}, saying that no version is known.
QCoro::Task<ChannelSync> ChannelApi::sync(QMap<QString, qint64> vers) {
  Json known = Json::object();
  for (auto it = vers.cbegin(); it != vers.cend(); ++it) known[json_read::utf8(it.key())] = it.value();
  Json body = Json::object();
  body["vers"] = std::move(known);
  auto calling = call(QStringLiteral("sync"), std::move(body));
  const Json data = co_await std::move(calling);
  co_return ChannelSync::fromJson(data);
}

QCoro::Task<ChannelPage> ChannelApi::posts(QString channelID, qint64 before) {
  Json body = withChannel(channelID);
  // The default 0 leaves the key out, which asks for posts without an upper bound; a positive seq
  // is sent as given.
  if (before > 0) body["before"] = before;
  return pageReply(QStringLiteral("posts"), std::move(body));
}

QCoro::Task<ChannelPage> ChannelApi::around(QString channelID, qint64 seq) {
  Json body = withChannel(channelID);
  body["seq"] = seq;
  return pageReply(QStringLiteral("around"), std::move(body));
}

// Either argument may be left empty and then has no key in the body, so a channel can be looked up
// by ID, by invite or with both.
QCoro::Task<ChannelInfo> ChannelApi::info(QString channelID, QString invite) {
  Json body = Json::object();
  if (!channelID.isEmpty()) body["channelID"] = json_read::utf8(channelID);
  if (!invite.isEmpty()) body["invite"] = json_read::utf8(invite);
  return infoReply(QStringLiteral("info"), std::move(body));
}

QCoro::Task<ChannelPost> ChannelApi::post(ChannelPostDraft draft) {
  using json_read::utf8;
  Json body = withChannel(draft.channelID);
  body["cid"] = utf8(draft.cid);
  body["kind"] = utf8(draft.kind);
  body["text"] = utf8(draft.text);
  // A text post carries no media object at all, whatever the draft's media fields hold.
  if (draft.kind != QLatin1String("text")) {
    Json media = Json::object();
    media["url"] = utf8(draft.url);
    media["name"] = utf8(draft.name);
    media["size"] = draft.size;
    media["secs"] = draft.seconds;
    media["w"] = draft.width;
    media["h"] = draft.height;
    body["media"] = std::move(media);
  }
  // An album needs an ID and more than one item. A draft with an ID but a count of 1 is sent as a
  // single post.
  if (!draft.albumID.isEmpty() && draft.albumCount > 1) {
    Json album = Json::object();
    album["id"] = utf8(draft.albumID);
    album["idx"] = draft.albumIndex;
    album["cnt"] = draft.albumCount;
    body["album"] = std::move(album);
  }
  return postReply(QStringLiteral("post"), std::move(body));
}

QCoro::Task<ChannelPost> ChannelApi::edit(QString channelID, qint64 seq, QString text) {
  Json body = withChannel(channelID);
  body["seq"] = seq;
  body["text"] = json_read::utf8(text);
  return postReply(QStringLiteral("edit"), std::move(body));
}

// The answer lists what was deleted, which need not equal the seqs asked for, so callers should go
// by the returned list.
QCoro::Task<QList<qint64>> ChannelApi::deletePosts(QString channelID, QList<qint64> seqs) {
  Json body = withChannel(channelID);
  body["seqs"] = intList(seqs);
  auto calling = call(QStringLiteral("delete"), std::move(body));
  const Json data = co_await std::move(calling);
  co_return channel_client::seqsOf(data);
}

QCoro::Task<ChannelInfo> ChannelApi::pin(QString channelID, qint64 seq) {
  Json body = withChannel(channelID);
  body["seq"] = seq;
  return infoReply(QStringLiteral("pin"), std::move(body));
}

QCoro::Task<ChannelPost> ChannelApi::react(QString channelID, qint64 seq, QString emoji) {
  Json body = withChannel(channelID);
  body["seq"] = seq;
  body["emoji"] = json_read::utf8(emoji);
  return postReply(QStringLiteral("react"), std::move(body));
}

// Both lists are sent even when empty, so one call can report, ask or do both.
QCoro::Task<QMap<qint64, qint64>> ChannelApi::views(QString channelID, QList<qint64> seen, QList<qint64> seqs) {
  Json body = withChannel(channelID);
  body["seen"] = intList(seen);
  body["seqs"] = intList(seqs);
  auto calling = call(QStringLiteral("views"), std::move(body));
  const Json data = co_await std::move(calling);
  co_return channel_client::viewsOf(data);
}

QCoro::Task<void> ChannelApi::read(QString channelID, qint64 seq) {
  Json body = withChannel(channelID);
  body["seq"] = seq;
  return noReply(QStringLiteral("read"), std::move(body));
}

QCoro::Task<ChannelInfo> ChannelApi::join(QString channelID) {
  Json body = Json::object();
  if (!channelID.isEmpty()) body["channelID"] = json_read::utf8(channelID);
  return infoReply(QStringLiteral("join"), std::move(body));
}

QCoro::Task<void> ChannelApi::leave(QString channelID) { return noReply(QStringLiteral("leave"), withChannel(channelID)); }

QCoro::Task<void> ChannelApi::dismiss(QString channelID) {
  return noReply(QStringLiteral("dismiss"), withChannel(channelID));
}

QCoro::Task<void> ChannelApi::mute(QString channelID, bool muted) {
  Json body = withChannel(channelID);
  body["muted"] = muted;
  return noReply(QStringLiteral("mute"), std::move(body));
}

QCoro::Task<void> ChannelApi::report(QString channelID, qint64 seq, QString reason) {
  Json body = withChannel(channelID);
  body["seq"] = seq;
  body["reason"] = json_read::utf8(reason);
  return noReply(QStringLiteral("report"), std::move(body));
}

QCoro::Task<ChannelInfo> ChannelApi::create(QString name, QString about, bool isPublic) {
  Json body = Json::object();
  body["name"] = json_read::utf8(name.trimmed());
  body["about"] = json_read::utf8(about.trimmed());
  body["public"] = isPublic;
  return infoReply(QStringLiteral("create"), std::move(body));
}

QCoro::Task<ChannelInfo> ChannelApi::update(QString channelID, Json fields) {
  // Anything but an object is replaced by an empty one, since setting a key on another JSON type
  // would fail. The channel ID is written last and so wins over a "channelID" already in the
  // fields.
  Json body = fields.is_object() ? std::move(fields) : Json::object();
  body["channelID"] = json_read::utf8(channelID);
  return infoReply(QStringLiteral("update"), std::move(body));
}

QCoro::Task<ChannelInfo> ChannelApi::resetInvite(QString channelID) {
  return infoReply(QStringLiteral("invite/reset"), withChannel(channelID));
}

QCoro::Task<ChannelApi::People> ChannelApi::subscribers(QString channelID, qint64 page) {
  Json body = withChannel(channelID);
  body["page"] = page;
  body["size"] = kPageSize;
  auto calling = call(QStringLiteral("subscribers"), std::move(body));
  const Json data = co_await std::move(calling);
  // People and total come from one answer, so the count belongs to the same moment as the page.
  // The removed list below has no such total.
  co_return People{channel_records::peopleOf(json_read::field(data, "people")),
                   channel_records::integer(json_read::field(data, "total"))};
}

QCoro::Task<QList<ChannelSubscriber>> ChannelApi::removed(QString channelID, qint64 page) {
  Json body = withChannel(channelID);
  body["page"] = page;
  body["size"] = kPageSize;
  auto calling = call(QStringLiteral("removed"), std::move(body));
  const Json data = co_await std::move(calling);
  co_return channel_records::peopleOf(json_read::field(data, "people"));
}

QCoro::Task<void> ChannelApi::remove(QString channelID, QString userID) {
  Json body = withChannel(channelID);
  body["userID"] = json_read::utf8(userID);
  return noReply(QStringLiteral("remove"), std::move(body));
}

QCoro::Task<void> ChannelApi::letBack(QString channelID, QString userID) {
  Json body = withChannel(channelID);
  body["userID"] = json_read::utf8(userID);
  return noReply(QStringLiteral("letback"), std::move(body));
}
