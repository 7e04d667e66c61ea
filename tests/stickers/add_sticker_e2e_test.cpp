// Adding stickers to an own pack against the local service: files picked
// from disk through the application's picker, Telegram files straight to
// the service, pictures, GIFs and videos through the editor, and what the
// service received.
#include <QFile>
#include <QProcess>
#include <QSlider>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "media/files.h"
#include "../core/run_task.h"
#include "core/endpoints.h"
#include "local_service.h"
#include "media/files.h"
#include "sticker_editor_fixture.h"
#include "sticker_files.h"
#include "sticker_state.h"
#include "test_line.h"

using namespace std::chrono_literals;
using namespace sticker_editor_test;

namespace {

// Shared between the running coroutine and the test. `done` tells a run that ended with nothing
// from one still waiting, since `pack` is empty in both.
struct Outcome {
  bool done = false;
  std::optional<StickerPack> pack;
};

// The parameters are taken by value, so the coroutine frame keeps its own pack, services and share
// of `out` after the caller returns. The raw pointers are only borrowed: page, client and uploader
// must outlive the run.
QCoro::Task<void> adding(QWidget* context, StickerApi* api, StickerPack pack, SocialApi* social,
                         StickerEditorServices services, std::shared_ptr<Outcome> out) {
  auto running = addStickerTo(context, *api, std::move(pack), *social, std::move(services));
  // `pack` is written before `done`, so whoever sees `done` may read the result.
  out->pack = co_await std::move(running);
  out->done = true;
}

class AddSticker : public EditorPages {
 protected:
  // The panel the user picks files on.
  std::optional<files::PanelPicker> panel;
  // The real client; its limits on the system clock.
  test_line::Real net{systemClock(), endpoints};
  // The steps depend on each other: the port is chosen by the system on listen(0), so baseUrl() is
  // read only afterwards, and the session needs the account and its token before the clients can
  // use it. The pack is made through the real client, so each case begins with one empty own pack.
  void SetUp() override {
    EditorPages::SetUp();
    ASSERT_NE(service.listen(0), 0);
    endpoints = Endpoints({service.baseUrl(), QStringLiteral("127.0.0.1"), QString()});
    auto& state = service.state();
    const localservice::Account& a =
        state.createAccount(QStringLiteral("ann@example.com"), QStringLiteral("pw"), QStringLiteral("ann"));
    session = Session{a.userID, state.issueToken(a.userID, 5, localservice::TokenInfo::Kind::Im), QString(), a.email};
    stickers = std::make_unique<StickerApi>(net.line, session);
    uploader = std::make_unique<SocialApi>(net.line, session);
    own = runTask(stickers->create(QStringLiteral("Mine")));
    // The chooser reads `chosen` and `chooserError` when it runs, not here, so a case steers it by
    // setting them before it calls pick().
    panel.emplace([this](files::ChooserKind, int) -> QCoro::Task<files::Chosen> {
      co_return files::Chosen{chosen, chooserError};
    }, platform_bridge_io::HostMedia());
  }
  void TearDown() override {
    // The chooser holds `this`, so the panel goes first, and pending events run while the members
    // they may touch still exist.
    panel.reset();
    test_support::drainEvents();
    EditorPages::TearDown();
  }

  // A file of `bytes` under `name` in the test's folder.
  QString write(const QString& name, const QByteArray& bytes) {
    // The file closes when `f` leaves scope, which flushes the bytes before the caller hands the
    // path on.
    const QString path = folder.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
  }

  // Starts adding, picks `path` from the file rows of the source dialog.
  std::shared_ptr<Outcome> pick(const QString& path) {
    // Must be set before the click below, because the chooser answers with whatever stands here at
    // that moment.
    chosen = {path};
    auto out = std::make_shared<Outcome>();
    StickerEditorServices s;
    s.player = services().player;
    s.files = &*panel;
    s.timers = &clock;
    // The returned task is dropped on purpose: a QCoro task starts at once and goes on without its
    // handle, and `out` is how the test follows it.
    adding(stack->top(), stickers.get(), own, uploader.get(), s, out);
    EXPECT_TRUE(sheetWith(QStringLiteral("stickerFromFiles")));
    QWidget* row = shown<QWidget>(QStringLiteral("stickerFromFiles"));
    // The guard turns a missing row into the failed expectation above instead of a crash. The
    // click lands near the left edge at half height.
    if (row) QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(20, row->height() / 2));
    return out;
  }
  // The editor once it has loaded its source.
  StickerEditorPage* editor() {
    // Being on top is not enough: a still is ready once it has an image, a moving source once it
    // has a player. If the wait runs out, the last look is returned, which is null when another
    // page is on top, so callers assert on it.
    StickerEditorPage* found = nullptr;
    settleUntil([&] {
      found = qobject_cast<StickerEditorPage*>(stack->top());
      return found && (!found->image().isNull() || found->player());
    });
    return found;
  }
  bool finished(const std::shared_ptr<Outcome>& out) {
    return settleUntil([&] { return out->done; });
  }
  localservice::StickerState& state() { return localservice::StickerState::of(service.state()); }
  // Needs at least one add to have reached the service.
  const Json& lastAdd() { return state().adds.last(); }
  // Counts over the whole request log of the case, so a loop has to compare with a count taken
  // earlier.
  int uploadsSeen() const {
    int n = 0;
    for (const auto& r : service.requestLog()) n += r.path.endsWith(QLatin1String("/object/complete_form_data")) ? 1 : 0;
    return n;
  }

