#pragma once

#include <QString>

#include "core/ports/url_opener.h"

// The free form of the URL opener (core/ports/url_opener.h) for the
// callers of platform_bridge::openExternal, not yet handed the context's
// opener.
namespace url_gate {

// Due to go: each caller is to take the context's UrlOpener. Reaches the
// opener put in place below and refuses every address while there is
// none, so nothing leaves a program (or a test) that did not choose how.
bool openWebAddress(const QString& url);

// Puts `opener` in place for the form above while it lives; the one it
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
