// Renders the sticker views in light and dark appearance into PNG files in
// the build folder, and checks what each picture must show.
#include <gtest/gtest.h>

#include <QDir>
#include <QGraphicsEffect>
#include <QPainter>
#include <QTemporaryDir>
#include <QThreadPool>

#include "../conversation/conv_fixture.h"
#include "conversation/sticker_bubbles.h"
#include "core/chat_api.h"
#include "core/clock.h"
#include "core/shared_task.h"
#include "core/local_store.h"
#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/zk_style.h"
#include "sticker_fakes.h"
#include "stickers/emoji_table.h"
#include "stickers/sticker_panel.h"
#include "stickers/sticker_strip.h"
#include "stickers/sticker_view.h"
#include "test_support.h"
#include "test_line.h"

using json_read::Json;

namespace {

// Gives up after the limit and returns false, so callers assert on the result instead of going on
// with a view that isn't ready.
bool wait(const std::function<bool()>& done) { return test_support::spinUntil(done, 20000); }

// Answers every call with an empty shelf, so a sync ends at once; or,
// offline, fails every call, so the stored shelf stays as it is; or holds
// every call until the test lets go, so the shelf stays loading.
enum class Service { empty, offline, held };
// One list shared by the `GalleryApi` instances, since the shelves own their clients and the
// fixture has no other way to reach a waiting reply. It outlives a test, so `TearDown` must empty
// it.
std::vector<std::shared_ptr<async_detail::Outcome<Json>>>& heldCalls() {
  static std::vector<std::shared_ptr<async_detail::Outcome<Json>>> calls;
  return calls;
}

class GalleryApi : public StickerApi {
 public:
  GalleryApi(Session s, ScopeToken scope, Service kind) : StickerApi(test_line::unused(), std::move(s), scope), kind_(kind) {}

 protected:
  // As this is a coroutine, the offline throw is kept in the returned task and comes out where the
  // caller awaits it, not at the call itself.
  QCoro::Task<Json> call(QString, Json, std::chrono::milliseconds) override {
    if (kind_ == Service::offline) throw ChatApiException(QStringLiteral("网络异常，请检查"));
    if (kind_ == Service::held) {
      auto reply = std::make_shared<async_detail::Outcome<Json>>();
      // Listed before the await suspends, and owned by both the list and the coroutine, so
      // `TearDown` can still settle it.
      heldCalls().push_back(reply);
      co_return co_await async_detail::awaitOutcome<Json, true>(reply);
    }
    co_return Json{{"ver", 1}, {"packs", Json::array()}, {"favs", Json::array()}, {"own", Json::array()}};
  }

 private:
  Service kind_;
};

// Shares of the picture in a colour close to `c`.
double shareNear(const QImage& image, const QColor& c, int tolerance = 40) {
  qint64 n = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor p = image.pixelColor(x, y);
      // Adds 1 when the summed red, green and blue distance is below the tolerance; alpha is
      // ignored. With 40, a pixel off by 13 in each channel (39) counts, and one off by 14, 13 and
      // 13 (40) does not.
      n += std::abs(p.red() - c.red()) + std::abs(p.green() - c.green()) + std::abs(p.blue() - c.blue()) < tolerance;
    }
  }
  // The picture must have an area: an empty one gives 0.0 / 0, which is NaN and fails the
  // greater-than and less-than checks alike.
  return static_cast<double>(n) / (image.width() * image.height());
}

