#pragma once

// The host's end of "pavlor/media", answering "videoFrame" as the real host
// does (a fresh file in the private folder with the frame and its size),
// or holding the answers until a test lets them go.
#include <memory>
#include <optional>
#include <vector>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QUuid>

#include <gtest/gtest.h>

#include "app_ends.h"
#include "core/native_channels.h"
#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "engine/private_folder.h"
#include "media/visual_media.h"

namespace media_test {

inline QByteArray jpegOf(int w, int h, QColor color = Qt::darkCyan) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(color);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPG", 95);
  return bytes;
}

class FrameHost {
 public:
  FrameHost() {
    engine::BinaryMessenger::connectPair(&app_, &host_);
    appEnds_ = std::make_unique<AppEnds>(&app_);
    media_ = std::make_unique<engine::MethodChannel>(&host_, native_channels::kMedia);
    media_->setMethodCallHandler([this](const engine::MethodCall& call, engine::SharedMethodResult result) {
      if (call.method != "videoFrame") {
        result->success();
        return;
      }
      ++frameCalls;
      const engine::EncodableValue* url = call.arguments.find("url");
      lastUrl = url && url->isString() ? url->asQString() : QString();
      if (holding) {
        held.push_back(result);
        return;
      }
      answer(result);
    });
  }
  ~FrameHost() { appEnds_.reset(); }
  // The media channel this host answers on, as an owner hands it down.
  platform_bridge_io::HostMedia media() const { return appEnds_->media(); }

  void answer(const engine::SharedMethodResult& result) {
    if (!frame) {
      result->success();
      return;
    }
    const QString path = QDir(engine::PrivateFolder::shared().path())
                             .filePath(QStringLiteral("qv-frame-") + QUuid::createUuid().toString(QUuid::Id128) +
                                       QStringLiteral(".jpg"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(frame->bytes);
    file.close();
    result->success(engine::encodableMap({{"path", path}, {"width", frame->width}, {"height", frame->height}}));
  }
  void release() {
    for (const auto& r : std::exchange(held, {})) answer(r);
  }

  std::optional<visual_media::VideoFrame> frame = visual_media::VideoFrame{jpegOf(64, 36), 64, 36};
  int frameCalls = 0;
  QString lastUrl;  // of the latest "videoFrame" asked
  bool holding = false;
  std::vector<engine::SharedMethodResult> held;

 private:
  engine::BinaryMessenger app_;
  engine::BinaryMessenger host_;
  std::unique_ptr<AppEnds> appEnds_;
  std::unique_ptr<engine::MethodChannel> media_;
};

}  // namespace media_test
