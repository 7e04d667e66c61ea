#pragma once

#include <QString>
#include <QUrl>

#include "core/ports/url_opener.h"

// Free forms of the URL opener (core/ports/url_opener.h) for callers not
// yet handed the context's opener.
namespace url_gate {

// http or https (any case), valid, absolute, with a host.
inline bool isWebAddress(const QUrl& url) { return UrlOpener::isWebAddress(url); }
inline bool isWebAddress(const QString& url) { return UrlOpener::isWebAddress(url); }

// Due to go: each caller is to take the context's UrlOpener. These reach
// the opener put in place below and refuse every address while there is
// none, so nothing leaves a program (or a test) that did not choose how.
bool openWebAddress(const QUrl& url);
bool openWebAddress(const QString& url);
bool openMail(const QUrl& mailto);

// Puts `opener` in place for the forms above while it lives; the one it
// replaced comes back when it goes.
class Installed {
 public:
  explicit Installed(const UrlOpener& opener);
  ~Installed();
  Installed(const Installed&) = delete;
  Installed& operator=(const Installed&) = delete;

 private:
  const UrlOpener* previous_;
};

}  // namespace url_gate
