#include "core/url_gate.h"

namespace url_gate {
namespace {

const UrlOpener*& current() {
  static const UrlOpener* installed = nullptr;
  return installed;
}

}  // namespace

bool openWebAddress(const QUrl& url) { return current() && current()->openWebAddress(url); }

bool openWebAddress(const QString& url) { return current() && current()->openWebAddress(url); }

bool openMail(const QUrl& mailto) { return current() && current()->openMail(mailto); }

Installed::Installed(const UrlOpener& opener) : previous_(current()) { current() = &opener; }

Installed::~Installed() { current() = previous_; }

}  // namespace url_gate
