#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include "router.h"
#include "service_state.h"

namespace localservice {

class LocalService;

// The release side of the service: the desktop entries of the version
// manifest and the update packages it offers under "/download/<name>".
class UpdateFiles : public QObject {
 public:
  // The service's one instance, made on first use.
  static UpdateFiles& of(LocalService& service);

  // Offers `bytes` at "/download/<name>" from now on (replacing any
  // earlier bytes under that name).
  void publish(const QString& name, const QByteArray& bytes);
  // Sets the manifest's "linux" entry; empty texts are left out.
  void announce(const QString& version, const QString& min = {}, const QString& url = {},
                const QString& sha256 = {});
  // The address of a published package on this service.
  QString urlOf(const QString& name) const;
  // GET requests answered for `name` so far.
  int downloads(const QString& name) const { return downloads_.value(name); }

 private:
  explicit UpdateFiles(LocalService& service);
  LocalService& service_;
  QHash<QString, QByteArray> files_;
  QHash<QString, int> downloads_;
};

// Gives the manifest a "linux" entry beside "mac" (same shape).
void installUpdateRoutes(Router& router, ServiceState& state);

}  // namespace localservice
