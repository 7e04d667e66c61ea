#pragma once

#include <chrono>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include "router.h"
#include "service_state.h"

namespace localservice {

// One call push as it came: the caller and the body's keys in the order
// the client sent them.
struct CallPush {
  QString userID;
  Json body;
};

// The call area's configuration and what it was sent. Hangs off the shared
// state as its child.
class CallState : public QObject {
  Q_OBJECT

 public:
  static CallState& of(ServiceState& state);

  // The room server's API key and secret, which sign the access tokens.
  QString apiKey = QStringLiteral("pavlor-local");
  QByteArray apiSecret = QByteArrayLiteral("pavlor-local-room-secret-0123456789");
  // The room server a ticket names; "" while this service runs none.
  QString roomServer;
  // How long an access token is good for.
  std::chrono::seconds tokenLife{6 * 3600};

  QList<CallPush> rings;
  QList<CallPush> voipTokens;

 private:
  using QObject::QObject;
};

// "/svc/call/token", "/svc/call/ring" and "/svc/call/voip".
void installCallRoutes(Router& router, ServiceState& state);

// The room server's access token: an HS256 JWT.
QByteArray roomAccessToken(const CallState& calls, const QString& userID, const QString& name, const QString& room,
                           std::int64_t nowSeconds);

}  // namespace localservice
