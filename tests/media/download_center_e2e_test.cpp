// The download centre against the local service's object storage, with the
// real transfer, folders of its own and the views that follow it.

#include <memory>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/endpoints.h"
#include "core/local_store.h"
#include "kit/l10n.h"
#include "kit/zk_overlays_parts.h"
#include "local_service.h"
#include "media/download_center.h"
#include "media/downloads_page.h"
#include "media/file_page.h"
#include "media/file_views.h"
#include "media/visual_media.h"
#include "object_storage.h"
#include "test_support.h"
#include "worker_gate.h"

using localservice::ObjectStorage;

namespace {

// Hidden files are listed too, so a leftover dot file beside the expected one makes a comparison
// fail; an empty folder gives an empty list.
QStringList entries(const QString& folder) {
  return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

// Byte 9 is 279 % 251 = 28 and byte 4096 is 126977 % 251 = 222. The i / 4096 term shifts the
// 251-byte cycle at each 4096-byte block, so a body with a piece missing or out of place does not
// compare equal.
QByteArray patterned(qsizetype size) {
  QByteArray bytes(size, '\0');
  for (qsizetype i = 0; i < size; ++i) bytes[i] = char((i * 31 + i / 4096) % 251);
  return bytes;
}

class DownloadCenterE2E : public ::testing::Test {
 protected:
  // The order matters: the service listens before its base URL is read, and make() comes last
  // because it copies both folder paths into the setup, where they would otherwise stay empty. The
  // language is pinned since the cases compare Chinese labels.
  DownloadCenterE2E() : store_(root_.filePath(QStringLiteral("prefs.db"))) {
    l10n::qvApplyLang(l10n::QvLang::zh);
    port_ = service_.listen();
    endpoints_ = Endpoints({service_.baseUrl(), QStringLiteral("127.0.0.1"), QString()});
    QDir(root_.path()).mkpath(QStringLiteral("downloads"));
    QDir(root_.path()).mkpath(QStringLiteral("cache"));
    downloads_ = root_.filePath(QStringLiteral("downloads"));
    cache_ = root_.filePath(QStringLiteral("cache"));
    center_ = make();
  }
  // The gate opens first so that a worker still waiting in cacheDir can finish, even when a failed
  // ASSERT skipped the open in the test body. The centre then goes while the store and service
  // still exist, and what it queued is drained before the process-wide caches and language are
  // reset for the next case.
  ~DownloadCenterE2E() override {
    cacheGate_->open();
    center_.reset();
    test_support::drainEvents();
    visual_media::clearVisualCaches();
    l10n::qvApplyLang(std::nullopt);
  }

  // A second call gives another centre over the same store and folders, which is how a case plays
  // a restarted program. No `run` is set, so the centre uses its own transfer.
  std::unique_ptr<DownloadCenter> make() {
    DownloadCenter::Setup setup;
    setup.store = &store_;
    setup.endpoints = &endpoints_;
    setup.downloadsDir = [d = downloads_] { return d; };
    // Called on the worker that measures or clears the cache.
    setup.cacheDir = [c = cache_, gate = cacheGate_] {
      // With the gate closed the worker waits here, which holds a clearing half way. The lambda
      // shares ownership of the gate, so a worker that ends late still finds it.
      gate->pass();
      return c;
    };
    return std::make_unique<DownloadCenter>(setup);
  }

  // The storage key and the URL differ: "report.pdf" is stored as "openim/report.pdf", while the
  // URL path is /openim/openim/report.pdf. getsOf() takes the key, the centre takes the URL.
  QString put(const QString& name, const QByteArray& bytes) {
    storage().put(QStringLiteral("openim/") + name, bytes, QStringLiteral("application/octet-stream"));
    return QStringLiteral("http://127.0.0.1:%1/openim/openim/%2").arg(port_).arg(name);
  }
  ObjectStorage& storage() { return ObjectStorage::of(service_.state()); }

  // True for a failed download as well as a finished one, so callers check the state afterwards;
  // false means that it was still running when the wait gave up.
  static bool ended(const DownloadRef& item) {
    return test_support::spinUntil([&] { return item->state != DownloadState::running; });
  }

  localservice::LocalService service_;
  quint16 port_ = 0;
  // Where the local service listens, once it does.
  Endpoints endpoints_{Endpoints::Config{}};
  QTemporaryDir root_;
  PrefStore store_;
  QString downloads_, cache_;
  const std::shared_ptr<test_support::WorkerGate> cacheGate_ = std::make_shared<test_support::WorkerGate>();
  // Declared last so that it is destroyed before the store, endpoints and service it points to.
  std::unique_ptr<DownloadCenter> center_;
};

TEST_F(DownloadCenterE2E, DownloadsAListedFileWithProgressAndRestoresIt) {
  const QByteArray body = patterned(5 * 1000 * 1000);
  const QString url = put(QStringLiteral("report.pdf"), body);
  DownloadsButton button(*center_, {});
  EXPECT_TRUE(button.isHidden());

  std::vector<std::pair<qint64, qint64>> seen;
  bool ringWhileRunning = false;
  // The button is the context object, so the connection ends with it. The item is looked up by URL
  // because this lambda is connected before start() has returned one.
  QObject::connect(center_.get(), &DownloadCenter::changed, &button, [&] {
    const DownloadRef item = center_->find(url);
    if (!item) return;
    seen.emplace_back(item->received, item->total);
    if (item->state == DownloadState::running) ringWhileRunning |= button.ringShown() && !button.isHidden();
  });
  const DownloadRef item = center_->start(url, QStringLiteral("report.pdf"), 0);
  ASSERT_TRUE(ended(item));
  // changed() is delivered on a later turn than the report behind it, so the last pair is in
  // `seen` only after this drain.
  test_support::drainEvents();
  ASSERT_EQ(item->state, DownloadState::done);
  EXPECT_TRUE(ringWhileRunning);
  EXPECT_FALSE(button.ringShown());
  EXPECT_FALSE(button.isHidden());
  ASSERT_GE(seen.size(), 2u);
  // start() was given a size of 0, so the total seen here was learned from the transfer.
  EXPECT_EQ(seen.back(), std::make_pair(qint64(body.size()), qint64(body.size())));
  EXPECT_EQ(item->path, downloads_ + QStringLiteral("/report.pdf"));
  QFile file(item->path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_TRUE(file.readAll() == body);
  EXPECT_EQ(entries(downloads_), QStringList{QStringLiteral("report.pdf")});

  const DownloadRow row(*center_, item);
  // 5,000,000 / 1,048,576 is about 4.77, shown with one decimal as 4.8.
  EXPECT_EQ(row.subtitle(), QStringLiteral("4.8 MB · ") + item->path);

  // Another start (another process) finds it done on disk.
  ASSERT_TRUE(test_support::spinUntil([&] { return store_.getString(QStringLiteral("pavlor.downloads")).has_value(); }));
  // Forgets the path the first centre remembered, so that the lookup after the restore can succeed
  // only through what restore() puts back.
  visual_media::clearVisualCaches();
  auto again = make();
  auto restoring = again->restore();
  ASSERT_TRUE(test_support::spinUntil([&] { return restoring.isReady(); }));
  ASSERT_EQ(again->items().size(), 1);
  EXPECT_EQ(again->items()[0]->state, DownloadState::done);
  EXPECT_EQ(again->cachedPath(url), item->path);
  EXPECT_EQ(visual_media::rememberedMediaFile(url), item->path);
  // A finished item whose file still exists is answered as it is, which the single GET counted
  // over both centres confirms.
  EXPECT_EQ(again->start(url, QStringLiteral("report.pdf"), 0), again->items()[0]);
  EXPECT_EQ(storage().getsOf(QStringLiteral("openim/report.pdf")), 1);
}

TEST_F(DownloadCenterE2E, ACutBodyFailsWithoutAFileAndARetryStartsAgain) {
  const QByteArray body = patterned(600 * 1000);
  const QString url = put(QStringLiteral("cut.bin"), body);
  storage().stopGets = ObjectStorage::GetStop::cut;
  // The body breaks off after 100,000 of 600,000 bytes, so a partial file has to be discarded and
  // not merely never created.
  storage().stopGetsAfter = 100 * 1000;
  const DownloadRef item = center_->start(url, QStringLiteral("cut.bin"), 0);
  ASSERT_TRUE(ended(item));
  EXPECT_EQ(item->state, DownloadState::failed);
  EXPECT_TRUE(item->path.isEmpty());
  EXPECT_EQ(entries(downloads_), QStringList());
  DownloadRow failed(*center_, item);
  EXPECT_EQ(failed.subtitle(), QStringLiteral("下载失败"));
  ASSERT_TRUE(failed.actionButton());
  EXPECT_EQ(failed.actionButton()->toolTip(), QStringLiteral("重新下载"));

  storage().stopGets = ObjectStorage::GetStop::none;
  failed.actionButton()->click();
  // Read before the event loop turns again: the click resets the same item at once, so the row and
  // this reference follow the second attempt.
  EXPECT_EQ(item->received, 0);
  ASSERT_TRUE(ended(item));
  EXPECT_EQ(item->state, DownloadState::done);
  EXPECT_EQ(item->total, body.size());
  EXPECT_EQ(entries(downloads_), QStringList{QStringLiteral("cut.bin")});
}

TEST_F(DownloadCenterE2E, AWarmedEntryStaysOutOfTheListAndHostileNamesLandInside) {
  const QString video = put(QStringLiteral("v.mp4"), patterned(70 * 1000));
  center_->warmCache(video, QStringLiteral("v.mp4"));
  // warmCache() hands nothing back, but the entry can be found as soon as it returns, while the
  // transfer is still running.
  const DownloadRef warmed = center_->find(video);
  ASSERT_TRUE(warmed && ended(warmed));
  EXPECT_EQ(warmed->state, DownloadState::done);
  EXPECT_EQ(QFileInfo(warmed->path).absolutePath(), cache_);
  EXPECT_TRUE(center_->visible().isEmpty());

  // A path that climbs out of the folder, a name with a text-direction override and a control
  // character, and one of 304 bytes, which is above the 255 checked below.
  const QString names[] = {QStringLiteral("../../.bashrc"), QStringLiteral("a\u202Egnp.exe\u0007"),
                           QString(300, QLatin1Char('n')) + QStringLiteral(".txt")};
  int n = 0;
  for (const QString& name : names) {
    SCOPED_TRACE(name.left(20).toStdString());
    // Each name gets its own object, h0 to h2; with one shared URL start() would answer the first
    // item again and the later names would go untested.
    const DownloadRef item = center_->start(put(QStringLiteral("h%1").arg(n++), "hostile"), name, 0);
    ASSERT_TRUE(ended(item));
    ASSERT_EQ(item->state, DownloadState::done);
    const QFileInfo landed(item->path);
    EXPECT_EQ(landed.absolutePath(), QFileInfo(downloads_).absoluteFilePath());
    EXPECT_FALSE(landed.fileName().startsWith(QLatin1Char('.')));
    EXPECT_FALSE(landed.fileName().contains(QChar(0x202E)));
    EXPECT_LE(landed.fileName().toUtf8().size(), 255);
  }
  // Nothing landed beside the folders, where the store lies.
  QStringList beside = entries(root_.path());
  beside.removeIf([](const QString& name) { return name.startsWith(QLatin1String("prefs.db")); });
  EXPECT_EQ(beside, QStringList());
}

TEST_F(DownloadCenterE2E, ACentreThatGoesMidDownloadLeavesNothing) {
  const QString url = put(QStringLiteral("held.bin"), patterned(400 * 1000));
  storage().stopGets = ObjectStorage::GetStop::hold;
  storage().stopGetsAfter = 50 * 1000;
  const DownloadRef item = center_->start(url, QStringLiteral("held.bin"), 0);
  // Both conditions are needed: the service holds the request and some bytes have reached the
  // item, so the centre goes in the middle of a transfer and not before it.
  ASSERT_TRUE(test_support::spinUntil([&] { return storage().heldGets() == 1 && item->received > 0; }));
  center_.reset();
  test_support::drainEvents();
  // The partial file may disappear slightly after the centre, hence a wait and not a direct check.
  ASSERT_TRUE(test_support::spinUntil([&] { return entries(downloads_).isEmpty(); }));
  EXPECT_EQ(item->state, DownloadState::running) << "nothing touched it after its owner went";
}

TEST_F(DownloadCenterE2E, PagesClosedMidWorkChangeNothingAfterwards) {
  QWidget window;
  window.resize(420, 640);
  window.show();
  // Mid-measure: the page goes while a worker sizes the cache.
  delete new DownloadsPage(*center_, {}, &window);

  // Mid-clearing: confirmed, then gone while the centre clears.
  QFile cached(cache_ + QStringLiteral("/c.bin"));
  ASSERT_TRUE(cached.open(QIODevice::WriteOnly));
  cached.write("cached");
  cached.close();
  auto* page = new DownloadsPage(*center_, {}, &window);
  // The six bytes written above lift the size over 0, which shows that this page has finished
  // measuring before the gate is closed.
  ASSERT_TRUE(test_support::spinUntil([&] { return page->cacheBytes() > 0; }));
  // The returned task stays pending until the confirmation is pressed, so the case has to find
  // that press among the window's children by its label.
  auto clearing = page->clearCache();
  overlay_parts::ZkPress* confirm = nullptr;
  ASSERT_TRUE(test_support::spinUntil([&] {
    for (auto* press : window.findChildren<overlay_parts::ZkPress*>()) {
      if (press->text() == QStringLiteral("清理")) confirm = press;
    }
    return confirm != nullptr;
  }));
  // Closed before the click, so the clearing cannot get past cacheDir() and the page can be
  // deleted while clearing() is still true.
  cacheGate_->close();
  confirm->click();
  ASSERT_TRUE(test_support::spinUntil([&] { return page->clearing(); }));
  delete page;
  cacheGate_->open();
  // The task must complete although its page is gone, and the centre must still empty the folder.
  ASSERT_TRUE(test_support::spinUntil([&] { return clearing.isReady(); }));
  ASSERT_TRUE(test_support::spinUntil([&] { return entries(cache_).isEmpty(); }));

  // Mid-start: the file page goes while its download runs.
  const QString url = put(QStringLiteral("f.pdf"), patterned(200 * 1000));
  auto* filePage = new FilePage(*center_, {url, QStringLiteral("f.pdf"), 200 * 1000, {}, {}, {}, {}}, &window);
  filePage->tapButton();
  // The tap registers the item with the centre at once. The centre owns the download, so deleting
  // the page next does not stop it.
  const DownloadRef item = center_->find(url);
  ASSERT_TRUE(item);
  delete filePage;
  ASSERT_TRUE(ended(item));
  test_support::drainEvents();
  EXPECT_EQ(item->state, DownloadState::done);
}

}  // namespace
