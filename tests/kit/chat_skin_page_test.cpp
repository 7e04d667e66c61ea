// The chat skin settings and the wallpaper page: layout rules, saving
// through the style and the store, the corner slider's drag, picking a
// picture through a fake system panel, and pictures of both views.
#include <cmath>

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QImageReader>
#include <QMouseEvent>
#include <QPromise>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTest>

#include <gtest/gtest.h>

#include <qcoro/qcorofuture.h>

#include "fake_picker.h"
#include "media/files.h"
#include "core/local_store.h"
#include "core/platform_bridge_io.h"
#include "kit/app_theme.h"
#include "kit/app_theme_views.h"
#include "kit/chat_skin_page.h"
#include "kit/page_stack.h"
#include "kit/chat_skin_page_logic.h"
#include "kit/chat_skin_views.h"
#include "kit/l10n.h"
#include "media/files.h"
#include "test_support.h"

namespace logic = chat_skin_page_logic;

namespace {

// The Chinese text is the lookup key, so the result depends on the language applied at the moment
// of the call.
QString L(const char16_t* s) { return l10n::L(QString::fromUtf16(s)); }

QByteArray pictureBytes(QSize size, const char* format, QColor fill = QColor(40, 160, 90)) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(fill);
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return out;
}

// QBuffer takes a non-const pointer, hence the cast; it is opened for reading only, so the bytes
// stay as they are.
QSize decodedSize(const QByteArray& bytes) {
  QBuffer buffer(const_cast<QByteArray*>(&bytes));
  buffer.open(QIODevice::ReadOnly);
  return QImageReader(&buffer).read().size();
}

// Empty until something has been saved, which lets a test tell a style that is only shown from one
// that reached the store.
std::optional<QString> storedStyle() { return LocalStore::getString(QStringLiteral("pavlor.chat.style")); }

