/*
 * Builds what the viewer needs to open a post's media and hands it to the window.
 * openMomentMedia() asks the page first and falls back to the item's web address.
 * momentReadyPictures() joins viewer items to pictures already decoded.
 */
#include "moments/moment_media_open.h"

#include <algorithm>

#include "core/endpoints.h"
#include "core/ports/url_opener.h"
#include "kit/net_image.h"
#include "moments/moment_media_layout.h"
#include "moments/moments_hub.h"

MediaOpening momentMediaOpening(const MomentsHub& hub, const Moment& moment, int index) {
  const QString nickname = moment.author.nickname.trimmed();
  const QString name = hub.name(moment.author);
  MediaOpening opening;
  opening.items = moment_media::viewerItems(moment, nickname.isEmpty() ? name : nickname);
  // std::clamp needs its upper bound no lower than 0, hence the separate case for no items;
  // otherwise an index of 9 among three items starts at 2.
  opening.start = opening.items.isEmpty() ? 0 : std::clamp(index, 0, static_cast<int>(opening.items.size()) - 1);
  opening.nameOf = [name](const QString&) { return name; };
  const Clock* clock = &systemClock();
  opening.timeOf = [clock](qint64 ms) { return momentTime(ms, *clock); };
  // The hub's answers are copied so the viewer may outlive the hub.
  opening.forward = [forward = hub.home().forwardMany](const TextMessage& item) {
    if (forward) forward({item});
  };
  return opening;
}

QMap<QString, QImage> momentReadyPictures(const moment_media::ShownPictures& shown, const Moment& moment,
                                          const QList<TextMessage>& items) {
  QMap<QString, QImage> ready;
  for (const TextMessage& item : items) {
    // A video's tile shows its cover, so that is the URL to look up, though the result is filed
    // under the video item's ID.
    const QString url = item.mediaKind == QLatin1String("video") && moment.video ? moment.video->cover : item.mediaURL;
    const auto width = shown.widthOf(url);
    if (!width) continue;
    const QImage picture = net_image::cached(url, *width);
    if (!picture.isNull()) ready.insert(item.id, picture);
  }
  return ready;
}

void openMomentMedia(const std::function<bool(const MediaOpening&)>& openPage, const MomentsHub& hub,
                     const Moment& moment, int index) {
  const MediaOpening opening = momentMediaOpening(hub, moment, index);
  if (opening.items.isEmpty()) return;
  if (openPage && openPage(opening)) return;
  const QString url = opening.items[opening.start].mediaURL;
  // The prefix also matches https; a URL of another kind opens nothing.
  if (url.startsWith(QLatin1String("http"))) hub.urls().openWebAddress(hub.line().endpoints().media(url));
}
