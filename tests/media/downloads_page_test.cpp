// The downloads page, the file page and the small file views over a centre
// whose transfers the test answers.

#include <memory>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/local_store.h"
#include "kit/app_theme.h"
#include "kit/app_theme_views.h"
#include "kit/l10n.h"
#include "kit/zk_overlays.h"
#include "kit/zk_overlays_parts.h"
#include "kit/zk_style.h"
#include "media/downloads_page.h"
#include "media/file_page.h"
#include "media/file_views.h"
#include "media/visual_media.h"
#include "picture_probes.h"
#include "test_support.h"
#include "worker_gate.h"

namespace io = platform_bridge_io;

namespace {

// Pictures of the views, to be looked at: in PAVLOR_SHOTS when set.
// Saves the window's picture for a look by eye and hands it back for the
// probes.
QImage shoot(QWidget* window, const QString& name) {
  // An unset variable and an empty one both read as an empty string, so either way the pictures go
  // to a folder under the temp directory.
  const QString wanted = qEnvironmentVariable("PAVLOR_SHOTS");
  const QString folder = wanted.isEmpty() ? QDir::tempPath() + QStringLiteral("/pavlor_shots") : wanted;
  QDir().mkpath(folder);
  const QImage shot = window->grab().toImage();
  // The probes read the returned image, so a test's outcome does not rest on whether this file
  // could be written.
  shot.save(folder + u'/' + name);
  return shot;
}

// Pixels of `colour` anywhere in the picture.
int pixelsOf(const QImage& shot, const QColor& colour) {
  // The rectangle is in logical units, the window's own 400 by 640, even where a screen ratio of 2
  // makes the grab 800 by 1280 pixels.
  return picture_probes::countNear(shot, QRect(QPoint(0, 0), shot.deviceIndependentSize().toSize()), colour);
}

// What the centre handed over for one download. The test plays the network: it calls progress and
// done itself, and the download counts as running until done is called.
struct Transfer {
  QString url, name, folder;
  io::Progress progress;
  io::Done done;
};

// The centre gets a run function that only records the transfer, so nothing is fetched and each
// step of a download happens when the test says. There are two clocks, both moved by hand: clock_
// times the toasts, while frames_ is handed to the downloads page and moves on by one frame in
// settle().
class DownloadViews : public ::testing::Test {
 protected:
  DownloadViews() : store_(root_.filePath(QStringLiteral("prefs.db"))) {
    // The texts as written, whatever the machine's language.
    l10n::qvApplyLang(l10n::QvLang::zh);
    QDir(root_.path()).mkpath(QStringLiteral("downloads"));
    QDir(root_.path()).mkpath(QStringLiteral("cache"));
    downloads_ = root_.filePath(QStringLiteral("downloads"));
    cache_ = root_.filePath(QStringLiteral("cache"));
    DownloadCenter::Setup setup;
    setup.store = &store_;
    setup.downloadsDir = [d = downloads_] { return d; };
    // Called on the worker that measures or clears the cache: a held gate
    // keeps that work waiting, so what the page shows meanwhile can be seen.
    setup.cacheDir = [c = cache_, gate = cacheGate_] {
      // The lambda owns a copy of the path and a share of the gate, so a worker inside it reads no
      // member of the fixture.
      gate->pass();
      return c;
    };
    setup.run = [this](QString url, QString name, io::Progress progress, io::Done done, QString folder,
                       ScopeToken) -> QCoro::Task<void> {
      // The coroutine ends here at once, but that does not end the download. The callbacks are
      // moved into the record and stay callable for the rest of the test.
      transfers_.push_back({url, name, folder, std::move(progress), std::move(done)});
      co_return;
    };
    center_ = std::make_unique<DownloadCenter>(setup);
    window_ = std::make_unique<QWidget>();
    window_->resize(400, 640);
    // Theme changes reach the views as they do in the application.
    new QvThemeRoot(window_.get());
    window_->show();
    ZkToastHost::install(window_.get(), clock_);
  }
  ~DownloadViews() override {
    // The order matters. Opening the gate first lets a held worker finish instead of waiting on.
    // The window goes before the centre because its pages were built with a reference to the
    // centre, and the draining runs what both left queued while the store and the folder still
    // exist. Theme, picture caches and language are shared by the whole process, so they are put
    // back for the next test.
    cacheGate_->open();
    window_.reset();
    center_.reset();
    test_support::drainEvents();
    app_theme::appThemeMode().set(QvThemeMode::light);
    visual_media::clearVisualCaches();
    l10n::qvApplyLang(std::nullopt);
  }

