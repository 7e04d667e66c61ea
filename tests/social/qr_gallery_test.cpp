// Pictures of the scan page, the foreign-content sheet and the QR cards in
// light and dark appearance, written as PNG files into the build folder,
// with checks of what a picture can show.
#include <QCoreApplication>
#include <QImage>
#include <QScrollArea>
#include <QWidget>

#include <gtest/gtest.h>

#include "fake_desktop.h"
#include "channels/channel_api.h"
#include "kit/app_theme.h"
#include "kit/page_stack.h"
#include "service_e2e.h"
#include "social/qr_card.h"
#include "social/qr_content_sheet.h"
#include "social/qr_scan.h"

namespace {

// Compares each channel on its own, with the tolerance included, and ignores alpha. The slack
// takes up rounding and blending at painted edges.
bool near(QColor a, QColor b, int tolerance = 6) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

// Reports failure from within start(), so the scan page shows its camera error on any machine,
// with or without a camera.
class NoCamera : public QrFrameSource {
 public:
  void start() override { emit failed(); }
  void stop() override {}
};

// Every test runs twice, with the parameter true for dark. Besides its checks, each run leaves
// pictures for a person to look at; they are not compared with stored ones.
class QrGallery : public social_test::ServiceE2E, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    ServiceE2E::SetUp();
    // Appearance and scale are set, and the themes rebuilt, before the first widget exists, so
    // everything in the window is created under the right theme.
    app_theme::appThemeMode().set(GetParam() ? QvThemeMode::dark : QvThemeMode::light);
    app_theme::appDeskScale().set(1.0);
    test_support::drainEvents();
    app_theme::rebuildThemes();
    window = std::make_unique<QWidget>();
    window->resize(420, 760);
    stack = new PageStack(window.get());
    stack->setRoot(true);
    stack->setGeometry(window->rect());
    base = new QWidget;
    stack->replaceAll(base, {QStringLiteral("/")});
    window->show();
  }
  void TearDown() override {
    window.reset();
    test_support::drainEvents();
    // Put back only after the window is gone, so that the next test does not inherit this
    // appearance.
    app_theme::appThemeMode().set(QvThemeMode::system);
    ServiceE2E::TearDown();
  }
  // The window as shown, once every route settled, saved as `name`.
  QImage shot(const QString& name) {
    // The condition is never met, so this spins for its full time and lets running transitions
    // finish before the grab.
    test_support::spinUntil([] { return false; }, 300);
    test_support::drainEvents();
    const QImage image = window->grab().toImage();
    image.save(QCoreApplication::applicationDirPath() + QStringLiteral("/qr_gallery_") + name +
               (GetParam() ? QStringLiteral("_dark.png") : QStringLiteral("_light.png")));
    return image;
  }
  // Skips routes already popped but still in the widget tree while they close, and gives null when
  // no live one is left. Waiting for null is thus how a test sees that a sheet has closed.
  template <typename T>
  T* route() const {
    for (T* r : window->findChildren<T*>())
      if (!r->popped()) return r;
    return nullptr;
  }

  std::unique_ptr<QWidget> window;
  PageStack* stack = nullptr;
  QWidget* base = nullptr;
};

TEST_P(QrGallery, ScanPageWithAndWithoutAnError) {
  QrScanPage::Tools tools;
  tools.frames = std::make_unique<NoCamera>();
  tools.endpoints = &endpoints;
  // The co_return after the throw is not reached, but it makes the lambda a coroutine. The
  // exception is therefore held in the task and reaches the page when it awaits the lookup, as a
  // failed request would.
  auto gone = [](QString) -> QCoro::Task<QString> {
    throw ChatApiException(QStringLiteral("这张名片已失效"));
    co_return QString();
  };
  auto result = social_test::track(scanQvQr(base, gone, std::move(tools)));
  auto* page = qobject_cast<QrScanPage*>(stack->top());
  ASSERT_TRUE(page);
  QImage plain = shot(QStringLiteral("scan"));
  const QRectF hole = QrScanPage::windowRect(QSizeF(page->size()));
  // The window shows the page's navy; the veil darkens it around.
  EXPECT_TRUE(near(plain.pixelColor(hole.center().toPoint() + QPoint(0, 60)), QColor::fromRgb(0x0B1220)));
  EXPECT_TRUE(near(plain.pixelColor(10, static_cast<int>(hole.center().y())), QColor::fromRgb(0x04070D), 4));
  // A point on the top edge, 14 pixels in from the left corner, must show the blue of the frame.
  // The wide tolerance allows for blending with the colours beside it.
  EXPECT_TRUE(near(plain.pixelColor((hole.topLeft() + QPointF(14, 0)).toPoint()), QColor::fromRgb(0x4DA3FF), 30));
  EXPECT_EQ(page->cameraError(), QStringLiteral("没有可用的摄像头"));

  // Feeds in a text as if the camera had read it. The card lookup then throws, and its message
  // becomes the page's error.
  page->hit(QStringLiteral("https://pavlor.example/c/card-gone-00000"));
  ASSERT_TRUE(test_support::spinUntil([&] { return page->error().has_value(); }));
  const QImage failed = shot(QStringLiteral("scan_error"));
  const QWidget* error = page->findChild<QWidget*>(QStringLiteral("scanError"));
  ASSERT_TRUE(error && error->isVisible());
  // The same rectangle is cut from both pictures, so a difference proves that the error was really
  // painted and not just marked visible.
  EXPECT_NE(failed.copy(error->geometry()), plain.copy(error->geometry()));
}

