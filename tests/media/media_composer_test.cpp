// The media composer: its drafts' rules, then the sheet with fake players,
// a host on "pavlor/media" that answers or holds "trim", and a fake send.
#include <QApplication>
#include <QFile>
#include <QInputMethodEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include "editing_fixture.h"
#include "fake_video_player.h"
#include "kit/zk_overlays.h"
#include "media/markup_page.h"
#include "media/media_composer.h"
#include "media/media_composer_rules.h"
#include "media/video_trim_page.h"

namespace {

using editing_test::encoded;
using engine::EncodableValue;
namespace rules = media_composer_rules;

// Checks first the plain rules on drafts, then a real sheet driven through its public calls. In
// the sheet tests a pick goes into open(), "trim" requests go to a handler the test chooses,
// previews come from FakePlayers and finished sends land in `sent`. Transcodes, sends and player
// openings can each be held and released by hand, which lets a test delete the sheet or change
// page in between. The handler, the players' load mode and playerMs have to be set before the step
// that uses them.
PickedFile video(QString path, qint64 size, qint64 seconds, QString name = QStringLiteral("v.mp4")) {
  return PickedFile{std::move(name), QStringLiteral("video/mp4"), {}, seconds, std::move(path), size, {}};
}
// A photo is carried by its bytes with no path, the opposite of video() above, which has a path
// and no bytes. Several tests turn on that difference.
PickedFile photo(QByteArray bytes, QString name = QStringLiteral("p.jpg")) {
  return PickedFile{std::move(name), QStringLiteral("image/jpeg"), std::move(bytes), 0, {}, 0, {}};
}
PickedFile file(QString name, qint64 size) {
  return PickedFile{std::move(name), QStringLiteral("application/pdf"), {}, 0, QStringLiteral("/docs/") + name, size, {}};
}
MediaDraft draftOf(const PickedFile& f) { return MediaDraft::from(f); }

// The expected titles are Chinese, so the language is pinned for each test and the override is
// lifted again afterwards.
class MediaComposerRules : public ::testing::Test {
 protected:
  void SetUp() override { l10n::qvApplyLang(l10n::QvLang::zh); }
  void TearDown() override { l10n::qvApplyLang(std::nullopt); }
};

TEST_F(MediaComposerRules, HeavyVideosLeftAtOriginalAreLightenedToHigh) {
  struct Case {
    const char* why;
    PickedFile file;
    bool chosen;
    const char* want;
  };
  // The rate is size * 8 / seconds: 7'000'000 bytes over 10 s is 5.6 Mbit/s and is lightened,
  // 6'000'000 is 4.8 and is left. A choice by the user, a missing path or a length of 0 each keep
  // the original.
  const Case cases[] = {
      {"5.6 Mbit/s", video("/v/a.mp4", 7'000'000, 10), false, "high"},
      {"4.8 Mbit/s", video("/v/a.mp4", 6'000'000, 10), false, "original"},
      {"chosen by the user", video("/v/a.mp4", 7'000'000, 10), true, "original"},
      {"no path", video("", 7'000'000, 10), false, "original"},
      {"length unknown", video("/v/a.mp4", 7'000'000, 0), false, "original"},
  };
  for (const Case& c : cases) {
    MediaDraft d = draftOf(c.file);
    // Set to true beforehand so that a switch to high can be seen clearing it.
    d.ready = true;
    d.qualityChosen = c.chosen;
    rules::lighten(d);
    EXPECT_EQ(d.quality, QString::fromUtf8(c.want)) << c.why;
    EXPECT_EQ(d.ready, d.quality == u"original") << c.why << ": a switch needs a new encoding";
  }
}

TEST_F(MediaComposerRules, TheTitleCountsFilesAsPictures) {
  const PickedFile p = photo("x"), v = video("/v/a.mp4", 1, 1), f = file(QStringLiteral("a.pdf"), 10);
  struct Case {
    QList<PickedFile> files;
    const char* want;
  };
  // A kind with a count of zero is left out of the title, so a lone video shows no "0 pictures"
  // part.
  const Case cases[] = {
      {{p}, "1 张图片"},          {{f}, "1 张图片"},          {{p, f, p}, "3 张图片"},
      {{p, p, v}, "2 张图片 · 1 个视频"}, {{v}, "1 个视频"}, {{v, v}, "2 个视频"},
  };
  for (const Case& c : cases) {
    QList<MediaDraft> drafts;
    for (const PickedFile& x : c.files) drafts << draftOf(x);
    EXPECT_EQ(rules::title(drafts), QString::fromUtf8(c.want));
  }
}

TEST_F(MediaComposerRules, TheCompactPreviewIsTheCardWidthOverTheRatioWithinItsBounds) {
  MediaDraft pic = draftOf(photo("x"));
  MediaDraft vid = draftOf(video("/v/a.mp4", 1, 1));
  MediaDraft doc = draftOf(file(QStringLiteral("a.pdf"), 10));
  struct Case {
    const char* why;
    MediaDraft* draft;
    double ratio, playerRatio;
    QSizeF window;
    double want;
  };
  // A window 1000 wide gives a card of 440: 440 / (4/3) = 330 and 440 / (16/9) = 247.5. At 352
  // wide the card is 320, giving 240. The cap is 0.55 of the window's height, at most 520, so 800
  // gives 440 and 1400 would give 770 but stops at 520. A cap of 110 from a height of 200 is
  // raised to the floor of 160.
  const Case cases[] = {
      {"a file", &doc, 0, 0, {1000, 800}, 180},
      {"unknown ratio: 4/3", &pic, 0, 0, {1000, 800}, 330},
      {"a narrow window", &pic, 0, 0, {352, 800}, 240},
      {"a wide picture is raised to 160", &pic, 4, 0, {1000, 800}, 160},
      {"a tall one is capped by 0.55 of the window", &pic, 0.5, 0, {1000, 800}, 440},
      {"... and by 520", &pic, 0.5, 0, {1000, 1400}, 520},
      {"a low window's cap is raised to 160", &pic, 0.5, 0, {1000, 200}, 160},
      {"the player's ratio wins for a video", &vid, 1, 16.0 / 9, {1000, 800}, 247.5},
      {"a video without player uses its own", &vid, 1, 0, {1000, 800}, 440},
  };
  for (const Case& c : cases) {
    // The cases share three drafts through pointers, so the ratio is written anew for each case.
    c.draft->ratio = c.ratio;
    EXPECT_DOUBLE_EQ(rules::compactPreviewHeight(*c.draft, c.playerRatio, c.window), c.want) << c.why;
  }
}

TEST_F(MediaComposerRules, FilePagesSizeAndTheEditsItemsTake) {
  // 1023 is the last size shown in bytes. Kilobytes are whole, so 10'340 bytes read "10 KB", while
  // megabytes keep one decimal.
  EXPECT_EQ(rules::fileSizeText(1023), QStringLiteral("1023 B"));
  EXPECT_EQ(rules::fileSizeText(10 * 1024 + 100), QStringLiteral("10 KB"));
  EXPECT_EQ(rules::fileSizeText(3'565'158), QStringLiteral("3.4 MB"));

  MediaDraft pic = draftOf(photo("jpeg bytes"));
  pic.ratio = 1.5;
  // The edit's result is PNG whatever the source was, so name and type change with the bytes. The
  // ratio falls back to 0, meaning unknown, because the edited picture may have another shape.
  rules::takeEdit(pic, "png!");
  EXPECT_EQ(pic.name, QStringLiteral("photo.png"));
  EXPECT_EQ(pic.type, QStringLiteral("image/png"));
  EXPECT_EQ(pic.ratio, 0);
  EXPECT_EQ(pic.length(), 4);

  // A trim keeps its quality and sound, is ready, and is no choice of quality.
  MediaDraft vid = draftOf(video("/v/a.mp4", 9'000'000, 12));
  // One clip serves both checks below: first taken as a trim, then as a transcode.
  TrimmedClip big;
  big.path = QStringLiteral("/private/clip.mp4");
  big.size = 150'000'000;  // too large for memory: by its path alone
  big.seconds = 6;
  big.quality = QStringLiteral("original");
  rules::takeTrim(vid, big);
  EXPECT_TRUE(vid.ready);
  EXPECT_FALSE(vid.qualityChosen);
  EXPECT_EQ(vid.length(), 150'000'000) << "a clip held by its path keeps its size";
  EXPECT_EQ(vid.path, big.path);
  // A transcode held by its path drops the bytes of the file it replaces.
  MediaDraft held = draftOf(PickedFile{"v.mp4", "video/mp4", "old", 3, "/v/a.mp4", 0, {}});
  rules::takeTranscode(held, big);
  EXPECT_TRUE(held.bytes.isEmpty());
  EXPECT_EQ(held.length(), 150'000'000);
  EXPECT_EQ(held.name, QStringLiteral("clip.mp4"));
}

// ------------------------------------------------------------------ the sheet

class MediaComposerTest : public editing_test::EditingPages {
 protected:
  // What one call of the send callback received, kept so that a test can compare it after the
  // sheet has closed.
  struct Sent {
    QString caption;
    QList<PickedFile> files;
  };

