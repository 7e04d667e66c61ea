#pragma once

#include <QImage>
#include <QMap>

#include <functional>

#include "media/media_opening.h"
#include "moments/moment_records.h"

class MomentsHub;
namespace moment_media {
class ShownPictures;
}

// What opening a post's media hands the window: its items from the tapped
// one, the author's name and the post's time as labels, and a forward of
// the one item shown through the hub's forward.
MediaOpening momentMediaOpening(const MomentsHub& hub, const Moment& moment, int index);

// The pictures a tile already shows, by the viewer item's ID: looked up in
// the image cache's memory under the width `shown` noted them at.
QMap<QString, QImage> momentReadyPictures(const moment_media::ShownPictures& shown, const Moment& moment,
                                          const QList<TextMessage>& items);

// Opens the viewer at the tapped item through the window's `openPage`;
// where the window has no viewer the item opens outside the client.
void openMomentMedia(const std::function<bool(const MediaOpening&)>& openPage, const MomentsHub& hub,
                     const Moment& moment, int index);
