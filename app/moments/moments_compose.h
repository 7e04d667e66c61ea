#pragma once

#include <QList>

#include <qcoro/qcorotask.h>

#include "core/picked_file.h"
#include "social/info_pages_notice.h"

class QWidget;

namespace moments_compose {

// The media picker of the feed's composers, opened at `context`: a menu
// whose album row opens the multi-select file panel. At most `limit`
// files; none when dismissed or when the panel could not open.
// `allowVideo` is for the camera rows, which this desktop menu does not
// offer yet.
QCoro::Task<QList<PickedFile>> pickMomentMedia(QWidget* context, int limit, bool allowVideo);

// The feed's picker, upload and time line as a group notice takes them;
// the window fills in the viewer.
NoticePictures noticePictures();

}  // namespace moments_compose
