/*
 * Turns the host's loosely typed maps into PickedFile entries. Drop events arrive on a stream and
 * go straight to the callbacks, while a paste is one method call whose reply completes a shared
 * outcome that the coroutine awaits. Both paths end in filesOf, so they accept and skip the same
 * entries.
 */
#include "core/desktop_inbox_io.h"

#include <memory>

#include <QFileInfo>

#include "core/shared_task.h"
#include "engine/event_channel.h"
#include "engine/method_channel.h"

using engine::EncodableValue;

namespace desktop_inbox_io {
namespace {

// Missing or null values and kinds not handled here read as empty text, so callers need no type
// checks.
QString textAt(const EncodableValue& map, const char* key) {
  const EncodableValue* v = map.find(key);
  if (!v || v->isNull()) return {};
  if (v->isString()) return v->asQString();
  if (v->isInteger()) return QString::number(v->asInteger());
  if (v->isDouble()) return QString::number(v->asDouble());
  if (v->isBool()) return v->asBool() ? QStringLiteral("true") : QStringLiteral("false");
  return {};
}

}  // namespace

QList<PickedFile> filesOf(const EncodableValue& value) {
  QList<PickedFile> out;
  if (!value.isList()) return out;
  for (const EncodableValue& item : value.asList()) {
    if (!item.isMap()) continue;
    const QString path = textAt(item, "path");
    const QString name = textAt(item, "name");
    if (path.isEmpty() && name.isEmpty()) continue;
    qint64 size = 0;
    const EncodableValue* s = item.find("size");
    if (s && s->isInteger()) {
      size = s->asInteger();
    } else {
      bool ok = false;
      // A size sent as text, such as " 2048 ", is trimmed and read as 2048; a fraction such as 1.5
      // does not parse and gives 0.
      size = textAt(item, "size").trimmed().toLongLong(&ok);
      if (!ok) size = 0;
    }
    // A size still below 1 is looked up on disk. A folder or missing file gets 0 but stays in the
    // list.
    if (size < 1 && !path.isEmpty()) {
      const QFileInfo info(path);
      size = info.isFile() ? info.size() : 0;
    }
    PickedFile picked;
    picked.name = name.isEmpty() ? QStringLiteral("file") : name;
    picked.type = textAt(item, "type");
    picked.path = path;
    picked.size = size;
    out.append(picked);
  }
  return out;
}

void listen(engine::EventStream& stream, OnFiles onFiles, OnHover onHover) {
  if (stream.listening()) stream.cancel();
  stream.listen(
      {},
      [onFiles = std::move(onFiles), onHover = std::move(onHover)](const EncodableValue& event) {
        if (!event.isMap()) return;
        const EncodableValue* hover = event.find("hover");
        // One event may carry both keys; hover is then reported before the files.
        if (hover && hover->isBool() && onHover) onHover(hover->asBool());
        const EncodableValue* files = event.find("files");
        if (!files) return;
        const QList<PickedFile> picked = filesOf(*files);
        if (!picked.isEmpty() && onFiles) onFiles(picked);
      },
      // A stream error is not the end: the next drop still comes.
      [](const engine::MethodResponse&) {});
}

QCoro::Task<QList<PickedFile>> pullClipboardFiles(engine::MethodChannel* channel) {
  if (!channel) co_return QList<PickedFile>{};
  // The reply callback shares ownership of the outcome, so it stays valid if the waiting coroutine
  // is destroyed before the host answers.
  auto outcome = std::make_shared<async_detail::Outcome<engine::MethodResponse>>();
  channel->invokeMethod("paste", {}, [outcome](engine::MethodResponse r) { outcome->succeed(std::move(r)); });
  const engine::MethodResponse r = co_await async_detail::awaitOutcome<engine::MethodResponse, true>(outcome);
  if (!r.ok()) co_return QList<PickedFile>{};
  co_return filesOf(r.value);
}

}  // namespace desktop_inbox_io