  void TearDown() override {
    // Tests may delete the sheet or let it close itself; the QPointer is null then and the delete
    // is skipped.
    if (composer) delete composer.data();
    reap();
    EditingPages::TearDown();
  }

  // Builds the sheet with a recording send and fake players. It drains events once and does not
  // wait for decoding or the opening movement, so a test that depends on those settles on them
  // itself.
  MediaComposer* open(QList<PickedFile> files, bool compact = true) {
    composer = new MediaComposer(
        stack, std::move(files), compact,
        [this](QString caption, QList<PickedFile> picked) -> QCoro::Task<QString> {
          // Recorded before the coroutine can suspend, so `sent` counts a send even while its
          // answer is held.
          sent.push_back({caption, picked});
          if (holdSend) {
            sendHeld = std::make_shared<async_detail::Outcome<QString>>();
            const QString answer = co_await async_detail::awaitOutcome<QString, false>(sendHeld);
            co_return answer;
          }
          co_return answer;
        },
        hostMedia(), [this](const QString& path) {
          VideoPlayerRef made = players.make(QStringLiteral("file:") + path);
          // Read when a player is made: changing playerMs later affects players made after that,
          // not those already open.
          static_cast<FakeVideoPlayer*>(made.get())->duration = playerMs;
          return made;
        });
    composer->open();
    test_support::drainEvents();
    return composer;
  }
  // A "trim" answered with a file of `bytes` bytes made for it.
  Handler answerTrim(int bytes = 2000) {
    // The running number gives each answer its own file, so one result can't overwrite another
    // that a draft still points to. The reply says 4 seconds whatever range was asked for.
    return [this, bytes](const engine::MethodCall& call, engine::SharedMethodResult result) {
      if (call.method != "trim") return result->success();
      const QString made = folder.filePath(QStringLiteral("t%1.mp4").arg(trims++));
      QFile f(made);
      if (f.open(QIODevice::WriteOnly)) f.write(QByteArray(bytes, 'm'));
      f.close();
      result->success(engine::encodableMap({{"path", EncodableValue(made.toStdString())},
                                            {"seconds", EncodableValue::integer(4)}}));
    };
  }
  Handler holdTrim() {
    // Keeps the pending results in order, so the test decides when, and whether, the host replies.
    // Other methods are answered at once so that they don't stall the sheet.
    return [this](const engine::MethodCall& call, engine::SharedMethodResult result) {
      if (call.method == "trim") {
        held.push_back(result);
      } else {
        result->success();
      }
    };
  }
  void key(QWidget* to, int k, Qt::KeyboardModifiers mods = {}) {
    // Sent straight to the widget, so the key arrives whether or not the window has focus. Events
    // are drained afterwards to let the send it starts run.
    QKeyEvent press(QEvent::KeyPress, k, mods);
    QApplication::sendEvent(to, &press);
    test_support::drainEvents();
  }