  // A listed download left running at `received` of `total`.
  DownloadRef running(const QString& name, qint64 received, qint64 total) {
    // Counted before the start, so that the wait ends with this very transfer and back() is its
    // record, not an earlier one's.
    const std::size_t before = transfers_.size();
    DownloadRef item = center_->start(QStringLiteral("https://a.example/openim/") + name, name, 0);
    EXPECT_TRUE(test_support::spinUntil([&] { return transfers_.size() > before; }));
    transfers_.back().progress(received, total);
    return item;
  }
  // Runs a download to its end. A failure is reported without a path and leaves no file, while a
  // success first writes `bytes` into the folder the centre chose.
  DownloadRef finished(const QString& name, bool ok, const QByteArray& bytes = "12345") {
    DownloadRef item = running(name, 0, 0);
    // The reference holds only until another transfer is pushed, which may move the vector's
    // elements. Nothing in this function starts one.
    Transfer& t = transfers_.back();
    if (!ok) {
      t.done(false, {});
      return item;
    }
    QFile out(t.folder + u'/' + name);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
    out.close();
    // The file is closed and complete before done names it. The total stays 0, as when a server
    // tells no size; with the default bytes 5 are received, which the list shows as "5 B".
    t.progress(bytes.size(), 0);
    t.done(true, out.fileName());
    return item;
  }
  // The page makes its rows anew at most once a frame.
  void settle() {
    // The first drain lets queued changes reach the page, the 16 ms bring the frame they wait for,
    // and the second drain runs what that frame queued. The file page and the button are built
    // without frames_, so for them only the draining counts.
    test_support::drainEvents();
    frames_.advance(std::chrono::milliseconds(16));
    test_support::drainEvents();
  }
  // Hands the view to the window, which then owns and deletes it. QWidget::setParent hides a
  // widget, so show() has to follow although the window is already visible.
  template <typename T>
  T* place(T* view) {
    view->setParent(window_.get());
    view->setGeometry(window_->rect());
    view->show();
    settle();
    return view;
  }
  // Finds a button by its text, which works because the constructor fixes the language. Hidden
  // buttons are skipped, so nullptr also tells that a dialog has gone from view.
  overlay_parts::ZkPress* press(const QString& text) {
    for (auto* p : window_->findChildren<overlay_parts::ZkPress*>()) {
      if (p->text() == text && p->isVisible()) return p;
    }
    return nullptr;
  }

  const std::shared_ptr<test_support::WorkerGate> cacheGate_ = std::make_shared<test_support::WorkerGate>();

