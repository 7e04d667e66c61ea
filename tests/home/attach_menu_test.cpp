// The attach menu at the composer and the media composer it leads to,
// driven by the keyboard in a home window against the local service.
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QPlainTextEdit>
#include <QTest>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include "media/files.h"
#include "conversation/composer_area.h"
#include "home/ports/opening.h"
#include "home_window_fixture.h"
#include "inbox_state.h"
#include "kit/zk_text_field.h"
#include "media/files.h"
#include "media/media_composer.h"
#include "core/chat_api.h"
#include "core/picked_file.h"
#include "threads/thread.h"
#include "home/session/threads_store.h"

namespace {

using namespace std::chrono_literals;

// Pictures of the views, to be looked at: in PAVLOR_SHOTS when set.
void shoot(QWidget* window, const QString& name) {
  // An empty variable counts as unset, and the pictures then go to pavlor_shots under the system's
  // temporary folder.
  const QString wanted = qEnvironmentVariable("PAVLOR_SHOTS");
  const QString folder = wanted.isEmpty() ? QDir::tempPath() + QStringLiteral("/pavlor_shots") : wanted;
  // The folder has to exist before the save, because saving a pixmap does not create missing
  // folders. Neither result is checked, so a picture that cannot be written does not fail a test.
  QDir().mkpath(folder);
  window->grab().save(folder + u'/' + name);
}

// Adds a picker that a test scripts itself to the home window tests. A test fills `panel` first
// and opens the home afterwards, then drives the menu and the composer with `press`, which follows
// the keyboard focus from one to the other.
class AttachMenuE2E : public home_fixture::HomeWindowE2E {
 protected:
  // The panel the user picks files on, handed to the home as its picker.
  std::optional<files::PanelPicker> panel;
  // The hook reads `panel` when it runs, not here, so a test can still emplace its picker after
  // SetUp as long as it does so before open().
  void SetUp() override {
    HomeWindowE2E::SetUp();
    moreEnvironment = [this](HomeEnvironment& env) {
      // The environment gets a bare pointer into the optional, so `panel` must not be emplaced
      // again or reset while a home may still use it.
      if (panel) env.files = &*panel;
    };
  }
  // The base goes first because the home was given a pointer into `panel`; resetting the picker
  // earlier would leave that pointer dangling during the base's teardown.
  void TearDown() override {
    HomeWindowE2E::TearDown();
    panel.reset();
  }
  // Null until the window has a ZkRoute, so callers test the pointer before they ask for its
  // value.
  ZkRoute* route() const { return window->findChild<ZkRoute*>(); }
  // Keys go to whatever has the focus, as the user's would.
  void press(Qt::Key key) {
    // Looked up anew for each key, since the key before may have moved the focus. The assertion
    // below leaves this helper alone; the calling test carries on with its next line.
    QWidget* target = QApplication::focusWidget();
    ASSERT_TRUE(target);
    QTest::keyClick(target, key);
    test_support::drainEvents();
  }
};

// Goes the whole way from the attach button to a sent message: menu, picker, composer, caption,
// then the thread. The picture is a real file on disk, so its width can be checked at the far end.
TEST_F(AttachMenuE2E, TheKeyboardPicksAPhotoAndSendsItWithACaption) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  auto& inbox = localservice::InboxState::of(service.state());
  inbox.friends[a.userID].append({b.userID, QString(), 1});
  inbox.friends[b.userID].append({a.userID, QString(), 1});
  QTemporaryDir pictures;
  const QString path = pictures.filePath(QStringLiteral("hill.png"));
  QImage image(120, 80, QImage::Format_RGB32);
  image.fill(QColor(0x3a, 0x8f, 0x5c));
  ASSERT_TRUE(image.save(path));
  QList<files::ChooserKind> asked;
  panel.emplace([&](files::ChooserKind kind, int) -> QCoro::Task<files::Chosen> {
    asked << kind;
    // The first field holds the picked paths and the second a refusal text, empty here. The
    // coroutine does not suspend, so it uses `path` and `asked` during the call itself.
    co_return files::Chosen{{path}, QString()};
  }, platform_bridge_io::HostMedia());

