#pragma once
// A call as the call screens see it, with fields a test sets by hand and
// the operations recorded by name.
#include <memory>

#include <QImage>
#include <QStringList>

#include <gtest/gtest.h>

#include "calls/call_screen_session.h"
#include "kit/app_theme.h"
#include "kit/l10n.h"

namespace call_fake {

// The screens' texts in the language they are written in, on a desk at
// 100 %, so that lengths in the tests are the screens' own.
class ChineseTexts final : public ::testing::Environment {
 public:
  void SetUp() override {
    l10n::qvApplyLang(l10n::QvLang::zh);
    app_theme::appDeskScale().set(1.0);
  }
  void TearDown() override { l10n::qvApplyLang(std::nullopt); }
};

// A camera whose frame a test sets.
class FakeTrack final : public room::VideoTrack {
 public:
  explicit FakeTrack(QImage frame = {}) : frame_(std::move(frame)) {}
  QImage latestFrame() const override { return frame_; }
  void send(QImage frame) {
    frame_ = std::move(frame);
    emit frameArrived();
  }

 private:
  QImage frame_;
};

class FakeScreenSession final : public CallScreenSession {
 public:
  CallFields f;
  CallLink linkNow = CallLink::strong;
  std::shared_ptr<room::VideoTrack> local;
  std::shared_ptr<room::VideoTrack> remote;
  QStringList log;

  void set(const std::function<void(CallFields&)>& change) {
    change(f);
    emit changed();
  }

  const CallFields& fields() const override { return f; }
  CallLink link() const override { return linkNow; }
  QString linkLabel() const override { return CallSession::linkLabel(linkNow); }
  std::shared_ptr<room::VideoTrack> localVideo() const override { return local; }
  std::shared_ptr<room::VideoTrack> remoteVideo() const override { return remote; }
  QCoro::Task<void> accept() override { return note("accept"); }
  QCoro::Task<void> reject() override { return note("reject"); }
  QCoro::Task<void> hangup() override { return note("hangup"); }
  QCoro::Task<void> toggleMic() override { return note("toggleMic"); }
  QCoro::Task<void> toggleCam() override { return note("toggleCam"); }
  QCoro::Task<void> toggleSpeaker() override { return note("toggleSpeaker"); }
  QCoro::Task<void> flipCam() override { return note("flipCam"); }
  void minimize() override {
    log << QStringLiteral("minimize");
    set([](CallFields& c) { c.minimized = true; });
  }
  void expand() override {
    log << QStringLiteral("expand");
    set([](CallFields& c) { c.minimized = false; });
  }
  void openSettings() override { log << QStringLiteral("openSettings"); }

 private:
  QCoro::Task<void> note(const char* name) {
    log << QString::fromLatin1(name);
    co_return;
  }
};

}  // namespace call_fake
