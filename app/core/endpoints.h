#pragma once

#include <QString>
#include <QUrl>

class ServerRoute;

// The one place that knows where the service lives. Every URL of an API
// path, the message gateway, object storage or the media server is built
// here, and every stored media URL passes through `media` before it is
// fetched, so URLs written by older clients or other deployments still
// reach the current server. A value: its configuration and the route it
// consults (none for no routing domains) are given when it is made; the
// route outlives it.
class Endpoints {
 public:
  struct Config {
    QString apiRoot;  // may be empty: the API host's direct ports
    QString host;     // the API host
    QString site;     // the web site's host
    // The call room server a ticket without a usable address connects to;
    // empty derives it from the API host.
    QString livekit;

    // The build's values (endpoint_host_io).
    static Config built();
  };

  explicit Endpoints(Config config, const ServerRoute* route = nullptr);

  const Config& config() const { return config_; }

  // The API root trimmed, without one trailing "/".
  QString apiRoot() const;
  QString host() const;
  QString site() const;
  bool viaApi() const;

  QUrl im(const QString& path) const;
  QUrl chat(const QString& path) const;
  QUrl call(const QString& path) const;
  QUrl moments(const QString& path) const;
  QString webSocket() const;
  QString objectOrigin() const;
  QUrl versionUri() const;
  // The configured room server as given, else "wss://" + the API host +
  // ":7880" ("ws://" only for a loopback API host, the local service),
  // since the room token rides on this connection.
  QString livekit() const;
  QString page(const QString& path) const;

  // Download URL of an uploaded object: always "/openim/openim/..." after
  // the origin, whether or not the key carried the bucket prefix.
  QString objectUrl(const QString& key) const;
  // A stored media URL moved onto the current server; anything that is not
  // one of the service's URLs comes back character for character.
  QString media(const QString& url) const;
  // A media-server URL given by the service, moved to the current routing
  // domain.
  QString callServer(const QString& url) const;
  // Writes the extension-API base to "pavlor.svc" for native code.
  void saveForNative() const;

  // Whether `host` names this machine: "localhost" or a loopback address.
  static bool isLoopbackHost(const QString& host);

 private:
  QString direct(int port, const QString& path) const;

  Config config_;
  const ServerRoute* route_;
};
