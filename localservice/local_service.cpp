/*
 * Puts the service together and answers its HTTP requests. The constructor creates the front and
 * the gateway and lets each area add its routes to one router over one shared state. A request
 * reaches the front, is copied into the service's own Request, and goes through answer, which
 * tries the routes, then stored objects, then gives 404. The front writes the reply back to the
 * socket. listen must succeed before baseUrl names a usable address.
 */
#include "local_service.h"

#include <QAbstractHttpServer>
#include <QMetaEnum>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QTcpSocket>

#include "account_routes.h"
#include "call_state.h"
#include "announce_board.h"
#include "channel_store.h"
#include "inbox_state.h"
#include "moments_feed.h"
#include "object_storage.h"
#include "sticker_state.h"
#include "update_files.h"

namespace localservice {

// Translates between Qt's HTTP types and the service's Request and Reply; the decisions are made
// in LocalService::answer.
class HttpFront : public QAbstractHttpServer {
 public:
  explicit HttpFront(LocalService& service) : service_(service) {}

 protected:
  bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override {
    Request r;
    // Qt's enum keys are in mixed case, so "Get" becomes "GET".
    r.method = QByteArray(QMetaEnum::fromType<QHttpServerRequest::Method>().valueToKey(
                              static_cast<int>(request.method())))
                   .toUpper();
    r.path = request.url().path();
    r.rawPath = request.url().path(QUrl::FullyEncoded);
    r.query = request.query();
    // Names are stored in lower case, so handlers must look headers up that way.
    for (const auto& [name, value] : request.headers()) r.headers.insert(name.toLower(), value);
    r.body = request.body();
    const Reply reply = service_.answer(r);
    QHttpServerResponder responder = makeResponder(request, socket);
    if (reply.headers.isEmpty()) {
      responder.write(reply.body, {{"Content-Type", reply.contentType}},
                      static_cast<QHttpServerResponder::StatusCode>(reply.status));
      return true;
    }
    // The list form above takes only a fixed list of headers.
    responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(reply.status));
    responder.writeHeader("Content-Type", reply.contentType);
    for (const auto& [name, value] : reply.headers) responder.writeHeader(name, value);
    // This form does not add the length itself, and without it a client on a kept-open connection
    // cannot tell where the body ends.
    responder.writeHeader("Content-Length", QByteArray::number(reply.body.size()));
    responder.writeBody(reply.body);
    return true;
  }

  // Nothing to do: handleRequest returns true on both of its paths, so no request is left over.
  void missingHandler(const QHttpServerRequest&, QTcpSocket*) override {}

 private:
  LocalService& service_;
};

// The state is a QObject child, deleted after the members, so the gateway that refers to it goes
// first.
LocalService::LocalService(QObject* parent) : QObject(parent), state_(new ServiceState(this)) {
  front_ = std::make_unique<HttpFront>(*this);
  gateway_ = std::make_unique<Gateway>(*state_);
  installAccountRoutes(router_, *state_);
  installUserRoutes(router_, *state_);
  installStandingRoutes(router_, *state_);
  installUpdateRoutes(router_, *state_);
  installInboxRoutes(router_, *state_);
  installGroupRoutes(router_, *state_);
  installInviteRoutes(router_, *state_);
  installChannelRoutes(router_, *state_);
  installAnnounceRoutes(router_, *state_);
  installStickerRoutes(router_, *state_);
  installCallRoutes(router_, *state_);
  installMomentsRoutes(router_, *state_);
  // Form posts to storage and object downloads never pass the HTTP front,
  // which holds whole bodies in memory.
  ServiceState* state = state_;
  gateway_->setSideDoor([state](QTcpSocket* socket, const QByteArray& head) {
    return ObjectStorage::of(*state).take(socket, head);
  });
}

// Defined here because the header only declares HttpFront, and unique_ptr needs the full type to
// delete it.
LocalService::~LocalService() = default;

quint16 LocalService::listen(quint16 port) {
  port_ = gateway_->listen(*front_, port);
  return port_;
}

QAbstractHttpServer& LocalService::http() { return *front_; }

QString LocalService::baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }

Reply LocalService::answer(const Request& request) {
  ++requests_;
  // Logged and counted before dispatch, so requests that end in 404 are included.
  log_.append(request);
  if (std::optional<Reply> reply = router_.dispatch(request)) return *reply;
  if (std::optional<Reply> object = ObjectStorage::of(*state_).answerWhole(request)) return *object;
  return Reply::text(404, "404 page not found");
}

}  // namespace localservice
