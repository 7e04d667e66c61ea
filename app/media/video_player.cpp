#include "media/video_player.h"

#include "core/endpoints.h"
#include "core/url_gate.h"

QString playableAddress(const QString& mediaUrl) {
  if (mediaUrl.isEmpty()) return {};
  const QString address = Endpoints::media(mediaUrl);
  return url_gate::isWebAddress(address) ? address : QString();
}