class StickerGallery : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(LocalStore::openAt(dir.path()));
    l10n::qvApplyLang(l10n::QvLang::zh);
    folder = QDir::current().filePath(QStringLiteral("sticker_gallery"));
    ASSERT_TRUE(QDir().mkpath(folder));
  }
  // The order matters. Held calls fail first so their coroutines can end, then the shelves go,
  // then pool work finishes and what it posted is delivered. The store closes last, after the code
  // that may still use it. The theme mode is global, so it is put back for later tests.
  void TearDown() override {
    for (auto& call : heldCalls()) call->fail(std::make_exception_ptr(std::runtime_error("test over")));
    test_support::drainEvents();
    heldCalls().clear();
    shelves.clear();
    QThreadPool::globalInstance()->waitForDone();
    test_support::drainEvents();
    app_theme::appThemeMode().set(QvThemeMode::system);
    app_theme::rebuildThemes();
    LocalStore::close();
  }
  void save(const QImage& shot, const QString& name, bool dark) {
    EXPECT_TRUE(shot.save(QDir(folder).filePath(name + (dark ? "_dark.png" : "_light.png"))));
  }
  // Names the user by the number of shelves so far ("g0", "g1", "g2"), which gives each shelf its
  // own stored record. The record has to be written before the load reads it; a null one leaves
  // nothing stored.
  StickerShelf& shelf(const Json& record, bool load, Service kind) {
    const QString user = QStringLiteral("g%1").arg(shelves.size());
    if (!record.is_null()) {
      EXPECT_TRUE(LocalStore::setString(QStringLiteral("pavlor.stickers.") + user, json_read::dumpQ(record)));
    }
    shelves.push_back(std::make_unique<StickerShelf>(
        offline.line, Session{user, QStringLiteral("t")},
        [kind](const Session& s, ScopeToken scope) { return std::make_unique<GalleryApi>(s, scope, kind); }));
    // The task is dropped, so a caller that needs the content waits for `ready()`.
    if (load) (void)shelves.back()->load();
    return *shelves.back();
  }

  QTemporaryDir dir;
  QString folder;
  StickerFiles files;
  // The shelves send nothing of their own, but draw their stickers from
  // where the files are served.
  test_line::Offline offline{systemClock(), files.endpoints};
  // Held by pointer, so the references `shelf()` hands out stay valid when the vector grows.
  // Declared last, so it is destroyed before the line and files the shelves draw on.
  std::vector<std::unique_ptr<StickerShelf>> shelves;
};