  open(a);
  const QString key = QStringLiteral("u:") + b.userID;
  // Inserted only if opening the home has not already brought the thread in, so that an existing
  // one is not replaced.
  if (!hub().threads().find(key)) hub().threads().insert(key, Thread(b.userID, false, QStringLiteral("bob")));
  hub().families().opening().openThread(key, false);
  ASSERT_TRUE(drive([&] { return find<ComposerArea>() != nullptr; }, 0ms));
  auto* attach = window->findChild<QWidget*>(QStringLiteral("attachButton"));
  ASSERT_TRUE(attach);
  test_support::drainEvents();
  // With TabFocus the Tab key reaches the button but a mouse click does not give it the focus. The
  // key below is sent to the button directly and does not depend on that.
  EXPECT_EQ(attach->focusPolicy(), Qt::TabFocus);
  QTest::keyClick(attach, Qt::Key_Return);
  test_support::drainEvents();
  // Waits for the menu's transition to reach its end, so that the picture shows it fully open and
  // the keys meet a settled menu.
  ASSERT_TRUE(drive([&] { return route() && route()->value() >= 1.0; }, 0ms));
  shoot(window.get(), QStringLiteral("attach_menu.png"));

  // The menu opens with nothing chosen: Down takes the first entry, Down
  // again "拍照", then Enter.
  press(Qt::Key_Down);
  press(Qt::Key_Down);
  press(Qt::Key_Return);
  ASSERT_TRUE(drive([&] { return window->findChild<MediaComposer*>() != nullptr; }));
  ASSERT_EQ(asked.size(), 1);
  EXPECT_EQ(asked[0], files::chooserKindOf(QStringLiteral("camera"))) << "the second entry";
  auto* composer = window->findChild<MediaComposer*>();
  ASSERT_TRUE(drive([&] { return composer->value() >= 1.0; }, 0ms));
  ASSERT_EQ(composer->files().size(), 1);
  auto* caption = composer->findChild<QPlainTextEdit*>(QStringLiteral("mediaCaption"));
  ASSERT_TRUE(caption);
  // The focus matters for the Return further down: `press` sends it to the focused widget, which
  // has to be the caption.
  ASSERT_TRUE(drive([&] { return caption->hasFocus(); }, 0ms));
  QTest::keyClicks(caption, QStringLiteral("the hill"));
  // The draining that follows lets anything the worker queued for this thread arrive before the
  // picture is taken.
  QThreadPool::globalInstance()->waitForDone(30000);  // the thumbnail's worker
  test_support::drainEvents();
  shoot(window.get(), QStringLiteral("media_composer.png"));

  press(Qt::Key_Return);
  ASSERT_TRUE(drive([&] { return window->findChild<MediaComposer*>() == nullptr; }));
  const Thread* thread = hub().threads().find(key);
  ASSERT_TRUE(thread);
  // A closed composer does not yet mean a finished send. The last message must have lost its
  // localStatus and gained a mediaURL; the isEmpty check comes first because last() needs a
  // non-empty list.
  ASSERT_TRUE(drive([&] {
    return !thread->messages.isEmpty() && thread->messages.last().localStatus.isEmpty() &&
           !thread->messages.last().mediaURL.isEmpty();
  }));
  EXPECT_EQ(thread->messages.last().text, QStringLiteral("the hill"));
  EXPECT_EQ(thread->messages.last().mediaKind, QStringLiteral("image"));
  EXPECT_EQ(thread->messages.last().mediaWidth, 120);
}

// Twelve pictures are picked and nine may be opened, so three are dropped with a single notice.
TEST_F(AttachMenuE2E, AnAlbumPickOfTwelveOpensNineAndSaysTheLimitOnce) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  QTemporaryDir pictures;
  QStringList paths;
  for (int i = 0; i < 12; ++i) {
    paths << pictures.filePath(QStringLiteral("p%1.png").arg(i));
    QImage image(40, 30, QImage::Format_RGB32);
    // The hues run from 0 to 11 * 25 = 275, inside the 0 to 359 that fromHsv accepts, so the
    // twelve pictures differ.
    image.fill(QColor::fromHsv(i * 25, 150, 200));
    ASSERT_TRUE(image.save(paths.last()));
  }
  panel.emplace([&](files::ChooserKind, int) -> QCoro::Task<files::Chosen> {
    // All twelve paths are handed over whatever the picker's int argument is, so the cut to nine
    // has to happen in the code that receives them.
    co_return files::Chosen{paths, QString()};
  }, platform_bridge_io::HostMedia());
  open(a);
  const QString key = QStringLiteral("u:") + b.userID;
  if (!hub().threads().find(key)) hub().threads().insert(key, Thread(b.userID, false, QStringLiteral("bob")));
  hub().families().opening().openThread(key, false);
  ASSERT_TRUE(drive([&] { return find<ComposerArea>() != nullptr; }, 0ms));
  auto* attach = window->findChild<QWidget*>(QStringLiteral("attachButton"));
  ASSERT_TRUE(attach);
  test_support::drainEvents();
  QTest::keyClick(attach, Qt::Key_Return);
  test_support::drainEvents();
  ASSERT_TRUE(drive([&] { return route() && route()->value() >= 1.0; }, 0ms));
  press(Qt::Key_Down);  // "图片和视频"
  press(Qt::Key_Return);
  ASSERT_TRUE(drive([&] { return window->findChild<MediaComposer*>() != nullptr; }));
  EXPECT_EQ(window->findChild<MediaComposer*>()->files().size(), 9);
  EXPECT_EQ(toasts.count(QStringLiteral("一次最多 9 个")), 1);
  // Closed while the window still stands, and drained so that the closing is dealt with before the
  // teardown.
  window->findChild<MediaComposer*>()->pop();
  test_support::drainEvents();
}

