// Pictures of the call screens in their phases and of the two floats,
// written as PNG files beside the test program, each with checks of what it
// must show. The screens draw on their own dark surface in either
// appearance, so one picture of each is enough.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPainter>

#include "../support/picture_probes.h"
#include "calls/call_controls.h"
#include "calls/call_page.h"
#include "calls/call_stage.h"
#include "fake_call_screen.h"
#include "kit/app_theme.h"

namespace {

// The registration runs while the program's globals are built, so the texts are in place before
// the first test; googletest owns the environment and deletes it. The checks below compare Chinese
// strings and depend on it.
[[maybe_unused]] ::testing::Environment* const kChinese =
    ::testing::AddGlobalTestEnvironment(new call_fake::ChineseTexts);

using call_fake::FakeScreenSession;
using call_fake::FakeTrack;
using picture_probes::countNear;
using picture_probes::dominant;
using picture_probes::near;

const QColor kSurface = QColor::fromRgba(0xFF0A101A);
const QColor kRed = QColor::fromRgba(0xFFE53935);
const QColor kGreen = QColor::fromRgba(0xFF3DCC85);
const QColor kOrange = QColor::fromRgba(0xFFFFB74D);

// Colour bars, the remote camera's test pattern.
QImage pattern(QSize size) {
  QImage image(size, QImage::Format_RGB32);
  QPainter p(&image);
  const QColor bars[] = {Qt::white, Qt::yellow, Qt::cyan, Qt::green, Qt::magenta, Qt::red, Qt::blue};
  const int n = 7;
  // The integer division rounds down, so each bar is one pixel wider than its share and the next
  // bar paints over any overlap. At 640 wide a share is 91: bar 2 starts at 182 and bar 3 at 274,
  // so without the extra pixel column 273 would stay unpainted.
  for (int i = 0; i < n; ++i) p.fillRect(QRect(i * size.width() / n, 0, size.width() / n + 1, size.height()), bars[i]);
  return image;
}

QImage filled(QColor colour) {
  QImage image(120, 160, QImage::Format_RGB32);
  image.fill(colour);
  return image;
}

void save(const QImage& shot, const char* name) {
  EXPECT_TRUE(
      shot.save(QCoreApplication::applicationDirPath() + QStringLiteral("/call-%1.png").arg(QString::fromLatin1(name))));
}

class CallGallery : public ::testing::Test {
 protected:
  // The session is filled before the overlay is built on it, and the tweak runs after the fields
  // are set, so its values win. A second call in one test replaces the fields and the overlay, but
  // tracks and link state set on the session earlier stay.
  QImage screen(CallFields f, std::function<void(FakeScreenSession&)> tweak = {}, double scale = 1.0) {
    session.f = std::move(f);
    if (tweak) tweak(session);
    overlay = std::make_unique<CallOverlay>(session, clock);
    overlay->resize(QSize(390, 780) * scale);
    overlay->show();
    return overlay->grab().toImage();
  }
  static CallFields fields(CallPhase phase, const char* kind) {
    CallFields f;
    f.phase = phase;
    f.kind = QString::fromLatin1(kind);
    f.peerTitle = QStringLiteral("Bob Lee");
    // Not an address a picture could be loaded from, so the avatar has to fall back to the
    // initial.
    f.peerFace = QStringLiteral("not-a-web-address");
    return f;
  }
  // Measures the overlay that stands now, so it is valid only after screen() and only at scale
  // 1.0.
  QRect controlsRow() const { return QRect(0, overlay->height() - 110, overlay->width(), 110); }

