#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include "core/picked_file.h"
#include "social/social_api.h"

namespace moments_hub {

// A picture in the account's storage, with its size (0 x 0 when unknown).
struct UploadedPicture {
  QString url;
  qint64 w = 0;
  qint64 h = 0;
};

// Uploads one picked picture. Anything but a GIF is shrunk first, off the
// UI thread. Failures come as ChatApiException texts a page can toast:
// "图片打不开" for a picture nothing could read, "图片处理太久，点一下重试"
// when shrinking ran past its limit; an upload that stalls fails as
// uploads do.
QCoro::Task<UploadedPicture> uploadPicture(SocialApi api, PickedFile file);

}  // namespace moments_hub
