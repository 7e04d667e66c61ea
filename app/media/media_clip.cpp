/*
 * Keeps one copied media item and decides, conversation by conversation, whether to offer it, from
 * the time of the copy and the keys already used.
 */
#include "media/media_clip.h"

MediaClip::MediaClip(const Clock& clock, QObject* parent) : QObject(parent), clock_(clock) {}

void MediaClip::copy(const TextMessage& message) {
  TextMessage media;
  media.mediaKind = message.mediaKind;
  media.mediaURL = message.mediaURL;
  media.mediaName = message.mediaName;
  media.mediaSize = message.mediaSize;
  media.mediaSeconds = message.mediaSeconds;
  media.mediaWidth = message.mediaWidth;
  media.mediaHeight = message.mediaHeight;
  current_ = media;
  // A new copy may be offered again where the last one was used.
  usedIn_.clear();
  copiedAt_ = clock_.nowMs();
  emit changed();
}

void MediaClip::used(const QString& key) {
  usedIn_.insert(key);
  if (current_) emit changed();
}

void MediaClip::quiet() {
  // Zero fails the test in offerIn, while current_ stays readable.
  copiedAt_ = 0;
  if (current_) emit changed();
}

bool MediaClip::offerIn(const QString& key) const {
  return current_.has_value() && !usedIn_.contains(key) && copiedAt_ > 0 && clock_.nowMs() - copiedAt_ < kOfferMs;
}
