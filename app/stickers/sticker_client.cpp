/*
 * Sends the sticker operations to the service and turns the replies into records. Each operation
 * builds a JSON body and hands it to call(), the one way out. Replies holding one pack go through
 * packReply(), those holding the user's shelf through mineReply(), and the rest are read in place.
 * Long lists are parsed on a worker thread. Errors from call() are not caught here but reach
 * whoever awaits the operation. No operation leaves state behind in the client, and after a reply
 * arrives the code works on locals alone.
 */
#include "stickers/sticker_client.h"

#include <stdexcept>

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include "kit/l10n.h"

namespace {

using json_read::Json;

QString textOr(const Json& object, const char* key) {
  const Json& value = json_read::field(object, key);
  return value.is_null() ? QString() : json_read::textForm(value);
}

// Order and duplicates are kept. A field that is absent or no list gives an empty list, not an
// error.
QStringList textList(const Json& object, const char* key) {
  QStringList out;
  const Json& list = json_read::field(object, key);
  if (!list.is_array()) return out;
  for (const Json& entry : list) out.append(json_read::textForm(entry));
  return out;
}

Json idList(const QStringList& ids) {
  // Starts as an array, so no IDs are sent as [] and not as null.
  Json out = Json::array();
  for (const QString& id : ids) out.push_back(json_read::utf8(id));
  return out;
}

Json packIDBody(const QString& packID) {
  Json body = Json::object();
  body["packID"] = json_read::utf8(packID);
  return body;
}

// Answers that list packs with all their stickers run to thousands of
// entries: they are read into records on a worker, not on the UI thread.
template <typename Reader>
auto readOffThread(Json data, Reader read) {
  // The data moves into the closure, so the worker owns what it reads even if the awaiting
  // coroutine is gone. `read` runs off the UI thread and must touch nothing but its argument.
  return QtConcurrent::run([data = std::move(data), read] { return read(data); });
}

}  // namespace

StickerMine StickerMine::from(const Json& data) {
  StickerMine mine;
  mine.ver = sticker_api::intOr(json_read::field(data, "ver"));
  const Json& packs = json_read::field(data, "packs");
  if (packs.is_array()) {
    for (const Json& entry : packs) {
      // An entry need only be an object: a missing ID reads as empty and a missing version as 0.
      if (!entry.is_object()) continue;
      mine.packs.append({textOr(entry, "id"), sticker_api::intOr(json_read::field(entry, "ver"))});
    }
  }
  // No default pack is given, so a favourite has the pack its own record names, or none.
  mine.favs = sticker_api::stickersFrom(json_read::field(data, "favs"));
  mine.owned = textList(data, "owned");
  mine.gone = textList(data, "gone");
  return mine;
}

// "done" comes in two shapes: a boolean says whether the job is over, a number how far it is.
// {"done": true} gives finished with a count of 0; {"done": 12, "total": 40} gives 12 of 40,
// unfinished unless the state says otherwise. The state "failed" also counts as finished, so a
// caller has to look at `pack` and `error` to tell how it ended.
StickerImport StickerImport::from(const Json& data) {
  StickerImport out;
  const Json& done = json_read::field(data, "done");
  const QString state = textOr(data, "state");
  out.finished = (done.is_boolean() && done.get<bool>()) || state == u"done" || state == u"failed";
  out.job = textOr(data, "job");
  out.pack = StickerPack::fromJson(json_read::field(data, "pack"));
  out.error = textOr(data, "error");
  out.skipped = sticker_api::intOr(json_read::field(data, "skipped"));
  out.done = done.is_boolean() ? 0 : sticker_api::intOr(done);
  out.total = sticker_api::intOr(json_read::field(data, "total"));
  return out;
}

StickerApi::StickerApi(NetLine line, Session session, ScopeToken scope)
    : line_(line), session_(std::move(session)), scope_(std::move(scope)) {}

QCoro::Task<Json> StickerApi::call(QString op, Json body, std::chrono::milliseconds timeout) {
  // `op` may hold a slash of its own, as "import/state" does.
  return channel_api::qvService(line_, session_, QStringLiteral("/sticker/") + op, std::move(body), timeout,
                                scope_);
}

