#include "moments/moment_upload.h"

#include <chrono>
#include <optional>

#include <QFileInfo>
#include <QSize>

#include "core/chat_api.h"
#include "core/net_client.h"
#include "core/with_timeout.h"
#include "kit/l10n.h"
#include "media/media_work.h"

using l10n::L;
using namespace std::chrono_literals;

namespace moments_hub {

namespace {

constexpr auto kShrinkLimit = 60s;
constexpr auto kUploadLimit = 60s;
constexpr auto kSizeLimit = 10s;

bool isJpeg(const QByteArray& bytes) { return bytes.startsWith("\xFF\xD8\xFF"); }

QString withEnding(const QString& name, const QString& ending) {
  const QString base = QFileInfo(name).completeBaseName();
  return (base.isEmpty() ? QStringLiteral("photo") : base) + ending;
}

}  // namespace

QCoro::Task<UploadedPicture> uploadPicture(SocialApi api, PickedFile file) {
  TimerSource& timers = net_client::timers();
  QString name = file.name.trimmed().isEmpty() ? QStringLiteral("photo.jpg") : file.name.trimmed();
  QString type = file.type.trimmed().isEmpty() ? QStringLiteral("image/jpeg") : file.type.trimmed();
  QByteArray bytes = file.bytes;
  const bool gif = type.contains(QLatin1String("gif"), Qt::CaseInsensitive) ||
                   name.endsWith(QLatin1String(".gif"), Qt::CaseInsensitive);
  if (!gif) {
    std::optional<QByteArray> shrunk;
    try {
      shrunk = co_await withTimeout(media_work::shrinkImage(bytes, file.path), kShrinkLimit, timers);
    } catch (const TimeoutError&) {
      throw ChatApiException(L(QStringLiteral("图片处理太久，点一下重试")));
    }
    if (!shrunk || shrunk->isEmpty()) throw ChatApiException(L(QStringLiteral("图片打不开")));
    if (isJpeg(*shrunk)) {
      name = withEnding(name, QStringLiteral(".jpg"));
      type = QStringLiteral("image/jpeg");
    } else if (shrunk->size() != bytes.size()) {
      // Scaled down and written again as PNG.
      name = withEnding(name, QStringLiteral(".png"));
      type = QStringLiteral("image/png");
    }
    bytes = *shrunk;
  }
  // A GIF held only on disk is streamed from its file.
  const QString path = bytes.isEmpty() ? file.path : QString();
  const qint64 size = bytes.isEmpty() ? file.length() : bytes.size();
  const QString url =
      co_await withTimeout(api.uploadBytes(bytes, type, name, path, size), kUploadLimit, timers);
  UploadedPicture out{url, 0, 0};
  if (!bytes.isEmpty()) {
    try {
      const QSize dims = co_await withTimeout(media_work::imageSize(bytes), kSizeLimit, timers);
      out.w = dims.width();
      out.h = dims.height();
    } catch (const TimeoutError&) {
    }
  }
  co_return out;
}

}  // namespace moments_hub
