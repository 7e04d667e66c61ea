// One message of every kind in one painted list, light and dark, written
// as PNG files into the build folder and checked at known points.
#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

#include "core/endpoints.h"
#include "core/group_notice.h"
#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/zk_style.h"
#include "media/voice_playback.h"
#include "rows_fixture.h"

using namespace rows_test;
using l10n::L;

namespace {

// Builds the one thread the gallery paints. The ids given here are the keys by which the test
// below finds its rows, so renaming one breaks its lookup there.
QList<TextMessage> everyKind() {
  qint64 t = kDay;
  // Each call moves the clock on by one minute and returns the new time, so the first message
  // stands at kDay + 60,000 ms and the rows stay in time order as long as they are appended in the
  // order they are made.
  auto next = [&t] { return t += 60'000; };
  QList<TextMessage> rows;
  TextMessage created = message("svc", "ann", "g", "", 0, next());
  created.serviceKind = "created";
  created.text = L("你们现在已经是好友了");
  rows << created;
  rows << message("txt", "ann", "g", "@Bo see https://example.org/a today", 1, next());
  TextMessage quote = message("quo", "me", "g", "yes, agreed", 2, next());
  quote.quoteMsgID = "txt";
  quote.quoteName = "Ann";
  quote.quoteText = "@Bo see https://example.org/a today";
  rows << quote;
  TextMessage fwd = message("fwd", "bo", "g", "forwarded words", 3, next());
  // A forward is told by its quoteName alone: no quoteMsgID is set, unlike the quote above, which
  // points at "txt".
  fwd.quoteName = L("转发自 %s", "Lena");
  rows << fwd;
  TextMessage notice = message("ntc", "ann", "g", "Trail notes for Saturday", 4, next());
  QList<group_notice::Picture> pictures;
  for (int i = 0; i < 7; ++i) pictures << group_notice::Picture{300, QStringLiteral("http://127.0.0.1:9/p%1.jpg").arg(i), 400};
  notice.card = group_notice::groupNoticeCard("Trail notes", pictures);
  rows << notice;
  for (int i = 0; i < 3; ++i) {
    TextMessage a = message(QStringLiteral("alb%1").arg(i), "ann", "g", i == 0 ? "the summit" : "", 5 + i, next());
    a.mediaKind = "image";
    a.mediaAlbumID = "al1";
    a.mediaAlbumIndex = i;
    rows << a;
    // Put in after the first item only, so the album's three pictures are not neighbours in the
    // list. The checks on "alb0" and "alb2" below need this split.
    if (i == 0) rows << message("between", "bo", "g", "an album split by this", 6, next());
  }
  TextMessage photo = message("pho", "me", "g", "", 9, next());
  photo.mediaKind = "image";
  rows << photo;
  TextMessage video = message("vid", "ann", "g", "", 10, next());
  video.mediaKind = "video";
  rows << video;
  TextMessage voiceMine = message("vom", "me", "g", "", 11, next());
  voiceMine.mediaKind = "voice";
  voiceMine.mediaURL = "http://127.0.0.1/v1.m4a";
  voiceMine.mediaSeconds = 7;
  rows << voiceMine;
  TextMessage voiceTheirs = message("vot", "ann", "g", "", 12, next());
  voiceTheirs.mediaKind = "voice";
  voiceTheirs.mediaURL = "http://127.0.0.1/v2.m4a";
  // 75 seconds is past the length at which the voice bar stops growing, so this row shows the
  // widest voice frame.
  voiceTheirs.mediaSeconds = 75;
  rows << voiceTheirs;
  TextMessage file = message("fil", "ann", "g", "the map", 13, next());
  file.mediaKind = "file";
  file.mediaName = "route-map-final.pdf";
  file.mediaSize = 2'400'000;
  rows << file;
  // Two timeouts, one answered call and one cancelled call. The colour checks below rely on the
  // first, second and fourth of these records.
  rows << callRecord("cmi", "timeout", "voice", 0, "ann", next());
  rows << callRecord("c65", "hangup", "voice", 65, "me", next());
  rows << callRecord("cca", "cancel", "voice", 0, "me", next());
  rows << callRecord("cvi", "timeout", "video", 0, "ann", next());
  rows << invite("ipl", "ann", QStringLiteral(R"({"groupID":"g1","name":"Hike","face":"","members":5})"), next());
  rows << invite("ipu", "me", cardText("g2", "Open Trails", 120, true), next());
  // An empty name and no members, so the card's minimum width is tested with next to nothing in
  // it.
  rows << invite("ipr", "ann", cardText("g3", "", 0, false), next());
  TextMessage sticker = message("stk", "bo", "g", "", 14, next());
  sticker.mediaKind = "sticker";
  rows << sticker;
  TextMessage pending = message("pen", "me", "g", "on its way", 0, next());
  pending.localStatus = "pending";
  rows << pending;
  TextMessage failed = message("fai", "me", "g", "did not go", 0, next());
  failed.localStatus = "failed";
  rows << failed;
  return rows;
}

TEST(ConversationRowsGallery, EveryKindInOneListLightAndDark) {
  const QString folder = QDir::current().filePath(QStringLiteral("conversation_gallery"));
  ASSERT_TRUE(QDir().mkpath(folder));
  for (const bool dark : {false, true}) {
    // The mode is set and the themes rebuilt before the list exists, so that the rows, the page
    // fill and the expected colours read further down all come from the same theme.
    app_theme::appThemeMode().set(dark ? QvThemeMode::dark : QvThemeMode::light);
    test_support::drainEvents();
    app_theme::rebuildThemes();
    FakeClock clock;
    const Endpoints endpoints{Endpoints::Config{QString(), QStringLiteral("127.0.0.1"), QString()}};
    // Declared before the list host, which keeps a pointer to it: locals are destroyed in reverse
    // order, so the list goes first.
    VoicePlayback player(endpoints, platform_bridge_io::HostMedia(), clock);
    ListHost h(clock);
    h.in.voice = &player;
    // Tall enough for the whole thread. If rows are added to everyKind() and no longer fit, the
    // check on placedRows() fails and this height must grow.
    h.list.resize(460, 3600);
    const QList<TextMessage> rows = everyKind();
    h.set(rows);
    h.show();
    // Everything fits: the whole thread is one picture.
    EXPECT_EQ(h.list.placedRows().first(), 0);
    QImage shot(h.list.size(), QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, and DrawChildren without DrawWindowBackground leaves
    // the list's own background out, so the page colour has to be laid down first.
    shot.fill(Zk::page(*app_theme::currentTheme()));
    h.list.render(&shot, {}, {}, QWidget::DrawChildren);
    const QString name = QStringLiteral("rows_%1.png").arg(dark ? QStringLiteral("dark") : QStringLiteral("light"));
    EXPECT_TRUE(shot.save(QDir(folder).filePath(name)));

    // Samples one pixel at a fraction of the row's body: with a box 100 wide and 40 high, (0.98,
    // 0.5) reads 98 across and 20 down. The image keeps a pixel ratio of 1, so list coordinates
    // serve as image coordinates.
    auto colourNear = [&](const QString& id, double fx, double fy) {
      const QRectF box = *h.list.bodyRect(h.indexOf(id));
      return shot.pixelColor(QPointF(box.left() + fx * box.width(), box.top() + fy * box.height()).toPoint());
    };
    // One matching pixel anywhere in the body is enough, so the checks do not depend on where an
    // icon or mark sits inside it.
    auto hasColour = [&](const QString& id, const std::function<bool(const QColor&)>& want) {
      const QRect box = h.list.bodyRect(h.indexOf(id))->toRect();
      for (int y = box.top(); y < box.bottom(); ++y) {
        for (int x = box.left(); x < box.right(); ++x) {
          if (want(shot.pixelColor(x, y))) return true;
        }
      }
      return false;
    };
    const QvTheme& t = *app_theme::currentTheme();
    // Own text bubbles wear the own fill at their right, others' theirs at their left.
    EXPECT_EQ(colourNear("quo", 0.98, 0.5), Zk::mine(t)) << name.toStdString();
    EXPECT_EQ(colourNear("txt", 0.02, 0.5), Zk::theirs(t)) << name.toStdString();
    EXPECT_LT(h.list.bodyRect(h.indexOf("txt"))->left(), 60);
    EXPECT_GT(h.list.bodyRect(h.indexOf("quo"))->right(), 420);
    // Missed calls are red, a 65-second call green; the failed mark is red.
    auto red = [](const QColor& c) { return c.red() > 180 && c.green() < 90 && c.blue() < 90; };
    auto green = [](const QColor& c) { return c.green() > 150 && c.red() < 90 && c.blue() < 130; };
    EXPECT_TRUE(hasColour("cmi", red));
    EXPECT_TRUE(hasColour("cvi", red));
    EXPECT_FALSE(hasColour("c65", red));
    EXPECT_TRUE(hasColour("c65", green));
    EXPECT_TRUE(hasColour("fai", red));
    // Invitation cards keep to 220..280 logical pixels.
    const double k = app_theme::appDeskScale().value();
    for (const char* id : {"ipl", "ipu", "ipr"}) {
      const double w = h.list.bodyRect(h.indexOf(id))->width() / k;
      EXPECT_GE(w, 220) << id;
      EXPECT_LE(w, 280) << id;
    }
    // The voice frame stays within 280; later album items are folded away.
    EXPECT_LE(h.list.bodyRect(h.indexOf("vot"))->width() / k, 280);
    // A folded item keeps its row, with no height, so row indexes still match message indexes.
    EXPECT_EQ(h.list.rowRect(h.indexOf("alb2"))->height(), 0);
    EXPECT_EQ(h.list.factsOf(h.indexOf("alb0"))->albumItems.size(), 3);
  }
  // The last pass leaves the dark theme on, and the mode outlives this test, so light is put back
  // for those that run after it.
  app_theme::appThemeMode().set(QvThemeMode::light);
  test_support::drainEvents();
  app_theme::rebuildThemes();
}

}  // namespace