// Private data, cache and store folders, the default style, no picker.
class SkinFixture : public ::testing::Test {
 protected:
  // The panel the user picks files on, which a test may set up after the
  // page: the pages pick through `files`, which asks the panel of the moment.
  std::optional<files::PanelPicker> panel;
  // The member has the same name as the namespace. A name before :: is looked up among namespaces
  // and types only, so files::PanelPicker still means the namespace.
  test_support::FakePicker files;
  void SetUp() override {
    files.one = [this](QString kind) -> QCoro::Task<std::optional<PickedFile>> {
      // Without a panel the pick ends like a cancelled one.
      if (!panel) co_return std::nullopt;
      auto picked = co_await panel->pickOne(std::move(kind));
      co_return picked;
    };
    ASSERT_TRUE(home_.isValid());
    // Both folders lie inside home_, so each test starts without files left by another; a picked
    // wallpaper ends up under data/Pavlor/Wallpaper.
    qputenv("XDG_DATA_HOME", (home_.path() + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CACHE_HOME", (home_.path() + QStringLiteral("/cache")).toUtf8());
    ASSERT_TRUE(LocalStore::openAt(home_.path() + QStringLiteral("/store")));
    // Style, appearance and language belong to the whole process, so they are set here for each
    // test instead of being taken as some earlier test left them.
    chat_skin::pavlorStyle().set(PavlorStyle{});
    app_theme::appThemeMode().set(QvThemeMode::light);
    l10n::qvApplyLang(l10n::QvLang::zh);
    test_support::drainEvents();
    app_theme::rebuildThemes();
  }
  void TearDown() override {
    // Backdrops must outlive the picture decodes they started.
    QThreadPool::globalInstance()->waitForDone();
    // Results that the decodes have queued are delivered while their widgets still exist; only
    // then does the window go.
    test_support::drainEvents();
    window_.reset();
    panel.reset();
    chat_skin::pavlorStyle().set(PavlorStyle{});
    app_theme::appThemeMode().set(QvThemeMode::system);
    test_support::drainEvents();
    // The store closes last, after events queued by the resets above have been handled.
    LocalStore::close();
  }

  // A window of `width` logical pixels holding `view`, shown offscreen.
  template <typename View>
  View* host(View* view, int width = 420, int height = 760) {
    // The new window replaces the previous one and deletes it with its view, so pointers from an
    // earlier host() call must not be used again.
    window_ = std::make_unique<QWidget>();
    window_->setAttribute(Qt::WA_DontShowOnScreen);
    new QvThemeRoot(window_.get());
    // The window now owns the view, which is why tests create views with a plain new and never
    // delete them.
    view->setParent(window_.get());
    window_->resize(width, height);
    // A widget without a height for its width reports -1, so the larger value falls back to the
    // given height; taller content gets all the room it asks for.
    view->setGeometry(0, 0, width, std::max(height, view->heightForWidth(width)));
    window_->show();
    view->setVisible(true);
    test_support::drainEvents();
    return view;
  }

  template <typename T>
  T* find(const char* name) const {
    // Null means either that no widget has this name or that it is of another type. The cast tells
    // the types apart even for a class without its own Q_OBJECT.
    return dynamic_cast<T*>(window_->findChild<QWidget*>(QString::fromLatin1(name)));
  }

  QTemporaryDir home_;
  std::unique_ptr<QWidget> window_;
};

// The assertion leaves this helper only, so a missing widget is reported without being clicked
// while the test itself goes on. Draining afterwards lets queued updates finish before the caller
// looks at the result.
void click(QWidget* w) {
  ASSERT_NE(w, nullptr);
  QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
  test_support::drainEvents();
}

void sendMouse(QWidget* w, QEvent::Type type, double x) {
  const QPointF at(x, w->height() / 2.0);
  // On a release the button is named as the one that changed but no longer as held, as Qt reports
  // it for a real mouse.
  QMouseEvent e(type, at, w->mapToGlobal(at), Qt::LeftButton,
                type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

// A panel that hands over `path` once the test lets it.
QCoro::Task<files::Chosen> pendingPanel(QFuture<QString> chosen) {
  // The future is a parameter, so the suspended coroutine holds its own copy. An empty result
  // stands for a panel closed without a choice.
  const QString path = co_await chosen;
  co_return files::Chosen{path.isEmpty() ? QStringList{} : QStringList{path}, {}};
}

}  // namespace

// ---- rules

TEST(ChatSkinRules, SwatchesStandInOneLineOnlyWhenEachGetsItsSlot) {
  struct Case {
    double width;
    double height;
    QPointF last;
  };
  for (const Case& c : {Case{320, 36, {284, 0}}, Case{400, 36, {364, 0}},
                        // 300: six per line (6 x 36 + 5 x 10 = 266), two lines.
                        Case{300, 82, {46, 46}}, Case{100, 36 * 4 + 30, {46, 138}}}) {
    // One line spreads over the full width, so the last of eight starts at 320 - 36 = 284. At
    // width 100 two fit (36 + 10 + 36 = 82), which makes four lines; the last line starts at 3 *
    // 46 = 138 and the height is 4 * 36 + 3 * 10 = 174.
    const logic::SwatchLayout l = logic::swatchLayout(c.width, 8);
    ASSERT_EQ(l.at.size(), 8);
    EXPECT_EQ(l.height, c.height) << c.width;
    EXPECT_EQ(l.at.back(), c.last) << c.width;
    EXPECT_EQ(l.at.front(), QPointF(0, 0));
  }
}

TEST(ChatSkinRules, GridColumnsAndTiles) {
  // The expected values agree with one column per 130 pixels, held between 3 and 6: 650 gives 5,
  // 780 gives 6, 200 is raised to 3 and 1000 is held at 6.
  for (const auto& [width, columns] : {std::pair{200.0, 3}, {500.0, 3}, {650.0, 5}, {1000.0, 6}, {780.0, 6}}) {
    EXPECT_EQ(logic::gridColumns(width), columns) << width;
  }
  const logic::TileGrid g = logic::tileGrid(500, 9);
  // Three columns leave two gaps of 10, so a tile is 480 / 3 = 160 wide and about 258 high. Nine
  // tiles make three rows, again with two gaps.
  EXPECT_DOUBLE_EQ(g.tile.width(), (500 - 20) / 3.0);
  EXPECT_DOUBLE_EQ(g.tile.height(), g.tile.width() / 0.62);
  EXPECT_DOUBLE_EQ(g.height, 3 * g.tile.height() + 20);
  // Index 4 is the second tile of the second row, one tile and one gap away from each edge.
  EXPECT_EQ(g.at(4), QPointF(g.tile.width() + 10, g.tile.height() + 10));
  // With no rows there is no gap to subtract, so the height is 0 and not negative.
  EXPECT_EQ(logic::tileGrid(500, 0).height, 0);
}

TEST(ChatSkinRules, ExtensionAndPath) {
  // Only png and webp are kept, in lower case, and the other names get jpg. A file called just png
  // has no extension, so it gets jpg as well.
  for (const auto& [name, ext] : {std::pair{"Beach.PNG", "png"}, {"a.webp", "webp"}, {"IMG_1.HEIC", "jpg"},
                                  {"x.jpeg", "jpg"}, {"no-extension", "jpg"}, {"png", "jpg"}}) {
    EXPECT_EQ(logic::pictureExtension(QString::fromLatin1(name)), QString::fromLatin1(ext)) << name;
  }
  EXPECT_EQ(logic::wallpaperPath(QStringLiteral("/d/Wallpaper"), QStringLiteral("chat-1.png")),
            QStringLiteral("/d/Wallpaper/chat-1.png"));
  // The joining separator follows the folder's own style, whatever system the test runs on.
  EXPECT_EQ(logic::wallpaperPath(QStringLiteral("C:\\d\\Wallpaper"), QStringLiteral("chat-1.png")),
            QStringLiteral("C:\\d\\Wallpaper\\chat-1.png"));
  // If either part is missing the result is empty, not a path to the bare folder or to a lone file
  // name.
  EXPECT_EQ(logic::wallpaperPath({}, QStringLiteral("chat-1.png")), QString());
  EXPECT_EQ(logic::wallpaperPath(QStringLiteral("/d"), {}), QString());
}

TEST(ChatSkinRules, DefaultIsAllFourFields) {
  const PavlorStyle d;
  // Naming the default corner value explicitly is no difference; values are compared, not whether
  // a field was given.
  EXPECT_FALSE(logic::differsFromDefault(d.copyWith({}, {}, {}, 18.0)));
  for (const PavlorStyle& changed :
       {d.copyWith(QStringLiteral("pink")), d.copyWith({}, QStringLiteral("mint")), d.copyWith({}, {}, {}, 9.0),
        // A picture kept while a wall tone shows still differs.
        d.copyWith({}, {}, QStringLiteral("/w/chat-1.png"))}) {
    EXPECT_TRUE(logic::differsFromDefault(changed));
  }
}

TEST(ChatSkinRules, KeptPictureIsCheckedAndBoundedTo2400) {
  const QByteArray small = pictureBytes({640, 480}, "PNG");
  // A picture within the bound comes back byte for byte, so it loses nothing to a second encoding.
  EXPECT_EQ(logic::keptPicture({.bytes = small}, QStringLiteral("png")), small);  // untouched
  EXPECT_FALSE(logic::keptPicture({.bytes = "not a picture at all"}, QStringLiteral("jpg")));
  EXPECT_FALSE(logic::keptPicture({}, QStringLiteral("jpg")));

  const std::optional<QByteArray> big = logic::keptPicture({.bytes = pictureBytes({3000, 1500}, "PNG")}, "png");
  ASSERT_TRUE(big);
  // The longer side sets the factor: 2400 / 3000 = 0.8, and 1500 * 0.8 = 1200. The tall picture
  // below is halved from 1000x4800 in the same way.
  EXPECT_EQ(decodedSize(*big), QSize(2400, 1200));
  EXPECT_TRUE(big->startsWith("\x89PNG"));
  const std::optional<QByteArray> tall = logic::keptPicture({.bytes = pictureBytes({1000, 4800}, "JPG")}, "jpg");
  ASSERT_TRUE(tall);
  EXPECT_EQ(decodedSize(*tall), QSize(500, 2400));

  // A large pick travels by path only.
  QTemporaryDir dir;
  const QString path = dir.path() + QStringLiteral("/p.png");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(small);
  file.close();
  // No bytes are given here, so they have to be read from the path, with the same result as for a
  // pick held in memory.
  EXPECT_EQ(logic::keptPicture({.path = path, .size = small.size()}, QStringLiteral("png")), small);
}

// ---- the section

TEST_F(SkinFixture, SwatchTapSavesTheToneAndMovesTheRing) {
  auto* section = host(new ChatSkinSection);
  auto* green = find<ChatToneDot>("tone-green");
  auto* blue = find<ChatToneDot>("tone-blue");
  ASSERT_TRUE(green && blue);
  EXPECT_TRUE(blue->selected());
  EXPECT_TRUE(green->light());  // pale tone in light appearance
  EXPECT_FALSE(blue->light());  // deep tone
  EXPECT_EQ(green->toolTip(), L(u"绿色"));

  click(green);
  EXPECT_EQ(chat_skin::pavlorStyle().value().bubble, QStringLiteral("green"));
  // All four fields are written, not only the changed one, and the corner value keeps its decimal.
  EXPECT_EQ(storedStyle(), QStringLiteral(R"({"bubble":"green","wall":"sky","photo":"","corners":18.0})"));
  EXPECT_TRUE(green->selected());
  EXPECT_FALSE(blue->selected());
  EXPECT_EQ(section->preview()->style().bubble, QStringLiteral("green"));
  // The selection has already switched, but the ring may still be on its way to 1 or 0, so its end
  // is awaited.
  ASSERT_TRUE(test_support::spinUntil([&] { return green->ring() == 1 && blue->ring() == 0; }));
}

TEST_F(SkinFixture, SwatchesWrapInANarrowSection) {
  host(new ChatSkinSection, 300);
  auto* first = find<ChatToneDot>("tone-blue");
  auto* last = find<ChatToneDot>("tone-graphite");
  ASSERT_TRUE(first && last);
  EXPECT_GT(last->y(), first->y());
  // Hosting a second section deletes the first, so first and last are dead from here on and the
  // dots are looked up anew.
  host(new ChatSkinSection, 420);
  EXPECT_EQ(find<ChatToneDot>("tone-graphite")->y(), find<ChatToneDot>("tone-blue")->y());
}

TEST_F(SkinFixture, SliderDragShowsButSavesOnlyAtTheEnd) {
  auto* section = host(new ChatSkinSection);
  auto* slider = find<QWidget>("corners");
  ASSERT_NE(slider, nullptr);
  // The track is inset by 10 pixels at each end and runs from 4 to 22, so xOf(4) is 10 and xOf(22)
  // is the slider's width less 10.
  const double span = slider->width() - 20.0;
  auto xOf = [&](double v) { return 10 + (v - 4) / 18 * span; };

  sendMouse(slider, QEvent::MouseButtonPress, xOf(14));
  sendMouse(slider, QEvent::MouseMove, xOf(9) + 2);  // snaps to the whole number
  test_support::drainEvents();
  // During the drag the value lives in the section and its preview only; the shared style still
  // says 18 and nothing has been written.
  EXPECT_EQ(section->dragCorners(), 9.0);
  EXPECT_EQ(section->preview()->style().corners, 9.0);
  EXPECT_EQ(chat_skin::pavlorStyle().value().corners, 18.0);
  EXPECT_FALSE(storedStyle());

  sendMouse(slider, QEvent::MouseButtonRelease, xOf(9));
  test_support::drainEvents();
  // The drag value is an optional that empties on release, after which the preview follows the
  // shared style again.
  EXPECT_FALSE(section->dragCorners());
  EXPECT_EQ(chat_skin::pavlorStyle().value().corners, 9.0);
  EXPECT_EQ(section->preview()->style().corners, 9.0);
  EXPECT_TRUE(storedStyle()->contains(QStringLiteral(R"("corners":9.0)")));
}

TEST_F(SkinFixture, ResetRowOnlyWhileTheStyleDiffers) {
  host(new ChatSkinSection);
  EXPECT_EQ(find<ZkRow>("skin-reset"), nullptr);
  // A changed picture under the same wall counts as a change.
  chat_skin::pavlorStyle().set(PavlorStyle{}.copyWith({}, {}, QStringLiteral("/w/chat-1.png")));
  test_support::drainEvents();
  EXPECT_NE(find<ZkRow>("skin-reset"), nullptr);

  click(find<ChatToneDot>("tone-violet"));
  // Looked up only after the click, because a change of style may rebuild the rows and replace an
  // earlier one.
  auto* reset = find<ZkRow>("skin-reset");
  ASSERT_NE(reset, nullptr);
  EXPECT_EQ(reset->options().title, L(u"恢复默认"));
  click(reset);
  EXPECT_EQ(chat_skin::pavlorStyle().value(), PavlorStyle{});
  // Resetting writes the default style out in full, it does not remove the entry, and the picture
  // path is emptied with the rest.
  EXPECT_EQ(storedStyle(), QStringLiteral(R"({"bubble":"blue","wall":"sky","photo":"","corners":18.0})"));
  EXPECT_EQ(find<ZkRow>("skin-reset"), nullptr);
  EXPECT_TRUE(find<ChatToneDot>("tone-blue")->selected());
}

TEST_F(SkinFixture, WallpaperRowNamesTheWallAndOpensThePage) {
  // The row opens the page on the stack the section lies in.
  auto* stack = host(new PageStack);
  // The section is given the route name for the page it opens, and the check on the top route
  // below expects exactly that name.
  stack->replaceAll(new ChatSkinSection({}, QStringLiteral("/wallpaper"), &files), {QStringLiteral("/appearance")});
  test_support::drainEvents();
  EXPECT_EQ(find<ZkRow>("wallpaper")->options().value, L(u"天蓝"));
  chat_skin::pavlorStyle().set(PavlorStyle{}.copyWith({}, QStringLiteral("photo"), QStringLiteral("/w/c.png")));
  test_support::drainEvents();
  EXPECT_EQ(find<ZkRow>("wallpaper")->options().value, L(u"自己的图片"));
  click(find<ZkRow>("wallpaper"));
  EXPECT_NE(dynamic_cast<ChatWallpaperPage*>(stack->top()), nullptr);
  EXPECT_EQ(stack->routes().constLast()->name(), QStringLiteral("/wallpaper"));
  stack->pop();
  test_support::drainEvents();

  // A language change reaches the rebuilt rows and the swatches at once.
  l10n::qvApplyLang(l10n::QvLang::en);
  test_support::drainEvents();
  EXPECT_EQ(find<ZkRow>("wallpaper")->options().title, QStringLiteral("Chat background"));
  // L() now looks the same key up in English, so the row must have been rebuilt after the change
  // to match it.
  EXPECT_EQ(find<ZkRow>("wallpaper")->options().value, L(u"自己的图片"));
  EXPECT_EQ(find<ChatToneDot>("tone-green")->toolTip(), L(u"绿色"));
  // Guards the tooltip check above: if the translation equalled its key, that check would pass
  // without any change of language.
  EXPECT_NE(L(u"绿色"), QString::fromUtf16(u"绿色"));
}

// ---- the wallpaper page

TEST_F(SkinFixture, TilesSaveTheWallAndKeepThePicture) {
  auto* page = host(new ChatWallpaperPage(files));
  EXPECT_EQ(page->tiles().size(), 8);  // no picture yet: no own-picture tile
  EXPECT_EQ(find<ChatWallTile>("wall-photo"), nullptr);
  EXPECT_TRUE(find<ChatWallTile>("wall-sky")->selected());

  click(find<ChatWallTile>("wall-ocean"));
  EXPECT_EQ(chat_skin::pavlorStyle().value().wall, QStringLiteral("ocean"));
  EXPECT_TRUE(storedStyle()->contains(QStringLiteral(R"("wall":"ocean")")));
  EXPECT_TRUE(find<ChatWallTile>("wall-ocean")->selected());
  EXPECT_FALSE(find<ChatWallTile>("wall-sky")->selected());

  // With a picture, picking "mint" keeps the picture's tile unselected;
  // tapping that tile makes the picture the wall again without a pick.
  const QString photo = home_.path() + QStringLiteral("/pic.png");
  chat_skin::pavlorStyle().set(PavlorStyle{}.copyWith({}, QStringLiteral("photo"), photo));
  test_support::drainEvents();
  // The eight walls are joined by the picture's own tile, which comes first.
  ASSERT_EQ(page->tiles().size(), 9);
  EXPECT_EQ(page->tiles().front()->objectName(), QStringLiteral("wall-photo"));
  EXPECT_TRUE(find<ChatWallTile>("wall-photo")->selected());
  click(find<ChatWallTile>("wall-mint"));
  EXPECT_EQ(chat_skin::pavlorStyle().value().photo, photo);
  EXPECT_TRUE(find<ChatWallTile>("wall-mint")->selected());
  EXPECT_FALSE(find<ChatWallTile>("wall-photo")->selected());
  // Tiles for other walls carry the picture path in their style too, so choosing one of them does
  // not lose it.
  EXPECT_EQ(find<ChatWallTile>("wall-mint")->preview()->style().photo, photo);
  click(find<ChatWallTile>("wall-photo"));
  EXPECT_TRUE(chat_skin::pavlorStyle().value().usesPhoto());
  EXPECT_EQ(chat_skin::pavlorStyle().value().photo, photo);

  // The default style drops the picture and its tile.
  chat_skin::pavlorStyle().set(PavlorStyle{});
  test_support::drainEvents();
  EXPECT_EQ(find<ChatWallTile>("wall-photo"), nullptr);
}

TEST_F(SkinFixture, WallpaperPageBarClosesThePageAndFollowsTheScale) {
  int backs = 0;
  auto* page = host(new ChatWallpaperPage(files, [&] { ++backs; }));
  auto* back = page->findChild<QAbstractButton*>(QStringLiteral("back"));
  ASSERT_NE(back, nullptr);
  // The list starts right under the bar, at any scale.
  app_theme::appDeskScale().set(1.3);
  test_support::drainEvents();
  // The bar is 52 logical pixels high and rounded up: 52 * 1.3 = 67.6 gives 68, and 52 * 1.05 =
  // 54.6 gives 55.
  EXPECT_EQ(page->findChild<QScrollArea*>()->y(), static_cast<int>(std::ceil(52 * 1.3)));
  app_theme::appDeskScale().set(1.05);
  test_support::drainEvents();
  EXPECT_EQ(page->findChild<QScrollArea*>()->y(), static_cast<int>(std::ceil(52 * 1.05)));
  // childAt returns the topmost child at that point, so this fails if the list or anything else
  // covers the button after the scale changes.
  EXPECT_EQ(page->childAt(back->geometry().center()), back);
  click(back);
  QTest::keyClick(page, Qt::Key_Escape);
  // The button and the Escape key each call the given function once.
  EXPECT_EQ(backs, 2);
}

TEST_F(SkinFixture, PickingAPicture) {
  auto* page = host(new ChatWallpaperPage(files));
  QTemporaryDir pictures;
  // The extension is in capitals on purpose; the kept file must end in .png.
  const QString png = pictures.path() + QStringLiteral("/Beach.PNG");
  {
    QFile f(png);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(pictureBytes({800, 600}, "PNG"));
  }
  // The name looks like a picture, so only the content can give it away.
  const QString junk = pictures.path() + QStringLiteral("/notes.jpg");
  {
    QFile f(junk);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("plain text, not a picture");
  }
  int opened = 0;
  QString next;
  // Captures by reference, so each pick reads the value that next has when the panel opens, and
  // pickAndWait can change the answer in between.
  panel.emplace([&](files::ChooserKind kind, int max) -> QCoro::Task<files::Chosen> {
    ++opened;
    EXPECT_EQ(kind, files::ChooserKind::image);
    EXPECT_EQ(max, 1);
    const QString path = next;
    co_return files::Chosen{path.isEmpty() ? QStringList{} : QStringList{path}, {}};
  }, platform_bridge_io::HostMedia());
  auto pickAndWait = [&](const QString& path) {
    next = path;
    // The row is looked up for each pick, since it may have been replaced while the page was busy.
    click(find<ZkRow>("wall-pick"));
    EXPECT_TRUE(test_support::spinUntil([&] { return !page->busy(); }));
    test_support::drainEvents();
  };

  // Cancelled: nothing changes, nothing shows.
  pickAndWait({});
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(page->snackText(), QString());
  EXPECT_EQ(chat_skin::pavlorStyle().value(), PavlorStyle{});

  // Not a picture: the snack bar, the style unchanged.
  pickAndWait(junk);
  EXPECT_EQ(page->snackText(), L(u"这张图片用不了，换一张试试"));
  EXPECT_EQ(chat_skin::pavlorStyle().value(), PavlorStyle{});
  EXPECT_FALSE(storedStyle());

  // A picture: kept in the wallpaper folder, lower-case extension.
  pickAndWait(png);
  const PavlorStyle s = chat_skin::pavlorStyle().value();
  const QString folder = home_.path() + QStringLiteral("/data/Pavlor/Wallpaper");
  EXPECT_EQ(s.wall, QStringLiteral("photo"));
  EXPECT_TRUE(s.usesPhoto());
  EXPECT_EQ(QFileInfo(s.photo).absolutePath(), folder);
  EXPECT_TRUE(s.photo.endsWith(QLatin1String(".png")));
  EXPECT_TRUE(QFileInfo(s.photo).isFile());
  // The style in memory holds the full path, while the stored text has the bare file name right
  // after the opening quote.
  EXPECT_TRUE(storedStyle()->contains(QStringLiteral(R"("photo":")") + QFileInfo(s.photo).fileName()));
  // Exactly one file: neither the cancelled pick nor the junk one left anything in the folder.
  EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 1);
  ASSERT_EQ(page->tiles().size(), 9);
  EXPECT_TRUE(find<ChatWallTile>("wall-photo")->selected());
}

TEST_F(SkinFixture, ASecondPickWhileBusyDoesNothing) {
  auto* page = host(new ChatWallpaperPage(files));
  QPromise<QString> chosen;
  // The promise is finished by hand further down, which keeps the panel open for as long as the
  // test needs it.
  chosen.start();
  const QFuture<QString> future = chosen.future();
  int opened = 0;
  // This lambda is no coroutine itself; it passes the future on to pendingPanel, so the waiting
  // task does not depend on the captures.
  panel.emplace([&opened, future](files::ChooserKind, int) {
    ++opened;
    return pendingPanel(future);
  }, platform_bridge_io::HostMedia());
  click(find<ZkRow>("wall-pick"));
  EXPECT_TRUE(page->busy());
  click(find<ZkRow>("wall-pick"));  // the row now carries the spinner
  // Called directly as well, because the click alone would only show that the row ignores it, not
  // that pick() does.
  page->pick();
  EXPECT_EQ(opened, 1);
  // An empty path means the panel was cancelled, so the page becomes free again without a message.
  chosen.addResult(QString());
  chosen.finish();
  ASSERT_TRUE(test_support::spinUntil([&] { return !page->busy(); }));
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(page->snackText(), QString());
}

// A backdrop closed while its picture still decodes: the decode ends
// unheard, nothing aborts.
TEST_F(SkinFixture, BackdropGoneBeforeItsPictureDecodes) {
  const QString path = home_.path() + QStringLiteral("/big.png");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // Large enough that a decode is likely to be still running when its window is dropped.
  file.write(pictureBytes(QSize(3000, 3000), "PNG"));
  file.close();
  PavlorStyle style;
  style.wall = QStringLiteral("photo");
  style.photo = path;
  for (int i = 0; i < 5; ++i) {
    auto* backdrop = host(new ChatBackdrop(nullptr, style));
    backdrop->resize(300 + i, 300);  // a second decode for the new width
    // Destroys the backdrop without waiting for its decode, which TearDown takes care never to do.
    window_.reset();
  }
  // Decodes finish and their queued results are delivered here, so a result that reaches for a
  // deleted backdrop fails inside this test and not in a later one.
  QThreadPool::globalInstance()->waitForDone();
  test_support::drainEvents();
}
