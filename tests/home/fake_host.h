#pragma once

#include <memory>
#include <string>

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include "app_ends.h"
#include "calls/call_native.h"
#include "core/host_events.h"
#include "core/native_channels.h"
#include "engine/binary_messenger.h"
#include "engine/method_channel.h"

// The host's end of "pavlor/media" for home tests: records every call the
// application makes, answers "takeAlert" with a kept target once, and can
// call the application back.
class FakeHost {
 public:
  struct Call {
    std::string method;
    engine::EncodableValue arguments;

    QString text(const char* key) const {
      const engine::EncodableValue* v = arguments.isMap() ? arguments.find(key) : nullptr;
      return v && v->isString() ? v->asQString() : QString();
    }
    bool has(const char* key) const { return arguments.isMap() && arguments.find(key); }
  };

  FakeHost() {
    engine::BinaryMessenger::connectPair(&app_, &host_);
    appEnds_ = std::make_unique<AppEnds>(&app_);
    media_ = std::make_unique<engine::MethodChannel>(&host_, native_channels::kMedia);
    media_->setMethodCallHandler([this](const engine::MethodCall& call, engine::SharedMethodResult result) {
      calls.append({call.method, call.arguments});
      if (call.method == "takeAlert") {
        result->success(engine::EncodableValue(kept.toStdString()));
        kept.clear();
        return;
      }
      if (holding.contains(QString::fromStdString(call.method))) {
        held.append(result);
        return;
      }
      if (missing.contains(QString::fromStdString(call.method))) {
        result->notImplemented();
        return;
      }
      if (failing.contains(QString::fromStdString(call.method))) {
        result->error("failed", "the host failed");
        return;
      }
      const auto value = values.constFind(QString::fromStdString(call.method));
      if (value != values.constEnd()) {
        result->success(*value);
        return;
      }
      const auto answer = answers.constFind(QString::fromStdString(call.method));
      if (answer != answers.constEnd()) {
        result->success(engine::EncodableValue(answer->toStdString()));
        return;
      }
      result->success();
    });
    call_ = std::make_unique<engine::MethodChannel>(&host_, native_channels::kCall);
    call_->setMethodCallHandler([this](const engine::MethodCall& call, engine::SharedMethodResult result) {
      callChannel.append({call.method, call.arguments});
      result->success();
    });
    events_ = std::make_unique<HostEvents>(appEnds_->channels.media());
    native_ = std::make_unique<CallNative>(&appEnds_->channels);
  }
  ~FakeHost() {
    native_.reset();
    events_.reset();
    appEnds_.reset();
  }

  // What the application hears of this host's unasked calls; a hub given
  // it in its environment listens.
  HostEvents& events() { return *events_; }
  // The application's call side over this host's call channel.
  CallNative& callNative() { return *native_; }
  // The application's end of the media channel, as an owner hands it down.
  platform_bridge_io::HostMedia media() const { return appEnds_->media(); }

  QList<Call> named(const std::string& method) const {
    QList<Call> out;
    for (const Call& c : calls) {
      if (c.method == method) out << c;
    }
    return out;
  }

  // What a click on a notification sends.
  void open(const QString& target) {
    media_->invokeMethod("openThread", engine::EncodableValue(target.toStdString()));
  }

  QString kept;  // the target "takeAlert" answers, once
  QList<Call> calls;
  // Methods answered with a text, answered with an error, or held (their
  // replies kept in `held` to answer later or never).
  QHash<QString, QString> answers;
  // Methods answered with any value (maps, booleans).
  QHash<QString, engine::EncodableValue> values;
  QSet<QString> failing;
  // Methods this host does not have.
  QSet<QString> missing;
  QSet<QString> holding;
  QList<engine::SharedMethodResult> held;
  // What the application sent on "pavlor/call".
  QList<Call> callChannel;

 private:
  engine::BinaryMessenger app_;
  engine::BinaryMessenger host_;
  std::unique_ptr<AppEnds> appEnds_;
  std::unique_ptr<engine::MethodChannel> media_;
  std::unique_ptr<engine::MethodChannel> call_;
  std::unique_ptr<HostEvents> events_;
  std::unique_ptr<CallNative> native_;
};
