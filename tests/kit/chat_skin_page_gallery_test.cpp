// Pictures of the chat skin section and the wallpaper page in light and
// dark appearance, in Simplified Chinese and English, written as PNG files
// into the build folder, with checks of what a picture can show.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include "media/files.h"
#include "core/local_store.h"
#include "kit/app_theme.h"
#include "kit/app_theme_views.h"
#include "kit/chat_skin_page.h"
#include "kit/chat_skin_views.h"
#include "kit/l10n.h"
#include "media/files.h"
#include "test_support.h"

namespace {

struct Look {
  bool dark;
  l10n::QvLang lang;
  double scale = 1.0;
  QString name(const char* view) const {
    return QStringLiteral("chat_skin_%1_%2_%3_%4")
        .arg(QString::fromLatin1(view), lang == l10n::QvLang::en ? QStringLiteral("en") : QStringLiteral("zh"),
             dark ? QStringLiteral("dark") : QStringLiteral("light"), QString::number(scale, 'f', 1));
  }
};

bool near(QColor a, QColor b, int tolerance = 4) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

class SkinGallery : public ::testing::TestWithParam<Look> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home_.isValid());
    qputenv("XDG_DATA_HOME", (home_.path() + QStringLiteral("/data")).toUtf8());
    ASSERT_TRUE(LocalStore::openAt(home_.path() + QStringLiteral("/store")));
    const Look look = GetParam();
    app_theme::appThemeMode().set(look.dark ? QvThemeMode::dark : QvThemeMode::light);
    app_theme::appDeskScale().set(look.scale);
    l10n::qvApplyLang(look.lang);
    test_support::drainEvents();
    app_theme::rebuildThemes();
  }
  void TearDown() override {
    // Backdrops must outlive every decode they started.
    QThreadPool::globalInstance()->waitForDone();
    test_support::drainEvents();
    window_.reset();
    chat_skin::pavlorStyle().set(PavlorStyle{});
    l10n::qvApplyLang(l10n::QvLang::zh);
    app_theme::appDeskScale().set(1.0);
    app_theme::appThemeMode().set(QvThemeMode::system);
    test_support::drainEvents();
    LocalStore::close();
  }

  // A warm orange picture as the own wallpaper.
  QString photo() const {
    const QString folder = home_.path() + QStringLiteral("/data/Pavlor/Wallpaper");
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/chat-1.png");
    QImage image(600, 900, QImage::Format_RGB32);
    image.fill(QColor(250, 150, 50));
    image.save(path);
    return path;
  }

  // Shows `view` at `width` in a window that owns it from now on, waits for
  // `picture` to decode, and saves the picture of the view.
  QImage shoot(QWidget* view, int width, const QString& file, ChatBackdrop* picture = nullptr,
               const std::function<void()>& shown = {}) {
    window_ = std::make_unique<QWidget>();
    window_->setAttribute(Qt::WA_DontShowOnScreen);
    new QvThemeRoot(window_.get());
    view->setParent(window_.get());
    const int height = view->heightForWidth(width) > 0 ? view->heightForWidth(width) : 900;
    window_->resize(width, height);
    view->setGeometry(0, 0, width, height);
    window_->show();
    view->show();
    test_support::drainEvents();
    // Pictures decode off the UI thread, again once the window is known.
    if (picture) {
      EXPECT_TRUE(test_support::spinUntil([&] { return picture->picture().width() == picture->decodeWidth(); }));
    }
    if (shown) shown();
    test_support::drainEvents();
    const QImage shot = view->grab().toImage();
    EXPECT_TRUE(shot.save(QCoreApplication::applicationDirPath() + QStringLiteral("/") + file + QStringLiteral(".png")));
    return shot;
  }

  QTemporaryDir home_;
  std::unique_ptr<QWidget> window_;
};

}  // namespace

