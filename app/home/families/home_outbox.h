#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QRectF>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/picked_file.h"
#include "core/text_message.h"
#include "home/ports/outbox.h"
#include "home/session/home_page_state.h"

namespace home_outbox {

inline constexpr int kAlbumMax = 9;
inline constexpr int kSlots = 2;
inline constexpr qint64 kFileLimit = 100000000;  // files and videos: decimal, not MiB
inline constexpr qint64 kImageLimit = 12582912;  // pictures and anything else: 12 MiB

// Whether the bytes start with the JPEG signature.
bool jpegMagic(const QByteArray& bytes);
// The name with a ".jpg" (".png") extension: kept when it has one, the
// extension replaced when a dot stands after the first character, else
// "photo.jpg" ("photo.png").
QString jpegName(const QString& name);
QString pngName(const QString& name);
// The name ending in ".mp4": the extension replaced when a dot stands
// after the first character, else ".mp4" appended.
QString mp4Name(const QString& name);
// The byte limit of a media kind and the refusal of a file above it.
qint64 limitOf(const QString& kind);
QString refusalOf(const QString& kind);
// The MIME type a resend declares for a message's media.
QString resendType(const TextMessage& message);

}  // namespace home_outbox

// The outbox of media: the attach menu and its pickers, the media composer and
// the album it sends, the checks and conversions of one picked file with
// its echo, and the delivery of echoed media through two upload slots
// with retries, and the resend of a failed one.
class HomeOutbox : public Outbox {
 public:
  explicit HomeOutbox(HomePageState& hub);
  ~HomeOutbox() override;

  struct Place {
    QString caption;
    QString albumId;
    qint64 albumIndex = 0;
    qint64 albumCount = 0;
    bool enqueue = false;
  };
  // Checks, converts and echoes one file, then hands it to the delivery;
  // "" once it is on its way, else why it was refused. The port's
  // sendPicked, sendAlbum, attachSheet and dispatchMedia end quietly when
  // the hub goes.
  QCoro::Task<QString> sendPicked(QString kind, PickedFile file) override;
  QCoro::Task<QString> sendPicked(QString kind, PickedFile file, Place place);
  QCoro::Task<QString> sendAlbum(QList<PickedFile> files, QString caption) override;
  // Waits for one of the two slots, then delivers; ends when the delivery
  // has ended, however it ended.
  QCoro::Task<void> dispatchMedia(QString key, TextMessage message, QByteArray bytes, QString kind, QString name,
                                  qint64 size, QString type, QString path, QString uploadedURL) override;
  QCoro::Task<void> retryMedia(QString key, TextMessage message) override;
  QCoro::Task<void> openComposer(QList<PickedFile> files) override;
  QCoro::Task<void> attachSheet(std::function<QRectF()> anchor) override;
  void usePicked(std::optional<PickedFile> file, QString error);

  // Deliveries running and waiting, for tests.
  int running() const;
  int waiting() const;

 private:
  struct Slots;
  // The coroutines themselves: each ends at the first await after the hub
  // went, and so do their own callers here.
  QCoro::Task<QString> sendAlbumBound(QList<PickedFile> files, QString caption);
  QCoro::Task<void> attachSheetBound(std::function<QRectF()> anchor);
  QCoro::Task<void> dispatchMediaBound(QString key, TextMessage message, QByteArray bytes, QString kind, QString name,
                                       qint64 size, QString type, QString path, QString uploadedURL);
  QCoro::Task<void> pushMedia(QString key, TextMessage message, QByteArray bytes, QString kind, QString name,
                              QString path, qint64 size, QString type, QString uploadedURL);
  void markFailed(const QString& key, const QString& id);
  QString nextMicros();

  HomePageState& hub_;
  std::shared_ptr<Slots> slots_;
  QHash<QString, QString> localPaths_;
  qint64 lastMicros_ = 0;
};
