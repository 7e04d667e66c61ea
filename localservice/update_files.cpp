/*
 * Serves update packages from memory and writes the desktop entry of the version manifest.
 * Publishing stores the bytes and adds a download route that reads them at request time;
 * announcing only edits the manifest. Neither step calls the other, so a caller offering a package
 * does both, with urlOf giving the address to announce.
 */
#include "update_files.h"

#include "local_service.h"

namespace localservice {

UpdateFiles::UpdateFiles(LocalService& service) : QObject(&service), service_(service) {
  setObjectName(QStringLiteral("updateFiles"));
}

UpdateFiles& UpdateFiles::of(LocalService& service) {
  // Finds the instance by the object name set in the constructor, so the two texts must stay
  // equal.
  if (auto* held = service.findChild<UpdateFiles*>(QStringLiteral("updateFiles"), Qt::FindDirectChildrenOnly)) {
    return *held;
  }
  return *new UpdateFiles(service);
}

void UpdateFiles::publish(const QString& name, const QByteArray& bytes) {
  const bool known = files_.contains(name);
  files_.insert(name, bytes);
  // The first route reads files_ on each request, so replaced bytes need no second route.
  if (known) return;
  service_.router().add("GET", QStringLiteral("/download/") + name, [this, name](const Request&) {
    ++downloads_[name];
    Reply reply;
    reply.contentType = "application/vnd.debian.binary-package";
    reply.body = files_.value(name);
    return reply;
  });
}

void UpdateFiles::announce(const QString& version, const QString& min, const QString& url, const QString& sha256) {
  Json entry = Json::object();
  entry["version"] = version.toStdString();
  if (!min.isEmpty()) entry["min"] = min.toStdString();
  if (!url.isEmpty()) entry["url"] = url.toStdString();
  if (!sha256.isEmpty()) entry["sha256"] = sha256.toStdString();
  service_.state().versionManifest()["linux"] = entry;
}

QString UpdateFiles::urlOf(const QString& name) const { return service_.baseUrl() + QStringLiteral("/download/") + name; }

void installUpdateRoutes(Router&, ServiceState& state) {
  Json& manifest = state.versionManifest();
  // An entry that is already there is kept.
  if (!manifest.contains("linux") && manifest.contains("mac")) manifest["linux"] = manifest["mac"];
}

}  // namespace localservice