TEST_F(StickerGallery, PanelsPreviewBubblesStripAndBrokenMark) {
  FakeClock clock;
  QList<Sticker> pack;
  // Stickers 0, 3 and 6 are tgs and the rest still WebP, with seeds 1 to 9 so that the drawings
  // differ.
  for (int i = 0; i < 9; ++i) {
    pack << files.add(QStringLiteral("s%1").arg(i), i % 3 == 0 ? QStringLiteral("tgs") : QStringLiteral("webp"), true,
                      i + 1);
  }
  Json list = Json::array();
  for (const Sticker& s : pack) list.push_back(s.toJson());
  const Json record{{"ver", 2},
                    {"packs", Json::array({Json{{"id", StickerFiles::kPack.toStdString()},
                                                {"ver", 1},
                                                {"title", "小猫"},
                                                {"cover", pack[1].toJson()},
                                                {"stickers", list}}})},
                    {"favs", Json::array({pack[2].toJson()})},
                    {"recent", Json::array({pack[0].toJson(), pack[4].toJson()})}};
  // Ready here comes from the stored record alone, as the service fails.
  StickerShelf& full = shelf(record, true, Service::offline);
  ASSERT_TRUE(wait([&] { return full.ready(); }));
  StickerShelf& loading = shelf(Json(), true, Service::held);
  StickerShelf& empty = shelf(Json(), true, Service::empty);
  ASSERT_TRUE(wait([&] { return empty.ready(); }));

  for (const bool dark : {false, true}) {
    // The mode is set, then the themes are rebuilt, and only then are colours read; `t` and `page`
    // taken earlier would belong to the previous pass.
    app_theme::appThemeMode().set(dark ? QvThemeMode::dark : QvThemeMode::light);
    app_theme::rebuildThemes();
    const QvTheme& t = *app_theme::currentTheme();
    const QColor page = Zk::surface(t);

    // Declared before the stack widgets parented to it, so they are destroyed first and leave its
    // child list. The other way round, the window would try to delete objects on the stack.
    QWidget window;
    window.resize(420, 700);
    QPalette pal = window.palette();
    pal.setColor(QPalette::Window, page);
    window.setPalette(pal);
    window.setAutoFillBackground(true);
    window.show();

    // Shows a widget and grabs it once it is at rest. Pool work finishes before the second drain,
    // so results it posted are applied before the grab. The crops below use widget coordinates,
    // which match the grabbed pixels at a device pixel ratio of 1.
    auto shoot = [&](QWidget* w) {
      w->resize(420, 300);
      w->show();
      test_support::drainEvents();
      // The smile panel's content fades in.
      if (auto* panel = qobject_cast<ChatSmilePanel*>(w)) {
        // The effect is gone when the fade ends; a grab before that would show half-faded content
        // and upset the colour shares.
        EXPECT_TRUE(wait([&] { return panel->content()->graphicsEffect() == nullptr; }));
      }
      QThreadPool::globalInstance()->waitForDone();
      test_support::drainEvents();
      return w->grab().toImage();
    };

    // Emoji mode: the emoji chip selected in accent blue.
    smile_mode::Memory emojiRun;
    emojiRun.remember(false);
    emoji_table::Recents recents;
    ChatSmilePanel emojiMode([](const QString&) {}, &full, std::nullopt, {}, {}, {}, &window, &emojiRun, &recents);
    QImage shot = shoot(&emojiMode);
    save(shot, "panel_emoji", dark);
    // The bottom 40 rows hold 16800 pixels, so over 168 of them must be near the accent.
    EXPECT_GT(shareNear(shot.copy(0, 260, 420, 40), Zk::brand()), 0.01);

    // Sticker mode: the cells draw their stickers once loaded.
    smile_mode::Memory stickerRun;
    stickerRun.remember(true);
    ChatSmilePanel stickerMode([](const QString&) {}, &full, std::nullopt, {}, {}, {}, &window, &stickerRun);
    stickerMode.resize(420, 300);
    stickerMode.show();
    ASSERT_TRUE(wait([&] { return stickerMode.content()->graphicsEffect() == nullptr; }));
    // Grabs again and again, as the stickers arrive over time. The crop has 84000 pixels, and more
    // than 8400 must differ from the page colour.
    ASSERT_TRUE(wait([&] {
      test_support::drainEvents();
      const QImage s = stickerMode.grab().toImage();
      return shareNear(s.copy(0, 50, 420, 200), page, 12) < 0.9;
    }));
    QThreadPool::globalInstance()->waitForDone();
    test_support::drainEvents();
    shot = stickerMode.grab().toImage();
    save(shot, "panel_stickers", dark);
    EXPECT_LT(shareNear(shot.copy(0, 50, 420, 200), page, 12), 0.9);

    // Loading: a spinner alone; empty: the note and the button.
    ASSERT_FALSE(loading.ready());
    StickerGrid loadingGrid(&loading, std::nullopt, {}, {}, {}, &window);
    shot = shoot(&loadingGrid);
    save(shot, "grid_loading", dark);
    const QImage middle = shot.copy(170, 140, 80, 80);
    // More than 32 of the 6400 pixels in the middle square must be near the spinner's grey.
    EXPECT_GT(shareNear(middle, Zk::sub(t), 60), 0.005);
    // No note under the spinner, where the empty grid has its button.
    EXPECT_EQ(shareNear(shot.copy(0, 200, 420, 60), Zk::brand(), 60), 0);
    // Without a store to open, the empty grid offers no way there.
    StickerGrid storeless(&empty, std::nullopt, {}, {}, {}, &window);
    shot = shoot(&storeless);
    EXPECT_EQ(shareNear(shot.copy(0, 200, 420, 60), Zk::brand(), 60), 0);
    // `isHidden()` is true for a button hidden itself, whatever its parent's state; the button
    // exists even with no store callback.
    EXPECT_TRUE(storeless.findChild<QWidget*>(QStringLiteral("addPacks"))->isHidden());
    // Differs from the grid above just in its last callback, which is what brings the button out.
    StickerGrid emptyGrid(&empty, std::nullopt, {}, {}, [] {}, &window);
    shot = shoot(&emptyGrid);
    save(shot, "grid_empty", dark);
    EXPECT_GT(shareNear(shot.copy(0, 200, 420, 60), Zk::brand(), 60), 0.002);

    // The preview over a dimmed window.
    (void)sticker_panel::showStickerPreview(&window, full.endpoints(), &full, pack[4], [] {}, [] {});
    StickerPreview* preview = window.findChild<StickerPreview*>();
    ASSERT_TRUE(preview);
    // A value of 1 means the preview is fully in; earlier the dimming would be partial.
    ASSERT_TRUE(wait([&] { return preview->value() >= 1; }));
    QThreadPool::globalInstance()->waitForDone();
    test_support::drainEvents();
    shot = window.grab().toImage();
    save(shot, "preview", dark);
    // A point near the bottom left corner of the 700 high window, where the dimmed window shows
    // and not the preview's content.
    EXPECT_LT(shot.pixelColor(4, 690).lightness(), page.lightness());
    preview->pop();
    // Waits until the popped preview is deleted, so it can't cover later grabs or outlive this
    // pass.
    ASSERT_TRUE(wait([&] { return window.findChild<StickerPreview*>() == nullptr; }));

    // Bubbles, mine and others', with a quote and each stamp state.
    StickerBubbles bubbles(files.endpoints, clock);
    bubbles.setWindowWidth(420);
    QImage rows(420, 5 * 200, QImage::Format_ARGB32_Premultiplied);
    rows.fill(Zk::page(t));
    QList<ForeignBubbles::Args> args;
    // Mine or not, status, checks, quote. The image above has 200 pixels for each of these five
    // rows, so a new shape needs a taller image.
    const QList<std::tuple<bool, QString, int, bool>> shapes{
        {true, "pending", 0, false}, {true, "failed", 0, false}, {true, "", 1, true}, {true, "", 2, false},
        {false, "", 0, true}};
    for (int i = 0; i < shapes.size(); ++i) {
      const auto [mine, status, checks, quote] = shapes[i];
      TextMessage m = conv_test::message(QStringLiteral("b%1").arg(i), mine ? "me" : "ann", "x", "", i);
      // Odd rows show a still sticker (1) and even rows a tgs one (3).
      m.card = pack[i % 2 ? 1 : 3].toCard();
      ForeignBubbles::Args a;
      a.kind = ForeignBubbles::Kind::sticker;
      a.items = {m};
      a.mine = mine;
      a.time = QStringLiteral("09:4%1").arg(i);
      a.status = status;
      a.checks = checks;
      a.theme = app_theme::currentTheme();
      if (quote) {
        a.quoteName = QStringLiteral("Ann");
        a.quoteStamp = QStringLiteral("周六早上八点集合，记得带水和防晒，山上风大 🌬️");
      }
      args << a;
    }
    // Painted twice: the first pass makes the bubbles ask for their art, the second draws it once
    // loaded. The fill wipes the first pass.
    auto paintRows = [&] {
      rows.fill(Zk::page(t));
      QPainter p(&rows);
      for (int i = 0; i < args.size(); ++i) {
        const QSizeF s = bubbles.measure(args[i], 420);
        // My rows keep 8 pixels from the right edge: a bubble 164 wide starts at 420 - 8 - 164 =
        // 248.
        const double x = args[i].mine ? 420 - 8 - s.width() : 8;
        bubbles.paint(p, QRectF(x, i * 200 + 2, s.width(), s.height()), args[i]);
      }
    };
    paintRows();
    // Rows b0 and b1 cover both stickers in use, so the other rows need no wait of their own. The
    // art may not exist yet, hence the null check.
    ASSERT_TRUE(wait([&] {
      return bubbles.artOf("b0") && bubbles.artOf("b0")->state() != StickerArt::State::loading &&
             bubbles.artOf("b1")->state() != StickerArt::State::loading;
    }));
    QThreadPool::globalInstance()->waitForDone();
    test_support::drainEvents();
    paintRows();
    save(rows, "bubbles", dark);
    // The failed row carries the red mark; others' row stands at the left.
    const StickerBubbles::Layout failed = bubbles.layout(args[1], QRectF(420 - 8 - 164, 202, 164, 164));
    EXPECT_GT(shareNear(rows.copy(failed.stamp.toAlignedRect()), Zk::danger(), 90), 0.02);
    // The crop starts 60 below the top of row 4, and over 750 of its 15000 pixels must differ from
    // the page.
    EXPECT_LT(shareNear(rows.copy(8, 4 * 200 + 60, 150, 100), Zk::page(t), 10), 0.95);

    // The suggestion strip on its card.
    StickerSuggestions strip(&window);
    strip.set(pack.mid(0, 5), &files.endpoints, [](const Sticker&) {});
    strip.resize(420, strip.sizeHint().height());
    strip.show();
    ASSERT_TRUE(wait([&] {
      test_support::drainEvents();
      return shareNear(strip.grab().toImage(), Zk::surface(t), 12) < 0.97;
    }));
    shot = strip.grab().toImage();
    save(shot, "suggestions", dark);
    EXPECT_EQ(shot.height(), strip.sizeHint().height());

    // The broken mark, with its text at 164.
    Sticker lost;
    // No file was added under this key, so the fake fetch answers 404 and the art ends as broken.
    lost.key = QStringLiteral("gone");
    StickerArt art(files.endpoints, clock);
    art.set(lost, 164, false);
    ASSERT_TRUE(wait([&] { return art.state() == StickerArt::State::broken; }));
    QImage mark(164, 164, QImage::Format_ARGB32_Premultiplied);
    mark.fill(Zk::page(t));
    {
      // The block ends the painter before the image is saved and read.
      QPainter p(&mark);
      art.paint(p, QRectF(0, 0, 164, 164), t);
    }
    save(mark, "broken", dark);
    // The crop covers the text's band: 3720 pixels, of which at least 38 must be near the text
    // colour.
    EXPECT_GT(shareNear(mark.copy(20, 100, 124, 30), Zk::sub(t), 70), 0.01);
  }
}

}  // namespace
