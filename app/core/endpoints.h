#pragma once

#include <QString>
#include <QUrl>

// The one place that knows where the service lives. Every URL of an API
// path, the message gateway, object storage or the media server is built
// here, and every stored media URL passes through `media` before it is
// fetched, so URLs written by older clients or other deployments still
// reach the current server. Static and synchronous; the only state read is
// the configuration and the server route.
class Endpoints {
 public:
  struct Config {
    QString apiRoot;  // may be empty: the API host's direct ports
    QString host;     // the API host
    QString site;     // the web site's host
  };

  // The build's values (endpoint_host_io) until `configure` replaces them;
  // tests point the client at a local service this way.
  static Config config();
  static void configure(const Config& config);
  static void resetConfig();

  // The API root trimmed, without one trailing "/".
  static QString apiRoot();
  static QString host();
  static QString site();
  static bool viaApi();

  static QUrl im(const QString& path);
  static QUrl chat(const QString& path);
  static QUrl call(const QString& path);
  static QUrl moments(const QString& path);
  static QString webSocket();
  static QString objectOrigin();
  static QUrl versionUri();
  // The call room server a ticket without a usable address connects to:
  // the build's PAVLOR_LIVEKIT_URL as given, else "wss://" + the API host
  // + ":7880" ("ws://" only for a loopback API host, the local service),
  // since the room token rides on this connection.
  static QString livekit();
  // Tests name another room server; "" goes back to the build's.
  static void setLivekit(const QString& url);
  // Whether `host` names this machine: "localhost" or a loopback address.
  static bool isLoopbackHost(const QString& host);
  static QString page(const QString& path);

  // Download URL of an uploaded object: always "/openim/openim/..." after
  // the origin, whether or not the key carried the bucket prefix.
  static QString objectUrl(const QString& key);
  // A stored media URL moved onto the current server; anything that is not
  // one of the service's URLs comes back character for character.
  static QString media(const QString& url);
  // A media-server URL given by the service, moved to the current routing
  // domain.
  static QString callServer(const QString& url);
  // Writes the extension-API base to "pavlor.svc" for native code.
  static void saveForNative();
};
