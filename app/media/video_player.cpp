/*
 * Moves the URL to the server first, so the web check judges the final address.
 */
#include "media/video_player.h"

#include "core/endpoints.h"
#include "core/ports/url_opener.h"

QString playableAddress(const Endpoints& endpoints, const QString& mediaUrl) {
  if (mediaUrl.isEmpty()) return {};
  const QString address = endpoints.media(mediaUrl);
  return UrlOpener::isWebAddress(address) ? address : QString();
}
