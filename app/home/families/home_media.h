#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/text_message.h"
#include "home/session/home_page_state.h"

// The media of chat messages: opening a picture, video or file, and saving
// or copying pictures and videos to the device.
class HomeMedia {
 public:
  // What the platform does for it; tests replace it. Each answers null
  // when done, "" when there is nothing to say (the user dismissed the
  // panel, the owner went), else an error text. Opening fetches the media
  // and opens it as a local file: a peer's address never goes to the
  // desktop.
  struct Platform {
    using Action = std::function<QCoro::Task<std::optional<QString>>(QString url, QString kind, QString name)>;
    Action save;
    Action copy;
    Action open;
  };

  explicit HomeMedia(HomePageState& hub);

  Platform platform;

  QCoro::Task<void> openMedia(TextMessage message);
  // The album's pictures and videos in thread order; else the message alone.
  QList<TextMessage> albumSiblings(const TextMessage& message) const;
  static QString saveAlbumLabel(const QList<TextMessage>& items);
  // One at a time, in order; a dismissed panel ends the run.
  QCoro::Task<void> saveAlbum(QList<TextMessage> items);
  // The tile's file on the system clipboard.
  QCoro::Task<void> copyMedia(TextMessage tile);

  static bool saveable(const TextMessage& message);
  static bool viewable(const TextMessage& message);
  // "image" or "video" by a file name's extension, else "".
  static QString viewableKind(const QString& name);

 private:
  HomePageState& hub_;
};