  QPointer<MediaComposer> composer;
  FakePlayers players;
  std::vector<Sent> sent;
  // The send's reply when it is not held: empty means sent and the sheet closes, while a text is
  // shown as a toast and the sheet stays.
  QString answer;
  bool holdSend = false;
  std::shared_ptr<async_detail::Outcome<QString>> sendHeld;
  std::vector<engine::SharedMethodResult> held;
  int trims = 0;
  qint64 playerMs = 0;  // the fake players' duration
  QTemporaryDir folder;
};

TEST_F(MediaComposerTest, SendReencodesOnlyWhatTheChoicesAsk) {
  struct Case {
    const char* why;
    PickedFile file;
    std::function<void(MediaComposer*)> choose;
    bool transcoded;
    const char* quality;
    bool mute;
  };
  // Muting needs a new encoding even at original quality, and a chosen low is honoured on a video
  // too light to be lightened. Without a path there is nothing to hand to the host, so the choices
  // have no effect.
  const Case cases[] = {
      {"muted at original", video("/v/a.mp4", 1'000'000, 10), [](MediaComposer* c) { c->toggleMute(); }, true,
       "original", true},
      {"low on a short light video", video("/v/a.mp4", 100'000, 3),
       [](MediaComposer* c) { c->chooseQuality(QStringLiteral("low")); }, true, "low", false},
      {"original with sound", video("/v/a.mp4", 1'000'000, 10), [](MediaComposer*) {}, false, "", false},
      {"no path, whatever the choices", video("", 1'000'000, 10),
       [](MediaComposer* c) {
         c->chooseQuality(QStringLiteral("low"));
         c->toggleMute();
       },
       false, "", false},
  };
  for (const Case& c : cases) {
    // All cases run in one fixture, so the calls and sends of the previous case are dropped before
    // the counts below.
    calls.clear();
    sent.clear();
    handler = answerTrim();
    // The photo rides along to show that it adds no "trim" request and that the picked order is
    // kept.
    MediaComposer* sheet = open({c.file, photo(encoded(QImage(4, 3, QImage::Format_RGB32)))});
    c.choose(sheet);
    // Blanks and the line break around the text are expected to be gone in what is sent.
    sheet->setCaption(QStringLiteral("  hello \n"));
    sheet->submit();
    ASSERT_TRUE(settleUntil([&] { return !sent.empty(); })) << c.why;
    ASSERT_EQ(named("trim").size(), c.transcoded ? 1u : 0u) << c.why;
    ASSERT_EQ(sent.front().files.size(), 2) << c.why;
    const PickedFile& out = sent.front().files.front();
    EXPECT_EQ(sent.front().caption, QStringLiteral("hello")) << c.why;
    if (c.transcoded) {
      const EncodableValue args = named("trim").front().arguments;
      EXPECT_EQ(args.find("path")->asQString(), QStringLiteral("/v/a.mp4")) << c.why;
      EXPECT_EQ(args.find("startMs")->asInteger(), 0) << c.why;
      // A transcode covers the whole clip: from 0 to the length in milliseconds, so 10 s ends at
      // 10000 and 3 s at 3000.
      EXPECT_EQ(args.find("endMs")->asInteger(), c.file.seconds * 1000) << c.why;
      EXPECT_EQ(args.find("quality")->asQString(), QString::fromUtf8(c.quality)) << c.why;
      EXPECT_EQ(args.find("mute")->asBool(), c.mute) << c.why;
      EXPECT_EQ(out.name, QStringLiteral("clip.mp4")) << c.why;
      EXPECT_EQ(out.type, QStringLiteral("video/mp4")) << c.why;
      EXPECT_TRUE(out.path.startsWith(folder.path())) << c.why;
      // 2000 is answerTrim's default, so the size comes from the file the host made and not from
      // the picked one.
      EXPECT_EQ(out.size, 2000) << c.why;
    } else {
      EXPECT_EQ(out, c.file) << c.why << ": sent as picked";
    }
    // The next case puts a new sheet into `composer`, so this one must have closed by then.
    ASSERT_TRUE(settleUntil([&] { return !composer; })) << c.why << ": a sent sheet closes";
  }
}

TEST_F(MediaComposerTest, AFailedTranscodeSendsNothingAndARetryRedoesOnlyWhatIsNotReady) {
  MediaComposer* sheet = open({video("/v/a.mp4", 1'000'000, 10), video("/v/b.mp4", 1'000'000, 10)});
  // Each choice applies to the page being shown: medium for the first video, then low for the
  // second after the page change. Both therefore need encoding.
  sheet->chooseQuality(QStringLiteral("medium"));
  sheet->showPage(1);
  sheet->chooseQuality(QStringLiteral("low"));
  int asked = 0;
  handler = [&](const engine::MethodCall& call, engine::SharedMethodResult result) {
    // Other methods return before the counter, so `asked` numbers the "trim" requests alone and
    // the second one, for b.mp4, fails.
    if (call.method != "trim") return result->success();
    if (++asked == 2) return result->error("export", "broken");
    answerTrim()(call, std::move(result));
  };
  sheet->submit();
  // Waits on busy() because a failed run leaves `sent` empty and gives nothing else to wait for.
  ASSERT_TRUE(settleUntil([&] { return !sheet->busy(); }));
  test_support::drainEvents();
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(zk_style::testing::toastShown(), QStringLiteral("视频处理失败，换一段再发"));
  EXPECT_TRUE(sheet->items().at(0).ready) << "what was done stays done";
  EXPECT_FALSE(sheet->items().at(1).ready);

  // Cleared so that the count below covers the retry alone: one request, for b.mp4, as a.mp4 kept
  // its finished clip.
  calls.clear();
  handler = answerTrim();
  sheet->submit();
  ASSERT_TRUE(settleUntil([&] { return !sent.empty(); }));
  ASSERT_EQ(named("trim").size(), 1u);
  EXPECT_EQ(named("trim").front().arguments.find("path")->asQString(), QStringLiteral("/v/b.mp4"));
}

TEST_F(MediaComposerTest, TwoQuickPressesSendOnceAndAnAnswerTextKeepsTheSheet) {
  holdSend = true;
  MediaComposer* sheet = open({photo("a"), photo("b")});
  sheet->submit();
  sheet->submit();
  key(sheet->captionField(), Qt::Key_Return);
  // Two submits and an Enter reached the sheet while the first send was held, and they left a
  // single record.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sheet->busy());
  sheet->closeSheet();
  sheet->chooseQuality(QStringLiteral("low"));
  EXPECT_FALSE(sheet->popped()) << "closing waits while sending";
  // A text as the answer means the send failed. The sheet stops being busy, shows the text and
  // stays open, and the close asked for earlier is not carried out afterwards.
  sendHeld->succeed(QStringLiteral("网络不可用"));
  test_support::drainEvents();
  test_support::drainEvents();
  EXPECT_FALSE(sheet->busy());
  EXPECT_FALSE(sheet->popped());
  EXPECT_EQ(zk_style::testing::toastShown(), QStringLiteral("网络不可用"));
}

TEST_F(MediaComposerTest, ASheetGoneWhileTheHostTranscodesSendsAndSaysNothing) {
  handler = holdTrim();
  // 9'000'000 bytes over 10 s is 7.2 Mbit/s, so the video is lightened and a transcode is
  // requested though no quality was chosen.
  MediaComposer* sheet = open({video("/v/a.mp4", 9'000'000, 10)});
  sheet->submit();
  ASSERT_TRUE(settleUntil([&] { return !held.empty(); }));
  // The sheet dies while its request is still open, so the reply below reaches work whose owner is
  // gone.
  delete sheet;
  test_support::drainEvents();
  const QString late = folder.filePath(QStringLiteral("late.mp4"));
  {
    // The inner block closes the file before the reply names it. The file has to exist, or the
    // wait for its removal would pass at once.
    QFile f(late);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("clip");
  }
  held.front()->success(engine::encodableMap({{"path", EncodableValue(late.toStdString())}}));
  ASSERT_TRUE(settleUntil([&] { return !QFile::exists(late); })) << "the clip nobody sends is deleted";
  EXPECT_TRUE(sent.empty());
  EXPECT_NE(zk_style::testing::toastShown(), QStringLiteral("视频处理失败，换一段再发"));
}

TEST_F(MediaComposerTest, OpeningsThatEndOutOfOrderLeaveOnePlayerTheCurrentItems) {
  // With hold, an opening stays pending until the test calls release, which lets the three
  // openings finish in an order of its choosing.
  players.load = FakeVideoPlayer::Load::hold;
  MediaComposer* sheet = open({video("/v/a.mp4", 1, 0), video("/v/b.mp4", 1, 0), photo("c")});
  sheet->showPage(1);
  sheet->showPage(2);
  sheet->showPage(0);
  ASSERT_EQ(players.made.size(), 3u);  // a, b, a again
  players.made[2]->duration = 7'900;
  // The newest opening finishes first and the two stale ones after it. Those must be closed on
  // arrival and must not take the place of the current player.
  players.made[2]->release(true);
  players.made[1]->release(true);
  players.made[0]->release(true);
  test_support::drainEvents();
  EXPECT_EQ(players.live(), 1);
  EXPECT_EQ(sheet->previewPlayer(), players.made[2]);
  EXPECT_TRUE(players.made[2]->looping);
  EXPECT_TRUE(players.made[2]->playing());
  // 7'900 ms is cut to 7, not rounded to 8. The item was picked with a length of 0, so the
  // player's length fills it in.
  EXPECT_EQ(sheet->items().at(0).seconds, 7) << "whole seconds from the player";
  // A picture page has no player; a closed sheet none at all.
  sheet->showPage(2);
  EXPECT_EQ(players.live(), 0);
  sheet->showPage(1);
  // Deleted while the fourth player is still opening; its late release must find it closed, not
  // left running without a sheet.
  delete sheet;
  players.made[3]->release(true);
  test_support::drainEvents();
  EXPECT_EQ(players.live(), 0);
}

TEST_F(MediaComposerTest, AHeavyVideoShowsHighOnceItsPreviewOpenedAndAMuteSilencesIt) {
  // The pick's length is 0, so the rate can't be known until the player reports 10 s. Then
  // 10'000'000 bytes make 8 Mbit/s and the quality moves to high.
  playerMs = 10'000;
  MediaComposer* sheet = open({video("/v/a.mp4", 10'000'000, 0)});
  ASSERT_TRUE(settleUntil([&] { return sheet->previewPlayer() != nullptr; }));
  EXPECT_EQ(sheet->items().at(0).seconds, 10);
  EXPECT_EQ(sheet->items().at(0).quality, QStringLiteral("high"));
  EXPECT_FALSE(sheet->items().at(0).qualityChosen);
  // The first size belongs to the original: 10'000'000 / 1'048'576 is about 9.5.
  EXPECT_EQ(sheet->qualitySizes().first(), QStringLiteral("9.5 MB"));
  sheet->toggleMute();
  EXPECT_EQ(players.made[0]->volume, 0);
  EXPECT_TRUE(sheet->items().at(0).muted);
  EXPECT_EQ(sheet->title(), QStringLiteral("1 个视频"));
  EXPECT_EQ(sheet->tools(), QStringList{QStringLiteral("剪辑")});
}

TEST_F(MediaComposerTest, AVideoThatCannotOpenAndAPictureThatCannotDecodeKeepWhatTheyHad) {
  players.load = FakeVideoPlayer::Load::fail;
  MediaComposer* sheet = open({video("/v/broken.mp4", 10'000'000, 7), photo("not a picture"),
                               PickedFile{"IMG_0001.HEIC", "", "heic bytes", 0, {}, 0, {}}});
  EXPECT_EQ(sheet->previewPlayer(), nullptr);
  EXPECT_EQ(players.live(), 0) << "the failed player is closed";
  // The length that came with the pick survives, as there is no player to correct it.
  EXPECT_EQ(sheet->items().at(0).seconds, 7);
  EXPECT_EQ(sheet->title(), QStringLiteral("2 张图片 · 1 个视频"));
  sheet->showPage(1);
  ASSERT_TRUE(settleUntil([&] { return sheet->decoding() == 0; }));
  EXPECT_EQ(sheet->items().at(1).ratio, 0);
  // The pick carries no type, yet it is still treated as a picture; the bytes can't be decoded, so
  // its ratio stays 0.
  EXPECT_EQ(sheet->items().at(2).kind, QStringLiteral("image"));
  EXPECT_EQ(sheet->items().at(2).ratio, 0);
  // The card is 388 wide here, so the fallback ratio gives 388 * 3 / 4 = 291.
  EXPECT_DOUBLE_EQ(sheet->previewHeight(), 388 * 3 / 4.0) << "4/3 for a picture without a ratio";
}

TEST_F(MediaComposerTest, EnterSendsOnlyInTheCompactCardWithoutShiftOrAComposition) {
  answer = QStringLiteral("不行");  // the sheet stays for the next key
  struct Case {
    const char* why;
    bool compact;
    int key;
    Qt::KeyboardModifiers mods;
    bool composing;
    bool sends;
  };
  // Only a plain Enter or the keypad's sends. The keypad case carries a modifier of its own, so a
  // check for "no modifiers at all" would wrongly reject it.
  const Case cases[] = {
      {"Enter", true, Qt::Key_Return, {}, false, true},
      {"keypad Enter", true, Qt::Key_Enter, Qt::KeypadModifier, false, true},
      {"Shift+Enter", true, Qt::Key_Return, Qt::ShiftModifier, false, false},
      {"during a composition", true, Qt::Key_Return, {}, true, false},
      {"the full layout", false, Qt::Key_Return, {}, false, false},
  };
  for (const Case& c : cases) {
    sent.clear();
    MediaComposer* sheet = open({photo("a")}, c.compact);
    // A sheet that sends may close itself while the key's events run.
    const QPointer<MediaComposer> left(sheet);
    QPlainTextEdit* field = sheet->captionField();
    field->setFocus();
    sheet->setCaption(QStringLiteral("ab"));
    field->moveCursor(QTextCursor::End);
    if (c.composing) {
      // Leaves "ni" as uncommitted text in the field; Enter then belongs to the input method and
      // must not send.
      QInputMethodEvent compose(QStringLiteral("ni"), {});
      QApplication::sendEvent(field, &compose);
    }
    key(field, c.key, c.mods);
    EXPECT_EQ(sent.size(), c.sends ? 1u : 0u) << c.why;
    // The cursor was moved to the end, so a line break gives "ab\n". The composition case is left
    // out, as its Enter is not expected to add a line.
    if (!c.sends && !c.composing) EXPECT_EQ(sheet->caption(), QStringLiteral("ab\n")) << c.why << ": a line break";
    delete left.data();
    reap();
  }
}

TEST_F(MediaComposerTest, AnEmojiLandsAtTheEndAndTheGridClosesWhenTheCaptionLosesFocus) {
  MediaComposer* sheet = open({photo("a")});
  sheet->setCaption(QStringLiteral("hello"));
  QTextCursor mid = sheet->captionField()->textCursor();
  // The cursor sits after "he", so an emoji landing behind "hello" shows that it is appended and
  // not inserted at the cursor.
  mid.setPosition(2);
  sheet->captionField()->setTextCursor(mid);
  sheet->toggleEmoji();
  ASSERT_TRUE(sheet->emojiOpen());
  sheet->pressEmoji();
  // Indexes count from 0, so 1 is the second emoji of the grid.
  sheet->tapEmoji(1);
  EXPECT_EQ(sheet->caption(), QStringLiteral("hello😃"));
  EXPECT_TRUE(sheet->emojiOpen()) << "a tap keeps the grid";
  EXPECT_EQ(rules::gridEmoji().size(), 40);
  EXPECT_EQ(rules::gridEmoji().last(), QStringLiteral("😏"));
  // Reports the loss of focus directly, so the test does not depend on which window the desktop
  // has made active.
  sheet->captionFocus(false);
  EXPECT_FALSE(sheet->emojiOpen());
}

TEST_F(MediaComposerTest, ToolsWithoutTheirSourceSaySoAndMarkupReplacesThePicture) {
  MediaComposer* sheet =
      open({PickedFile{"p.jpg", "image/jpeg", {}, 0, "/pics/p.jpg", 10, {}}, video("", 5, 1),
            photo(encoded(QImage(40, 20, QImage::Format_RGB32))), file(QStringLiteral("a.pdf"), 10)});
  sheet->crop();
  test_support::drainEvents();
  EXPECT_EQ(zk_style::testing::toastShown(), QStringLiteral("这张图片还不能裁剪"));
  sheet->showPage(1);
  sheet->crop();
  test_support::drainEvents();
  EXPECT_EQ(zk_style::testing::toastShown(), QStringLiteral("这个视频暂时不能剪辑"));
  sheet->showPage(3);
  EXPECT_TRUE(sheet->tools().isEmpty()) << "a file has no tools";

  sheet->showPage(2);
  ASSERT_TRUE(settleUntil([&] { return sheet->items().at(2).ratio > 0; }));
  // 40 by 20 gives 2.0. Ratios arrive after decoding, hence the wait above.
  EXPECT_DOUBLE_EQ(sheet->items().at(2).ratio, 2.0);
  sheet->markup();
  test_support::drainEvents();
  auto* page = sheet->findChild<MarkupPage*>();
  ASSERT_TRUE(page);
  ASSERT_TRUE(settleUntil([&] { return !page->loading(); }));
  // Finishing renders the picture in its own time, so the new name is waited for and not read at
  // once.
  page->use(MarkupPage::Tool::finish);
  ASSERT_TRUE(settleUntil([&] { return sheet->items().at(2).name == u"photo.png"; }));
  EXPECT_EQ(sheet->items().at(2).type, QStringLiteral("image/png"));
  // Taking the edit reset the ratio to 0, so a value above 0 means the new bytes were decoded.
  ASSERT_TRUE(settleUntil([&] { return sheet->items().at(2).ratio > 0; })) << "measured again";
}

TEST_F(MediaComposerTest, ATrimTakesTheClipAndIsNoChoiceOfQuality) {
  handler = answerTrim(8'000'000);  // 4 s of 8 MB: still heavy
  MediaComposer* sheet = open({video("/v/a.mp4", 1'000'000, 12)});
  ASSERT_TRUE(settleUntil([&] { return sheet->previewPlayer() != nullptr; }));
  sheet->crop();
  test_support::drainEvents();
  auto* page = sheet->findChild<VideoTrimPage*>();
  ASSERT_TRUE(page);
  EXPECT_FALSE(players.made[0]->playing()) << "paused under the page";
  ASSERT_TRUE(settleUntil([&] { return !page->loading(); }));
  // Set after the trim page has made its player, so it holds just the new preview. That leaves
  // time to look at the draft before the preview's length triggers the lightening.
  players.load = FakeVideoPlayer::Load::hold;
  page->exportClip();
  ASSERT_TRUE(settleUntil([&] { return sheet->items().at(0).ready; }));
  const MediaDraft& d = sheet->items().at(0);
  // The length and size come from the host's answer, 4 s and 8'000'000 bytes, and replace the
  // picked 12 s and 1'000'000.
  EXPECT_EQ(d.seconds, 4);
  EXPECT_EQ(d.length(), 8'000'000);
  EXPECT_EQ(d.quality, QStringLiteral("original"));
  EXPECT_TRUE(d.path.startsWith(folder.path()));
  EXPECT_TRUE(players.made[0]->disposed);
  ASSERT_EQ(players.made.size(), 3u);  // the preview, the trim page's, the new preview
  players.made[2]->duration = 4'000;
  // The opened preview lets the rule run: 8'000'000 bytes over 4 s is 16 Mbit/s. The quality moves
  // to high and the trimmed clip is no longer ready, so sending would encode it again.
  players.made[2]->release(true);
  test_support::drainEvents();
  EXPECT_EQ(sheet->previewPlayer(), players.made[2]);
  EXPECT_EQ(sheet->items().at(0).quality, QStringLiteral("high")) << "16 Mbit/s left at original";
  EXPECT_FALSE(sheet->items().at(0).ready);
  // Reaps before counting so that the closed trim page's player is gone and the preview is the one
  // left.
  reap();
  EXPECT_EQ(players.live(), 1);
}

TEST_F(MediaComposerTest, ASheetGoneUnderAnEditingPageTakesThePageAlong) {
  MediaComposer* sheet = open({photo(encoded(QImage(40, 20, QImage::Format_RGB32))), video("/v/a.mp4", 5, 1)});
  sheet->markup();
  test_support::drainEvents();
  // The QPointer turns null when the page is destroyed, which is how the test sees that deleting
  // the sheet took the page with it.
  const QPointer<MarkupPage> markup = sheet->findChild<MarkupPage*>();
  ASSERT_TRUE(markup);
  delete sheet;
  reap();
  EXPECT_FALSE(markup);

  sheet = open({video("/v/a.mp4", 5, 1)});
  sheet->crop();
  test_support::drainEvents();
  const QPointer<VideoTrimPage> trim = sheet->findChild<VideoTrimPage*>();
  ASSERT_TRUE(trim);
  delete sheet;
  // Clears what is waiting to be destroyed before the pointer and the player count are read.
  reap();
  EXPECT_FALSE(trim);
  EXPECT_EQ(players.live(), 0) << "the preview's and the trim page's players are closed";
}

TEST_F(MediaComposerTest, TwelveFilesMakeNinePages) {
  QList<PickedFile> files;
  for (int i = 0; i < 12; ++i) files << photo(QByteArray::number(i));
  MediaComposer* sheet = open(files);
  EXPECT_EQ(sheet->items().size(), 9);
  EXPECT_EQ(sheet->counter(), QStringLiteral("1/9"));
  // A page past the end is brought back to the last one, so 20 shows 9/9.
  sheet->showPage(20);
  EXPECT_EQ(sheet->counter(), QStringLiteral("9/9"));
  sheet->submit();
  ASSERT_TRUE(settleUntil([&] { return !sent.empty(); }));
  // The three files beyond the ninth are dropped when the sheet is built, so they are missing from
  // the send as well.
  EXPECT_EQ(sent.front().files.size(), 9);
  // Lets decoding still running for these pictures finish before the fixture is torn down.
  QThreadPool::globalInstance()->waitForDone();
}

}  // namespace
