#pragma once

#include <chrono>
#include <optional>

#include <QByteArray>
#include <QSize>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/clock.h"
#include "core/net_client.h"
#include "core/owner_scope.h"
#include "core/picked_file.h"
#include "core/platform_bridge_io.h"
#include "core/shared_task.h"
#include "core/within_scope.h"
#include "social/social_api.h"

namespace moments_hub {

// A picture in the account's storage, with its size (0 x 0 when unknown).
struct UploadedPicture {
  QString url;
  qint64 w = 0;
  qint64 h = 0;
};

// An upload and the slow work around it that runs on the host or a worker,
// never on the UI thread. Tests put their own in its place to hold or fail
// one step.
class MomentUploadWork {
 public:
  // The host's part goes through `media`; none does none of it.
  explicit MomentUploadWork(platform_bridge_io::HostMedia media = {}) : media_(media) {}
  virtual ~MomentUploadWork() = default;
  // SocialApi::uploadBytes through `api`, whose owner it belongs to.
  virtual QCoro::Task<QString> upload(SocialApi api, QByteArray bytes, QString type, QString name, QString path,
                                      qint64 size, std::chrono::milliseconds limit) const;
  // Shrunk for upload; none or empty when nothing could read the picture.
  virtual QCoro::Task<std::optional<QByteArray>> shrink(QByteArray bytes, QString path) const;
  // (0, 0) when the bytes do not decode.
  virtual QCoro::Task<QSize> imageSize(QByteArray bytes) const;
  // The first frame of a local video: from its bytes when given, else its file.
  virtual QCoro::Task<std::optional<platform_bridge_io::VideoFrame>> videoFrame(QByteArray bytes, QString path) const;
  // The first frame of a video already in storage.
  virtual QCoro::Task<std::optional<platform_bridge_io::VideoFrame>> videoFrameAt(QString url) const;

  platform_bridge_io::HostMedia media() const { return media_; }

 private:
  platform_bridge_io::HostMedia media_;
};

// `name` with its last extension replaced by `ending`, or `fallback` and
// `ending` when no "." follows its first character (".mov", "shot").
QString renamed(const QString& name, const QString& fallback, const QString& ending);
// The name a video is stored under: ".mp4" names are kept, others renamed.
QString videoName(const QString& name);

// Uploads one picked picture and measures it. A GIF goes up as it is, so
// its animation survives; anything else is shrunk first. Failures come as
// ChatApiException texts a page can toast: "图片打不开" for a picture
// nothing could read, "图片处理太久，点一下重试" when shrinking ran past its
// limit, or the upload's own; a broken connection or a stalled upload
// fails as uploads do (net_client::HttpFailure). Time limits run on
// `timers`. Ends with ScopeCancelled once `api`'s owner goes, at once, and
// from then on reaches neither `timers` nor `work`.
QCoro::Task<UploadedPicture> uploadPicture(SocialApi api, PickedFile file, TimerSource& timers,
                                           const MomentUploadWork& work);

// Shrinks the framed cover and uploads it under the type its bytes are:
// "cover.jpg" for JPEG, else "cover.png" (the framing is a PNG the shrink
// may hand back unchanged). Fails with "图片打不开" when nothing could read
// it; yields the picture's URL.
QCoro::Task<QString> uploadCover(SocialApi api, QByteArray png, const MomentUploadWork& work);

}  // namespace moments_hub