TEST_P(QrGallery, ForeignContentSheets) {
  const std::pair<QString, bool> cases[] = {
      {QStringLiteral("https://example.com/a/very/long/path/that/has/no/spaces/at/all/and/must/wrap/somewhere/"
                      "inside/the/sheet?with=a&query=string"),
       true},
      {QStringLiteral("WIFI:T:WPA;S:Home Network;P:correct horse battery staple;;"), false},
  };
  // Records the addresses that would be opened, so no browser starts. It lives outside the loop
  // because each sheet holds a pointer into it; the list is cleared for each round instead.
  test_support::FakeDesktop desktop;
  QList<QUrl>& opened = desktop.launcher.launched;
  for (const auto& [text, web] : cases) {
    opened.clear();
    auto shown = social_test::track(showQrContent(base, text, &desktop.urls));
    auto* sheet = route<QrContentSheet>();
    ASSERT_TRUE(sheet);
    const QImage image = shot(web ? QStringLiteral("sheet_web") : QStringLiteral("sheet_wifi"));
    EXPECT_EQ(sheet->findChild<QWidget*>(QStringLiteral("qrWarning")) != nullptr, web);
    const QWidget* scroll = sheet->scroller();
    // Four fifths of the window is 760 x 0.8 = 608 pixels, and one more is allowed for rounding.
    EXPECT_LE(scroll->height(), window->height() * 0.8 + 1);
    // Nothing of a long value reaches past the sheet's right edge.
    for (const QWidget* value : sheet->findChildren<QWidget*>(QStringLiteral("qrValue")))
      EXPECT_LE(value->mapTo(sheet, QPoint(value->width(), 0)).x(), scroll->mapTo(sheet, QPoint(scroll->width(), 0)).x());
    EXPECT_EQ(sheet->mainButton()->text(), web ? QStringLiteral("用浏览器打开") : QStringLiteral("关闭"));
    sheet->copyButton()->click();
    // The main button ends the sheet in both cases, but only the web address may be launched. For
    // the Wi-Fi text the recorded list must stay empty.
    sheet->mainButton()->click();
    ASSERT_TRUE(test_support::spinUntil([&] { return shown->done && !route<QrContentSheet>(); }));
    EXPECT_EQ(opened, web ? QList<QUrl>{QUrl(text)} : QList<QUrl>{});
    (void)image;
  }
}

TEST_P(QrGallery, UserAndGroupCards) {
  const Session me = account(QStringLiteral("amy"));
  runTask(SocialApi(netLine, me).setCustomID(QStringLiteral("amy2024")));
  auto user = social_test::track(showUserQr(base, SocialApi(netLine, me), QStringLiteral("Amy"), me.userID, me.userID));
  ASSERT_TRUE(test_support::spinUntil([&] { return route<QrCardSheet>() && route<QrCardSheet>()->qrText(); }));
  shot(QStringLiteral("card_user"));
  // The capture holds three device pixels for each logical one, whatever the screen's own ratio.
  // The file name below has no appearance in it, so the light and dark runs write to the same
  // file.
  QImage card = route<QrCardSheet>()->capture();
  const QWidget* face = route<QrCardSheet>()->face();
  EXPECT_EQ(card.size(), face->size() * 3);
  card.save(QCoreApplication::applicationDirPath() + QStringLiteral("/qr_gallery_card_user_saved.png"));
  // The saved card is white to its edge and carries the brand-blue finders.
  const QWidget* area = face->findChild<QWidget*>(QStringLiteral("qrArea"));
  // The point is mapped in logical pixels and then multiplied by 3 to fit the capture. At (12, 12)
  // it lies inside the outer ring of the top left finder.
  const QPoint finder = area->mapTo(face, QPoint(12, 12)) * 3;
  EXPECT_TRUE(near(card.pixelColor(finder), QColor::fromRgb(0x1A73C7)));
  // This must hold in the dark run as well: the saved card stays white whatever the appearance.
  EXPECT_TRUE(near(card.pixelColor(card.width() / 2, 30), Qt::white));
  route<QrCardSheet>()->pop();
  ASSERT_TRUE(test_support::spinUntil([&] { return user->done && !route<QrCardSheet>(); }));

  auto group = social_test::track(showChannelQr(base, QStringLiteral("公开群"),
                                                channel_api::qvGroupLinkOf(endpoints, QStringLiteral("Ab_-123456")), QString()));
  ASSERT_TRUE(test_support::spinUntil([&] { return route<QrCardSheet>() && route<QrCardSheet>()->qrText(); }));
  shot(QStringLiteral("card_group"));
  route<QrCardSheet>()->pop();
  ASSERT_TRUE(test_support::spinUntil([&] { return group->done; }));
}

// Names the runs dark and light instead of by index, so a failure tells the appearance at once.
INSTANTIATE_TEST_SUITE_P(Looks, QrGallery, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "dark" : "light"; });

}  // namespace
