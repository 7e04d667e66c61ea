#include "media/video_player.h"

#include "core/endpoints.h"
#include "core/ports/url_opener.h"

QString playableAddress(const QString& mediaUrl) {
  if (mediaUrl.isEmpty()) return {};
  const QString address = Endpoints::media(mediaUrl);
  return UrlOpener::isWebAddress(address) ? address : QString();
}
