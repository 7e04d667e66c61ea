// The sticker editor: its sizes, crops and trim, the text layers and their
// sheet, the background cut-out, what "完成" sends, and the page leaving
// while its work is out.
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include "media/crop_page.h"
#include "picture_probes.h"
#include "stickers/sticker_editor_parts.h"
#include "sticker_editor_fixture.h"

using namespace std::chrono_literals;
using namespace sticker_editor_test;
namespace rules = sticker_editor;

namespace {

TEST(StickerEditorRules, OutputBoxesAndSquareCrops) {
  struct Box {
    bool animated;
    bool square;
    QSize source;
    QSize picture;
    QSize out;
  };
  // The longer side becomes 512 and the other follows, also when that enlarges: 300 x 200 gives
  // 200 * 512 / 300 = 341.3, so 341. The square flag counts only for animated sources; the 2000 x
  // 1000 still keeps its shape although the flag is set.
  const Box boxes[] = {
      {false, true, {}, {2000, 1000}, {512, 256}},
      {false, true, {}, {300, 200}, {512, 341}},
      {false, true, {}, {512, 512}, {512, 512}},  // after a square crop
      {false, true, {}, {}, {512, 512}},          // not decoded yet
      {true, true, {1000, 1001}, {}, {512, 512}},
      {true, false, {640, 480}, {}, {512, 384}},
  };
  for (const Box& b : boxes) {
    EXPECT_EQ(rules::outputBox(b.animated, b.square, b.source, b.picture), b.out) << b.picture.width() << b.source.width();
  }
  using Crop = std::optional<std::array<double, 4>>;
  struct Cut {
    bool square;
    QSize source;
    Crop crop;
  };
  // A crop is left, top, width and height as fractions of the source. For 640 x 480 the square is
  // 480 / 640 = 0.75 wide, and the remaining 0.25 is split into 0.125 on either side. A source one
  // pixel off square gets no crop, and neither does one with an empty side.
  const Cut cuts[] = {
      {true, {1000, 1001}, std::nullopt},
      {true, {640, 480}, std::array<double, 4>{0.125, 0, 0.75, 1}},
      {true, {480, 640}, std::array<double, 4>{0, 0.125, 1, 0.75}},
      {false, {640, 480}, std::nullopt},
      {true, {0, 480}, std::nullopt},
  };
  for (const Cut& c : cuts) EXPECT_EQ(rules::squareCrop(c.square, c.source), c.crop) << c.source.width();
}

TEST(StickerEditorRules, TextLayersStayInsideTheStageAndFrameTheirCharacters) {
  const StickerText layer{QStringLiteral("H"), 0.5, 0.5, 0.1};
  // The drag is given in pixels and divided by the box, then the centre is held between 0.05 and
  // 0.95 on both axes. The small drag below moves 40 / 400 and 20 / 200, so 0.1 each way, from 0.5
  // to 0.6.
  EXPECT_EQ(rules::dragged(layer, {10000, -10000}, {400, 200}), QPointF(0.95, 0.05));
  EXPECT_EQ(rules::dragged(layer, {-10000, 10000}, {400, 200}), QPointF(0.05, 0.95));
  EXPECT_EQ(rules::dragged(layer, {40, 20}, {400, 200}), QPointF(0.6, 0.6));
  // One character is narrower than the 60-px floor; a flag counts as one.
  EXPECT_EQ(rules::selectionBox(layer, {400, 400}), QRectF(170, 170, 60, 60));
  const StickerText flags{QStringLiteral("🇨🇳🇨🇳🇨🇳🇨🇳"), 0.5, 0.5, 0.1};
  // Each flag is four UTF-16 units, so counting QString's length would give 16 characters instead
  // of 4. The expected width is 144 px.
  EXPECT_DOUBLE_EQ(rules::selectionBox(flags, {400, 400}).width(), 4 * 40 * 0.9);
  const StickerText longer{QString(40, u'x'), 0.5, 0.5, 0.1};
  // Forty characters would need 40 * 36 = 1440 px; the box stops at the width of the stage.
  EXPECT_DOUBLE_EQ(rules::selectionBox(longer, {400, 400}).width(), 400);
}

TEST(StickerEditorRules, TheOutlineContrastsWithTheFill) {
  struct Case {
    QColor fill;
    bool outline;
    QColor around;  // what must lie around the letters; invalid: nothing
  };
  // Light fills get a black outline and dark ones a white one. The yellow and the blue check the
  // choice for colours that are neither black nor white.
  const Case cases[] = {
      {Qt::white, true, Qt::black},
      {QColor::fromRgba(0xFFFFC53D), true, Qt::black},
      {Qt::black, true, Qt::white},
      {QColor::fromRgba(0xFF3390EC), true, Qt::white},
      {Qt::white, false, QColor()},
  };
  for (const Case& c : cases) {
    QImage canvas(240, 240, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    {
      // The painter's scope ends before the pixels are read, so that all drawing has reached the
      // image.
      QPainter p(&canvas);
      rules::paintStickerTexts(p, canvas.size(), {StickerText{QStringLiteral("H"), 0.5, 0.5, 0.5, c.fill, c.outline}});
    }
    int fill = 0;
    int around = 0;
    // Without an outline the test looks for the colour an outline would have had, so that the
    // count of zero further down means something.
    const QColor other = c.around.isValid() ? c.around : (c.fill == Qt::white ? QColor(Qt::black) : QColor(Qt::white));
    for (int y = 0; y < canvas.height(); ++y) {
      for (int x = 0; x < canvas.width(); ++x) {
        const QColor px = canvas.pixelColor(x, y);
        // Smoothed edges are partly transparent, so only the practically opaque pixels are judged.
        if (px.alpha() < 250) continue;
        fill += picture_probes::near(px, c.fill, 10) ? 1 : 0;
        around += picture_probes::near(px, other, 10) ? 1 : 0;
      }
    }
    EXPECT_GT(fill, 500) << c.fill.name().toStdString();
    if (c.around.isValid()) {
      EXPECT_GT(around, 300) << c.fill.name().toStdString();
    } else {
      EXPECT_EQ(around, 0) << "no outline";
    }
  }
}

class StickerEditorTest : public EditorPages {};

TEST_F(StickerEditorTest, TheTrimBarFollowsTheVideoAndTheLoopSeeksBack) {
  struct Case {
    qint64 durationMs;
    double length;
    int startMaxMs;
  };
  // The excerpt is at most 3 s long and the start may go up to duration minus length. A clip of
  // 1.2 s is used whole, so its start has no room and the slider is off; 10 s leave 10000 - 3000 =
  // 7000 ms.
  const Case cases[] = {{1200, 1.2, 0}, {10000, 3, 7000}};
  for (const Case& c : cases) {
    // Set before the page opens, because the page reads the duration from the player it loads
    // then.
    durationMs = c.durationMs;
    open(videoAt(QStringLiteral("/tmp/clip.mp4")));
    ASSERT_TRUE(page->player()) << c.durationMs;
    EXPECT_DOUBLE_EQ(page->length(), c.length);
    EXPECT_EQ(page->startSlider()->maximum(), c.startMaxMs);
    EXPECT_EQ(page->startSlider()->isEnabled(), c.startMaxMs > 0);
    EXPECT_EQ(players.made.back()->volume, 0) << "the preview is muted";
    EXPECT_TRUE(page->doneEnabled());
    stack->close(page);
    reap();
    // The list of made players keeps them reachable after their page has gone, so their disposal
    // can still be checked.
    EXPECT_TRUE(players.made.back()->disposed);
  }
  durationMs = 10000;
  open(videoAt(QStringLiteral("/tmp/clip.mp4")));
  auto& player = *players.made.back();
  page->startSlider()->setValue(2000);
  EXPECT_EQ(player.positionMs(), 2000);
  player.reach(5000);  // past start + length
  // The loop checks the position on a timer, so the fake clock has to move before a jump back can
  // be seen. The excerpt here runs from 2000 to 5000 ms.
  clock.advance(120ms);
  EXPECT_EQ(player.positionMs(), 2000);
  player.reach(1700);  // more than 0.2 s before the start
  clock.advance(120ms);
  EXPECT_EQ(player.positionMs(), 2000);
  player.reach(4900);  // inside the excerpt
  clock.advance(120ms);
  EXPECT_EQ(player.positionMs(), 4900);
  page->lengthSlider()->setValue(1500);
  // A shorter excerpt gives the start more room: 10000 - 1500 = 8500.
  EXPECT_EQ(page->startSlider()->maximum(), 8500);
}

TEST_F(StickerEditorTest, TheToolbarFollowsTheSourceAndTheRunningJob) {
  // Writes each tool as its label followed by + when enabled or - when disabled. The tools are
  // asked for again on every call, since both labels and states change with the page.
  auto labels = [this] {
    QStringList out;
    for (QAbstractButton* t : page->tools()) out << t->text() + (t->isEnabled() ? u'+' : u'-');
    return out;
  };
  api.hold = true;
  open(still(plain(300, 300)));
  EXPECT_EQ(labels(), (QStringList{"裁剪+", "去背景+", "文字+", "表情符号+"}));
  page->toggleCutout();
  EXPECT_EQ(labels(), (QStringList{"裁剪-", "去背景-", "文字-", "表情符号+"})) << "only the emoji while busy";
  EXPECT_FALSE(page->doneButton()->isEnabled());
  ASSERT_TRUE(settleUntil([this] { return api.count(QStringLiteral("cutout")) > 0; }));
  api.release();
  ASSERT_TRUE(settleUntil([this] { return page->status().isEmpty(); }));
  EXPECT_EQ(labels(), (QStringList{"裁剪+", "恢复背景+", "文字+", "表情符号+"}));
  EXPECT_TRUE(static_cast<sticker_editor_parts::Tool*>(page->tool(QStringLiteral("恢复背景")))->active());
  EXPECT_TRUE(page->doneButton()->isEnabled());
  stack->close(page);
  reap();

  open(gifOf({64, 64}));
  // An animated source is offered neither the crop nor the cut-out, but a switch of its shape. The
  // switch is labelled with the shape in force: it starts square, and a click turns it to the
  // original proportions.
  EXPECT_EQ(labels(), (QStringList{"正方形+", "文字+", "表情符号+"}));
  page->tool(QStringLiteral("正方形"))->click();
  EXPECT_EQ(labels(), (QStringList{"原比例+", "文字+", "表情符号+"}));
  EXPECT_FALSE(static_cast<sticker_editor_parts::Tool*>(page->tool(QStringLiteral("原比例")))->active());
}

TEST_F(StickerEditorTest, TextLayersAreAddedEditedDraggedAndRemovedThroughTheSheet) {
  open(still(plain(400, 400)));
  ASSERT_FALSE(page->image().isNull());
  // A new layer of spaces cannot be confirmed; cancelling adds nothing.
  page->editText();
  ASSERT_TRUE(sheetWith(QStringLiteral("stickerTextSheet")));
  auto* field = shown<QLineEdit>(QStringLiteral("stickerTextField"));
  auto* confirm = shown<QAbstractButton>(QStringLiteral("stickerTextConfirm"));
  EXPECT_FALSE(shown<QAbstractButton>(QStringLiteral("stickerTextDelete"))) << "a new layer has nothing to delete";
  field->setText(QStringLiteral("   "));
  EXPECT_FALSE(confirm->isEnabled());
  // QAbstractButton::click() does nothing on a disabled button, so the sheet has to be open still.
  confirm->click();
  EXPECT_TRUE(shown<QLineEdit>(QStringLiteral("stickerTextField"))) << "still open";
  // A 41st character is refused.
  field->setText(QString(40, u'a'));
  field->insert(QStringLiteral("b"));
  EXPECT_EQ(field->text(), QString(40, u'a'));
  shown<QAbstractButton>(QStringLiteral("stickerTextCancel"))->click();
  // Lets the closed sheet be destroyed, so that the next lookup by name finds the new sheet and
  // not this one.
  reap();
  EXPECT_TRUE(page->texts().isEmpty());

  // Typed, coloured, sized, unoutlined and confirmed: a selected layer.
  page->editText();
  ASSERT_TRUE(sheetWith(QStringLiteral("stickerTextSheet")));
  // The spaces around the text are there to be trimmed: the layer made from it reads "Hi".
  shown<QLineEdit>(QStringLiteral("stickerTextField"))->setText(QStringLiteral("  Hi  "));
  const QList<QAbstractButton*> swatches = shownAll<QAbstractButton>(QStringLiteral("stickerSwatch"));
  ASSERT_EQ(swatches.size(), 8);
  swatches[2]->click();
  // The slider counts thousandths of the stage, so 200 becomes a size of 0.2. The outline is on
  // for a new layer, and the click below turns it off.
  shown<QSlider>(QStringLiteral("stickerTextSize"))->setValue(200);
  shown<QAbstractButton>(QStringLiteral("stickerTextOutline"))->click();
  shown<QAbstractButton>(QStringLiteral("stickerTextConfirm"))->click();
  reap();
  ASSERT_EQ(page->texts().size(), 1);
  const StickerText made{QStringLiteral("Hi"), 0.5, 0.82, 0.2, QColor::fromRgba(0xFFFF4D4F), false};
  EXPECT_EQ(page->texts()[0], made);
  EXPECT_EQ(page->selected(), 0);

  // Dragged against the edges, it stops at 5 % and 95 %.
  page->dragLayer(0, {-5000, 5000});
  EXPECT_DOUBLE_EQ(page->texts()[0].cx, 0.05);
  EXPECT_DOUBLE_EQ(page->texts()[0].cy, 0.95);
  // The selection has to be cleared first, because a tap on a layer that is already selected opens
  // its sheet instead of selecting it.
  page->clearSelection();
  EXPECT_FALSE(page->selected());
  page->tapLayer(0);
  EXPECT_EQ(page->selected(), 0) << "a tap on another layer selects it";

  // A tap on the selected layer reopens its values; an edit keeps its place.
  page->tapLayer(0);
  ASSERT_TRUE(sheetWith(QStringLiteral("stickerTextSheet")));
  EXPECT_EQ(shown<QLineEdit>(QStringLiteral("stickerTextField"))->text(), QStringLiteral("Hi"));
  EXPECT_EQ(shown<QSlider>(QStringLiteral("stickerTextSize"))->value(), 200);
  EXPECT_FALSE(shown<QAbstractButton>(QStringLiteral("stickerTextOutline"))->isChecked());
  shown<QLineEdit>(QStringLiteral("stickerTextField"))->setText(QStringLiteral("Yo"));
  shown<QAbstractButton>(QStringLiteral("stickerTextConfirm"))->click();
  reap();
  ASSERT_EQ(page->texts().size(), 1);
  EXPECT_EQ(page->texts()[0].text, QStringLiteral("Yo"));
  EXPECT_DOUBLE_EQ(page->texts()[0].cx, 0.05) << "the position stays";

  // "删除文字" removes it.
  page->editText();
  ASSERT_TRUE(sheetWith(QStringLiteral("stickerTextSheet")));
  shown<QAbstractButton>(QStringLiteral("stickerTextDelete"))->click();
  reap();
  EXPECT_TRUE(page->texts().isEmpty());
  // The selection is an index into the layers, so it must be dropped together with the layer it
  // pointed to.
  EXPECT_FALSE(page->selected());
}

TEST_F(StickerEditorTest, TheCutOutIsBoundedAndTurningItOffAfterACropBringsTheSourceBack) {
  const PickedFile source = still(plain(2000, 1000));
  open(source);
  ASSERT_EQ(page->outputBox(), QSize(512, 256));
  page->toggleCutout();
  EXPECT_EQ(page->status(), QStringLiteral("正在去除背景…"));
  EXPECT_FALSE(page->doneEnabled());
  ASSERT_TRUE(settleUntil([this] { return page->cutout() && page->status().isEmpty(); }));
  const QImage sent =
      QImage::fromData(QByteArray::fromBase64(QByteArray::fromStdString(api.last("cutout")["data"].get<std::string>())));
  // The picture sent is limited to 1280 on its longer side: 2000 x 1000 becomes 1280 x 640. The
  // page then shows the answer at that size and no longer the full source.
  EXPECT_EQ(sent.size(), QSize(1280, 640));
  EXPECT_EQ(page->image().size(), QSize(1280, 640));

  page->crop();
  // The crop page loads its picture asynchronously, and saving has to wait until that is finished.
  ASSERT_TRUE(settleUntil([this] {
    auto* crop = qobject_cast<CropPage*>(stack->top());
    return crop && !crop->loading();
  }));
  qobject_cast<CropPage*>(stack->top())->save();
  ASSERT_TRUE(settleUntil([this] { return page->image().size() == QSize(512, 512); }));
  EXPECT_TRUE(page->cutout()) << "a crop leaves the cut-out on";
  EXPECT_EQ(page->outputBox(), QSize(512, 512));

  page->toggleCutout();
  // Turning the cut-out off goes back to the source as it was picked, so the square crop made in
  // between is lost as well. The size shows this, and the bytes below prove that nothing was
  // encoded again.
  ASSERT_TRUE(settleUntil([this] { return page->image().size() == QSize(2000, 1000); }));
  EXPECT_FALSE(page->cutout());
  EXPECT_EQ(page->stageBytes(), source.bytes);
}

TEST_F(StickerEditorTest, AFailedCutOutIsToldAndLeavesThePicture) {
  // Either the request is refused, or it succeeds with the bytes in png as its answer. Only an
  // answer that decodes to something other than a picture closes the page.
  struct Case {
    std::optional<ChatApiException> refusal;
    std::optional<QByteArray> png;
    QString toast;
    bool closes;
  };
  const Case cases[] = {
      {ChatApiException(QStringLiteral("服务繁忙")), std::nullopt, QStringLiteral("服务繁忙"), false},
      {std::nullopt, QByteArray("not base64 !"), QStringLiteral("去除背景失败"), false},
      // An answer that is no picture cannot be shown: the page gives up.
      {std::nullopt, QByteArray("<html>").toBase64(), QStringLiteral("读不出这张图片"), true},
  };
  for (const Case& c : cases) {
    // Both are set in every pass, also to nothing, so that no case inherits the failure of the one
    // before it.
    api.refusal = c.refusal;
    api.cutoutPng = c.png;
    open(still(plain(300, 200)));
    // The page may be destroyed while the test waits, so the wait goes through a guarded pointer
    // that turns null instead of dangling.
    const QPointer<StickerEditorPage> alive(page);
    page->toggleCutout();
    // A page that gives up closes a turn after its status clears.
    ASSERT_TRUE(settleUntil([&] { return c.closes ? ended->done : (!alive || alive->status().isEmpty()); }));
    EXPECT_EQ(toastSoon(), c.toast);
    EXPECT_EQ(ended->done, c.closes);
    EXPECT_FALSE(ended->value.has_value());
    if (!c.closes) {
      EXPECT_FALSE(page->cutout());
      EXPECT_EQ(page->image().size(), QSize(300, 200));
      stack->close(page);
    }
    reap();
    // Moves the fake clock on so that this case's toast is over before the next one is read.
    clock.advance(5s);
  }
}

TEST_F(StickerEditorTest, DoneAsksForTheEmojiFirstAndSendsWhatThePageShows) {
  // A still: dismissing the emoji sheet sends nothing and shows no busy state.
  open(still(plain(2000, 1000)));
  // No emoji has been chosen yet, so this opens the emoji sheet first. Dismissing it abandons the
  // whole step, and a later press asks again.
  page->done();
  answerEmoji(std::nullopt);
  EXPECT_TRUE(api.sent.empty());
  EXPECT_TRUE(page->status().isEmpty());
  // Then with an emoji and a text layer: one PNG of the output box.
  page->editText();
  ASSERT_TRUE(sheetWith(QStringLiteral("stickerTextSheet")));
  shown<QLineEdit>(QStringLiteral("stickerTextField"))->setText(QStringLiteral("OK"));
  shown<QAbstractButton>(QStringLiteral("stickerTextConfirm"))->click();
  reap();
  page->done();
  answerEmoji(QStringLiteral("😀"));
  ASSERT_TRUE(settleUntil([this] { return ended->done; }));
  ASSERT_EQ(api.count(QStringLiteral("add")), 1);
  const Json& body = api.last(QStringLiteral("add"));
  EXPECT_EQ(body["emoji"], "😀");
  // A still travels inside the request as base64 data with its text already painted in, so there
  // is neither an upload nor a source address.
  EXPECT_FALSE(body.contains("src"));
  const QImage png = QImage::fromData(QByteArray::fromBase64(QByteArray::fromStdString(body["data"].get<std::string>())));
  EXPECT_EQ(png.size(), QSize(512, 256));
  EXPECT_TRUE(uploads.sent.empty());
  EXPECT_EQ(zk_style::answerAs<StickerPack>(ended->value)->id, kPackID);

  // A GIF without layers: uploaded unchanged, with its crop and no overlay.
  api.sent.clear();
  const PickedFile gif = gifOf({640, 480});
  open(gif);
  EXPECT_EQ(page->sourceSize(), QSize(640, 480));
  // Choosing the emoji beforehand means that done() has nothing left to ask: no emoji answer
  // follows it below. The tool also changes its label once an emoji is set, which is why it is
  // looked up under another name.
  page->tool(QStringLiteral("表情符号"))->click();
  answerEmoji(QStringLiteral("🐱"));
  EXPECT_EQ(page->emoji(), QStringLiteral("🐱"));
  auto* chosen = static_cast<sticker_editor_parts::Tool*>(page->tool(QStringLiteral("对应表情")));
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->glyph(), QStringLiteral("🐱")) << "the chosen emoji stands in place of the icon";
  page->done();
  ASSERT_TRUE(settleUntil([this] { return ended->done; }));
  ASSERT_EQ(uploads.sent.size(), 1u);
  EXPECT_EQ(uploads.sent[0].bytes, gif.bytes);
  EXPECT_EQ(uploads.sent[0].timeout, 180s);
  const Json& added = api.last(QStringLiteral("add"));
  EXPECT_EQ(added["src"], "http://127.0.0.1/openim/openim/u/1-up");
  EXPECT_EQ(added["emoji"], "🐱");
  // The square crop of 640 x 480: 0.125 off the left and 0.75 of the width. The exact comparison
  // also shows that a GIF sends no start or length.
  EXPECT_EQ(added["params"], (Json{{"crop", {0.125, 0, 0.75, 1}}}));
  EXPECT_FALSE(added.contains("overlay"));
  EXPECT_FALSE(added.contains("data"));
}

TEST_F(StickerEditorTest, AVideoSendsItsExcerptAndItsLayersAsAnOverlay) {
  open(videoAt(QStringLiteral("/tmp/clip.mp4")));
  ASSERT_TRUE(page->player());
  page->tool(QStringLiteral("正方形"))->click();
  EXPECT_FALSE(page->square());
  // With the square turned off the video keeps its 16:9 shape: 512 * 9 / 16 = 288.
  EXPECT_EQ(page->outputBox(), QSize(512, 288));
  page->editText();
  ASSERT_TRUE(sheetWith(QStringLiteral("stickerTextSheet")));
  shown<QLineEdit>(QStringLiteral("stickerTextField"))->setText(QStringLiteral("Wow"));
  shown<QAbstractButton>(QStringLiteral("stickerTextConfirm"))->click();
  reap();
  page->startSlider()->setValue(1500);
  page->done();
  answerEmoji(QStringLiteral("🎬"));
  ASSERT_TRUE(settleUntil([this] { return ended->done; }));
  ASSERT_EQ(uploads.sent.size(), 1u);
  EXPECT_EQ(uploads.sent[0].path, QStringLiteral("/tmp/clip.mp4")) << "a file held on disk goes from its path";
  const Json& added = api.last(QStringLiteral("add"));
  // The slider's 1500 ms are sent as 1.5 s. There is no crop entry, because the original
  // proportions were chosen above.
  EXPECT_EQ(added["params"], (Json{{"start", 1.5}, {"length", 3.0}}));
  const QImage overlay =
      QImage::fromData(QByteArray::fromBase64(QByteArray::fromStdString(added["overlay"].get<std::string>())));
  // The overlay has the size of the output, not of the video, so the layers fall where the stage
  // showed them.
  EXPECT_EQ(overlay.size(), QSize(512, 288));
  EXPECT_EQ(overlay.pixelColor(5, 5).alpha(), 0) << "transparent around the text";
}

TEST_F(StickerEditorTest, ARefusedAddIsToldAndDoneCanBePressedAgain) {
  struct Case {
    bool upload;
    ChatApiException refusal;
  };
  const Case cases[] = {
      {true, ChatApiException(QStringLiteral("上传失败"))},
      {false, ChatApiException(QStringLiteral("表情包已满"))},
  };
  for (const Case& c : cases) {
    // Both refusals are cleared first, so that exactly one of the two steps fails: the upload, or
    // the add that follows it.
    uploads.refusal.reset();
    api.refusal.reset();
    (c.upload ? uploads.refusal : api.refusal) = c.refusal;
    open(gifOf({100, 100}));
    page->done();
    answerEmoji(QStringLiteral("😀"));
    ASSERT_TRUE(settleUntil([this] { return page->status().isEmpty() && toast().has_value(); }));
    EXPECT_EQ(toast(), c.refusal.message);
    EXPECT_FALSE(ended->done);
    EXPECT_TRUE(page->doneEnabled());
    uploads.refusal.reset();
    api.refusal.reset();
    // The refusal has been lifted, and the emoji sheet is not answered this time. The page can
    // only finish if it kept the emoji from the first attempt.
    page->done();
    ASSERT_TRUE(settleUntil([this] { return ended->done; })) << "the emoji is kept, nothing asked again";
    clock.advance(5s);
  }
}

TEST_F(StickerEditorTest, ASourceThatCannotBeReadIsToldAndClosesThePage) {
  struct Case {
    PickedFile file;
    FakeVideoPlayer::Load load;
    QString toast;
  };
  // The pictures fail by having no bytes, by holding something else, or by what hugePng() makes;
  // the videos by having no path or by a player that cannot load. All must end the same way, with
  // a toast and no result.
  const Case cases[] = {
      {PickedFile{QStringLiteral("a.png"), QStringLiteral("image/png")}, FakeVideoPlayer::Load::succeed,
       QStringLiteral("读不出这张图片")},
      {PickedFile{QStringLiteral("a.png"), QStringLiteral("image/png"), QByteArray("<html>")},
       FakeVideoPlayer::Load::succeed, QStringLiteral("读不出这张图片")},
      {PickedFile{QStringLiteral("huge.png"), QStringLiteral("image/png"), hugePng()},
       FakeVideoPlayer::Load::succeed, QStringLiteral("读不出这张图片")},
      {videoAt(QString()), FakeVideoPlayer::Load::succeed, QStringLiteral("读不出这个视频")},
      {videoAt(QStringLiteral("/tmp/broken.mp4")), FakeVideoPlayer::Load::fail, QStringLiteral("读不出这个视频")},
  };
  for (const Case& c : cases) {
    players.load = c.load;
    open(c.file);
    ASSERT_TRUE(settleUntil([this] { return ended->done; })) << c.file.name.toStdString();
    EXPECT_FALSE(ended->value.has_value());
    EXPECT_EQ(toastSoon(), c.toast) << c.file.name.toStdString();
    reap();
    clock.advance(5s);
  }
  // A player whose load failed has to be disposed of too, not only one that had played.
  EXPECT_EQ(players.live(), 0);
}

// Runs the busy card and records how it ended. The results are held by shared pointers because the
// coroutine may finish after the caller has moved on; done is set last, so once it is true the
// result is in place.
QCoro::Task<void> busyRun(QWidget* context, StickerApi* api, std::shared_ptr<std::optional<StickerPack>> out,
                          std::shared_ptr<bool> done) {
  auto running = sticker_editor::busy(context, [api] { return api->add(kPackID, StickerSource{}); });
  *out = co_await std::move(running);
  *done = true;
}

TEST_F(StickerEditorTest, TheBusyCardHoldsTheWindowUntilItsTaskEnds) {
  for (const bool refused : {false, true}) {
    api.hold = true;
    auto out = std::make_shared<std::optional<StickerPack>>();
    auto done = std::make_shared<bool>(false);
    busyRun(stack->top(), &api, out, done);
    ASSERT_TRUE(sheetWith(QStringLiteral("stickerBusy")));
    // Neither Escape nor a click outside the card closes it.
    QWidget* route = ZkRoute::of(shown<QWidget>(QStringLiteral("stickerBusy")));
    // The events go to the route that holds the card, since that is what would close on them. The
    // point (5, 5) lies in the window's corner, away from the card.
    QTest::keyClick(route, Qt::Key_Escape);
    QTest::mouseClick(route, Qt::LeftButton, {}, QPoint(5, 5));
    test_support::drainEvents();
    EXPECT_TRUE(shown<QWidget>(QStringLiteral("stickerBusy")));
    EXPECT_FALSE(*done);
    if (refused) {
      api.refuseHeld(ChatApiException(QStringLiteral("表情包已满")));
    } else {
      api.release();
    }
    ASSERT_TRUE(settleUntil([&] { return *done; }));
    EXPECT_FALSE(shown<QWidget>(QStringLiteral("stickerBusy")));
    // A refusal does not come out of busy() as an exception: it yields no pack, and the message is
    // shown as a toast.
    EXPECT_EQ(out->has_value(), !refused);
    if (refused) EXPECT_EQ(toastSoon(), QStringLiteral("表情包已满"));
    api.hold = false;
    clock.advance(5s);
  }
}

TEST_F(StickerEditorTest, APageClosedWhileItsWorkIsOutTouchesNothing) {
  enum class Held { cutout, upload, add };
  for (Held held : {Held::cutout, Held::upload, Held::add}) {
    // Exactly one step is held in each pass. For the add the upload must go through, since the add
    // is sent only after it.
    api.hold = held != Held::upload;
    uploads.hold = held == Held::upload;
    // The upload and the add need an animated source, because a still is sent without an upload.
    open(held == Held::cutout ? still(plain(300, 300)) : gifOf({64, 64}));
    ASSERT_FALSE(page->image().isNull());
    if (held == Held::cutout) {
      page->toggleCutout();
      ASSERT_TRUE(settleUntil([this] { return api.count(QStringLiteral("cutout")) > 0; }));
    } else {
      page->done();
      answerEmoji(QStringLiteral("😀"));
      const QString op = held == Held::upload ? QString() : QStringLiteral("add");
      ASSERT_TRUE(settleUntil([&] { return held == Held::upload ? !uploads.sent.empty() : api.count(op) > 0; }));
    }
    stack->close(page);
    reap();
    // Released only after the page is destroyed, so the waiting work resumes without it. Draining
    // the events lets that work run to its end here, where touching the page would show.
    api.release();
    uploads.release();
    test_support::drainEvents();
    EXPECT_FALSE(toast().has_value());
    EXPECT_FALSE(ended->value.has_value());
    // The next pass waits for the first request to appear, so the recorded ones have to go.
    api.sent.clear();
    uploads.sent.clear();
  }
}

TEST_F(StickerEditorTest, APageClosedWhileItsPlayerLoadsDisposesOfIt) {
  players.load = FakeVideoPlayer::Load::hold;
  page = push(new StickerEditorPage(api, social, StickerPack{kPackID}, videoAt(QStringLiteral("/tmp/clip.mp4")),
                                    services()));
  ASSERT_TRUE(settleUntil([this] { return !players.made.empty(); }));
  stack->close(page);
  reap();
  // The load succeeds only now, when the page that asked for it is gone. The player must then be
  // disposed of without having been started.
  players.made.back()->release(true);
  test_support::drainEvents();
  EXPECT_TRUE(players.made.back()->disposed);
  EXPECT_FALSE(players.made.back()->playing());
  EXPECT_EQ(clock.pendingTimers(), 0) << "no loop for a page that went";
}

TEST_F(StickerEditorTest, ABusyCardWhosePageWentToastsNothing) {
  auto* caller = push(new QWidget);
  api.hold = true;
  auto out = std::make_shared<std::optional<StickerPack>>();
  auto done = std::make_shared<bool>(false);
  busyRun(caller, &api, out, done);
  ASSERT_TRUE(sheetWith(QStringLiteral("stickerBusy")));
  stack->close(caller);
  reap();
  api.refuseHeld(ChatApiException(QStringLiteral("表情包已满")));
  // The coroutine still runs to its end after its page has gone; only the toast is left out, and
  // the result stays empty.
  ASSERT_TRUE(settleUntil([&] { return *done; }));
  test_support::drainEvents();
  EXPECT_FALSE(toast().has_value());
  EXPECT_FALSE(out->has_value());
}

}  // namespace
