/*
 * Drives a DownloadCenter with a scripted transfer, a fake clock and temporary folders, so that
 * each case decides when a download reports, ends or fails. The centre's `run` hook only stores
 * the callbacks in transfers_; started() waits until that has happened, and finish() then answers
 * the newest one, so the two are called in that order. Finished entries travel through one JSON
 * record in the store, which cases read as text, or fill by hand before calling restore().
 * Remembered media paths are shared by the whole process, so the fixture clears them after each
 * case.
 */
#include "media/download_center.h"

#include <memory>
#include <vector>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/clock.h"
#include "../core/run_task.h"
#include "core/local_store.h"
#include "media/visual_media.h"
#include "test_support.h"

namespace io = platform_bridge_io;

namespace {

// One transfer the centre asked for; the test answers it.
struct Transfer {
  QString url, name, folder;
  io::Progress progress;
  // done(true, path) reports the finished file and done(false, {}) a failure. Until one of them is
  // called the item stays running.
  io::Done done;
};

// Takes the task by value so that it stays alive while the event loop spins. A timeout is recorded
// as a failure, but the calling case carries on.
void await(QCoro::Task<void> task) { EXPECT_TRUE(test_support::spinUntil([&] { return task.isReady(); })); }

class DownloadCenterTest : public ::testing::Test {
 protected:
  // Both paths are set before make(), which copies them into the setup.
  DownloadCenterTest() : store_(root_.filePath(QStringLiteral("prefs.db"))) {
    QDir(root_.path()).mkpath(QStringLiteral("downloads"));
    QDir(root_.path()).mkpath(QStringLiteral("cache"));
    downloads_ = root_.filePath(QStringLiteral("downloads"));
    cache_ = root_.filePath(QStringLiteral("cache"));
    center_ = make();
  }
  ~DownloadCenterTest() override { visual_media::clearVisualCaches(); }

  std::unique_ptr<DownloadCenter> make() {
    DownloadCenter::Setup setup;
    setup.store = &store_;
    setup.clock = &clock_;
    setup.downloadsDir = [d = downloads_] { return d; };
    setup.cacheDir = [c = cache_] { return c; };
    // Finishes at once without reporting anything, so the end of this coroutine does not end the
    // download; only the stored `done` does. It captures the fixture, whose transfers_ must
    // therefore outlive the centre.
    setup.run = [this](QString url, QString name, io::Progress progress, io::Done done, QString folder,
                       ScopeToken) -> QCoro::Task<void> {
      transfers_.push_back({url, name, folder, std::move(progress), std::move(done)});
      co_return;
    };
    return std::make_unique<DownloadCenter>(setup);
  }

  // Returns the full path. The file is flushed and closed when `out` goes out of scope, so callers
  // can read or remove it straight away.
  QString file(const QString& folder, const QString& name, const QByteArray& bytes = "x") {
    QFile out(folder + QLatin1Char('/') + name);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
    return out.fileName();
  }

  // Starts a transfer and lets it reach the runner.
  DownloadRef started(const QString& url, const QString& name = QStringLiteral("a.pdf"), bool listed = true) {
    // start() returns before the runner has been called, hence the count and the wait. Where
    // start() answers an item already here no transfer follows and this wait would fail, so such
    // cases call center_->start() directly.
    const std::size_t before = transfers_.size();
    DownloadRef item = center_->start(url, name, 0, listed);
    EXPECT_TRUE(test_support::spinUntil([&] { return transfers_.size() > before; }));
    return item;
  }

  // Finishes the last transfer: a file with `bytes` in its folder, or a failure.
  void finish(bool ok, const QByteArray& bytes = "data") {
    // Only the newest transfer is answered; a case that needs an older one goes through transfers_
    // itself.
    Transfer& t = transfers_.back();
    if (!ok) {
      t.done(false, {});
      return;
    }
    const QString path = file(t.folder, t.name, bytes);
    // A total of 0 means unknown. With no total reported earlier the item ends with the received
    // size, 5 for "12345"; a total reported earlier stays, as the retry case shows with 100 for a
    // 3-byte file.
    t.progress(bytes.size(), 0);
    t.done(true, path);
  }

