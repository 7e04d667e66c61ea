#pragma once

#include <functional>
#include <memory>

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "engine/event_channel.h"
#include "engine/method_channel.h"

class QMimeData;

// The serving side of "pavlor/inbox" and of "paste" on "pavlor/inbox/pull".
// Dropped and pasted files reach the application as readable copies in the
// process's private folder (engine::PrivateFolder), each
// described by {"name", "path", "type", "size"}. Copies are made off the UI
// thread; events and answers go out on it, in order.
class InboxBridge : public engine::StreamHandler {
 public:
  static InboxBridge& shared();

  std::optional<engine::StreamHandlerError> onListen(const engine::EncodableValue& arguments,
                                                     std::unique_ptr<engine::EventSink> events) override;
  std::optional<engine::StreamHandlerError> onCancel(const engine::EncodableValue& arguments) override;

  bool listening() const { return sink_ != nullptr; }
  // Where events go while the application listens; null otherwise.
  engine::EventSink* sink() const { return sink_.get(); }

  // Sends {"hover": on} while the application listens.
  void hover(bool on);
  // Sends {"files": maps} for `files` while the application listens; copies
  // nothing otherwise.
  void deliver(const QList<QUrl>& files);
  // Answers "paste" with the maps of what the clipboard holds.
  void paste(engine::SharedMethodResult result);
  // The handler of "pavlor/inbox/pull".
  static void handlePull(const engine::MethodCall& call, engine::SharedMethodResult result);

  // The local files `data` carries, in order.
  static QList<QUrl> fileUrls(const QMimeData* data);
  // The MIME type for the file name's extension, "" when there is none.
  static QString mime(const QString& fileName);
  // The private folder the copies go to; "" when there is none.
  static QString folder();

 private:
  InboxBridge() = default;
  using Maps = std::function<void(engine::EncodableValue maps)>;
  // Copies and describes `sources` off the UI thread, then hands the list of maps back on it.
  void describe(const QStringList& sources, Maps done);

  std::unique_ptr<engine::EventSink> sink_;
};
