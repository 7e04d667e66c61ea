#pragma once

#include <memory>

#include <QAbstractHttpServer>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include "gateway.h"
#include "router.h"
#include "service_state.h"

namespace localservice {

class HttpFront;

// The stand-in service on a loopback port: one HTTP front whose paths
// carry the API prefixes ("/api", "/chat", "/svc", "/qv-version.json"), a
// router each area adds its routes to, and the shared in-memory state.
// Tests start it in-process on port 0; the executable on a fixed port.
class LocalService : public QObject {
  Q_OBJECT

 public:
  explicit LocalService(QObject* parent = nullptr);
  ~LocalService() override;

  // Listens on 127.0.0.1; 0 picks a free port. Answers the port, 0 on
  // failure.
  quint16 listen(quint16 port = 0);
  quint16 port() const { return port_; }
  // "http://127.0.0.1:<port>": the client's API root.
  QString baseUrl() const;

  ServiceState& state() { return *state_; }
  // The HTTP front itself: websocket upgrades arrive on it
  // (newWebSocketConnection) for the gateway.
  QAbstractHttpServer& http();
  Router& router() { return router_; }
  Gateway& gateway() { return *gateway_; }

  // Requests answered so far, for tests that check what was (not) sent.
  int requestCount() const { return requests_; }
  const QList<Request>& requestLog() const { return log_; }

 private:
  friend class HttpFront;
  Reply answer(const Request& request);

  ServiceState* state_;
  Router router_;
  std::unique_ptr<HttpFront> front_;
  std::unique_ptr<Gateway> gateway_;
  quint16 port_ = 0;
  int requests_ = 0;
  QList<Request> log_;
};

}  // namespace localservice