TEST_P(SkinGallery, Section) {
  const Look look = GetParam();
  chat_skin::pavlorStyle().set(PavlorStyle{}.copyWith(QStringLiteral("violet"), QStringLiteral("mint"), {}, 12.0));
  test_support::drainEvents();
  auto& section = *new ChatSkinSection;
  const QImage shot = shoot(&section, static_cast<int>(420 * look.scale), look.name("section"));
  const QvTheme& t = *app_theme::currentTheme();

  // The preview's rounded corner shows what lies behind, not the wall.
  const ChatSkinPreview* preview = section.preview();
  const QPoint corner = preview->mapTo(&section, QPoint(0, 0));
  EXPECT_FALSE(near(shot.pixelColor(corner), chat_skin::wallTones()[2].colors(t.dark).front(), 2));
  // The own bubble in the tone's colour for this appearance.
  const QRectF mine = preview->mineRect();
  const QPoint inMine =
      corner + QPointF((mine.left() + 4) * look.scale, mine.center().y() * look.scale).toPoint();
  const QvBubbleTone& violet = chat_skin::bubbleTones()[4];
  EXPECT_TRUE(near(shot.pixelColor(inMine), t.dark ? violet.dark : violet.light));
  EXPECT_GT(mine.left(), preview->theirsRect().left());
  EXPECT_GT(mine.top(), preview->theirsRect().bottom());
}

TEST_P(SkinGallery, WallpaperPage) {
  const Look look = GetParam();
  chat_skin::pavlorStyle().set(PavlorStyle{}.copyWith({}, QStringLiteral("photo"), photo()));
  test_support::drainEvents();
  // A pick of something that is no picture leaves the snack bar up.
  const QString junk = home_.path() + QStringLiteral("/notes.png");
  QFile file(junk);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("not a picture");
  file.close();
  std::optional<files::PanelPicker> panel;
  panel.emplace([junk](files::ChooserKind, int) -> QCoro::Task<files::Chosen> {
    co_return files::Chosen{{junk}, {}};
  }, platform_bridge_io::HostMedia());
  auto& page = *new ChatWallpaperPage(*panel);
  ASSERT_FALSE(page.tiles().isEmpty());
  const QImage shot = shoot(&page, static_cast<int>(520 * look.scale), look.name("wallpaper"),
                            page.tiles().front()->preview()->backdrop(), [&] {
    page.pick();
    EXPECT_TRUE(test_support::spinUntil([&] { return !page.busy(); }));
  });
  panel.reset();
  EXPECT_FALSE(page.snackText().isEmpty());
  const QList<ChatWallTile*> tiles = page.tiles();
  ASSERT_EQ(tiles.size(), 9);
  // Three columns at this width; the chosen picture's tile has the accent
  // border, the others none.
  EXPECT_EQ(tiles[0]->y(), tiles[2]->y());
  EXPECT_GT(tiles[3]->y(), tiles[0]->y());
  const QvTheme& t = *app_theme::currentTheme();
  auto edge = [&](ChatWallTile* tile) { return shot.pixelColor(tile->mapTo(&page, QPoint(tile->width() / 2, 1))); };
  EXPECT_TRUE(near(edge(tiles[0]), Zk::accent(t), 12));
  EXPECT_FALSE(near(edge(tiles[1]), Zk::accent(t), 12));
  // The picture fills its tile (dimmed in the dark).
  const QPoint inside = tiles[0]->mapTo(&page, QPoint(tiles[0]->width() / 2, tiles[0]->height() / 2));
  EXPECT_TRUE(near(shot.pixelColor(inside), t.dark ? QColor(150, 90, 30) : QColor(250, 150, 50), 6));
}

INSTANTIATE_TEST_SUITE_P(Looks, SkinGallery,
                         ::testing::Values(Look{false, l10n::QvLang::zh}, Look{true, l10n::QvLang::zh},
                                           Look{false, l10n::QvLang::en, 1.3}, Look{true, l10n::QvLang::en, 1.3}),
                         [](const auto& info) {
                           return QStringLiteral("%1_%2_%3")
                               .arg(info.param.lang == l10n::QvLang::en ? "en" : "zh", info.param.dark ? "dark" : "light")
                               .arg(std::lround(info.param.scale * 10))
                               .toStdString();
                         });