  localservice::LocalService service;
  Session session;
  std::unique_ptr<StickerApi> stickers;
  std::unique_ptr<SocialApi> uploader;
  StickerPack own;
  QStringList chosen;
  QString chooserError;
  QTemporaryDir folder;
};

// "RIFF", a size, "WEBP", then filler up to `size` bytes.
QByteArray webpOf(qsizetype size) {
  // The length is passed because the literal holds zero bytes, at which a plain C string would
  // end. The header takes 16 bytes, so webpOf(100) gets 84 bytes of filler; `size` should not be
  // below 16.
  QByteArray b("RIFF\0\0\0\0WEBPVP8 ", 16);
  b.append(QByteArray(size - b.size(), 'w'));
  return b;
}

TEST_F(AddSticker, TelegramFilesGoInlineUpToThreeMebibytesAndAreUploadedBeyond) {
  struct Case {
    QString name;
    QByteArray bytes;
    bool inline_;
  };
  // A small animation made heavy by its tail: the file passes 24 MiB although its gzip stream is
  // short, so it has to take the upload path.
  QByteArray bigTgs = localservice::sticker_files::lottieTgs(3);
  bigTgs.append(QByteArray(24 * 1024 * 1024 + 1, '\0'));  // ignored after the gzip stream
  // 3 * 1024 * 1024 is 3145728, so a.webp sits exactly on the limit and b.webp one byte beyond it.
  // d.webm is 2004 bytes and goes inline.
  const Case cases[] = {
      {QStringLiteral("a.webp"), webpOf(3'145'728), true},
      {QStringLiteral("b.webp"), webpOf(3'145'729), false},
      {QStringLiteral("c.tgs"), bigTgs, false},
      {QStringLiteral("d.webm"), QByteArray("\x1a\x45\xdf\xa3", 4) + QByteArray(2000, 'm'), true},
  };
  for (const Case& c : cases) {
    // Service and log live through all four files, so both counts are taken anew before each pick.
    const int uploadsBefore = uploadsSeen();
    const qsizetype addsBefore = state().adds.size();
    auto out = pick(write(c.name, c.bytes));
    answerEmoji(QStringLiteral("🙂"));
    ASSERT_TRUE(finished(out)) << c.name.toStdString();
    ASSERT_TRUE(out->pack) << c.name.toStdString() << " " << zk_style::testing::toastShown().value_or("").toStdString();
    EXPECT_EQ(out->pack->id, own.id);
    ASSERT_EQ(state().adds.size(), addsBefore + 1);
    // Exactly one of the two keys is expected: `data` for bytes sent inside the request, `src` for
    // a file uploaded first.
    EXPECT_EQ(lastAdd().contains("data"), c.inline_) << c.name.toStdString();
    EXPECT_EQ(lastAdd().contains("src"), !c.inline_) << c.name.toStdString();
    EXPECT_EQ(uploadsSeen() - uploadsBefore, c.inline_ ? 0 : 1);
    EXPECT_EQ(lastAdd()["emoji"], "🙂");
    EXPECT_FALSE(qobject_cast<StickerEditorPage*>(stack->top())) << "never through the editor";
    reap();
    EXPECT_FALSE(shown<QWidget>(QStringLiteral("stickerBusy")));
  }
}

TEST_F(AddSticker, OtherFilesGoToTheEditorOrAreRefused) {
  // Dismissing the emoji sheet of a Telegram file adds nothing.
  auto out = pick(write(QStringLiteral("x.webp"), webpOf(100)));
  answerEmoji(std::nullopt);
  ASSERT_TRUE(finished(out));
  EXPECT_FALSE(out->pack);
  EXPECT_FALSE(shown<QWidget>(QStringLiteral("stickerBusy")));
  // A PDF is refused.
  out = pick(write(QStringLiteral("doc.pdf"), "%PDF-1.4"));
  ASSERT_TRUE(finished(out));
  EXPECT_EQ(toastSoon(),
            QStringLiteral("不支持这种文件，可以用图片、GIF、视频或 Telegram 表情（.webp / .tgs / .webm）"));
  // The picker's refusal is told on the calling page.
  clock.advance(5s);
  // The chooser now returns both a path and an error; the error has to win.
  chooserError = QStringLiteral("文件不能超过 1 GB");
  out = pick(write(QStringLiteral("big.bin"), "x"));
  ASSERT_TRUE(finished(out));
  EXPECT_FALSE(out->pack);
  EXPECT_EQ(toastSoon(), QStringLiteral("文件不能超过 1 GB"));
  // Left set, it would refuse the GIF below as well.
  chooserError.clear();
  // A GIF opens the editor on its animated path; Back gives nothing.
  out = pick(write(QStringLiteral("clip.gif"), gifBytes({64, 48})));
  StickerEditorPage* page = editor();
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->gif());
  EXPECT_TRUE(page->animated());
  page->back();
  ASSERT_TRUE(finished(out));
  EXPECT_FALSE(out->pack);
  // Holds for the whole case: none of the four picks above reached the service.
  EXPECT_TRUE(state().adds.isEmpty());
}

