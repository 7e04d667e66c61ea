// Object storage's preparation and completion calls of the IM API, and the
// extension API's channel uploads. The form post itself and the downloads
// are the object store's (object_storage.cpp).
#include <QDateTime>
#include <QRandomGenerator>

#include "inbox_state.h"
#include "object_storage.h"
#include "route_support.h"

namespace localservice {

namespace {

using namespace support;

// How long a prepared upload may wait for its form post.
constexpr std::int64_t kFormLifeMs = 3600 * 1000;

// Used by uploaded() when the stored size differs from the prepared one.
ApiError dataError(const QString& detail) { return ApiError{90007, QStringLiteral("DataError"), detail}; }

// Where the client posts the form: the storage on the port it called.
std::string storageUrl(const Request& request) {
  // The Host header carries the port along with the name, so the form goes back to the address the
  // client already reached. The fallback has no port.
  QByteArray host = request.header("host");
  if (host.isEmpty()) host = "127.0.0.1";
  return "http://" + host.toStdString() + "/openim";
}

// Gives two digits per byte, so 32 bytes become 64 characters.
QString randomHex(int bytes) {
  QByteArray raw(bytes, Qt::Uninitialized);
  for (char& c : raw) c = static_cast<char>(QRandomGenerator::global()->bounded(256));
  return QString::fromLatin1(raw.toHex());
}

// The preparation reply: a MinIO-style POST policy for one object.
Json formReply(ServiceState& state, const Request& request, const ObjectStorage::Pending& p) {
  const QDateTime now = QDateTime::fromMSecsSinceEpoch(state.nowMs(), Qt::UTC);
  const std::string day = now.toString(QStringLiteral("yyyyMMdd")).toStdString();
  Json formData = Json::object();
  formData["key"] = p.key.toStdString();
  formData["policy"] = p.policy.toStdString();
  formData["x-amz-algorithm"] = "AWS4-HMAC-SHA256";
  formData["x-amz-credential"] = "openIM123/" + day + "/us-east-1/s3/aws4_request";
  formData["x-amz-date"] = now.toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")).toStdString();
  // Random digits in the shape of a signature; FormPost matches an upload by its key and policy
  // fields instead.
  formData["x-amz-signature"] = randomHex(32).toStdString();
  formData["Content-Type"] = p.contentType.toStdString();
  formData["success_action_status"] = "200";
  return {{"id", p.id.toStdString()},       {"url", storageUrl(request)},
          {"file", "file"},                  {"header", nullptr},
          {"formData", formData},            {"expires", p.expires},
          {"successCodes", Json::array({200})}};
}

// The stored object of a prepared upload, checked as the server checks it.
const ObjectStorage::Pending& uploaded(ServiceState& state, const QString& id, const QString& caller) {
  // The checks run from unknown ID to wrong user, missing object and wrong size, so a caller who
  // is not the uploader learns nothing about the object. The result refers into `pending`, and the
  // entry stays there, so a completion call can be repeated.
  ObjectStorage& storage = ObjectStorage::of(state);
  const auto it = storage.pending.constFind(id);
  if (id.isEmpty() || it == storage.pending.constEnd()) throw errs::args(QStringLiteral("invalid upload id"));
  if (it->uploader != caller) throw errs::noPermission(QStringLiteral("not the uploader"));
  const auto stored = storage.objects.constFind(it->key);
  if (stored == storage.objects.constEnd()) throw errs::recordNotFound(QStringLiteral("object not found"));
  // The form post refuses only files that are too long. If 100 bytes were prepared and 80 posted,
  // the post succeeds and the difference shows up here as "80 != 100".
  if (stored->size != it->size) {
    throw dataError(QStringLiteral("file size mismatch: %1 != %2").arg(stored->size).arg(it->size));
  }
  return *it;
}

Reply initiateFormData(ServiceState& state, const Request& request) {
  requireOperationID(request);
  const TokenInfo caller = imCaller(state, request);
  const Json body = bodyObject(request);
  const QString name = text(body, "name");
  const std::int64_t size = integer(body, "size");
  const QString contentType = text(body, "contentType");
  text(body, "group");
  if (size <= 0) throw errs::args(QStringLiteral("size must be greater than 0"));
  // The slash is part of the test, so user "u1" cannot pass with a name under "u10/".
  if (!name.startsWith(caller.userID + QLatin1Char('/'))) {
    throw errs::noPermission(QStringLiteral("name must start with the user ID"));
  }
  const QString day = QDateTime::fromMSecsSinceEpoch(state.nowMs(), Qt::UTC).toString(QStringLiteral("yyyyMMdd"));
  // The client's name supplies only the extension of the key. A name "u1/a.jpg" becomes
  // "openim/direct/<day>/u1/<32 hex digits>.jpg", with the day in UTC.
  const ObjectStorage::Pending& p =
      ObjectStorage::of(state).prepare(QStringLiteral("openim/direct/") + day + QLatin1Char('/') + caller.userID, name,
                                       size, contentType, caller.userID, state.nowMs() + kFormLifeMs);
  return Reply::ok(formReply(state, request, p));
}

// Succeeds only after the form post has stored the file, because uploaded() looks for the object
// itself.
Reply completeFormData(ServiceState& state, const Request& request) {
  requireOperationID(request);
  const TokenInfo caller = imCaller(state, request);
  const Json body = bodyObject(request);
  const ObjectStorage::Pending& p = uploaded(state, text(body, "id"), caller.userID);
  // Built from the name the client chose at preparation, not from the storage key; the prefix is
  // the client's too and is joined without adding a slash.
  return Reply::ok({{"url", (text(body, "urlPrefix") + p.name).toStdString()}});
}

// Differs from initiateFormData in that the name needs no user prefix and the key is filed under
// the channel.
Reply channelUpload(ServiceState& state, const Request& request) {
  requireOperationID(request);
  const TokenInfo caller = imCaller(state, request);
  const Json body = bodyObject(request);
  const QString channelID = text(body, "channelID");
  const QString name = text(body, "name");
  const QString contentType = text(body, "contentType");
  const std::int64_t size = integer(body, "size");
  if (channelID.isEmpty()) throw errs::args(QStringLiteral("channelID is empty"));
  if (size <= 0) throw errs::args(QStringLiteral("size must be greater than 0"));
  ObjectStorage::Pending& p = ObjectStorage::of(state).prepare(QStringLiteral("openim/channel/") + channelID, name, size,
                                                               contentType, caller.userID, state.nowMs() + kFormLifeMs);
  // prepare() returns a reference to the entry in `pending`, so this marks the stored entry
  // itself. channelUploadDone depends on the mark.
  p.channelID = channelID;
  return Reply::ok(formReply(state, request, p));
}

Reply channelUploadDone(ServiceState& state, const Request& request) {
  requireOperationID(request);
  const TokenInfo caller = imCaller(state, request);
  const Json body = bodyObject(request);
  const QString channelID = text(body, "channelID");
  const ObjectStorage::Pending& p = uploaded(state, text(body, "id"), caller.userID);
  // A direct upload has no channelID and is turned away here, even when the request names no
  // channel either.
  if (p.channelID.isEmpty() || p.channelID != channelID) throw errs::noPermission(QStringLiteral("not this channel's upload"));
  // The key itself starts with "openim/", so the path reads "/openim/openim/channel/…"; the
  // download side strips only the first "/openim/" and looks up the rest.
  return Reply::ok({{"url", storageUrl(request) + "/" + p.key.toStdString()}});
}

}  // namespace

void installObjectRoutes(Router& router, ServiceState& state) {
  // The handlers keep this bare pointer, so the state must outlive the router's use of them.
  ServiceState* s = &state;
  // Called for its side effect: the store is created as a child of the state now, before the first
  // request needs it.
  ObjectStorage::of(state);
  router.add("POST", QStringLiteral("/api/object/initiate_form_data"),
             [s](const Request& r) { return initiateFormData(*s, r); });
  router.add("POST", QStringLiteral("/api/object/complete_form_data"),
             [s](const Request& r) { return completeFormData(*s, r); });
  router.add("POST", QStringLiteral("/svc/channel/upload"), [s](const Request& r) { return channelUpload(*s, r); });
  router.add("POST", QStringLiteral("/svc/channel/upload/done"),
             [s](const Request& r) { return channelUploadDone(*s, r); });
}

}  // namespace localservice
