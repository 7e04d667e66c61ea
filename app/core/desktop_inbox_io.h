#pragma once

#include <functional>

#include <QList>

#include <qcoro/qcorotask.h>

#include "core/picked_file.h"
#include "engine/encodable_value.h"

namespace engine {
class EventStream;
class MethodChannel;
}  // namespace engine

// The channels that bring files dropped on the window or pasted into it.
namespace desktop_inbox_io {

using OnFiles = std::function<void(const QList<PickedFile>& files)>;
using OnHover = std::function<void(bool hovering)>;

// Listens to the drops on `stream` ("pavlor/inbox"), ending what listened
// to it before.
void listen(engine::EventStream& stream, OnFiles onFiles, OnHover onHover);

// What the clipboard holds as files, asked on `paste`; empty when nothing
// usable is there, the host fails or there is no channel.
QCoro::Task<QList<PickedFile>> pullClipboardFiles(engine::MethodChannel* paste);

// The host's file maps as picked files; malformed entries are skipped.
QList<PickedFile> filesOf(const engine::EncodableValue& value);

}  // namespace desktop_inbox_io
