#pragma once

#include <functional>

#include <QList>

#include <qcoro/qcorotask.h>

#include "core/picked_file.h"
#include "engine/encodable_value.h"

// The channels that bring files dropped on the window or pasted into it.
namespace desktop_inbox_io {

using OnFiles = std::function<void(const QList<PickedFile>& files)>;
using OnHover = std::function<void(bool hovering)>;

// Ends any current subscription and listens to "pavlor/inbox".
void listenDesktopInbox(OnFiles onFiles, OnHover onHover);
void stopDesktopInbox();
bool listening();

// What the clipboard holds as files; empty when nothing usable is there or
// the host fails.
QCoro::Task<QList<PickedFile>> pullClipboardFiles();

// The host's file maps as picked files; malformed entries are skipped.
QList<PickedFile> filesOf(const engine::EncodableValue& value);

}  // namespace desktop_inbox_io