  // Must stay declared before store_: the constructor's initialiser already takes the store's path
  // from root_, and as members are destroyed in reverse, the store is gone before the folder is
  // deleted.
  QTemporaryDir root_;
  PrefStore store_;
  FakeClock clock_;
  FakeClock frames_;
  QString downloads_, cache_;
  std::vector<Transfer> transfers_;
  std::unique_ptr<DownloadCenter> center_;
  std::unique_ptr<QWidget> window_;
};

TEST(MiddleEllipsis, KeepsTheBeginningTheEndAndTheExtension) {
  // In a fixed-width font a width is a count of characters, so the limits below can be traced by
  // hand.
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPixelSize(10);
  const QFontMetricsF fm(font);
  const double glyph = fm.horizontalAdvance(QLatin1Char('m'));
  const QString name = QStringLiteral("quarterly-report-final-version.pdf");
  EXPECT_EQ(middleEllipsis(name, fm, fm.horizontalAdvance(name)), name);

  // The name has 34 characters. Of the 22 allowed, the mark takes about one and ".pdf" four, which
  // leaves 17 for both sides: 9 and 8, hence the difference of at most 1 below.
  const QString cut = middleEllipsis(name, fm, 22 * glyph);
  ASSERT_TRUE(cut.endsWith(QStringLiteral(".pdf")));
  const qsizetype mark = cut.indexOf(QStringLiteral("…"));
  ASSERT_GT(mark, 0);
  const QString head = cut.left(mark);
  const QString end = cut.mid(mark + 1).chopped(4);
  EXPECT_TRUE(name.startsWith(head));
  EXPECT_TRUE(name.chopped(4).endsWith(end));
  EXPECT_LE(std::abs(head.size() - end.size()), 1);
  EXPECT_LE(fm.horizontalAdvance(cut), 22 * glyph);
  EXPECT_GT(fm.horizontalAdvance(cut), 20 * glyph) << "the longest that fits";

  // A tail over 8 characters is not kept whole.
  const QString longTail = QStringLiteral("backup-of-everything.longertail");
  // Beside the mark there is room for about 13 characters, so the end gets 6 or 7. That is enough
  // for "tail" but not for the 11 of ".longertail".
  const QString noTail = middleEllipsis(longTail, fm, 14 * glyph);
  EXPECT_TRUE(noTail.contains(QStringLiteral("…")));
  EXPECT_FALSE(noTail.endsWith(QStringLiteral(".longertail")));
  EXPECT_TRUE(noTail.endsWith(QStringLiteral("tail")));

  // Nothing fits: the mark and the tail.
  EXPECT_EQ(middleEllipsis(name, fm, 2 * glyph), QStringLiteral("….pdf"));
}

TEST_F(DownloadViews, TheStorageRowsFollowTheCacheAndTheList) {
  auto* page = place(new DownloadsPage(*center_, {}, nullptr, &frames_));
  // The cache is measured on a worker, so the subtitle has to be waited for before it can be
  // compared.
  ASSERT_TRUE(test_support::spinUntil([&] { return page->cacheRow()->options().subtitle != QString(); }));
  EXPECT_EQ(page->cacheRow()->options().subtitle, QStringLiteral("没有可清理的缓存"));
  // A row without an onTap cannot be tapped, so testing the function itself tells whether the
  // action is offered.
  EXPECT_FALSE(page->cacheRow()->options().onTap);
  EXPECT_EQ(page->clearRow()->options().subtitle, QStringLiteral("还没有已完成的下载"));
  EXPECT_FALSE(page->clearRow()->options().onTap);
  EXPECT_TRUE(page->rows().isEmpty());
  const QImage empty = shoot(window_.get(), QStringLiteral("downloads-empty-light.png"));
  // The point is in the middle of the width, 10 above the bottom edge of the 400 by 640 window.
  // The dark picture is read at the same point, so the two can be compared.
  EXPECT_FALSE(picture_probes::looksDark(picture_probes::at(empty, {200, 630})));

  // Only a running download: nothing to remove yet.
  running(QStringLiteral("big.zip"), 300 * 1024, 1024 * 1024);
  settle();
  EXPECT_FALSE(page->clearRow()->options().onTap);
  ASSERT_EQ(page->rows().size(), 1);
  // 300 KB of 1024 KB is 0.293, shown as 29%.
  EXPECT_EQ(page->rows()[0]->trailingText(), QStringLiteral("29%"));

  finished(QStringLiteral("report.pdf"), true);
  finished(QStringLiteral("notes.docx"), false);
  running(QStringLiteral("stream.bin"), 20 * 1024, 0);
  settle();
  ASSERT_EQ(page->rows().size(), 4);
  EXPECT_EQ(page->clearRow()->options().subtitle, QStringLiteral("从手机删掉曾经下载的文件"));
  EXPECT_TRUE(page->clearRow()->options().onTap);
  // The list runs from the newest to the oldest, the reverse of the starts above: stream.bin is
  // row 0 and big.zip row 3. An unknown total still trails "0%", but its subtitle names only what
  // has arrived.
  struct Row {
    const char* subtitle;
    const char* trailing;
  } rows[] = {
      {"正在下载 20.0 KB", "0%"},
      {"下载失败", ""},
      {nullptr, ""},  // the done one: its size and path
      {"300 KB / 1.0 MB", "29%"},
  };
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const DownloadRow* row = page->rows()[i];
    // A null subtitle is left to the check after the loop, since its text holds the path of the
    // temporary folder.
    if (rows[i].subtitle) EXPECT_EQ(row->subtitle(), QString::fromUtf8(rows[i].subtitle));
    EXPECT_EQ(row->trailingText(), QString::fromUtf8(rows[i].trailing));
  }
  EXPECT_EQ(page->rows()[2]->subtitle(), QStringLiteral("5 B · ") + downloads_ + QStringLiteral("/report.pdf"));
  // The action follows the state: a finished row can be removed, a failed one started again, and a
  // running one has no button at all.
  EXPECT_EQ(page->rows()[2]->actionButton()->toolTip(), QStringLiteral("移除"));
  EXPECT_EQ(page->rows()[1]->actionButton()->toolTip(), QStringLiteral("重新下载"));
  EXPECT_EQ(page->rows()[0]->actionButton(), nullptr);
  const QImage listed = shoot(window_.get(), QStringLiteral("downloads-rows-light.png"));
  EXPECT_FALSE(picture_probes::looksDark(picture_probes::at(listed, {200, 630})));
  EXPECT_GT(pixelsOf(listed, fileBadgeColor(QStringLiteral("pdf"))), 200) << "the finished PDF's badge";
  app_theme::appThemeMode().set(QvThemeMode::dark);
  settle();
  const QImage dark = window_->grab().toImage();
  EXPECT_TRUE(picture_probes::looksDark(picture_probes::at(dark, {200, 630})));
  shoot(window_.get(), QStringLiteral("downloads-rows-dark.png"));
}

