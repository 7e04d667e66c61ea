#pragma once

#include <optional>

#include <QObject>
#include <QSet>
#include <QString>

#include "core/clock.h"
#include "core/text_message.h"

// The one-slot clipboard inside the application for a picture or video
// already uploaded: for five minutes after a copy, every conversation it
// was not yet sent to may offer to paste it, which reuses the uploaded
// file. It lives in memory only. UI thread only.
class MediaClip : public QObject {
  Q_OBJECT

 public:
  // How long a copy is offered.
  static constexpr qint64 kOfferMs = 300'000;

  explicit MediaClip(const Clock& clock = systemClock(), QObject* parent = nullptr);

  // The clip: a media-only copy of the message (kind, URL, name, size,
  // seconds, width and height; nothing else); none while empty.
  const std::optional<TextMessage>& current() const { return current_; }

  // Holds the media of `message`, offered everywhere for five minutes.
  void copy(const TextMessage& message);
  // The clip was sent to the conversation `key`: no longer offered there.
  void used(const QString& key);
  // No longer offered anywhere, until the next copy.
  void quiet();
  bool offerIn(const QString& key) const;

  qint64 copiedAt() const { return copiedAt_; }
  const QSet<QString>& usedIn() const { return usedIn_; }

 signals:
  // After every copy, use and quieting: the offers are to be rebuilt.
  void changed();

 private:
  const Clock& clock_;
  std::optional<TextMessage> current_;
  QSet<QString> usedIn_;
  qint64 copiedAt_ = 0;
};