// The parameters are taken by value because the coroutine can outlast its caller's locals. The
// reply's data is itself the pack, not an object with a "pack" field.
QCoro::Task<StickerPack> StickerApi::packReply(QString op, Json body, std::chrono::milliseconds timeout) {
  auto calling = call(std::move(op), std::move(body), timeout);
  const Json data = co_await std::move(calling);
  std::optional<StickerPack> pack = StickerPack::fromJson(data);
  // A reply without a readable pack is reported as a failed request, by an exception type that
  // carries a message for the user.
  if (!pack) throw ChatApiException(l10n::L(QStringLiteral("请求失败")));
  co_return std::move(*pack);
}

// The operations that change the shelf are answered with its whole new state, so a caller replaces
// what it holds instead of patching it.
QCoro::Task<StickerMine> StickerApi::mineReply(QString op, Json body) {
  auto calling = call(std::move(op), std::move(body), kTimeout);
  Json data = co_await std::move(calling);
  co_return co_await readOffThread(std::move(data), &StickerMine::from);
}

QCoro::Task<QList<StickerPack>> StickerApi::packs(QStringList ids) {
  Json body = Json::object();
  body["ids"] = idList(ids);
  auto calling = call(QStringLiteral("packs"), std::move(body), kTimeout);
  Json data = co_await std::move(calling);
  // Packs that fail to parse are skipped, so the result can be shorter than `ids` and should be
  // matched by ID, not by position.
  co_return co_await readOffThread(std::move(data),
                                   [](const Json& d) { return sticker_api::packsFrom(json_read::field(d, "packs")); });
}

QCoro::Task<StickerPack> StickerApi::pack(QString packID, QString name) {
  Json body = packIDBody(packID);
  // Sent even when empty, next to the pack ID.
  body["name"] = json_read::utf8(name);
  return packReply(QStringLiteral("pack"), std::move(body), kTimeout);
}

QCoro::Task<StickerMine> StickerApi::mine(QStringList recent) {
  Json body = Json::object();
  body["recent"] = idList(recent);
  return mineReply(QStringLiteral("mine"), std::move(body));
}

QCoro::Task<StickerMine> StickerApi::fav(Sticker sticker, bool on) {
  Json body = Json::object();
  // The whole record is sent, not just its ID.
  body["card"] = sticker.toJson();
  body["on"] = on;
  return mineReply(QStringLiteral("fav"), std::move(body));
}

QCoro::Task<StickerMine> StickerApi::install(QString packID) {
  return mineReply(QStringLiteral("install"), packIDBody(packID));
}

QCoro::Task<StickerMine> StickerApi::uninstall(QString packID) {
  return mineReply(QStringLiteral("uninstall"), packIDBody(packID));
}

QCoro::Task<StickerMine> StickerApi::order(QStringList ids) {
  Json body = Json::object();
  body["ids"] = idList(ids);
  return mineReply(QStringLiteral("order"), std::move(body));
}

QCoro::Task<std::pair<QList<StickerPack>, QList<StickerPack>>> StickerApi::store() {
  auto calling = call(QStringLiteral("store"), Json::object(), kTimeout);
  Json data = co_await std::move(calling);
  co_return co_await readOffThread(std::move(data), [](const Json& d) {
    // The order in the pair is what tells the two lists apart: featured first, official second.
    return std::pair{sticker_api::packsFrom(json_read::field(d, "featured")),
                     sticker_api::packsFrom(json_read::field(d, "official"))};
  });
}

QCoro::Task<StickerPack> StickerApi::create(QString title) {
  Json body = Json::object();
  body["title"] = json_read::utf8(title);
  return packReply(QStringLiteral("create"), std::move(body), kTimeout);
}

QCoro::Task<StickerPack> StickerApi::rename(QString packID, QString title) {
  Json body = packIDBody(packID);
  body["title"] = json_read::utf8(title);
  return packReply(QStringLiteral("rename"), std::move(body), kTimeout);
}

QCoro::Task<void> StickerApi::deletePack(QString packID) {
  auto calling = call(QStringLiteral("delete"), packIDBody(packID), kTimeout);
  // The reply's data is dropped; success is simply the absence of an exception.
  co_await std::move(calling);
}