  // The name is the same for each call, so files kept for different URLs must get distinct names
  // in the cache folder. `size` is what the caller declares and may differ from the bytes written;
  // the pruning cases rely on that to reach large totals with tiny files.
  void keep(const QString& url, const QByteArray& bytes, qint64 size = 0, const QString& source = {}) {
    await(center_->keepLocal(url, bytes, QStringLiteral("p.jpg"), source, size));
  }

  // Empty means that nothing was ever written, while a record without entries reads "[]".
  QString record() const { return store_.getString(QStringLiteral("pavlor.downloads")).value_or(QString()); }

  QTemporaryDir root_;
  PrefStore store_;
  FakeClock clock_;
  QString downloads_, cache_;
  std::vector<Transfer> transfers_;
  // Declared last so that it goes first: the centre may write its record while being destroyed,
  // which needs store_, and it also uses clock_ and transfers_.
  std::unique_ptr<DownloadCenter> center_;
};

TEST_F(DownloadCenterTest, FindsByUrlThenByObjectKey) {
  // Two entries of one object under different hosts, as a restore may hold.
  const QString there = file(downloads_, QStringLiteral("x.pdf"));
  // Both entries name the same file, because arg() replaces each %1. An entry whose file is
  // missing would not be restored.
  store_.setString(QStringLiteral("pavlor.downloads"),
                   QStringLiteral(R"([{"url":"https://a.example/openim/x.pdf","path":"%1"},)"
                                  R"({"url":"https://d.example/openim/x.pdf","path":"%1"}])")
                       .arg(there));
  await(center_->restore());
  ASSERT_EQ(center_->items().size(), 2);
  const DownloadRef first = center_->items()[0];
  const DownloadRef second = center_->items()[1];
  // Started from a URL with a query, so the later lookup without one shows that the query plays no
  // part in the key.
  const DownloadRef other = started(QStringLiteral("https://b.example/openim/y.pdf?sig=1"));
  // The wanted items follow two steps: the exact URL first, then the path without scheme, host,
  // port and query. For /openim/x.pdf the second step answers the earlier of the two entries, so
  // only the exact d.example URL reaches `second`.
  struct Case {
    const char* url;
    DownloadRef want;
  } cases[] = {
      {"https://a.example/openim/x.pdf", first},
      {"https://d.example/openim/x.pdf", second},        // the exact URL wins over an earlier key
      {"http://c.example:8080/openim/x.pdf", first},     // another host and scheme
      {"https://a.example/openim/x.pdf?token=9", first},  // a query
      {"https://b.example/openim/y.pdf", other},
      {"https://a.example/openim/z.pdf", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(center_->find(QString::fromLatin1(c.url)), c.want);
  }
  // Starting the same object elsewhere answers the item already here.
  EXPECT_EQ(center_->start(QStringLiteral("https://e.example/openim/y.pdf"), QStringLiteral("y.pdf"), 0), other);
}

TEST_F(DownloadCenterTest, KeepsASentFileOnce) {
  const QString url = QStringLiteral("https://a.example/openim/p.jpg");
  // No path and no bytes: nothing.
  keep(url, {});
  EXPECT_TRUE(center_->items().isEmpty());
  EXPECT_TRUE(QDir(cache_).isEmpty());

  keep(url, "jpeg bytes", 10);
  ASSERT_EQ(center_->items().size(), 1);
  // Kept files are unlisted and finished from the start, with the declared size as their total.
  const DownloadRef kept = center_->items().front();
  EXPECT_FALSE(kept->listed);
  EXPECT_EQ(kept->state, DownloadState::done);
  EXPECT_EQ(kept->total, 10);
  EXPECT_EQ(QFileInfo(kept->path).absolutePath(), cache_);
  QFile bytes(kept->path);
  ASSERT_TRUE(bytes.open(QIODevice::ReadOnly));
  EXPECT_EQ(bytes.readAll(), "jpeg bytes");
  EXPECT_EQ(visual_media::rememberedMediaFile(url), kept->path);

  // A URL already cached keeps nothing more; the lookup counts as a use.
  clock_.advance(std::chrono::seconds(5));
  keep(url, "other bytes", 11);
  EXPECT_EQ(center_->items().size(), 1);
  EXPECT_EQ(kept->seen, clock_.nowMs());
  EXPECT_EQ(QDir(cache_).entryList(QDir::Files).size(), 1);

  // A file already in the cache folder stays where it is; one elsewhere is copied.
  const QString inCache = file(cache_, QStringLiteral("in-cache.mov"));
  // The path itself is adopted, without a second copy in the same folder.
  keep(QStringLiteral("https://a.example/openim/v.mov"), {}, 0, inCache);
  EXPECT_EQ(center_->find(QStringLiteral("https://a.example/openim/v.mov"))->path, inCache);
  const QString outside = file(root_.path(), QStringLiteral("picked.mov"), "picked");
  // The picked file is copied and not moved, so the original must still exist afterwards.
  keep(QStringLiteral("https://a.example/openim/w.mov"), "ignored", 0, outside);
  const QString copied = center_->find(QStringLiteral("https://a.example/openim/w.mov"))->path;
  EXPECT_EQ(QFileInfo(copied).absolutePath(), cache_);
  EXPECT_TRUE(QFile::exists(outside));

  // A blank name becomes "media".
  await(center_->keepLocal(QStringLiteral("https://a.example/openim/n"), "n", QStringLiteral("  "), {}, 1));
  EXPECT_EQ(QFileInfo(center_->find(QStringLiteral("https://a.example/openim/n"))->path).fileName(),
            QStringLiteral("media"));
}

TEST_F(DownloadCenterTest, PrunesTheAutomaticCacheToItsBound) {
  for (int i = 0; i < 20; ++i) {
    // Each entry gets its own second, so that the order of last use, which decides what is pruned,
    // has no ties.
    clock_.advance(std::chrono::seconds(1));
    keep(QStringLiteral("https://a.example/openim/%1.jpg").arg(i), "b", 1);
  }
  EXPECT_EQ(center_->items().size(), 20);  // 19 others and the newest
  const QString oldest = center_->find(QStringLiteral("https://a.example/openim/0.jpg"))->path;
  // Using the oldest makes the second oldest the one to go.
  clock_.advance(std::chrono::seconds(1));
  // cachedPath() counts as a use and moves 0.jpg to the newest end, which leaves 1.jpg as the
  // oldest.
  ASSERT_TRUE(center_->cachedPath(QStringLiteral("https://a.example/openim/0.jpg")));
  clock_.advance(std::chrono::seconds(1));
  // Beside the new entry there are now 20 others, one above the 19 allowed, so exactly one goes:
  // 1.jpg.
  keep(QStringLiteral("https://a.example/openim/new.jpg"), "b", 1);
  EXPECT_EQ(center_->items().size(), 20);
  EXPECT_TRUE(center_->find(QStringLiteral("https://a.example/openim/new.jpg")));
  EXPECT_TRUE(center_->find(QStringLiteral("https://a.example/openim/0.jpg")));
  EXPECT_FALSE(center_->find(QStringLiteral("https://a.example/openim/1.jpg")));
  EXPECT_TRUE(QFile::exists(oldest));
  EXPECT_EQ(QDir(cache_).entryList(QDir::Files).size(), 20);
  // The quoted key appears once per stored entry, so this counts the entries in the record.
  EXPECT_EQ(record().count(QStringLiteral("\"url\"")), 20);

  // A listed download is never a candidate, but its finish prunes too:
  // 19 automatic entries stay beside it.
  const DownloadRef listed = started(QStringLiteral("https://a.example/openim/doc.pdf"));
  finish(true);
  // Here no automatic entry is exempt: the 20 are cut to 19, and with the listed download that
  // makes 20 items.
  ASSERT_TRUE(test_support::spinUntil([&] { return center_->items().size() == 20; }));
  EXPECT_TRUE(center_->items().contains(listed));
}

TEST_F(DownloadCenterTest, PrunesByBytesCountingReceivedWhenTheTotalIsUnknown) {
  // Restored entries of unknown total count their received bytes.
  const qint64 mib = 1024 * 1024;
  QString json = QStringLiteral("[");
  for (int i = 0; i < 3; ++i) {
    const QString path = file(cache_, QStringLiteral("%1.mp4").arg(i));
    // A total of 0 makes the pruning fall back on `received`. The `seen` values 1, 2 and 3 make u0
    // the oldest, and the files hold one byte each, so the sizes come from the record and not from
    // disk.
    json += QStringLiteral(R"(%1{"url":"u%2","path":"%3","total":0,"received":%4,"listed":false,"seen":%5})")
                .arg(i ? "," : "")
                .arg(i)
                .arg(path)
                .arg(150 * mib)
                .arg(i + 1);
  }
  store_.setString(QStringLiteral("pavlor.downloads"), json + QStringLiteral("]"));
  await(center_->restore());
  // 450 MiB is above the bound: the oldest goes, 300 MiB stay.
  ASSERT_EQ(center_->items().size(), 2);
  EXPECT_EQ(center_->items()[0]->url, QStringLiteral("u1"));
  EXPECT_FALSE(QFile::exists(cache_ + QStringLiteral("/0.mp4")));

  // The entry just kept never counts toward its own prune; the others go,
  // oldest first, until they hold at most 400 MiB.
  keep(QStringLiteral("u-big"), "b", 250 * mib);
  EXPECT_EQ(center_->items().size(), 3) << "the bound counts the others only";
  // The others now hold 150 + 150 + 250 = 550 MiB. Dropping u1 leaves exactly 400, which is still
  // allowed, so u2 and u-big stay beside the new entry.
  keep(QStringLiteral("u-huge"), "b", 500 * mib);
  ASSERT_EQ(center_->items().size(), 3);
  EXPECT_FALSE(center_->find(QStringLiteral("u1")));
  EXPECT_TRUE(center_->find(QStringLiteral("u2")));
  EXPECT_TRUE(center_->find(QStringLiteral("u-big")));
}

TEST_F(DownloadCenterTest, WritesTheRecordAndReadsItBack) {
  // Fixes the id and the time of use in the expected text: both carry 1000, and -0 is the first
  // number the centre hands out.
  clock_.setNowMs(1'000);
  started(QStringLiteral("https://a.example/openim/a.pdf"), QStringLiteral("a.pdf"));
  finish(true, "12345");
  started(QStringLiteral("https://a.example/openim/b.pdf"), QStringLiteral("b.pdf"));
  finish(false);  // failed items are never stored
  // The record is written some turns after a download ends, so the case waits for it before
  // comparing.
  ASSERT_TRUE(test_support::spinUntil([&] { return !record().isEmpty(); }));
  const QString path = downloads_ + QStringLiteral("/a.pdf");
  // Compared as exact text, so the order of the keys counts too. The total of 5 comes from the
  // received bytes, because finish() reports no total.
  EXPECT_EQ(record(), QStringLiteral(R"([{"id":"dl1000-0","name":"a.pdf","url":"https://a.example/openim/a.pdf",)"
                                     R"("path":"%1","total":5,"received":5,"listed":true,"seen":1000}])")
                          .arg(path));

  // The reader, over what other versions or damage may leave.
  const QString there = file(downloads_, QStringLiteral("there.bin"));
  // Bad fields fall back one by one: a missing id becomes "dl" and the URL, here "dlu", a missing
  // name "file", a total of 2.5 becomes 0 and a non-boolean `listed` true. An entry is dropped
  // when its url or path is missing, empty or not text, or when its file is gone.
  struct Case {
    const char* what;
    QString stored;
    int items;
    QString id, name;
    qint64 total;
    bool listed;
  } cases[] = {
      {"not JSON", QStringLiteral("{oops"), 0, {}, {}, 0, true},
      {"not a list", QStringLiteral(R"({"url":"u","path":"%1"})").arg(there), 0, {}, {}, 0, true},
      {"bare entry", QStringLiteral(R"([1,"s",null,{"url":"u","path":"%1"}])").arg(there), 1,
       QStringLiteral("dlu"), QStringLiteral("file"), 0, true},
      {"fractional total", QStringLiteral(R"([{"id":"i","name":"n","url":"u","path":"%1","total":2.5,"listed":false}])")
                               .arg(there),
       1, QStringLiteral("i"), QStringLiteral("n"), 0, false},
      {"listed not a boolean", QStringLiteral(R"([{"url":"u","path":"%1","listed":0,"total":7}])").arg(there), 1,
       QStringLiteral("dlu"), QStringLiteral("file"), 7, true},
      {"file gone, no path, no url",
       QStringLiteral(R"([{"url":"u","path":"/nowhere/x"},{"url":"u"},{"path":"%1"},{"url":"","path":"%1"}])")
           .arg(there),
       0, {}, {}, 0, true},
      {"non-text url and path", QStringLiteral(R"([{"url":5,"path":{"a":1}}])"), 0, {}, {}, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    store_.setString(QStringLiteral("pavlor.downloads"), c.stored);
    // Each row needs its own centre, because a centre reads the record only once.
    auto center = make();
    await(center->restore());
    ASSERT_EQ(center->items().size(), c.items);
    if (!c.items) continue;
    const DownloadItem& item = *center->items().front();
    EXPECT_EQ(item.id, c.id);
    EXPECT_EQ(item.name, c.name);
    EXPECT_EQ(item.total, c.total);
    EXPECT_EQ(item.listed, c.listed);
    EXPECT_EQ(item.state, DownloadState::done);
    EXPECT_EQ(visual_media::rememberedMediaFile(QStringLiteral("u")), there);
  }
}

TEST_F(DownloadCenterTest, RestoresOnceAfterWhatIsInMemory) {
  const QString there = file(downloads_, QStringLiteral("there.bin"));
  store_.setString(QStringLiteral("pavlor.downloads"), QStringLiteral(R"([{"url":"u","path":"%1"}])").arg(there));
  // Started before the restore, so the record has to be added behind an item already in memory and
  // must not replace it.
  const DownloadRef running = started(QStringLiteral("https://a.example/openim/r.pdf"));
  await(center_->restore());
  ASSERT_EQ(center_->items().size(), 2);
  EXPECT_EQ(center_->items()[0], running);
  await(center_->restore());
  EXPECT_EQ(center_->items().size(), 2);

  // A failed first reading counts too.
  store_.setString(QStringLiteral("pavlor.downloads"), QStringLiteral("not json"));
  auto center = make();
  await(center->restore());
  // A valid record is now in the store, but the centre has used up its one reading on the broken
  // text and stays empty.
  store_.setString(QStringLiteral("pavlor.downloads"), QStringLiteral(R"([{"url":"u","path":"%1"}])").arg(there));
  await(center->restore());
  EXPECT_TRUE(center->items().isEmpty());
}

TEST_F(DownloadCenterTest, NoRecordWrittenMidRestoreOrAtTheEndLosesAnEntry) {
  // 250 stored entries come back over several turns; a download that ends
  // meanwhile is written with all of them.
  QStringList stored;
  for (int i = 0; i < 250; ++i) {
    const QString path = file(downloads_, QStringLiteral("f%1.bin").arg(i));
    stored << QStringLiteral(R"({"url":"u%1","path":"%2"})").arg(i).arg(path);
  }
  store_.setString(QStringLiteral("pavlor.downloads"), u'[' + stored.join(u',') + u']');
  const DownloadRef item = started(QStringLiteral("https://a.example/openim/n.pdf"), QStringLiteral("n.pdf"));
  // Not awaited yet: the download below has to end while only part of the 250 entries may have
  // been read back.
  auto restoring = center_->restore();
  finish(true);
  await(std::move(restoring));
  ASSERT_TRUE(test_support::spinUntil([&] { return record().contains(u"n.pdf"); }));
  // Lets a further write land before the count: 250 restored entries and n.pdf make 251, and a
  // record made from a half-read list would hold fewer.
  test_support::drainEvents();
  EXPECT_EQ(record().count(u"\"url\""), 251);

  // A centre that goes while its record is being made writes it as it goes.
  started(QStringLiteral("https://a.example/openim/last.pdf"), QStringLiteral("last.pdf"));
  finish(true);
  // No event loop turn lies between finish() and this reset, so the new entry can reach the store
  // only through the centre's own destruction, giving 251 + 1 = 252.
  center_.reset();
  EXPECT_TRUE(record().contains(u"last.pdf"));
  EXPECT_EQ(record().count(u"\"url\""), 252);
}

TEST_F(DownloadCenterTest, StartsEachUrlOnceAndReplacesWhatFailedOrWent) {
  clock_.setNowMs(5'000);
  const QString url = QStringLiteral("https://a.example/openim/a.pdf");
  const DownloadRef first = started(url);
  // An id is "dl", the clock's milliseconds, a dash and a running number.
  EXPECT_EQ(first->id, QStringLiteral("dl5000-0"));
  // Answers the running item and uses up no number, which is why b.pdf gets -1 next.
  EXPECT_EQ(center_->start(url, QStringLiteral("a.pdf"), 0), first);
  test_support::drainEvents();
  EXPECT_EQ(transfers_.size(), 1u) << "one transfer while it runs";

  const DownloadRef second = started(QStringLiteral("https://a.example/openim/b.pdf"));
  EXPECT_EQ(second->id, QStringLiteral("dl5000-1")) << "same millisecond, next number";

  finish(true);  // b.pdf
  EXPECT_EQ(center_->start(QStringLiteral("https://a.example/openim/b.pdf"), QStringLiteral("b.pdf"), 0), second);
  // The item still says done, but start() looks for the file, finds none and puts a new item in
  // its place.
  ASSERT_TRUE(QFile::remove(second->path));
  const DownloadRef again = started(QStringLiteral("https://a.example/openim/b.pdf"), QStringLiteral("b.pdf"));
  EXPECT_NE(again, second);
  EXPECT_FALSE(center_->items().contains(second));

  // finish() would answer the newest transfer, which is the second b.pdf, so the first one is
  // answered by hand.
  transfers_.front().done(false, {});  // a.pdf fails
  const DownloadRef retried = started(url);
  EXPECT_NE(retried, first);
  // The numbers so far: a.pdf 0, b.pdf 1, b.pdf again 2, and this retry 3.
  EXPECT_EQ(retried->id, QStringLiteral("dl5000-3"));
  EXPECT_FALSE(center_->items().contains(first));
}

TEST_F(DownloadCenterTest, RetriesFromZeroAndRemovesOnlyWhatStands) {
  const DownloadRef item = started(QStringLiteral("https://a.example/openim/a.pdf"));
  transfers_.back().progress(40, 100);
  // Progress is written to the item at once; only the changed() signal waits for a later turn.
  EXPECT_EQ(item->received, 40);
  EXPECT_EQ(item->total, 100);
  await(center_->remove(item));
  EXPECT_TRUE(center_->items().contains(item)) << "a running item stays";
  // With the transfer still open, a second one would leave two runners reporting to one item, so
  // retry() does nothing here.
  center_->retry(item);
  test_support::drainEvents();
  EXPECT_EQ(transfers_.size(), 1u) << "a running item is not retried";

  finish(false);
  EXPECT_EQ(item->state, DownloadState::failed);
  EXPECT_TRUE(item->path.isEmpty());
  center_->retry(item);
  // Unlike start() on a failed URL, retry() keeps the same item and resets it before it returns,
  // so these values are read before the loop turns.
  EXPECT_EQ(item->state, DownloadState::running);
  EXPECT_EQ(item->received, 0);
  ASSERT_TRUE(test_support::spinUntil([&] { return transfers_.size() == 2; }));
  finish(true, "abc");
  EXPECT_EQ(item->total, 100);
  const QString path = item->path;
  ASSERT_TRUE(QFile::exists(path));
  await(center_->remove(item));
  EXPECT_FALSE(center_->items().contains(item));
  EXPECT_FALSE(QFile::exists(path));
  // By the time the removal task ends the file is gone and the record has been rewritten, so no
  // further wait is needed.
  EXPECT_EQ(record(), QStringLiteral("[]"));
}

TEST_F(DownloadCenterTest, ListsAndClearsByKind) {
  keep(QStringLiteral("auto"), "cached", 6);
  const DownloadRef running = started(QStringLiteral("https://a.example/openim/run.pdf"), QStringLiteral("run.pdf"));
  // The unlisted download is the second transfer, so transfers_[1] below is the one that must aim
  // at the cache folder.
  const DownloadRef warming = started(QStringLiteral("https://a.example/openim/v.mp4"), QStringLiteral("v.mp4"), false);
  const DownloadRef failed = started(QStringLiteral("https://a.example/openim/f.pdf"), QStringLiteral("f.pdf"));
  finish(false);
  const DownloadRef done = started(QStringLiteral("https://a.example/openim/d.pdf"), QStringLiteral("d.pdf"));
  finish(true);
  const DownloadRef gone = started(QStringLiteral("https://a.example/openim/g.pdf"), QStringLiteral("g.pdf"));
  finish(true);
  ASSERT_TRUE(QFile::remove(gone->path));
  // The newest comes first, and the two unlisted entries, the kept one and v.mp4, are left out.
  // g.pdf still shows because visible() does not look at the disk itself.
  EXPECT_EQ(center_->visible(), (QList<DownloadRef>{gone, done, failed, running})) << "until the files are looked at";
  // Only the view loses g.pdf; the item itself stays in items(), as the count of 5 after
  // clearCache() shows.
  await(center_->recheckFiles());
  EXPECT_EQ(center_->visible(), (QList<DownloadRef>{done, failed, running}));
  EXPECT_EQ(QFileInfo(transfers_[1].folder).absoluteFilePath(), QFileInfo(cache_).absoluteFilePath());
  EXPECT_EQ(QFileInfo(transfers_[0].folder).absoluteFilePath(), QFileInfo(downloads_).absoluteFilePath());

  const QString listedFile = done->path;
  await(center_->clearCache());
  EXPECT_FALSE(center_->find(QStringLiteral("auto")));
  EXPECT_TRUE(QDir(cache_).isEmpty());
  // Of six items only "auto" went: run.pdf, v.mp4, f.pdf, d.pdf and g.pdf remain. v.mp4 is
  // unlisted but still running, so it is spared.
  EXPECT_EQ(center_->items().size(), 5) << "listed and running items stay";
  EXPECT_TRUE(center_->items().contains(warming));
  EXPECT_TRUE(QFile::exists(listedFile));

  // Drops the finished, the failed and the vanished listed items and deletes the file that is
  // left; what still runs stays, listed or not.
  await(center_->clearFinished());
  EXPECT_EQ(center_->items(), (QList<DownloadRef>{warming, running}));
  EXPECT_FALSE(QFile::exists(listedFile));
}

// The centre's "clear cache" also empties the pictures kept in memory, and
// its size counts them.
TEST_F(DownloadCenterTest, TheMediaCacheHoldsThePicturesKeptInMemory) {
  const QString url = QStringLiteral("https://a.example/openim/p.jpg");
  keep(url, "jpeg bytes", 10);
  ASSERT_TRUE(visual_media::rememberedMediaFile(url).has_value());
  visual_media::keepSentBytes(QStringLiteral("sent"), QByteArray(1000, 'x'));
  // 10 bytes lie on disk for the kept picture, and 1000 are held in memory for the sent one.
  EXPECT_EQ(runTask(center_->cacheBytes()), 10 + 1000);

  await(center_->clearCache());
  EXPECT_FALSE(visual_media::rememberedMediaFile(url).has_value());
  EXPECT_FALSE(visual_media::sentBytesOf(QStringLiteral("sent")).has_value());
  EXPECT_EQ(visual_media::visualCacheBytes(), 0);
}

TEST_F(DownloadCenterTest, NotifiesOncePerTurn) {
  const DownloadRef item = started(QStringLiteral("https://a.example/openim/a.pdf"));
  // Delivers the signal still due from the start, so the spy attached next counts only what the
  // reports cause.
  test_support::drainEvents();
  QSignalSpy changed(center_.get(), &DownloadCenter::changed);
  for (int i = 1; i <= 50; ++i) transfers_.back().progress(i, 100);
  // Fifty reports in one turn emit nothing yet; the first one queues a single signal that stands
  // for the whole turn, so views repaint once.
  EXPECT_EQ(changed.count(), 0);
  test_support::drainEvents();
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(item->received, 50);
}

TEST_F(DownloadCenterTest, ACentreThatWentHearsNoLateReports) {
  started(QStringLiteral("https://a.example/openim/a.pdf"));
  // A copy of the callbacks, as a transfer that outlives its centre would hold them.
  const Transfer late = transfers_.back();
  center_.reset();
  late.progress(5, 10);  // AddressSanitizer reports any touch of the gone centre
  late.done(true, QStringLiteral("/x"));
  test_support::drainEvents();
  // An unfinished download is not recorded when the centre goes, and the late done() must not add
  // it either.
  EXPECT_TRUE(record().isEmpty());
}

}  // namespace
