/*
 * Tracks the one owner that hears drops and leaves the stream and clipboard work to
 * desktop_inbox_io. The owner pointer is only compared, so it serves as an identity.
 */
#include "core/desktop_inbox.h"

#include "engine/event_channel.h"

DesktopInbox::DesktopInbox() = default;

DesktopInbox::DesktopInbox(Ends ends) : ends_(ends) {}

DesktopInbox::~DesktopInbox() { cancel(); }

void DesktopInbox::listen(const void* owner, desktop_inbox_io::OnFiles onFiles, desktop_inbox_io::OnHover onHover) {
  cancel();
  if (!ends_.drops) return;
  owner_ = owner;
  desktop_inbox_io::listen(*ends_.drops, std::move(onFiles), std::move(onHover));
}

void DesktopInbox::stop(const void* owner) {
  if (!owner_ || owner != owner_) return;
  cancel();
}

void DesktopInbox::cancel() {
  // Without an owner the stream is left alone, even if someone else listens on it.
  if (!owner_) return;
  owner_ = nullptr;
  if (ends_.drops && ends_.drops->listening()) ends_.drops->cancel();
}

QCoro::Task<QList<PickedFile>> DesktopInbox::pasted() const { return desktop_inbox_io::pullClipboardFiles(ends_.paste); }