TEST_F(DownloadViews, ClearingTheCacheConfirmsClearsAndTells) {
  QFile cached(cache_ + QStringLiteral("/c.bin"));
  ASSERT_TRUE(cached.open(QIODevice::WriteOnly));
  cached.write(QByteArray(3000, 'c'));
  cached.close();
  auto* page = place(new DownloadsPage(*center_, {}, nullptr, &frames_));
  ASSERT_TRUE(test_support::spinUntil([&] { return page->cacheBytes() > 0; }));
  // 3000 bytes are 2.93 KB, shown with one decimal.
  EXPECT_EQ(page->cacheRow()->options().subtitle, QStringLiteral("图片和视频缓存 2.9 KB"));
  ASSERT_TRUE(page->cacheRow()->options().onTap);

  // Left at the question: nothing is cleared.
  page->cacheRow()->options().onTap();
  ASSERT_TRUE(test_support::spinUntil([&] { return press(QStringLiteral("取消")) != nullptr; }));
  press(QStringLiteral("取消"))->click();
  // The first question must be gone before the row is tapped again, or the search for the
  // confirming button could find the one in the dialog that is closing.
  ASSERT_TRUE(test_support::spinUntil([&] { return press(QStringLiteral("取消")) == nullptr; }));
  EXPECT_TRUE(QFile::exists(cached.fileName()));

  page->cacheRow()->options().onTap();
  ASSERT_TRUE(test_support::spinUntil([&] { return press(QStringLiteral("清理")) != nullptr; }));
  // Closed only now, when the measuring is over. The clearing then waits in cacheDir, so
  // clearing() stays true for as long as the checks need and cannot be missed between two turns of
  // the loop.
  cacheGate_->close();
  press(QStringLiteral("清理"))->click();
  ASSERT_TRUE(test_support::spinUntil([&] { return page->clearing(); }));
  EXPECT_EQ(page->cacheRow()->options().subtitle, QStringLiteral("正在清理…"));
  EXPECT_FALSE(page->cacheRow()->options().onTap);
  cacheGate_->open();
  ASSERT_TRUE(test_support::spinUntil([&] { return !page->clearing(); }));
  EXPECT_FALSE(QFile::exists(cached.fileName()));
  EXPECT_EQ(page->cacheRow()->options().subtitle, QStringLiteral("没有可清理的缓存"));
  EXPECT_EQ(zk_style::testing::toastShown(), QStringLiteral("缓存已清理"));

  // Removing the finished downloads, failed ones too.
  const DownloadRef done = finished(QStringLiteral("a.pdf"), true);
  finished(QStringLiteral("b.pdf"), false);
  const DownloadRef stays = running(QStringLiteral("c.pdf"), 1, 2);
  settle();
  // The toasts' clock stands still unless it is moved, so the time between the cache's toast and
  // the next one has to be made here.
  clock_.advance(std::chrono::seconds(2));
  page->clearRow()->options().onTap();
  ASSERT_TRUE(test_support::spinUntil([&] { return press(QStringLiteral("清理")) != nullptr; }));
  press(QStringLiteral("清理"))->click();
  ASSERT_TRUE(test_support::spinUntil(
      [&] { return zk_style::testing::toastShown() == QStringLiteral("已清理下载的文件"); }));
  // Comparing the whole list checks both sides at once: the finished and the failed download are
  // gone, and the running one stayed.
  EXPECT_EQ(center_->items(), QList<DownloadRef>{stays});
  EXPECT_FALSE(QFile::exists(done->path));
}