QCoro::Task<StickerPack> StickerApi::remove(QString packID, QString stickerID) {
  Json body = packIDBody(packID);
  body["stickerID"] = json_read::utf8(stickerID);
  return packReply(QStringLiteral("remove"), std::move(body), kTimeout);
}

QCoro::Task<StickerPack> StickerApi::move(QString packID, QString stickerID, int to) {
  Json body = packIDBody(packID);
  body["stickerID"] = json_read::utf8(stickerID);
  // Sent as given, with no range check on this side.
  body["to"] = to;
  return packReply(QStringLiteral("move"), std::move(body), kTimeout);
}

QCoro::Task<StickerPack> StickerApi::setEmoji(QString packID, QString stickerID, QString emoji) {
  Json body = packIDBody(packID);
  body["stickerID"] = json_read::utf8(stickerID);
  body["emoji"] = json_read::utf8(emoji);
  return packReply(QStringLiteral("emoji"), std::move(body), kTimeout);
}

QCoro::Task<void> StickerApi::report(QString packID, QString reason) {
  Json body = packIDBody(packID);
  body["reason"] = json_read::utf8(reason);
  auto calling = call(QStringLiteral("report"), std::move(body), kTimeout);
  co_await std::move(calling);
}

// Fields that are not set are left out, so the service can tell "no crop" from a crop of zeros;
// "emoji" and "params" are there in any case, the latter as {} when nothing is set. The centred
// square of a 400 by 300 source would be sent as [0.125, 0, 0.75, 1].
Json StickerApi::addBody(const QString& packID, const StickerSource& source) {
  Json body = packIDBody(packID);
  if (!source.src.isEmpty()) body["src"] = json_read::utf8(source.src);
  if (!source.data.isEmpty()) body["data"] = source.data.toBase64().toStdString();
  body["emoji"] = json_read::utf8(source.emoji);
  Json params = Json::object();
  if (source.crop) params["crop"] = Json::array({(*source.crop)[0], (*source.crop)[1], (*source.crop)[2], (*source.crop)[3]});
  if (source.start) params["start"] = *source.start;
  if (source.length) params["length"] = *source.length;
  body["params"] = std::move(params);
  if (!source.overlay.isEmpty()) body["overlay"] = source.overlay.toBase64().toStdString();
  return body;
}

QCoro::Task<StickerPack> StickerApi::add(QString packID, StickerSource source) {
  // The body is built before the request starts and holds its own copy of the bytes. It gets 150
  // seconds where plain operations get 20.
  return packReply(QStringLiteral("add"), addBody(packID, source), kAddTimeout);
}

QCoro::Task<QByteArray> StickerApi::cutout(QByteArray jpeg) {
  Json body = Json::object();
  if (!jpeg.isEmpty()) body["data"] = jpeg.toBase64().toStdString();
  auto calling = call(QStringLiteral("cutout"), std::move(body), kCutoutTimeout);
  const Json data = co_await std::move(calling);
  const QString png = textOr(data, "png");
  // No picture in the reply is a refusal with a text for the user; one that does not decode is a
  // different exception, further down.
  if (png.isEmpty()) throw ChatApiException(l10n::L(QStringLiteral("处理失败，请稍后再试")));
  const QByteArray::FromBase64Result decoded =
      QByteArray::fromBase64Encoding(png.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) throw std::invalid_argument("the cut-out picture is not Base64");
  co_return decoded.decoded;
}

// Starts the job and returns its first state. Unless that is already finished, the job's ID in it
// is what importState() takes.
QCoro::Task<StickerImport> StickerApi::importTelegram(QString link) {
  Json body = Json::object();
  body["link"] = json_read::utf8(link);
  auto calling = call(QStringLiteral("import"), std::move(body), kImportTimeout);
  const Json data = co_await std::move(calling);
  co_return StickerImport::from(data);
}

// Asks once; repeating the question until `finished` is up to the caller.
QCoro::Task<StickerImport> StickerApi::importState(QString job) {
  Json body = Json::object();
  body["job"] = json_read::utf8(job);
  auto calling = call(QStringLiteral("import/state"), std::move(body), kTimeout);
  const Json data = co_await std::move(calling);
  co_return StickerImport::from(data);
}
