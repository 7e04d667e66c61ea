#include "core/desktop_inbox.h"

namespace desktop_inbox {
namespace {

const void*& current() {
  static const void* value = nullptr;
  return value;
}

}  // namespace

void listenDesktopInbox(const void* owner, desktop_inbox_io::OnFiles onFiles, desktop_inbox_io::OnHover onHover) {
  current() = owner;
  desktop_inbox_io::listenDesktopInbox(std::move(onFiles), std::move(onHover));
}

void stopDesktopInbox(const void* owner) {
  if (owner != current()) return;
  current() = nullptr;
  desktop_inbox_io::stopDesktopInbox();
}

const void* owner() { return current(); }

}  // namespace desktop_inbox
