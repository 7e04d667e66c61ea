#pragma once

#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "engine/private_folder.h"
#include "host/qv_native.h"
#include "tests/support/test_support.h"

// The host's native services on one end of a messenger pair and the
// application's "pavlor/media" channel on the other. Tests that add seams
// of their own call these from their own SetUp and TearDown.
class MediaChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QVNative::reset();
    connectMedia();
  }
  // Joins the pair and opens the application's channel, for a SetUp that
  // readies the host's seams between the reset and this.
  void connectMedia() {
    engine::BinaryMessenger::connectPair(&host, &app);
    QVNative::registerMessenger(&host);
    appMedia = std::make_unique<engine::MethodChannel>(&app, "pavlor/media");
  }
  void TearDown() override {
    appMedia.reset();
    QVNative::reset();
  }

  // The host's answer to one call; a "timeout" error when none came in time.
  engine::MethodResponse call(const std::string& method, const engine::EncodableValue& args = {}) {
    // The answer lands in shared storage: one that comes after the wait gave
    // up must not write into this frame, long gone by then.
    auto got = std::make_shared<std::optional<engine::MethodResponse>>();
    appMedia->invokeMethod(method, args, [got](engine::MethodResponse r) { *got = std::move(r); });
    EXPECT_TRUE(test_support::spinUntil([&] { return got->has_value(); }, answerMs)) << method;
    return got->value_or(engine::MethodResponse::error("timeout", ""));
  }

  // The content of a file the host answered with, once checked to be its
  // own: an owner-only file directly in the private folder. It is removed,
  // as the application does.
  static QByteArray takeAnswerFile(const QString& path) {
    const QFileInfo info(path);
    EXPECT_EQ(info.absolutePath(), engine::PrivateFolder::shared().path()) << path.toStdString();
    constexpr QFileDevice::Permissions kOthers = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                 QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                 QFileDevice::WriteOther | QFileDevice::ExeOther;
    EXPECT_FALSE(info.permissions() & kOthers) << path.toStdString();
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    const QByteArray content = file.readAll();
    file.close();
    QFile::remove(path);
    return content;
  }
  // The files the host answered with that are still in the private folder.
  static QStringList answerFiles() {
    return QDir(engine::PrivateFolder::shared().path()).entryList({"qv-shrunk-*", "qv-frame-*"}, QDir::Files);
  }

  // How long a call may take; the wait ends as soon as the answer is in.
  int answerMs = test_support::kRealWorkMs;
  engine::BinaryMessenger host;
  engine::BinaryMessenger app;
  std::unique_ptr<engine::MethodChannel> appMedia;
};
