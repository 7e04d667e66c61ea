// Pictures of the sticker editor in light and dark appearance, written under
// the build folder's "shots" and checked for what they must show: a still
// with a selected text layer, the cut-out's dimming with its status, a video
// with its trim bar, the text sheet and the emoji sheet.
#include <QSlider>

#include <gtest/gtest.h>

#include "core/ports/file_picker.h"
#include "kit/app_theme.h"
#include "picture_probes.h"
#include "sticker_editor_fixture.h"

using namespace sticker_editor_test;
using editing_test::shoot;
using picture_probes::countNear;

namespace {

// Left half red, right half blue.
QImage halves(int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  QPainter p(&image);
  p.fillRect(0, 0, w / 2, h, QColor(0xE0, 0x40, 0x40));
  // The right part takes w - w / 2, so an odd width leaves no column unpainted: 401 gives 200 red
  // and 201 blue. A new QImage starts with undefined pixels.
  p.fillRect(w / 2, 0, w - w / 2, h, QColor(0x40, 0x60, 0xE0));
  return image;
}

// The tests here run their body once per appearance on one fixture, so each pass has to undo what
// it changed in the fake api and close its page before the next one opens.
class EditorGallery : public EditorPages {
 protected:
  void TearDown() override {
    // The theme mode is shared beyond this fixture, so it goes back to light even when an
    // assertion ended a dark pass early.
    app_theme::appThemeMode().set(QvThemeMode::light);
    EditorPages::TearDown();
  }
  // Adds a layer through the real sheet, as a user would. A failed ASSERT leaves only this helper,
  // not the calling test, which is why the caller checks the selected layer afterwards.
  void addText(const QString& text) {
    page->editText();
    ASSERT_TRUE(sheetWith(QStringLiteral("stickerTextSheet")));
    shown<QLineEdit>(QStringLiteral("stickerTextField"))->setText(text);
    shown<QAbstractButton>(QStringLiteral("stickerTextConfirm"))->click();
    gone(QStringLiteral("stickerTextSheet"));
  }
  // Waits until the closed sheet has left the window.
  void gone(const QString& body) {
    // findChild searches the whole window by object name, so the wait ends only when the sheet's
    // body is destroyed, not merely hidden. Reaping inside the loop lets that happen.
    settleUntil([&] {
      reap();
      return !window->findChild<QWidget*>(body);
    });
  }
  // The page's stage square in window pixels.
  QRect stage() const { return page->stageRect().toRect(); }
  // The appearance is part of the name so that the second pass does not overwrite the first:
  // "still" gives sticker_editor_still_light.png and sticker_editor_still_dark.png.
  static QString name(const char* what, bool dark) {
    return QStringLiteral("sticker_editor_%1_%2.png").arg(QLatin1String(what), dark ? u"dark" : u"light");
  }
  static QColor background(bool dark) { return QColor::fromRgba(dark ? 0xFF0A101A : 0xFFF1F2F5); }
};

TEST_F(EditorGallery, AStillWithASelectedTextLayer) {
  for (const bool dark : {false, true}) {
    app_theme::appThemeMode().set(dark ? QvThemeMode::dark : QvThemeMode::light);
    open(still(halves(400, 300)));
    addText(QStringLiteral("早安 ☀️"));
    // Confirming the sheet must leave the new layer selected, since the accent frame counted below
    // is drawn for a selected layer.
    ASSERT_EQ(page->selected(), 0);
    const QImage shot = shoot(window.get(), name("still", dark));
    const QRect content = page->contentRect().toRect();
    // The picture fills the content box: red on the left, blue on the right.
    EXPECT_TRUE(picture_probes::near(shot.pixelColor(content.left() + 20, content.top() + 20), QColor(0xE0, 0x40, 0x40), 12));
    EXPECT_TRUE(picture_probes::near(shot.pixelColor(content.right() - 20, content.top() + 20), QColor(0x40, 0x60, 0xE0), 12));
    // Above and below the 512 x 384 content lies the checkerboard.
    const QColor checker = dark ? QColor::fromRgba(0xFF1E2A36) : QColor(Qt::white);
    const QColor odd = dark ? QColor::fromRgba(0xFF243240) : QColor::fromRgba(0xFFE9ECF0);
    // The strip starts 4 px below the stage's top and ends 2 px above the picture, so neither edge
    // is counted. With a gap of 64 px it is 64 - 6 = 58 px tall.
    const QRect above(stage().left() + 20, stage().top() + 4, stage().width() - 40, content.top() - stage().top() - 6);
    EXPECT_GT(countNear(shot, above, checker, 3), 50);
    EXPECT_GT(countNear(shot, above, odd, 3), 50);
    // The text in white with its black outline, and the accent frame around it.
    const QRect lower(content.left(), content.top() + content.height() * 2 / 3, content.width(), content.height() / 3);
    // A new layer is centred at 0.82 of the height, so the lowest third holds its letters. The
    // picture itself is red and blue, so white and black here can only come from the text.
    EXPECT_GT(countNear(shot, lower, Qt::white, 8), 100);
    EXPECT_GT(countNear(shot, lower, Qt::black, 30), 100);
    EXPECT_GT(countNear(shot, lower, QColor::fromRgba(0xFF1A7FFB), 30), 40);
    // The page's own background beside the stage.
    EXPECT_TRUE(picture_probes::near(shot.pixelColor(4, stage().center().y()), background(dark), 3));
    stack->close(page);
    reap();
  }
}

TEST_F(EditorGallery, TheCutOutDimsTheStageAndSaysWhatRuns) {
  for (const bool dark : {false, true}) {
    app_theme::appThemeMode().set(dark ? QvThemeMode::dark : QvThemeMode::light);
    // Set before the cut-out starts: the answer has to stay out while the picture is taken, or the
    // dimming would already be gone.
    api.hold = true;
    open(still(halves(400, 400)));
    // The undimmed reference has to be grabbed before the toggle. Comparing the same pixel in both
    // pictures makes the check independent of how the source was scaled.
    const QImage before = window->grab().toImage();
    page->toggleCutout();
    ASSERT_TRUE(settleUntil([this] { return api.count(QStringLiteral("cutout")) > 0; }));
    const QImage shot = shoot(window.get(), name("cutout", dark));
    const QPoint probe(page->contentRect().left() + 30, page->contentRect().top() + 30);
    const QColor was = before.pixelColor(probe);
    const QColor now = shot.pixelColor(probe);
    // 0x66000000 over the picture: 60 % of each channel stays.
    EXPECT_NEAR(now.red(), was.red() * 0.6, 4);
    EXPECT_NEAR(now.blue(), was.blue() * 0.6, 4);
    EXPECT_GT(countNear(shot, stage().adjusted(20, stage().height() / 2, -20, -20), Qt::white, 10), 30)
        << "the white status text";
    api.release();
    ASSERT_TRUE(settleUntil([this] { return page->status().isEmpty(); }));
    EXPECT_TRUE(page->cutout());
    api.hold = false;
    // Without this the second pass would find the first pass's "cutout" request and stop waiting
    // before its own had been sent.
    api.sent.clear();
    stack->close(page);
    reap();
  }
}

TEST_F(EditorGallery, AVideoWithItsTrimBar) {
  for (const bool dark : {false, true}) {
    app_theme::appThemeMode().set(dark ? QvThemeMode::dark : QvThemeMode::light);
    open(videoAt(QStringLiteral("/tmp/clip.mp4")));
    ASSERT_TRUE(page->player());
    // The slider counts in milliseconds, so the excerpt starts at 2.5 s. The events are drained
    // before the shot so that the moved handle is painted.
    page->startSlider()->setValue(2500);
    test_support::drainEvents();
    const QImage shot = shoot(window.get(), name("video", dark));
    // The fake player's red frame covers the square content box.
    const QRect content = page->contentRect().toRect();
    // Half of the area is enough to show that the frame fills the box, and it leaves room for
    // anything the page draws over the video.
    EXPECT_GT(countNear(shot, content.adjusted(10, 10, -10, -10), Qt::red, 10), content.width() * content.height() / 2);
    // The shot covers the whole window, so a widget's rectangle has to be mapped into window
    // coordinates before its pixels can be counted.
    const QRect bar(page->startSlider()->mapTo(window.get(), QPoint(0, 0)), page->startSlider()->size());
    EXPECT_GT(picture_probes::distinctColours(shot, bar), 2) << "the sliders are drawn";
    stack->close(page);
    reap();
  }
}

TEST_F(EditorGallery, TheTextAndEmojiSheets) {
  for (const bool dark : {false, true}) {
    app_theme::appThemeMode().set(dark ? QvThemeMode::dark : QvThemeMode::light);
    open(still(halves(300, 300)));
    page->editText();
    ASSERT_TRUE(sheetWith(QStringLiteral("stickerTextSheet")));
    shown<QLineEdit>(QStringLiteral("stickerTextField"))->setText(QStringLiteral("Hello"));
    test_support::drainEvents();
    QImage shot = shoot(window.get(), name("text_sheet", dark));
    QWidget* body = shown<QWidget>(QStringLiteral("stickerTextSheet"));
    const QRect sheet(body->mapTo(window.get(), QPoint(0, 0)), body->size());
    const QColor surface = Zk::surface(*app_theme::currentTheme());
    EXPECT_GT(countNear(shot, sheet, surface, 3), sheet.width() * sheet.height() / 3);
    EXPECT_GT(countNear(shot, sheet, QColor::fromRgba(0xFFFF4D4F), 6), 200) << "the red swatch";
    EXPECT_GT(countNear(shot, sheet, QColor::fromRgba(0xFF1A7FFB), 20), 300) << "the confirm button";
    shown<QAbstractButton>(QStringLiteral("stickerTextCancel"))->click();
    // The text sheet has to be gone before the emoji sheet opens, or both would be in the next
    // picture.
    gone(QStringLiteral("stickerTextSheet"));

    page->chooseEmoji();
    ASSERT_TRUE(sheetWith(QStringLiteral("stickerEmojiSheet")));
    test_support::drainEvents();
    shot = shoot(window.get(), name("emoji_sheet", dark));
    body = shown<QWidget>(QStringLiteral("stickerEmojiSheet"));
    const QRect emoji(body->mapTo(window.get(), QPoint(0, 0)), body->size());
    // Measured from the top of the body to the window's bottom edge, not by the body's own height.
    // The tolerance of 24 px allows for the handle.
    EXPECT_NEAR(window->height() - emoji.top(), 340, 24) << "340 px tall with its handle";
    EXPECT_GT(picture_probes::distinctColours(shot, emoji), 40) << "colour emoji";
    answerEmoji(std::nullopt);
    stack->close(page);
    reap();
  }
}

// The callers drop the returned task. A QCoro task starts running at once and goes on without its
// handle, so the context and the picker must outlive the dialog.
QCoro::Task<void> picking(QWidget* context, FilePicker& files) { co_await sticker_editor::pickSource(context, files); }

QCoro::Task<void> holding(QWidget* context, StickerApi* api) {
  co_await sticker_editor::busy(context, [api] { return api->add(kPackID, StickerSource{}); });
}

TEST_F(EditorGallery, TheSourceDialogAndTheBusyCard) {
  // Declared outside the loop because picking() keeps only a reference to it while the dialog is
  // open.
  NoPicker noFiles;
  for (const bool dark : {false, true}) {
    app_theme::appThemeMode().set(dark ? QvThemeMode::dark : QvThemeMode::light);
    QWidget* caller = push(new QWidget);
    // Read after the mode is set, so the expected colour belongs to the appearance of this pass.
    const QColor surface = Zk::surface(*app_theme::currentTheme());
    picking(caller, noFiles);
    ASSERT_TRUE(sheetWith(QStringLiteral("stickerFromFiles")));
    QImage shot = shoot(window.get(), name("source", dark));
    QWidget* files = shown<QWidget>(QStringLiteral("stickerFromFiles"));
    const QRect row(files->mapTo(window.get(), QPoint(0, 0)), files->size());
    EXPECT_GT(countNear(shot, row, surface, 3), row.width() * row.height() / 2) << "on the card";
    EXPECT_GT(countNear(shot, row, Zk::ink(*app_theme::currentTheme()), 40), 20) << "its label";
    shown<QAbstractButton>(QStringLiteral("stickerSourceCancel"))->click();
    gone(QStringLiteral("stickerFromFiles"));

    // With the add held, the busy card stays up for as long as the picture needs. Releasing it
    // below ends the task and with it the card.
    api.hold = true;
    holding(caller, &api);
    ASSERT_TRUE(sheetWith(QStringLiteral("stickerBusy")));
    shot = shoot(window.get(), name("busy", dark));
    QWidget* card = shown<QWidget>(QStringLiteral("stickerBusy"));
    const QRect box(card->mapTo(window.get(), QPoint(0, 0)), card->size());
    EXPECT_GT(countNear(shot, box, surface, 3), box.width() * box.height() / 2);
    EXPECT_TRUE(picture_probes::looksDark(shot.pixelColor(4, 4)) || !dark) << "the window dimmed behind it";
    api.release();
    gone(QStringLiteral("stickerBusy"));
    api.hold = false;
    api.sent.clear();
    stack->close(caller);
    reap();
  }
}

}  // namespace