  // The overlay holds on to the session and the clock, so it is declared last and destroyed first.
  FakeClock clock;
  FakeScreenSession session;
  std::unique_ptr<CallOverlay> overlay;
};

TEST_F(CallGallery, IncomingVideo) {
  const QImage shot = screen(fields(CallPhase::incoming, "video"));
  save(shot, "incoming-video");
  EXPECT_TRUE(near(dominant(shot, shot.rect()), kSurface, 2));
  const QRect row = controlsRow();
  EXPECT_GT(countNear(shot, row.adjusted(0, 0, -row.width() / 2, 0), kRed, 6), 1000) << "the red decline disc";
  EXPECT_GT(countNear(shot, row.adjusted(row.width() / 2, 0, 0, 0), kGreen, 6), 1000) << "the green answer disc";
  const QRect face = picture_probes::rectIn(overlay.get(), overlay->face());
  EXPECT_GT(picture_probes::distinctColours(shot, face), 4) << "the initial on the avatar";
}

TEST_F(CallGallery, OutgoingVoiceRinging) {
  const QImage shot = screen(fields(CallPhase::outgoing, "voice"), [](FakeScreenSession& s) { s.f.peerRinging = true; });
  save(shot, "outgoing-voice");
  EXPECT_EQ(overlay->statusText(), QStringLiteral("语音呼叫 对方响铃中"));
  EXPECT_GT(countNear(shot, controlsRow(), kRed, 6), 1000);
  EXPECT_EQ(countNear(shot, controlsRow(), kGreen, 6), 0);
}

TEST_F(CallGallery, LiveVideoWithTheSmallWindowAndTheBadge) {
  const QImage shot = screen(fields(CallPhase::live, "video"), [](FakeScreenSession& s) {
    s.f.camOn = true;
    s.f.elapsed = 75;
    s.remote = std::make_shared<FakeTrack>(pattern({640, 360}));
    s.local = std::make_shared<FakeTrack>(filled(QColor(200, 120, 40)));
    s.linkNow = CallLink::strong;
  });
  save(shot, "live-video");
  // A wide picture on a tall screen: the middle bars fill it, the outer
  // ones are cropped rather than squeezed in.
  EXPECT_GT(countNear(shot, QRect(0, 300, 390, 200), Qt::green, 10), 20000) << "the pattern fills the screen";
  // Scaled to the height of 780, the 640 by 360 pattern is about 1387 wide, and the 390 shown are
  // its source columns 230 to 410. White ends near column 91 and blue starts at 548, so either one
  // showing means the picture was squeezed.
  EXPECT_EQ(countNear(shot, QRect(0, 300, 390, 200), Qt::blue, 10), 0);
  EXPECT_EQ(countNear(shot, QRect(0, 300, 390, 200), Qt::white, 10), 0);
  const QRect pip = picture_probes::rectIn(overlay.get(), overlay->pip());
  EXPECT_GT(countNear(shot, pip, QColor(200, 120, 40), 10), pip.width() * pip.height() / 2) << "my camera, small";
  // Both samples share a column, and the bars are vertical, so the pattern behind them has one
  // colour and a difference in lightness comes from the shadow.
  const QColor under = shot.pixelColor(pip.center().x(), pip.bottom() + 5);
  const QColor clear = shot.pixelColor(pip.center().x(), pip.bottom() + 60);
  EXPECT_LT(under.lightness(), clear.lightness() - 10) << "a soft shadow below the small window";
  // The pattern's own green has no red or blue in it, too far from this green to be counted by
  // mistake.
  EXPECT_GT(countNear(shot, QRect(0, 60, 390, 80), kGreen, 30), 20) << "the link badge in green";
}

TEST_F(CallGallery, LiveVoiceWithHintsAndThePermissionBar) {
  const QImage shot = screen(fields(CallPhase::live, "voice"), [](FakeScreenSession& s) {
    s.f.elapsed = 9;
    s.f.micOn = false;
    s.f.peerMicOn = false;
    s.f.micBlocked = true;
    s.f.camBlocked = true;
    s.linkNow = CallLink::weak;
  });
  save(shot, "live-voice");
  const QRect bar = picture_probes::rectIn(overlay.get(), overlay->permissionBar());
  ASSERT_TRUE(overlay->permissionBar()->isVisible());
  EXPECT_GT(countNear(shot, bar, QColor(229, 57, 53), 30), bar.width() * bar.height() / 2) << "the red bar";
  EXPECT_GT(countNear(shot, QRect(0, 300, 390, 300), kOrange, 20), 300) << "the peer's muted hint";
  EXPECT_GT(countNear(shot, QRect(0, 300, 390, 300), QColor::fromRgba(0xFFF5A623), 30), 20) << "a weak link's badge";
}

// At 130 % the same screen fills a larger window alike: every disc, bar
// and text grows with it.
TEST_F(CallGallery, LiveVoiceOnALargerDesk) {
  const auto tweak = [](FakeScreenSession& s) {
    s.f.elapsed = 9;
    s.f.micOn = false;
    s.f.micBlocked = true;
  };
  const QImage plain = screen(fields(CallPhase::live, "voice"), tweak);
  // Counted before the second picture, because controlsRow() follows whichever overlay is current.
  const int plainRed = countNear(plain, controlsRow(), kRed, 6);
  // The scale is shared by the whole program. It is set before the overlay is built and put back
  // right after the picture, ahead of any check, so a failure can't leave later tests enlarged.
  app_theme::appDeskScale().set(1.3);
  const QImage large = screen(fields(CallPhase::live, "voice"), tweak, 1.3);
  app_theme::appDeskScale().set(1.0);
  save(large, "live-voice-130");
  // The 110 high controls row at 130 %, as 110 * 1.3 = 143.
  const QRect row(0, large.height() - 143, large.width(), 143);
  const double grown = double(countNear(large, row, kRed, 6)) / plainRed;
  // Area grows by 1.3 * 1.3 = 1.69; the bounds leave room for smoothed edges and rounding.
  EXPECT_GT(grown, 1.5) << "the red discs grow with the square of the scale";
  EXPECT_LT(grown, 1.9);
  const QRect bar = picture_probes::rectIn(overlay.get(), overlay->permissionBar());
  EXPECT_NEAR(bar.width(), (390 - 24) * 1.3, 1);
}

TEST_F(CallGallery, Away) {
  const QImage shot = screen(fields(CallPhase::away, "voice"), [](FakeScreenSession& s) { s.f.connectedAt = 1; });
  save(shot, "away");
  // Stops the test here on any other count, since the next line reads the first button.
  ASSERT_EQ(overlay->buttons().size(), 1);
  EXPECT_EQ(overlay->buttons()[0]->text(), QStringLiteral("挂断"));
  const QRect row = controlsRow();
  const QRect middle(row.center().x() - 40, row.top(), 80, row.height());
  EXPECT_GT(countNear(shot, middle, kRed, 6), 1000) << "one red button, centred";
}

class FloatGallery : public ::testing::Test {
 protected:
  // The stage takes the session over, so the plain pointer kept here is good only while the stage
  // lives. The page is grabbed rather than the stage, which sits at its origin, so card positions
  // fit the picture unchanged.
  QImage folded(std::function<void(FakeScreenSession&)> tweak) {
    auto owned = std::make_unique<FakeScreenSession>();
    FakeScreenSession* s = owned.get();
    s->f.peerTitle = QStringLiteral("Bob Lee");
    s->f.minimized = true;
    tweak(*s);
    stage = std::make_unique<CallStage>(std::move(owned), clock);
    // The page below shows through around the float.
    page.resize(390, 780);
    page.setAutoFillBackground(true);
    QPalette palette;
    // A fixed white, so that the check beside the float doesn't depend on the system's palette.
    palette.setColor(QPalette::Window, Qt::white);
    page.setPalette(palette);
    stage->setParent(&page);
    stage->resize(390, 780);
    page.show();
    stage->show();
    s->set([](CallFields&) {});
    QVariantAnimation* fold = stage->foldAnimation();
    // Jumps to the end of the fold instead of waiting for it, so the card has its final place and
    // size in the picture.
    fold->setCurrentTime(fold->duration());
    fold->stop();
    return page.grab().toImage();
  }
  FakeClock clock;
  QWidget page;
  // Declared after the page so that it goes first and leaves its parent. The other way round the
  // page would delete its child and this pointer would delete it again.
  std::unique_ptr<CallStage> stage;
};

TEST_F(FloatGallery, TheVoiceChip) {
  const QImage shot = folded([](FakeScreenSession& s) {
    s.f.phase = CallPhase::live;
    s.f.elapsed = 42;
  });
  save(shot, "float-voice");
  // Rounds outwards to whole pixels, so the exact size below also requires the card to rest on
  // whole pixels.
  const QRect card = stage->cardRect().toAlignedRect();
  EXPECT_EQ(card.size(), QSize(176, 62));
  EXPECT_TRUE(near(picture_probes::at(shot, {20, 400}), Qt::white, 2)) << "the page shows beside the float";
  EXPECT_TRUE(near(dominant(shot, card), QColor::fromRgba(0xFF0F1623), 2));
  EXPECT_GT(countNear(shot, card, kGreen, 30), 30) << "the status and the call icon in green";
}

TEST_F(FloatGallery, TheVideoFloat) {
  const QImage shot = folded([](FakeScreenSession& s) {
    s.f.phase = CallPhase::live;
    s.f.kind = QStringLiteral("video");
    s.f.elapsed = 125;
    s.remote = std::make_shared<FakeTrack>(pattern({360, 640}));
  });
  save(shot, "float-video");
  const QRect card = stage->cardRect().toAlignedRect();
  EXPECT_EQ(card.size(), QSize(112, 178));
  EXPECT_GT(countNear(shot, card, Qt::yellow, 10), 500) << "the peer's video";
  // A square of 28 inset from the corner: on a card 112 wide it spans columns 77 to 104. A full
  // disc in it covers about 615 pixels, so 300 leaves room for the icon. The pattern's pure red
  // lies outside the tolerance and isn't counted.
  const QRect disc(card.right() - 34, card.bottom() - 34, 28, 28);
  EXPECT_GT(countNear(shot, disc, kRed, 6), 300) << "the hang-up disc";
}

}  // namespace
