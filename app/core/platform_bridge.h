#pragma once

#include <functional>
#include <optional>
#include <stdexcept>

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/picked_file.h"
#include "core/ports/file_picker.h"
#include "core/ports/url_opener.h"
#include "core/platform_bridge_io.h"

class Endpoints;

// The face of the native services that the rest of the application calls:
// defaults of the optional arguments filled in, stored media URLs moved to
// the current server, and pickers run as trips outside the app lock.
namespace platform_bridge {

// A failed pick; what() and message() carry the text to show.
class PickException : public std::runtime_error {
 public:
  explicit PickException(const QString& message) : std::runtime_error(message.toStdString()), message_(message) {}
  QString message() const { return message_; }

 private:
  QString message_;
};

struct AlertOptions {
  QString faceName;
  QString iconURL;
  QString replyAs;
  QString sound = QStringLiteral("default");
  QString thread;
};
void showAlert(platform_bridge_io::HostMedia media, const QString& title, const QString& body,
               const AlertOptions& options = {});

// The poster frame of a local video: its file at `path`, else its `bytes`.
QCoro::Task<std::optional<platform_bridge_io::VideoFrame>> grabVideoFrame(platform_bridge_io::HostMedia media,
                                                                          QByteArray bytes, QString path);
void openNotificationSettings(platform_bridge_io::HostMedia media);

// The stored media URLs below are moved onto the server of `endpoints`
// (which outlive the call's start) before anything is fetched.
QCoro::Task<void> runDownload(const Endpoints& endpoints, QString url, QString fileName, platform_bridge_io::Progress onProgress,
                              platform_bridge_io::Done onDone, QString folder = {}, ScopeToken scope = {},
                              platform_bridge_io::DownloadLimits limits = {});
// Where the host cannot save, the address goes to the browser through
// `urls` (which outlives the save); with none, nothing leaves and the save
// fails.
QCoro::Task<std::optional<QString>> saveMedia(platform_bridge_io::HostMedia media, const Endpoints& endpoints,
                                              QString url, QString kind, QString name, const UrlOpener* urls);
QCoro::Task<std::optional<QString>> copyMedia(platform_bridge_io::HostMedia media, const Endpoints& endpoints,
                                              QString url, QString kind, QString name);
// A picture, video or file of a message, fetched and opened as a local
// file by the desktop's application for it; see bridgeOpenMedia.
QCoro::Task<std::optional<QString>> openMedia(platform_bridge_io::HostMedia media, const Endpoints& endpoints,
                                              QString url, QString kind, QString name, ScopeToken scope = {});

// What a picker (core/ports/file_picker.h) hands over.
using PickedFiles = ::PickedFiles;

}  // namespace platform_bridge
