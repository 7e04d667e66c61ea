// The compose page as a person sees it, light and dark: each state is
// checked where it must show something and saved under the build folder
// as moment_compose_*.png.
#include <QAbstractButton>
#include <QCoreApplication>

#include "../support/picture_probes.h"
#include "kit/zk_style.h"
#include "kit/zk_style_views.h"
#include "moment_compose_fixture.h"
#include "moments/moment_compose_grid.h"
#include "stickers/emoji_panel.h"

using namespace compose_test;
namespace probes = picture_probes;

namespace {

// Renders the compose page in one state after another, in the light and the dark theme, and checks
// by pixel counts that something was really drawn where it should be. Every block opens a fresh
// page, brings it into its state, lets shoot() settle, grab and save the window, then probes the
// returned image and closes the page. The probes use loose thresholds instead of reference
// pictures, so font or antialiasing differences do not break them.
const QColor kTile(0x4C, 0xAF, 0x50);

class ComposeGallery : public ComposeFixture, public ::testing::WithParamInterface<bool> {
 public:
  void SetUp() override {
    // The base builds the window and the hub first. Filling friends afterwards still works, since
    // the hub's callback reads the list each time it is called.
    ComposeFixture::SetUp();
    setDark(GetParam());
    for (int i = 0; i < 8; ++i) {
      Person p;
      p.userID = QStringLiteral("f%1").arg(i);
      p.nickname = QStringLiteral("朋友%1").arg(i);
      friends << p;
    }
  }
  void TearDown() override {
    ComposeFixture::TearDown();
    // The theme mode is global to the process, so it is put back to light or the next test would
    // start dark.
    setDark(false);
  }
  void setDark(bool dark) {
    app_theme::appThemeMode().set(dark ? QvThemeMode::dark : QvThemeMode::light);
    test_support::drainEvents();
    app_theme::rebuildThemes();
  }
  QImage shoot(const QString& name) {
    settle();
    ASSERT_SHOWN();
    const QImage shot = window->grab().toImage();
    const QString mode = GetParam() ? QStringLiteral("dark") : QStringLiteral("light");
    // The theme is part of the file name, so the light and dark runs do not overwrite each other's
    // pictures.
    EXPECT_TRUE(shot.save(QCoreApplication::applicationDirPath() +
                          QStringLiteral("/moment_compose_%1_%2.png").arg(name, mode)));
    return shot;
  }
  // A method, not a gtest macro: a real ASSERT_ returns void and would not compile inside shoot(),
  // which returns an image. A failure here is recorded and the picture is still taken.
  void ASSERT_SHOWN() { EXPECT_TRUE(shown && shown->isVisible()); }
  // Gives the widget's rectangle in window coordinates, the ones the probes use on the grabbed
  // image.
  QRect in(const QWidget* w) const { return probes::rectIn(window.get(), w); }
};

TEST_P(ComposeGallery, TheStatesOfThePage) {
  // Read after SetUp has switched the theme, so the expected background belongs to the theme of
  // this run.
  const QColor page = Zk::page(*app_theme::currentTheme());
  {
    MomentComposePage& p = open();
    const QImage shot = shoot(QStringLiteral("empty"));
    EXPECT_EQ(probes::looksDark(probes::at(shot, QPoint(200, 700))), GetParam());
    EXPECT_TRUE(probes::near(probes::at(shot, QPoint(200, 700)), page, 8));
    // The publish button keeps its accent, faded while nothing can go.
    EXPECT_GT(probes::distinctColours(shot, in(p.publishButton())), 2);
    close(p);
  }
  {
    MomentComposePage& p = open();
    type(QString(1850, QChar(u'长')));
    const QImage shot = shoot(QStringLiteral("counter"));
    auto* counter = p.findChild<QWidget*>(QStringLiteral("composeCounter"));
    ASSERT_TRUE(counter && counter->isVisible());
    EXPECT_GT(probes::distinctColours(shot, in(counter)), 2) << "1850/2000 is drawn";
    EXPECT_GT(probes::countNear(shot, in(p.publishButton()), Zk::brand(), 30), 100) << "enabled: the full accent";
    close(p);
  }
  {
    QList<PickedFile> nine;
    for (int i = 0; i < 9; ++i) nine << picture(i, kTile);
    MomentComposePage& p = open(nine);
    // Pictures are decoded in the background; a shot taken earlier could show cells without their
    // tile colour.
    ASSERT_TRUE(test_support::spinUntil([&] {
      for (int i = 0; i < 9; ++i)
        if (!p.grid()->decoded(i)) return false;
      return true;
    }));
    const QImage shot = shoot(QStringLiteral("nine"));
    const QRect grid = in(p.grid());
    EXPECT_FALSE(p.grid()->hasAddCell());
    // More than half the grid must be tile colour; the rest leaves room for gaps and remove
    // buttons.
    EXPECT_GT(probes::countNear(shot, grid, kTile, 20), grid.width() * grid.height() / 2);
    // Each cell's remove button: a dark disc at its top right.
    const QRect remove = p.grid()->removeRect(0).translated(grid.topLeft());
    EXPECT_GT(probes::countNear(shot, remove, QColor(0x1E, 0x2B, 0x1F), 40), 20);
    close(p);
  }
  {
    fake.ms[QStringLiteral("/v.mp4")] = 7000;
    fake.sizes[QStringLiteral("/v.mp4")] = QSize(640, 360);
    // Without bytes no frame can be asked for, so the cell stays at its placeholder. The length
    // still comes from the player: 7000 ms is drawn as 0:07.
    MomentComposePage& p = open({videoFile(QStringLiteral("/v.mp4"), 1000, QByteArray())});
    const QImage shot = shoot(QStringLiteral("video"));
    const QRect cell = p.grid()->cellRect(0).translated(in(p.grid()).topLeft());
    EXPECT_GT(probes::countNear(shot, cell, QColor(0x26, 0x32, 0x38), 10), cell.width() * cell.height() / 2)
        << "no cover yet: the dark blue-grey box";
    EXPECT_GT(probes::countNear(shot, cell, Qt::white, 30), 60) << "the play glyph and 0:07";
    close(p);
  }
  {
    MomentComposePage& p = open();
    type(QStringLiteral("看 https://a.test/p"));
    // The link is looked up only after a pause in typing, so the clock has to be advanced before
    // there is a request to answer.
    pause();
    answerLink(Json{{"url", "https://a.test/p"}, {"title", "一篇文章"}, {"site", "a.test"}});
    const QImage shot = shoot(QStringLiteral("link"));
    ASSERT_NE(p.linkCard(), nullptr);
    EXPECT_GT(probes::distinctColours(shot, in(p.linkCard())), 4);
    close(p);
  }
  {
    MomentComposePage& p = open();
    p.setMentions({QStringLiteral("f0"), QStringLiteral("f1"), QStringLiteral("f2"), QStringLiteral("f3"),
                   QStringLiteral("f4"), QStringLiteral("f5"), QStringLiteral("f6"), QStringLiteral("f7")});
    p.setAudience({QStringLiteral("include"), {}, {QStringLiteral("t")}, {QStringLiteral("同事")}});
    const QImage shot = shoot(QStringLiteral("rows"));
    const QRect mentions = in(p.mentionRow());
    const QList<ZkAvatar*> faces = p.mentionRow()->findChildren<ZkAvatar*>();
    // Eight friends are mentioned but the row shows at most five faces.
    ASSERT_EQ(faces.size(), 5);
    EXPECT_GT(probes::distinctColours(shot, in(faces.first())), 4);
    EXPECT_GT(probes::distinctColours(shot, mentions), 10);
    EXPECT_GT(probes::distinctColours(shot, in(p.audienceRow())), 4);
    close(p);
  }
  {
    MomentComposePage& p = open();
    p.toggleEmoji();
    const QImage shot = shoot(QStringLiteral("emoji"));
    ASSERT_TRUE(p.emojiPanel() && p.emojiPanel()->isVisible());
    const QRect panel = in(p.emojiPanel());
    EXPECT_EQ(panel.height(), 280);
    // QRect::bottom() is top + height - 1, so in the 800 high window a panel touching the lower
    // edge covers rows 520 to 799.
    EXPECT_EQ(panel.bottom(), window->height() - 1) << "at the bottom of the page";
    EXPECT_GT(probes::distinctColours(shot, panel), 20);
    close(p);
  }
}

// The parameter is the dark flag; the generator turns it into a readable test name suffix.
INSTANTIATE_TEST_SUITE_P(Themes, ComposeGallery, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "dark" : "light"; });

}  // namespace