TEST_F(AddSticker, AStillWithTextReachesTheServiceAsAPngOfItsOutputBox) {
  auto out = pick(write(QStringLiteral("wide.png"), editing_test::encoded(plain(2000, 1000))));
  StickerEditorPage* page = editor();
  ASSERT_TRUE(page);
  page->editText();
  ASSERT_TRUE(sheetWith(QStringLiteral("stickerTextSheet")));
  shown<QLineEdit>(QStringLiteral("stickerTextField"))->setText(QStringLiteral("早安"));
  shown<QAbstractButton>(QStringLiteral("stickerTextConfirm"))->click();
  reap();
  page->done();
  answerEmoji(QStringLiteral("☀️"));
  ASSERT_TRUE(finished(out));
  ASSERT_TRUE(out->pack);
  EXPECT_EQ(out->pack->count, 1);
  // The longer side comes down to 512 and the other keeps the ratio: 2000 by 1000 gives 512 by
  // 256.
  EXPECT_EQ(lastAdd()["dataSize"], (Json{512, 256}));
  EXPECT_FALSE(lastAdd().contains("src"));
  // Present but empty: a still asks the service for no crop and no excerpt.
  EXPECT_EQ(lastAdd()["params"], Json::object());
}

TEST_F(AddSticker, AGifIsUploadedAndCutToItsCentredSquare) {
  auto out = pick(write(QStringLiteral("cat.gif"), gifBytes({640, 480})));
  StickerEditorPage* page = editor();
  ASSERT_TRUE(page);
  page->done();
  answerEmoji(QStringLiteral("🐱"));
  ASSERT_TRUE(finished(out));
  ASSERT_TRUE(out->pack) << zk_style::testing::toastShown().value_or("").toStdString();
  EXPECT_TRUE(lastAdd().contains("src"));
  // The values are left, top, width and height as shares of the frame. A square of 480 in 640 by
  // 480 is 480 / 640 = 0.75 wide and starts at (1 - 0.75) / 2 = 0.125.
  EXPECT_EQ(lastAdd()["params"], (Json{{"crop", {0.125, 0, 0.75, 1}}}));
  EXPECT_FALSE(lastAdd().contains("overlay"));
  EXPECT_TRUE(out->pack->anim);
}

TEST_F(AddSticker, AVideoCarriesItsExcerpt) {
  const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
  if (ffmpeg.isEmpty()) GTEST_SKIP() << "no ffmpeg";
  const QString path = folder.filePath(QStringLiteral("ten.mp4"));
  QProcess make;
  make.start(ffmpeg, {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                      QStringLiteral("-i"), QStringLiteral("testsrc=duration=10:size=160x120:rate=5"),
                      QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), path});
  ASSERT_TRUE(make.waitForFinished(test_support::kRealWorkMs));
  ASSERT_EQ(make.exitCode(), 0) << make.readAllStandardError().toStdString();
  // Matches the ten seconds generated above and is set before the pick, so it is in place when the
  // editor opens.
  durationMs = 10000;
  auto out = pick(path);
  StickerEditorPage* page = editor();
  ASSERT_TRUE(page);
  ASSERT_TRUE(page->video());
  page->startSlider()->setValue(4000);
  page->done();
  answerEmoji(QStringLiteral("🎬"));
  ASSERT_TRUE(finished(out));
  ASSERT_TRUE(out->pack) << zk_style::testing::toastShown().value_or("").toStdString();
  // The slider counts milliseconds, so 4000 becomes start 4.0; the length was never touched, so
  // 3.0 is what the editor gives by itself. The crop is 9 / 16 = 0.5625 wide and starts at (1 -
  // 0.5625) / 2 = 0.21875, a centred square in a 16:9 frame; the file's own 160 by 120 would give
  // 0.75.
  EXPECT_EQ(lastAdd()["params"], (Json{{"crop", {0.21875, 0, 0.5625, 1}}, {"start", 4.0}, {"length", 3.0}}));
}

}  // namespace
