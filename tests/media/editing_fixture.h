#pragma once

// What the editing pages' tests share: a window with a page stack to push
// a page on and keep its answer, a host on "pavlor/media" that answers as
// the test says, and pictures saved for a look by eye.
#include <any>
#include <functional>
#include <memory>
#include <vector>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <gtest/gtest.h>

#include "app_ends.h"
#include "core/native_channels.h"
#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "kit/app_theme.h"
#include "kit/app_theme_views.h"
#include "kit/l10n.h"
#include "kit/page_stack.h"
#include "test_support.h"

namespace editing_test {

struct Ended {
  bool done = false;
  std::any value;
};

inline QCoro::Task<void> opened(PageStack* stack, QWidget* page, std::shared_ptr<Ended> out) {
  auto pushing = stack->push(page);
  std::any result = co_await std::move(pushing);
  out->done = true;
  out->value = std::move(result);
}

// Encoded pictures.
inline QByteArray encoded(const QImage& image, const char* format = "PNG") {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return bytes;
}
inline QImage decoded(const std::any& value) {
  const QByteArray* bytes = std::any_cast<QByteArray>(&value);
  return bytes ? QImage::fromData(*bytes) : QImage();
}

// Saves the widget's picture under the build folder's "shots" and hands it
// back for the probes.
inline QImage shoot(QWidget* w, const QString& name) {
  const QString folder = QDir::currentPath() + QStringLiteral("/shots");
  QDir().mkpath(folder);
  const QImage shot = w->grab().toImage();
  shot.save(folder + u'/' + name);
  return shot;
}

class EditingPages : public ::testing::Test {
 protected:
  using Handler = std::function<void(const engine::MethodCall&, engine::SharedMethodResult)>;

  void SetUp() override {
    l10n::qvApplyLang(l10n::QvLang::zh);
    scaleBefore_ = app_theme::appDeskScale().value();
    app_theme::appDeskScale().set(1.0);
    engine::BinaryMessenger::connectPair(&app_, &host_);
    appEnds_ = std::make_unique<AppEnds>(&app_);
    media_ = std::make_unique<engine::MethodChannel>(&host_, native_channels::kMedia);
    media_->setMethodCallHandler([this](const engine::MethodCall& call, engine::SharedMethodResult result) {
      calls.push_back(call);
      if (handler) {
        handler(call, std::move(result));
      } else {
        result->success();
      }
    });
    window = std::make_unique<QWidget>();
    window->resize(420, 760);
    new QvThemeRoot(window.get());
    stack = new PageStack(window.get());
    stack->setRoot(true);
    stack->setGeometry(window->rect());
    stack->replaceAll(new QWidget, {QStringLiteral("/home")});
    window->show();
    QApplication::setActiveWindow(window.get());
    test_support::drainEvents();
  }
  void TearDown() override {
    window.reset();
    test_support::drainEvents();
    appEnds_.reset();
    l10n::qvApplyLang(std::nullopt);
    app_theme::appDeskScale().set(scaleBefore_);
  }

  // Pushes `page` and keeps its answer.
  template <typename Page>
  Page* push(Page* page) {
    ended = std::make_shared<Ended>();
    opened(stack, page, ended);
    test_support::drainEvents();
    return page;
  }
  bool settleUntil(const std::function<bool()>& done) { return test_support::spinUntil(done); }
  // Lets closed pages go, as the event loop does between its turns.
  static void reap() {
    test_support::drainEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    test_support::drainEvents();
  }
  std::vector<engine::MethodCall> named(const std::string& method) const {
    std::vector<engine::MethodCall> out;
    for (const auto& c : calls) {
      if (c.method == method) out.push_back(c);
    }
    return out;
  }

  std::unique_ptr<QWidget> window;
  PageStack* stack = nullptr;
  std::shared_ptr<Ended> ended;
  Handler handler;
  std::vector<engine::MethodCall> calls;

  // The media channel the host above answers on, as an owner hands it down.
  platform_bridge_io::HostMedia hostMedia() const { return appEnds_->media(); }

 private:
  double scaleBefore_ = 1;
  engine::BinaryMessenger app_;
  engine::BinaryMessenger host_;
  std::unique_ptr<AppEnds> appEnds_;
  std::unique_ptr<engine::MethodChannel> media_;
};

}  // namespace editing_test