TEST_F(AttachMenuE2E, AnAlbumPickThePickerRefusedIsToastedAndOpensNothing) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  panel.emplace([&](files::ChooserKind, int) -> QCoro::Task<files::Chosen> {
    // No paths and a text in the second field is how the picker reports a refusal.
    co_return files::Chosen{{}, QStringLiteral("没有访问相册的权限")};
  }, platform_bridge_io::HostMedia());
  open(a);
  const QString key = QStringLiteral("u:") + b.userID;
  if (!hub().threads().find(key)) hub().threads().insert(key, Thread(b.userID, false, QStringLiteral("bob")));
  hub().families().opening().openThread(key, false);
  ASSERT_TRUE(drive([&] { return find<ComposerArea>() != nullptr; }, 0ms));
  auto* attach = window->findChild<QWidget*>(QStringLiteral("attachButton"));
  ASSERT_TRUE(attach);
  test_support::drainEvents();
  QTest::keyClick(attach, Qt::Key_Return);
  test_support::drainEvents();
  ASSERT_TRUE(drive([&] { return route() && route()->value() >= 1.0; }, 0ms));
  press(Qt::Key_Down);  // "图片和视频"
  press(Qt::Key_Return);
  // The toast is awaited before the composer is looked for: its absence would prove nothing while
  // the picker's answer was still on its way.
  ASSERT_TRUE(drive([&] { return toasts.contains(QStringLiteral("没有访问相册的权限")); }));
  EXPECT_EQ(window->findChild<MediaComposer*>(), nullptr);
}

// Shows the composer directly, without menu or picker, to control what the send callback answers.
// A non-empty answer is a refusal text and keeps the sheet open.
TEST_F(AttachMenuE2E, ARefusedSendIsToastedAndTheSheetStaysEscapeLeaves) {
  const Session a = account(QStringLiteral("amy"));
  open(a);
  QList<PickedFile> files;
  for (int i = 0; i < 12; ++i) {
    PickedFile f;
    f.name = QStringLiteral("f%1.txt").arg(i);
    f.bytes = "x";
    files << f;
  }
  int sends = 0;
  QString answer = QStringLiteral("正在发送别的内容");
  // `shown` follows the task of show(), which is still running after the refused send and is done
  // once Escape has closed the sheet. The callback takes `sends` and `answer` by reference, so
  // both must outlive it.
  auto shown = social_test::track(MediaComposer::show(
      page, files, true, [&](QString, QList<PickedFile> picked) -> QCoro::Task<QString> {
        ++sends;
        // The cut from twelve to nine holds for what is sent as well as for what the composer
        // lists.
        EXPECT_EQ(picked.size(), 9);
        co_return answer;
      }, platform_bridge_io::HostMedia()));
  auto* composer = window->findChild<MediaComposer*>();
  ASSERT_TRUE(composer);
  EXPECT_EQ(composer->files().size(), 9);
  ASSERT_TRUE(drive([&] { return composer->value() >= 1.0; }, 0ms));
  press(Qt::Key_Return);
  EXPECT_EQ(sends, 1);
  EXPECT_FALSE(composer->popped()) << "an answered text keeps the sheet";
  press(Qt::Key_Escape);
  ASSERT_TRUE(drive([&] { return shown->done; }, 0ms));
  EXPECT_EQ(sends, 1) << "Escape sends nothing";
}

}  // namespace
