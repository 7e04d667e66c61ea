/*
 * Keeps one process-wide pointer to the opener in place; nested Installed objects each restore
 * their predecessor, so they must end in reverse order.
 */
#include "core/url_gate.h"

namespace url_gate {
namespace {

const UrlOpener*& current() {
  static const UrlOpener* installed = nullptr;
  return installed;
}

}  // namespace

bool openWebAddress(const QString& url) { return current() && current()->openWebAddress(url); }

Installed::Installed(const UrlOpener& opener) : previous_(current()) { current() = &opener; }

Installed::~Installed() { current() = previous_; }

}  // namespace url_gate
