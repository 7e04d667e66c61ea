#pragma once

// A compose page on a window's root stack, against a held HTTP client, a
// fake clock and media work the test answers.

#include <memory>
#include <optional>

#include <QBuffer>
#include <QImage>
#include <QMap>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "../social/social_support.h"
#include "core/endpoints.h"
#include "core/shared_task.h"
#include "fake_picker.h"
#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/page_stack.h"
#include "kit/zk_overlays.h"
#include "moments/moment_compose_page.h"
#include "moments/moments_hub.h"
#include "social/social_api.h"
#include "test_line.h"
#include "test_support.h"

namespace compose_test {

using namespace social_test;

// The media work the page asks for, answered from the tables the test
// fills; a step the test holds waits until it releases it.
struct FakeWork {
  QMap<QString, qint64> ms;    // by path; a path not listed cannot be played
  QMap<QString, QSize> sizes;  // by path
  std::optional<platform_bridge_io::VideoFrame> frame;
  bool holdFrames = false;
  QList<std::shared_ptr<async_detail::Outcome<std::optional<platform_bridge_io::VideoFrame>>>> heldFrames;
  bool holdPlayer = false;
  QList<std::shared_ptr<async_detail::Outcome<qint64>>> heldPlayers;
  QList<VideoTrimPage::Inputs> trims;
  std::optional<TrimmedClip> trimmed;
  QList<qint64> slims;  // the sizes asked to slim
  std::optional<TrimmedClip> slimmed;
  struct Pick {
    int max;
    bool allowVideo;
  };
  QList<Pick> picks;
  QList<PickedFile> picked;
  QList<MediaViewerInputs> views;

  ComposeMediaWork work() {
    ComposeMediaWork w;
    w.playerMs = [this](QString path) -> QCoro::Task<qint64> {
      if (holdPlayer) {
        auto held = std::make_shared<async_detail::Outcome<qint64>>();
        heldPlayers << held;
        const qint64 v = co_await async_detail::OutcomeWaiter<qint64, false>(held);
        co_return v;
      }
      if (!ms.contains(path)) throw std::runtime_error("not media");
      co_return ms.value(path);
    };
    w.playerSize = [this](QString path) -> QCoro::Task<QSize> {
      if (!sizes.contains(path)) throw std::runtime_error("not media");
      co_return sizes.value(path);
    };
    w.frame = [this](QByteArray) -> QCoro::Task<std::optional<platform_bridge_io::VideoFrame>> {
      if (holdFrames) {
        auto held = std::make_shared<async_detail::Outcome<std::optional<platform_bridge_io::VideoFrame>>>();
        heldFrames << held;
        auto v = co_await async_detail::OutcomeWaiter<std::optional<platform_bridge_io::VideoFrame>, false>(held);
        co_return v;
      }
      // A copy: a task's return takes what it is given.
      std::optional<platform_bridge_io::VideoFrame> copy = frame;
      co_return copy;
    };
    w.trim = [this](QWidget*, VideoTrimPage::Inputs in) -> QCoro::Task<std::optional<TrimmedClip>> {
      trims << in;
      std::optional<TrimmedClip> copy = trimmed;
      co_return copy;
    };
    w.slim = [this](QByteArray, qint64 size, QString, qint64) -> QCoro::Task<std::optional<TrimmedClip>> {
      slims << size;
      std::optional<TrimmedClip> copy = slimmed;
      co_return copy;
    };
    w.pick = [this](QWidget*, int max, bool allowVideo) -> QCoro::Task<QList<PickedFile>> {
      picks << Pick{max, allowVideo};
      QList<PickedFile> copy = picked;
      co_return copy;
    };
    w.view = [this](QWidget*, MediaViewerInputs in) {
      views << in;
      return true;
    };
    return w;
  }
};

inline QByteArray png(const QColor& colour, int w = 40, int h = 40) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return out;
}

inline PickedFile picture(int i, const QColor& colour = QColor(0x4C, 0xAF, 0x50)) {
  return PickedFile{QStringLiteral("p%1.png").arg(i), QStringLiteral("image/png"), png(colour), 0, QString(), 0, QString()};
}