TEST_F(DownloadViews, TheFilePageButtonFollowsItsDownload) {
  const QString url = QStringLiteral("https://a.example/openim/plan.pdf");
  int toList = 0;
  auto* sized = place(new FilePage(*center_, {url, QStringLiteral("plan.pdf"), 2 * 1024 * 1024, QStringLiteral("Ann"),
                                              QStringLiteral("10:24"), QStringLiteral("  the plan  "), {}}));
  EXPECT_EQ(sized->buttonLabel(), QStringLiteral("下载文件"));
  // No value means that no bar is drawn, unlike a fill of 0.
  EXPECT_EQ(sized->barFill(), std::nullopt);
  const QImage idle = shoot(window_.get(), QStringLiteral("file-idle-light.png"));
  EXPECT_GT(pixelsOf(idle, Zk::brand()), 2000) << "the download button";
  // The next page covers the same rectangle, so this one is taken away first. Deleting a child
  // also takes it off the window's list, so it is not deleted twice.
  delete sized;
  // A file whose size the message did not tell.
  auto* page = place(new FilePage(*center_, {url, QStringLiteral("plan.pdf"), 0, QStringLiteral("Ann"),
                                             QStringLiteral("10:24"), {}, [&] { ++toList; }}));

  page->tapButton();  // a listed download starts
  ASSERT_TRUE(test_support::spinUntil([&] { return transfers_.size() == 1; }));
  // The centre finds a download by its address, and the flag tells one the user asked for from one
  // fetched automatically.
  const DownloadRef item = center_->find(url);
  ASSERT_TRUE(item && item->listed);
  // With a total of 0 the label has no percentage and the bar stands at a fixed 0.35, however much
  // has arrived. With a known total only the label is rounded: 2 of 3 reads 67% while the bar is
  // filled to 0.666…
  struct Case {
    qint64 received, total;
    const char* label;
    double fill;
  } cases[] = {
      {0, 0, "下载中", 0.35},
      {512, 0, "下载中", 0.35},
      {1, 4, "下载中 25%", 0.25},
      {2, 3, "下载中 67%", 2.0 / 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    transfers_.back().progress(c.received, c.total);
    settle();
    EXPECT_EQ(page->buttonLabel(), QString::fromUtf8(c.label));
    ASSERT_TRUE(page->barFill());
    EXPECT_NEAR(*page->barFill(), c.fill, 1e-9);
    if (c.total == 0) shoot(window_.get(), QStringLiteral("file-running-unknown-light.png"));
  }
  shoot(window_.get(), QStringLiteral("file-running-light.png"));
  page->tapButton();  // nothing while it runs
  // Draining gives a second transfer the chance to show up, so that the count of 1 means
  // something.
  test_support::drainEvents();
  EXPECT_EQ(transfers_.size(), 1u);

  transfers_.back().done(false, {});
  settle();
  EXPECT_EQ(page->buttonLabel(), QStringLiteral("重新下载"));
  EXPECT_EQ(page->barFill(), std::nullopt);
  app_theme::appThemeMode().set(QvThemeMode::dark);
  settle();
  const QImage failed = shoot(window_.get(), QStringLiteral("file-failed-dark.png"));
  EXPECT_TRUE(picture_probes::looksDark(picture_probes::at(failed, {200, 400})));
  EXPECT_GT(pixelsOf(failed, Zk::brand()), 2000) << "the button to download again";
  page->tapButton();  // the same item again, from zero
  ASSERT_TRUE(test_support::spinUntil([&] { return transfers_.size() == 2; }));
  // Starting again reuses the same item instead of listing another, and its count falls from the 2
  // received before the failure to 0.
  EXPECT_EQ(center_->find(url), item);
  EXPECT_EQ(item->received, 0);

  // The file is made, if empty, before done reports it, so the path the centre learns exists on
  // disk.
  QFile out(transfers_.back().folder + QStringLiteral("/plan.pdf"));
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  out.close();
  transfers_.back().done(true, out.fileName());
  settle();
  // The label is the one from before the download; the difference lies in the tap, which now shows
  // a toast and starts no transfer.
  EXPECT_EQ(page->buttonLabel(), QStringLiteral("下载文件"));
  page->tapButton();
  EXPECT_EQ(zk_style::testing::toastShown(), QStringLiteral("已缓存在手机"));
  EXPECT_EQ(transfers_.size(), 2u);

  page->listLink()->click();
  EXPECT_EQ(toList, 1);
}

TEST_F(DownloadViews, TheButtonShowsWhileTheListHasEntries) {
  auto* button = new DownloadsButton(*center_, {}, window_.get());
  EXPECT_TRUE(button->isHidden());
  center_->warmCache(QStringLiteral("https://a.example/openim/v.mp4"), QStringLiteral("v.mp4"));
  // The warming transfer starts after a look at the disk; the indexes below
  // count on it being first.
  ASSERT_TRUE(test_support::spinUntil([&] { return transfers_.size() == 1; }));
  settle();
  EXPECT_TRUE(button->isHidden()) << "automatic entries are not listed";

  running(QStringLiteral("a.bin"), 0, 0);
  settle();
  EXPECT_FALSE(button->isHidden());
  EXPECT_TRUE(button->ringShown());
  EXPECT_EQ(button->ringValue(), std::nullopt) << "unknown size: indeterminate";
  running(QStringLiteral("b.bin"), 30, 100);
  // a.bin now has a total as well, so the ring can show a sum: 10 + 30 of 100 + 100, which is 0.2.
  // The warming transfer at index 0 still has no known size, yet being unlisted it does not make
  // the ring indeterminate.
  transfers_[1].progress(10, 100);
  settle();
  ASSERT_TRUE(button->ringValue());
  EXPECT_NEAR(*button->ringValue(), 40.0 / 200, 1e-9);

  transfers_[1].done(false, {});
  transfers_[2].done(false, {});
  settle();
  EXPECT_FALSE(button->ringShown());
  EXPECT_FALSE(button->isHidden()) << "failed downloads stay listed";
  // The test body is no coroutine and cannot await, so it keeps the task in a variable and turns
  // the event loop until the task is ready.
  auto clearing = center_->clearFinished();
  ASSERT_TRUE(test_support::spinUntil([&] { return clearing.isReady(); }));
  settle();
  EXPECT_TRUE(button->isHidden());
}

}  // namespace
