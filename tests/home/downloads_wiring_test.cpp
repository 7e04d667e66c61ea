// The application's download centre as an account's home window reaches
// it: the header's button, the downloads page and the file page of a file
// message.

#include <memory>
#include <vector>

#include <QAbstractButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "home/ports/forwarding.h"
#include "home/ports/message_menu.h"
#include "home/ports/side_pages.h"
#include "home/session/home_families.h"
#include "home_window_fixture.h"
#include "media/download_center.h"
#include "media/downloads_page.h"
#include "media/file_page.h"
#include "media/file_views.h"
#include "media/media_viewer.h"

#include <QTest>
#include "core/owner_scope.h"
#include "core/text_message.h"
#include "home/session/home_ui_state.h"

namespace {

namespace io = platform_bridge_io;

// Runs an account's home window against a real DownloadCenter whose transfers are stood in for by
// stored callbacks. SetUp gives the centre a hook that only keeps each transfer's progress and
// done functions, and hands the centre to the base fixture's `downloads` before a test opens the
// window. The tests go in through the hub's openMedia, wait with drive until a page or viewer
// appears, then act on its widgets. Results are read from the widgets, the page stack, the hub's
// state and the list of noted forwards.
class DownloadsWiring : public home_fixture::HomeWindowE2E {
 protected:
  void SetUp() override {
    HomeWindowE2E::SetUp();
    DownloadCenter::Setup setup;
    setup.store = &LocalStore::store();
    setup.endpoints = &endpoints;
    setup.downloadsDir = [d = folders.path()] { return d; };
    setup.cacheDir = [c = folders.path()] { return c; };
    // The coroutine ends at once and calls neither callback, so a download advances only when a
    // test calls what was kept here. Entries stand in the order the transfers were started.
    setup.run = [this](QString, QString, io::Progress progress, io::Done done, QString, ScopeToken)
        -> QCoro::Task<void> {
      transfers.push_back({std::move(progress), std::move(done)});
      co_return;
    };
    centre = std::make_unique<DownloadCenter>(setup);
    downloads.centre = centre.get();
  }
  void TearDown() override {
    // The base goes down first because `downloads.centre` is a raw pointer to this centre.
    // Resetting the centre earlier would leave that pointer dangling during the base's own
    // teardown.
    HomeWindowE2E::TearDown();
    centre.reset();
  }

  // Serves as both the downloads and the cache folder. Declared before the centre, so the
  // directory is removed only after the centre is destroyed.
  QTemporaryDir folders;
  std::vector<std::pair<io::Progress, io::Done>> transfers;
  std::unique_ptr<DownloadCenter> centre;
};

TEST_F(DownloadsWiring, TheHomeShowsFollowsAndOpensTheDownloads) {
  open(account(QStringLiteral("amy")));
  EXPECT_EQ(downloads.restored, 1);
  auto* button = find<DownloadsButton>();
  ASSERT_TRUE(button) << "the centre's button stands in the header";
  // The button is built with the header but stays hidden while nothing is listed; the same pointer
  // is checked again once a transfer reports progress.
  EXPECT_TRUE(button->isHidden());

  // A file message opens its page, whose button starts a listed download.
  TextMessage file;
  file.id = QStringLiteral("f1");
  file.mediaKind = QStringLiteral("file");
  file.mediaURL = QStringLiteral("https://cdn.example/openim/plan.pdf");
  file.mediaName = QStringLiteral("plan.pdf");
  file.mediaSize = 2048;
  hub().families().messageMenu().openMedia(file);
  ASSERT_TRUE(drive([&] { return find<FilePage>() != nullptr; }));
  FilePage* filePage = find<FilePage>();
  filePage->tapButton();
  ASSERT_TRUE(drive([&] { return transfers.size() == 1; }));
  // Reports 512 of 2048 bytes, which the file page must show as a bar filled to 512 / 2048 = 0.25.
  transfers[0].first(512, 2048);
  ASSERT_TRUE(drive([&] { return !button->isHidden() && button->ringShown(); }));
  ASSERT_TRUE(filePage->barFill());
  EXPECT_DOUBLE_EQ(*filePage->barFill(), 0.25);

  // Its way to the list closes it and opens the downloads page.
  filePage->listLink()->click();
  ASSERT_TRUE(drive([&] { return find<DownloadsPage>() != nullptr; }));
  // A closed page may still await its deferred deletion, and find would then return it, so pending
  // deletes run before the check.
  flushDeletes();
  EXPECT_EQ(find<FilePage>(), nullptr);
  ASSERT_TRUE(drive([&] { return find<DownloadsPage>()->rows().size() == 1; }));
}


// Notes what is forwarded; the rest answers nothing.
class NotedForwarding : public Forwarding {
 public:
  // Keeps a reference to the caller's list, which therefore has to outlive the window that owns
  // this object.
  explicit NotedForwarding(QStringList& forwards) : forwards_(forwards) {}
  QCoro::Task<void> forwardMany(QList<TextMessage>) override { co_return; }
  QCoro::Task<void> forward(TextMessage message, bool album) override {
    // The suffix tells an album forward from a single one: the test expects plain "p1", so a call
    // with album set would fail it.
    forwards_ << message.id + (album ? QStringLiteral("+album") : QString());
    co_return;
  }
  Thread* acceptForward(const Thread&, const TextMessage&) override { return nullptr; }
  void revealForwarded(const Thread&) override {}
  QList<Thread> forwardTargets() const override { return {}; }
  QCoro::Task<std::optional<Thread>> pickForwardTarget(QString, QString, QString, QString,
                                                       std::optional<QList<Thread>>) override {
    co_return std::nullopt;
  }