// A video the player reads at `path`; `bytes` makes its frames askable.
inline PickedFile videoFile(const QString& path, qint64 size, QByteArray bytes = QByteArrayLiteral("mp4")) {
  return PickedFile{QStringLiteral("v.mp4"), QStringLiteral("video/mp4"), std::move(bytes), 0, path, size, QString()};
}

class ComposeFixture : public ::testing::Test {
 public:
  // What the user picks from the computer; the feed picks through it.
  test_support::FakePicker files;
  void SetUp() override {
    l10n::qvApplyLang(l10n::QvLang::zh);
    app_theme::appDeskScale().set(1.0);
    endpoints = Endpoints({QStringLiteral("http://feed.test"), QStringLiteral("feed.test"), QString()});
    MomentsCallbacks home;
    home.friends = [this] { return friends; };
    home.me = [] { return std::make_pair(QString(), QStringLiteral("我自己")); };
    home.files = &files;
    hub = std::make_unique<MomentsHub>(home, session, social, net.line);
    window = std::make_unique<QWidget>();
    ZkToastHost::install(window.get(), clock);
    window->resize(420, 800);
    stack = new PageStack(window.get());
    stack->setRoot(true);
    stack->setGeometry(window->rect());
    stack->replaceAll(new QWidget, {QStringLiteral("/")});
    window->show();
    test_support::drainEvents();
  }
  void TearDown() override {
    window.reset();
    settle();
    // Held steps end now, with nothing to apply them to.
    for (const auto& held : fake.heldFrames) {
      if (!held->settled()) held->succeed(std::nullopt);
    }
    for (const auto& held : fake.heldPlayers) {
      if (!held->settled()) held->succeed(0);
    }
    settle();
    for (int i = 0; i < http.sent.size(); ++i) {
      if (http.sent[i].pending()) http.reply(i, ok());
    }
    settle();
    hub.reset();
    settle();
    l10n::qvApplyLang(std::nullopt);
  }

  MomentComposePage& open(QList<PickedFile> files = {}) {
    auto* page = new MomentComposePage(*hub, std::move(files), clock, fake.work());
    shown = page;
    stack->show(page, page->routeOptions());
    settle();
    return *page;
  }
  void type(const QString& text) {
    shown->field()->setPlainText(text);
    settle();
  }
  void pause() {
    clock.advance(MomentComposePage::kLinkPause);
    settle();
  }
  int links() const { return http.count(QStringLiteral("/link")); }
  void answerLink(const Json& data) {
    http.reply(http.last(QStringLiteral("/link")), ok(data));
    settle();
  }
  void refuseLink() {
    http.reply(http.last(QStringLiteral("/link")), QByteArray(R"({"errCode":500,"errMsg":"boom"})"));
    settle();
  }
  QString toast() const { return zk_style::testing::toastShown(window.get()).value_or(QString()); }
  // Answers the question on top of the stack.
  void answer(bool yes) {
    ASSERT_TRUE(stack->routes().last()->overlay());
    zk_style::closeRoute(stack->routes().last()->page(), std::any(yes));
    settle();
  }
  // Closes the page and lets it go at once.
  void close(MomentComposePage& page) {
    stack->close(&page);
    settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    settle();
  }
  bool onStack() const { return shown && stack->routeOf(shown); }

  FakeClock clock;
  FakeHttp http;
  // Where the service the test talks to lives.
  Endpoints endpoints{Endpoints::Config{}};
  // What the feed sends through: the fake behind the routed client.
  test_line::Routed net{http, clock, endpoints};
  FakeWork fake;
  QList<Person> friends;
  const Session session{QStringLiteral("me"), QStringLiteral("tok")};
  SocialApi social{NetLine(http, systemClock(), endpoints), session};
  std::unique_ptr<MomentsHub> hub;
  std::unique_ptr<QWidget> window;
  PageStack* stack = nullptr;
  QPointer<MomentComposePage> shown;
};

}  // namespace compose_test
