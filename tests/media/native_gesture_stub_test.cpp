// The picker controls: the menus' file row and the avatar's picture
// target, against a scripted file panel.
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "core/shared_task.h"
#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "media/files.h"
#include "media/native_gesture_stub.h"
#include "test_support.h"

namespace {

// Clicks the real picker controls in a small window while a scripted panel stands in for the file
// chooser. The panel notes which kind it was asked for and returns the chosen paths; the control
// turns them into a file, an error text or neither, and the callback from keep() records that
// here. Answers arrive later, not inside the click, so a test must wait for the call before
// reading the result.
struct Answer {
  int calls = 0;
  std::optional<PickedFile> file;
  std::optional<QString> error;
};

class PickerControls : public ::testing::Test {
 protected:
  // The panel the user picks files on.
  std::optional<files::PanelPicker> panel;
  // The language is fixed to Chinese because error texts are compared word for word, and the scale
  // to 1.0 because heights and sizes are checked in pixels. The old scale is put back afterwards,
  // since it is shared by the whole process.
  void SetUp() override {
    l10n::qvApplyLang(l10n::QvLang::zh);
    scaleBefore_ = app_theme::appDeskScale().value();
    app_theme::appDeskScale().set(1.0);
    // The chosen list is read when the panel is asked, so a test can change it between clicks
    // without building a new panel.
    panel.emplace([this](files::ChooserKind kind, int) -> QCoro::Task<files::Chosen> {
      asked << kind;
      co_return files::Chosen{chosen, QString()};
    }, platform_bridge_io::HostMedia());
  }
  // The window goes first: its controls were made on the panel and must not outlive it.
  void TearDown() override {
    window.reset();
    panel.reset();
    l10n::qvApplyLang(std::nullopt);
    app_theme::appDeskScale().set(scaleBefore_);
  }
  // Shows `control` in a window and clicks it.
  void click(QWidget* control) {
    // Replacing the window also deletes the previous control, which the old window owned as its
    // parent.
    window = std::make_unique<QWidget>();
    window->resize(360, 200);
    control->setParent(window.get());
    control->setGeometry(0, 0, 360, control->height());
    window->show();
    QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(20, control->height() / 2));
    // A failed assertion here leaves only this helper, not the calling test.
    ASSERT_TRUE(test_support::spinUntil([&] { return answer->calls > 0; }));
  }
  native_gesture_stub::FilePicked keep() {
    // Each call makes a new record and the callback shares ownership of it, so a late answer
    // writes to its own record and not to the next control's.
    answer = std::make_shared<Answer>();
    return [a = answer](std::optional<PickedFile> file, std::optional<QString> error) {
      ++a->calls;
      a->file = std::move(file);
      a->error = std::move(error);
    };
  }

  QStringList chosen;
  QList<files::ChooserKind> asked;
  std::shared_ptr<Answer> answer;
  std::unique_ptr<QWidget> window;
  QTemporaryDir folder;

 private:
  double scaleBefore_ = 1;
};

TEST_F(PickerControls, AFileRowAnswersTheFileNothingOrThePickersText) {
  const QString small = folder.filePath(QStringLiteral("note.txt"));
  {
    QFile f(small);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("hello");
  }
  const QString huge = folder.filePath(QStringLiteral("huge.bin"));
  {
    QFile f(huge);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // One byte over the limit is the smallest size that must be refused.
    ASSERT_TRUE(f.resize(files::kMaxFileBytes + 1));  // sparse: nothing is written
  }
  struct Case {
    const char* why;
    QStringList chosen;
    std::optional<QString> name;
    std::optional<QString> error;
  };
  const Case cases[] = {
      {"cancelled", {}, std::nullopt, std::nullopt},
      {"a file", {small}, QStringLiteral("note.txt"), std::nullopt},
      {"above 1 GB", {huge}, std::nullopt, QStringLiteral("文件不能超过 1 GB")},
  };
  for (const Case& c : cases) {
    chosen = c.chosen;
    QWidget* row = native_gesture_stub::fileTap(*panel, QStringLiteral("*/*"), zk_icons::Icon::file, QStringLiteral("文件"), keep());
    EXPECT_EQ(row->height(), 44) << c.why;
    click(row);
    EXPECT_EQ(answer->calls, 1) << c.why;
    // A missing name in a case means no file at all; cancelling gives neither a file nor an error,
    // yet still calls back once.
    EXPECT_EQ(answer->file ? std::optional<QString>(answer->file->name) : std::nullopt, c.name) << c.why;
    if (answer->file) EXPECT_EQ(answer->file->bytes, QByteArray("hello")) << c.why;
    EXPECT_EQ(answer->error, c.error) << c.why;
  }
  // The camera rows open the panel on photos and on videos.
  asked.clear();
  // With nothing chosen both rows end as cancelled, which is enough: only the kind asked for
  // matters here.
  chosen.clear();
  click(native_gesture_stub::fileTap(*panel, QStringLiteral("camera"), zk_icons::Icon::camera, QStringLiteral("拍照"), keep()));
  click(native_gesture_stub::fileTap(*panel, QStringLiteral("camera-video"), zk_icons::Icon::videoCam, QStringLiteral("拍小视频"),
                                     keep()));
  EXPECT_EQ(asked, (QList<files::ChooserKind>{files::ChooserKind::photo, files::ChooserKind::video}));
}

TEST_F(PickerControls, APictureTargetCancelledAnswersTwoNothings) {
  QWidget* target = native_gesture_stub::imagePick(*panel, new QLabel(QStringLiteral("A")), keep());
  EXPECT_EQ(target->size(), QSize(112, 112));
  click(target);
  EXPECT_EQ(asked, QList<files::ChooserKind>{files::ChooserKind::image});
  EXPECT_FALSE(answer->file);
  EXPECT_FALSE(answer->error);
}

TEST_F(PickerControls, ARowGoneBeforeThePanelAnswersHearsNothing) {
  // Holding the panel's answer open leaves a gap in which the row can be deleted.
  std::shared_ptr<async_detail::Outcome<files::Chosen>> held;
  panel.emplace([&](files::ChooserKind, int) -> QCoro::Task<files::Chosen> {
    held = std::make_shared<async_detail::Outcome<files::Chosen>>();
    co_return co_await async_detail::awaitOutcome<files::Chosen, false>(held);
  }, platform_bridge_io::HostMedia());
  window = std::make_unique<QWidget>();
  QWidget* row = native_gesture_stub::fileTap(*panel, QStringLiteral("*/*"), zk_icons::Icon::file, QStringLiteral("文件"), keep());
  row->setParent(window.get());
  window->show();
  // The click() helper would wait for an answer that must not come, so the row is pressed
  // directly.
  QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(20, 20));
  // The panel must really have been asked before the row is deleted, or there would be no pending
  // answer to test.
  ASSERT_TRUE(test_support::spinUntil([&] { return held != nullptr; }));
  delete row;
  held->succeed(files::Chosen{});
  test_support::drainEvents();
  EXPECT_EQ(answer->calls, 0);
}

}  // namespace