 private:
  QStringList& forwards_;
};

// A picture opens in the viewer over the window, on a route that leaves the
// chat visible; its Reply and Forward close it and act on the item alone.
TEST_F(DownloadsWiring, APictureOpensTheViewerWhoseActionsCloseIt) {
  QStringList forwards;
  fakes.forwarding = [&](HomePageState&) { return std::make_unique<NotedForwarding>(forwards); };
  open(account(QStringLiteral("amy")));
  TextMessage pic;
  pic.id = QStringLiteral("p1");
  pic.sendID = QStringLiteral("someone");
  pic.mediaKind = QStringLiteral("image");
  pic.mediaURL = QStringLiteral("https://cdn.example/openim/p1.jpg");
  pic.mediaWidth = 300;
  pic.mediaHeight = 200;
  // Yields the viewer only once it reports itself opened, so the clicks below don't land while it
  // is still on its way in.
  auto shown = [&] {
    MediaViewer* v = find<MediaViewer>();
    return v && v->opened() ? v : nullptr;
  };
  // Flushes deletes on every poll, since the viewer leaves the widget tree only when its deferred
  // deletion has run.
  auto gone = [&] {
    flushDeletes();
    return find<MediaViewer>() == nullptr;
  };

  hub().families().messageMenu().openMedia(pic);
  ASSERT_TRUE(drive([&] { return shown() != nullptr; }));
  MediaViewer* viewer = shown();
  ASSERT_TRUE(stack->routeOf(viewer));
  EXPECT_FALSE(stack->routeOf(viewer)->opaque());
  EXPECT_EQ(viewer->geometry(), stack->rect());
  QTest::mouseClick(viewer->part("reply"), Qt::LeftButton);
  EXPECT_TRUE(viewer->closing());
  ASSERT_TRUE(hub().ui().replyTo);
  EXPECT_EQ(hub().ui().replyTo->id, "p1");
  ASSERT_TRUE(drive(gone));

  hub().families().messageMenu().openMedia(pic);
  ASSERT_TRUE(drive([&] { return shown() != nullptr; }));
  // The first viewer was destroyed after Reply, so the pointer has to be fetched again.
  viewer = shown();
  QTest::mouseClick(viewer->part("forward"), Qt::LeftButton);
  EXPECT_TRUE(viewer->closing());
  EXPECT_EQ(forwards, QStringList{"p1"});
  ASSERT_TRUE(drive(gone));
  // The stack's back asks the viewer, which closes through its flight.
  hub().families().messageMenu().openMedia(pic);
  ASSERT_TRUE(drive([&] { return shown() != nullptr; }));
  EXPECT_FALSE(stack->maybePop());
  // The viewer may already count as not opened or still be flying out. The null test comes first,
  // so find is dereferenced only when a viewer exists.
  EXPECT_TRUE(shown() == nullptr || find<MediaViewer>()->closing());
  ASSERT_TRUE(drive(gone));
}

}  // namespace
