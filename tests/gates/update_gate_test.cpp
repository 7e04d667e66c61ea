// The update check, the package download with its record across restarts,
// the install hand-over and the terms gate, end to end against the local
// service's manifest.
#include <chrono>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "fake_desktop.h"
#include "core/app_version.h"
#include "core/endpoint_host_io.h"
#include "core/local_store.h"
#include "core/platform_bridge_io.h"
#include "../core/raw_http_server.h"
#include "gates/version_info.h"
#include "update_gate_fixture.h"

using namespace std::chrono_literals;
using test_support::spinUntil;

namespace {

// 24 bytes of archive head and 200,000 filler bytes, 200,024 in all. The tests compare these bytes
// and their SHA-256 digest, so a package changed by a single byte counts as a different one.
const QByteArray kPackage = QByteArray("!<arch>\ndebian-binary   ") + QByteArray(200'000, 'x');

using UpdateCheck = GateFixture;

// Each case announces a version and forces a check, which gets past the pause between checks.
// check() answers with the announced version even when it is not newer; whether there is an update
// to act on shows in info().
TEST_F(UpdateCheck, ManifestDecidesBetweenForcedOptionalAndNone) {
  struct Case {
    const char* version;
    const char* min;
    bool known;
    bool forced;
  } cases[] = {
      {"Z1.2.0", "", true, true},     // a newer minor always forces
      {"2.0.0", "", true, true},      // so does a newer major
      {"1.1.75", "", true, false},    // a patch alone is optional
      {"1.1.75", "1.1.80", true, true},  // unless "min" says otherwise
      {"T1.1.74", "", false, false},  // the running version: up to date
      {"1.1.70", "", false, false},   // an older one too
  };
  // One AppUpdate serves all the cases, so their order matters too: after "1.1.75" has filled
  // info(), the case "T1.1.74" passes only if a check that finds nothing newer empties it again.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    // Not a package address: nothing is downloaded.
    files().announce(c.version, c.min, QStringLiteral("https://pavlor.example/download"));
    // A single leading T or Z is not part of the version: "Z1.2.0" is reported as "1.2.0" and
    // "T1.1.74" as "1.1.74".
    const QString expected = QString::fromLatin1(c.version).remove(QRegularExpression(QStringLiteral("^[TZ]")));
    EXPECT_EQ(check(true), expected);
    // An ASSERT, because the lines below dereference the value and must not run when its presence
    // is not as expected.
    ASSERT_EQ(update->info().value().has_value(), c.known);
    if (c.known) {
      EXPECT_EQ(update->info().value()->forced, c.forced);
      EXPECT_EQ(update->info().value()->version, expected);
    }
  }
}

// A manifest that cannot be used yields no answer from check(), but does not withdraw an update
// already known: info() must still equal the copy taken before.
TEST_F(UpdateCheck, BrokenManifestKeepsTheLastAnswer) {
  files().announce(QStringLiteral("1.1.75"), {}, QStringLiteral("https://pavlor.example/download"));
  ASSERT_TRUE(check(true));
  const auto known = update->info().value();

  // Four ways to lack a usable version: no entry for this platform, a version of blanks, a string
  // where an object belongs, and an array at the top. "9.9.9" must not be taken from the entry of
  // another platform.
  for (const char* broken : {R"({"mac": {"version": "9.9.9"}})", R"({"linux": {"version": "  "}})",
                             R"({"linux": "1.2.0"})", R"([1, 2])"}) {
    SCOPED_TRACE(broken);
    service.state().versionManifest() = json_read::parse(broken);
    EXPECT_EQ(check(true), std::nullopt);
    EXPECT_EQ(update->info().value(), known);
  }
}

// An address of blanks is treated like a missing one. The default is built from the site host of
// the endpoints, here pavlor.example, so other endpoints give another default.
TEST_F(UpdateCheck, DownloadAddressDefaultsToTheWebSite) {
  service.state().versionManifest() = json_read::parse(R"({"linux": {"version": "1.2.0", "url": "   "}})");
  ASSERT_TRUE(check(true));
  EXPECT_EQ(update->info().value()->url, QStringLiteral("https://pavlor.example/download/Pavlor.deb"));
}

// The address of the update is opened in the browser when it is not a
// package, and after a failed download: one that is not TLS (nor this
// machine's local service) counts as none, and the web site stands in.
TEST_F(UpdateCheck, AnInsecureAddressCountsAsNone) {
  const QString site = QStringLiteral("https://pavlor.example/download/Pavlor.deb");
  struct Case {
    const char* url;
    QString kept;
  } cases[] = {
      {"https://pavlor.example/get", QStringLiteral("https://pavlor.example/get")},
      {"http://pavlor.example/get", site},
      {"javascript:alert(1)", site},
      {"file:///etc/passwd", site},
      {"ftp://pavlor.example/Pavlor.deb", site},
      {"data:text/html,<script>x</script>", site},
      {"https:///nohost", site},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    files().announce(QStringLiteral("1.2.0"), {}, QString::fromLatin1(c.url));
    ASSERT_TRUE(check(true));
    EXPECT_EQ(update->info().value()->url, c.kept);
  }
}

// The desktop's host hands the downloaded package and the browser's
// address to the opener it was given, which lets out no other file or
// scheme.
TEST(UpdateDesktop, ThePackageAndTheAddressLeaveThroughTheOpenerGiven) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString package = dir.filePath(QStringLiteral("Pavlor-1.2.0.deb"));
  QFile file(package);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(kPackage);
  file.close();

  test_support::FakeDesktop desktop;
  const UpdateHost host = UpdateHost::desktop(desktop.urls);
  EXPECT_TRUE(host.openPath(package));
  // A path without a file behind it is refused, and so is a file: address given to openUrl,
  // although openPath itself launches the package as a file: URL. The exact list at the end shows
  // that neither refusal reached the launcher.
  EXPECT_FALSE(host.openPath(dir.filePath(QStringLiteral("gone.deb"))));
  EXPECT_TRUE(host.openUrl(QUrl(QStringLiteral("https://pavlor.example/get"))));
  EXPECT_FALSE(host.openUrl(QUrl(QStringLiteral("file:///etc/passwd"))));
  EXPECT_EQ(desktop.launcher.launched,
            (QList<QUrl>{QUrl::fromLocalFile(package), QUrl(QStringLiteral("https://pavlor.example/get"))}));
}

// On the fake clock: start() asks at 0 s, the forced check at 200 s, the timer at 1800 s and the
// resume at 2101 s, which makes four requests. The two unforced attempts at 200 s add none.
TEST_F(UpdateCheck, UnforcedChecksPauseFiveMinutesAndTheTimerRepeats) {
  files().announce(QStringLiteral("1.1.75"), {}, QStringLiteral("https://pavlor.example/download"));
  update->start();
  ASSERT_TRUE(spinUntil([&] { return update->info().value().has_value(); }));
  EXPECT_EQ(manifestRequests(), 1);

  clock.advance(200s);
  EXPECT_EQ(check(), QStringLiteral("1.1.75"));  // answered from memory
  // Resuming counts as an unforced check and falls within the pause. Pending events are run before
  // counting, so that a request started by mistake has a chance to show up.
  update->didResume();
  test_support::drainEvents();
  EXPECT_EQ(manifestRequests(), 1);
  EXPECT_EQ(check(true), QStringLiteral("1.1.75"));  // forced: asks
  EXPECT_EQ(manifestRequests(), 2);

  // To the periodic check, 1800 s after the start, and no further: the
  // check's own time limit runs on the same clock.
  clock.advance(1600s);
  ASSERT_TRUE(spinUntil([&] { return manifestRequests() == 3; }));
  // 301 s after the periodic check the five minutes are over, so this time the resume does ask.
  clock.advance(301s);
  update->didResume();
  ASSERT_TRUE(spinUntil([&] { return manifestRequests() == 4; }));
}

// The empty manifest gives the first check nothing to report, yet the pause begins. 100 s later
// 1.1.75 is already announced, but the unforced check does not ask and still answers with nothing.
// Without this rule a broken manifest would be fetched again on every resume.
TEST_F(UpdateCheck, AFailedCheckAlsoStartsThePause) {
  service.state().versionManifest() = json_read::Json::object();
  EXPECT_EQ(check(), std::nullopt);
  files().announce(QStringLiteral("1.1.75"));
  clock.advance(100s);
  EXPECT_EQ(check(), std::nullopt);
  EXPECT_EQ(manifestRequests(), 1);
}

TEST_F(UpdateCheck, WhatIsInstalledInTheApplication) {
  struct Case {
    const char* url;
    bool inApp;
  } cases[] = {
      {"https://pavlor.example/get/Pavlor-1.2.0.DEB?x=1", true},  // only the path counts, any case
      {"https://pavlor.example/download", false},
      {"http://downloads.example/Pavlor.deb", false},  // never a package over plain HTTP
      {"http://127.0.0.1:9/Pavlor.deb", true},          // except on this machine
      {"ftp://pavlor.example/Pavlor.deb", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // A pure decision on the address and the endpoints, without a request. The loopback case names
    // port 9 and still counts as this machine.
    EXPECT_EQ(AppUpdate::inApp({QStringLiteral("1.2.0"), true, QString::fromLatin1(c.url), {}}, net.line.endpoints()),
              c.inApp);
  }
}

// ------------------------------------------------------------------ download

TEST_F(UpdateCheck, DownloadsThePackageOffersItAndHandsItToTheInstaller) {
  release(QStringLiteral("1.1.75"), kPackage);
  // Set before the check, because the download and the offer follow in the background after
  // check() has answered, and the fake host reads this flag when the offer is made.
  acceptOffer = true;
  ASSERT_EQ(check(true), QStringLiteral("1.1.75"));
  ASSERT_TRUE(spinUntil([&] { return !offers.isEmpty(); }));

  // The file is named after the version, not after the address: Pavlor.deb is stored as
  // Pavlor-1.1.75.deb. It lies under the test's own cache folder because SetUp() points
  // XDG_CACHE_HOME there.
  const QString path = AppUpdate::updatesDir() + QStringLiteral("/Pavlor-1.1.75.deb");
  EXPECT_TRUE(path.startsWith(cache.path() + QStringLiteral("/Pavlor/PavlorUpdates/")));
  EXPECT_EQ(update->ready().value(), path);
  EXPECT_EQ(update->progress().value(), std::nullopt);
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), kPackage);
  // Compared as text, so the order of the fields and the id of -1 are checked as well. This is the
  // record a later run uses to find the package again.
  EXPECT_EQ(json_read::dump(LocalStore::getJson(AppUpdate::kPendingKey)),
            R"({"version":"1.1.75","path":")" + path.toStdString() + R"(","id":-1})");
  // The download asked for the announced version.
  const auto& log = service.requestLog();
  const auto get = std::find_if(log.begin(), log.end(), [](const auto& r) { return r.path == "/download/Pavlor.deb"; });
  ASSERT_NE(get, log.end());
  // The version travels as the query item "v", added by the download: the announced address has no
  // query.
  EXPECT_EQ(get->query.queryItemValue(QStringLiteral("v")), QStringLiteral("1.1.75"));

  ASSERT_TRUE(spinUntil([&] { return !opened.isEmpty(); }));
  EXPECT_EQ(opened, QStringList{path});
  EXPECT_EQ(quits, 0);
  // The application quits 800 ms after the package was handed over: not yet at 799 ms, and once at
  // 800 ms. The clock moves by hand, so both sides of the limit can be tested exactly.
  clock.advance(799ms);
  EXPECT_EQ(quits, 0);
  clock.advance(1ms);
  EXPECT_EQ(quits, 1);
  EXPECT_TRUE(browsed.isEmpty());
}

// The fake opener notes the path but reports failure. The browser then gets the announced address
// as it stands, without the version query of the download.
TEST_F(UpdateCheck, AFailedHandOverOpensTheBrowserInstead) {
  release(QStringLiteral("1.1.75"), kPackage);
  acceptOffer = true;
  openerWorks = false;
  check(true);
  ASSERT_TRUE(spinUntil([&] { return !browsed.isEmpty(); }));
  EXPECT_EQ(browsed, QStringList{files().urlOf(QStringLiteral("Pavlor.deb"))});
  // 1 s is past the 800 ms after which a successful hand-over quits. After a failed one the
  // application has to stay open.
  clock.advance(1s);
  EXPECT_EQ(quits, 0);
}

// Follows one package through a declined offer, a repeated check, the user's own request and a new
// run. The offers count 1, 1, 2 and 3, while the package is downloaded once.
TEST_F(UpdateCheck, TheDownloadedPackageSurvivesARestart) {
  release(QStringLiteral("1.1.75"), kPackage);
  check(true);
  ASSERT_TRUE(spinUntil([&] { return update->ready().value().has_value(); }));
  ASSERT_TRUE(spinUntil([&] { return offers.size() == 1; }));
  const QString path = *update->ready().value();

  // Declined: later checks of the same version do not offer again by
  // themselves, the user's action does.
  clock.advance(301s);
  // 301 s have passed, so this unforced check is no longer held back by the pause; that no second
  // offer comes is due to the earlier refusal.
  check();
  test_support::drainEvents();
  EXPECT_EQ(offers.size(), 1);
  runTask(update->open());
  EXPECT_EQ(offers.size(), 2);

  restart();
  restartApp();
  // A new AppUpdate does not know the package until it is started. The third offer below shows
  // that a refusal holds for the run in which it was given, not for the next one.
  EXPECT_EQ(update->ready().value(), std::nullopt);
  update->start();  // the record is of a newer version: kept
  ASSERT_TRUE(spinUntil([&] { return update->ready().value() == path; }));
  ASSERT_TRUE(spinUntil([&] { return offers.size() == 3; }));
  EXPECT_EQ(files().downloads(QStringLiteral("Pavlor.deb")), 1);
  EXPECT_TRUE(QFileInfo::exists(path));
}

// The record alone is not enough to reuse a package. The first half removes the file behind a
// valid record, the second announces a newer version while the record and file of the old one are
// still there.
TEST_F(UpdateCheck, AKeptRecordIsRedownloadedWhenItsFileIsGoneOrItsVersionOld) {
  release(QStringLiteral("1.1.75"), kPackage);
  check(true);
  ASSERT_TRUE(spinUntil([&] { return update->ready().value().has_value(); }));
  const QString first = *update->ready().value();
  ASSERT_TRUE(QFile::remove(first));

  restartApp();
  check(true);
  ASSERT_TRUE(spinUntil([&] { return update->ready().value().has_value(); }));
  EXPECT_EQ(files().downloads(QStringLiteral("Pavlor.deb")), 2);

  // Another version: the old package goes, the new one comes.
  restartApp();
  // The address stays the same while version, bytes and digest change, so it is the version that
  // tells the kept package from the announced one.
  release(QStringLiteral("1.1.76"), kPackage + "2");
  check(true);
  ASSERT_TRUE(spinUntil([&] { return AppUpdate::readPending() && AppUpdate::readPending()->version == "1.1.76"; }));
  // The second download had put 1.1.75 back under this same path, so its absence here means that
  // the newer version replaced it.
  EXPECT_FALSE(QFileInfo::exists(first));
  EXPECT_EQ(QDir(AppUpdate::updatesDir()).entryList(QDir::Files), QStringList{QStringLiteral("Pavlor-1.1.76.deb")});
}

TEST_F(UpdateCheck, AStaleRecordIsDiscardedAtStart) {
  // QFile::open() does not create missing folders, so this relies on updatesDir() to return a
  // folder that exists.
  const QString path = AppUpdate::updatesDir() + QStringLiteral("/Pavlor-1.1.74.deb");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("old");
  file.close();
  // Once its prefix is dropped, the recorded version equals the running one, so the package has
  // nothing left to install. The id of 3.7 must be read as 3 and not make the record invalid.
  LocalStore::setJson(AppUpdate::kPendingKey,
                      {{"version", "Z1.1.74"}, {"path", path.toStdString()}, {"id", 3.7}});
  ASSERT_TRUE(AppUpdate::readPending());
  EXPECT_EQ(AppUpdate::readPending()->id, 3);

  // With an empty manifest the check made by start() learns of no update, so the cleanup below
  // comes from the record alone. File and record are looked at right after start(), without
  // waiting: they must be gone when it returns.
  service.state().versionManifest() = json_read::Json::object();
  update->start();
  EXPECT_FALSE(QFileInfo::exists(path));
  EXPECT_FALSE(LocalStore::contains(AppUpdate::kPendingKey));
}

// release() announces the right digest and the second announcement replaces it before the check
// asks. The download itself succeeds, so the refusal comes from comparing digests.
TEST_F(UpdateCheck, ACorruptedPackageIsDiscardedAndReported) {
  release(QStringLiteral("1.1.75"), kPackage);
  files().announce(QStringLiteral("1.1.75"), {}, files().urlOf(QStringLiteral("Pavlor.deb")),
                   QString(64, QLatin1Char('0')));
  check(true);
  ASSERT_TRUE(spinUntil([&] { return !said.isEmpty(); }));
  EXPECT_EQ(said, QStringList{l10n::L(QStringLiteral("新版本安装包校验失败，已删除"))});
  EXPECT_EQ(update->ready().value(), std::nullopt);
  EXPECT_EQ(update->progress().value(), std::nullopt);
  EXPECT_FALSE(LocalStore::contains(AppUpdate::kPendingKey));
  // Hidden files are listed too, so a partial file left under a dotted name would also fail the
  // test.
  EXPECT_TRUE(QDir(AppUpdate::updatesDir()).entryList(QDir::Files | QDir::Hidden).isEmpty());
  EXPECT_TRUE(offers.isEmpty());
  EXPECT_TRUE(browsed.isEmpty());
}

// The record, the version and the file name still fit after the change; only the content differs,
// by the 8 bytes appended. The kept file must therefore be hashed again before use, and the new
// download must replace it, not add to it.
TEST_F(UpdateCheck, AKeptPackageThatNoLongerMatchesTheDigestIsFetchedAgain) {
  release(QStringLiteral("1.1.75"), kPackage);
  check(true);
  ASSERT_TRUE(spinUntil([&] { return update->ready().value().has_value(); }));
  QFile file(*update->ready().value());
  ASSERT_TRUE(file.open(QIODevice::Append));
  file.write("tampered");
  file.close();

  restartApp();
  check(true);
  ASSERT_TRUE(spinUntil([&] { return files().downloads(QStringLiteral("Pavlor.deb")) == 2 && update->ready().value(); }));
  QFile again(*update->ready().value());
  ASSERT_TRUE(again.open(QIODevice::ReadOnly));
  EXPECT_EQ(again.readAll(), kPackage);
}

// Announced without a digest, so the refusal is due to the package being empty and not to a failed
// comparison. A failure in the background stays silent; the same failure after open() leads to the
// browser.
TEST_F(UpdateCheck, AnEmptyPackageOpensTheBrowserOnlyWhenTheUserAsked) {
  release(QStringLiteral("1.1.75"), QByteArray(), false);
  check(true);
  ASSERT_TRUE(spinUntil([&] { return files().downloads(QStringLiteral("Pavlor.deb")) == 1; }));
  ASSERT_TRUE(spinUntil([&] { return !update->progress().value().has_value(); }));
  test_support::drainEvents();
  EXPECT_EQ(update->ready().value(), std::nullopt);
  EXPECT_FALSE(LocalStore::contains(AppUpdate::kPendingKey));
  EXPECT_TRUE(browsed.isEmpty());

  // open() does not remember the earlier failure but downloads once more, hence the count of 2,
  // and turns to the browser when that fails too.
  runTask(update->open());
  EXPECT_EQ(files().downloads(QStringLiteral("Pavlor.deb")), 2);
  EXPECT_EQ(browsed.size(), 1);
}

TEST_F(UpdateCheck, AStalledPackageDownloadIsGivenUp) {
  RawHttpServer raw;
  // The client reads its endpoints through the fixture's object, so assigning to it redirects the
  // AppUpdate that already exists.
  endpoints = Endpoints({raw.url(), QStringLiteral("127.0.0.1"), QStringLiteral("pavlor.example")});
  const QString package = raw.url(QStringLiteral("/download/Pavlor.deb"));
  const QByteArray manifest =
      R"({"linux": {"version": "1.1.75", "url": ")" + package.toUtf8() + R"("}})";
  int packageRequests = 0;
  raw.respond = [&](const RawHttpServer::Request& r) -> QByteArray {
    if (r.target.startsWith("/qv-version.json")) return RawHttpServer::reply(200, manifest);
    ++packageRequests;  // a part of the body, then silence
    // 1,000 of the 100,000 promised bytes arrive, so progress stands above zero at about 1% and
    // the transfer cannot end by itself. Only the idle limit can end it.
    return "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + QByteArray(1000, 'p');
  };

  ASSERT_EQ(check(true), QStringLiteral("1.1.75"));
  ASSERT_TRUE(spinUntil([&] { return update->progress().value().value_or(0) > 0; }));
  // One second short of the limit the download must still be running; the next second reaches the
  // limit exactly and ends it.
  clock.advance(platform_bridge_io::kTransferIdleLimit - 1s);
  test_support::drainEvents();
  EXPECT_TRUE(update->progress().value().has_value());
  clock.advance(1s);
  ASSERT_TRUE(spinUntil([&] { return !update->progress().value().has_value(); }));
  EXPECT_EQ(update->ready().value(), std::nullopt);
  EXPECT_FALSE(LocalStore::contains(AppUpdate::kPendingKey));
  EXPECT_TRUE(QDir(AppUpdate::updatesDir()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
  EXPECT_TRUE(browsed.isEmpty());  // the background check opens nothing

  // The user's action starts afresh; when that stalls too, the browser
  // takes over.
  auto opening = update->open();
  // Both conditions are needed before the clock moves. The count shows that it is the second
  // download, and the progress that its first bytes are in, so the full idle limit then passes in
  // silence.
  ASSERT_TRUE(spinUntil([&] { return packageRequests == 2 && update->progress().value().value_or(0) > 0; }));
  clock.advance(platform_bridge_io::kTransferIdleLimit);
  ASSERT_TRUE(spinUntil([&] { return opening.isReady(); }));
  EXPECT_EQ(browsed, QStringList{package});
  EXPECT_TRUE(offers.isEmpty());
}

// The update goes with the window's context, perhaps midway: whatever
// answers later reaches nobody, and nothing is installed or quit.
TEST_F(UpdateCheck, AnUpdateGoneMidwayTouchesNothingLater) {
  release(QStringLiteral("1.1.75"), kPackage);
  {
    SCOPED_TRACE("while the manifest is on its way");
    // The task outlives the object it was started on. It still has to finish once the manifest
    // arrives, and must not start a download from there.
    auto checking = update->check(true);
    update.reset();
    ASSERT_TRUE(spinUntil([&] { return checking.isReady(); }));
    test_support::drainEvents();
    EXPECT_EQ(files().downloads(QStringLiteral("Pavlor.deb")), 0);
  }
  {
    SCOPED_TRACE("while the install is offered");
    restartApp();
    int asked = 0;
    // These hooks take the place of the fixture's offer. The answer is yes, but comes after 10 s
    // on the fake clock, which leaves time to drop the update while the question is open.
    update->setWindowHooks([] { return true; },
                           [this, &asked](AppUpdateInfo) -> QCoro::Task<bool> {
                             ++asked;
                             co_await clock.sleep(10s);
                             co_return true;
                           },
                           {});
    check(true);
    ASSERT_TRUE(spinUntil([&] { return asked == 1; }));
    update.reset();
    clock.advance(10s);
    test_support::drainEvents();
    EXPECT_TRUE(opened.isEmpty());
  }
  {
    SCOPED_TRACE("while it waits to quit");
    restartApp();
    acceptOffer = true;
    check(true);  // the package kept above is offered at once
    ASSERT_TRUE(spinUntil([&] { return !opened.isEmpty(); }));
    // The package has been handed over but the 800 ms before quitting are still running. Dropping
    // the update must cancel that wait, or the clock's next second would quit the application.
    update.reset();
    clock.advance(1s);
    test_support::drainEvents();
    EXPECT_EQ(quits, 0);
  }
  // One download over all three parts: none in the first, one in the second, and the third finds
  // the kept package.
  EXPECT_EQ(files().downloads(QStringLiteral("Pavlor.deb")), 1);
}

// Gone while the package comes in: the download ends and leaves no package
// and no record behind.
TEST_F(UpdateCheck, AnUpdateGoneWhileDownloadingKeepsNoPackage) {
  RawHttpServer raw;
  endpoints = Endpoints({raw.url(), QStringLiteral("127.0.0.1"), QStringLiteral("pavlor.example")});
  const QString package = raw.url(QStringLiteral("/download/Pavlor.deb"));
  const QByteArray manifest = R"({"linux": {"version": "1.1.75", "url": ")" + package.toUtf8() + R"("}})";
  raw.respond = [&](const RawHttpServer::Request& r) -> QByteArray {
    if (r.target.startsWith("/qv-version.json")) return RawHttpServer::reply(200, manifest);
    return "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + QByteArray(1000, 'p');
  };
  ASSERT_EQ(check(true), QStringLiteral("1.1.75"));
  ASSERT_TRUE(spinUntil([&] { return update->progress().value().value_or(0) > 0; }));
  const QString folder = AppUpdate::updatesDir();
  update.reset();
  // Waited for, since the interrupted transfer may take some turns of the event loop to end and
  // remove its partial file. Hidden entries count as well.
  EXPECT_TRUE(spinUntil(
      [&] { return QDir(folder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden); }));
  EXPECT_FALSE(LocalStore::contains(AppUpdate::kPendingKey));
  EXPECT_TRUE(offers.isEmpty());
}

TEST_F(UpdateCheck, RequestsWhileDownloadingJoinTheOneDownload) {
  release(QStringLiteral("1.1.75"), kPackage);
  check(true);  // starts the background download
  // Looked at without waiting: the download must already be under way when check() returns, so
  // that both open() calls below find it running and join it.
  ASSERT_TRUE(update->progress().value().has_value());
  auto first = update->open();
  auto second = update->open();
  ASSERT_TRUE(spinUntil([&] { return update->ready().value().has_value(); }));
  test_support::drainEvents();
  EXPECT_EQ(files().downloads(QStringLiteral("Pavlor.deb")), 1);
}

// This address names no package, so there is nothing to download or hand to the installer, and
// open() passes the announced address on unchanged.
TEST_F(UpdateCheck, AnOutsideUpdateGoesToTheBrowser) {
  files().announce(QStringLiteral("1.2.0"), {}, QStringLiteral("https://pavlor.example/download"));
  check(true);
  runTask(update->open());
  EXPECT_EQ(browsed, QStringList{QStringLiteral("https://pavlor.example/download")});
  EXPECT_TRUE(opened.isEmpty());
}

TEST_F(UpdateCheck, TextsFollowTheDownloadState) {
  files().announce(QStringLiteral("1.2.0"), {}, QStringLiteral("https://pavlor.example/download"));
  check(true);
  EXPECT_EQ(update->buttonText(), l10n::L(QStringLiteral("下载新版本")));
  EXPECT_EQ(update->barText(), l10n::L(QStringLiteral("版本过旧，请更新 Pavlor")));
  // Progress and package are set by hand, which shows the texts without a download. 0.456 is 45.6%
  // and must appear as 46%, so it is rounded and not cut off.
  update->progress().set(0.456);
  EXPECT_EQ(update->buttonText(), QStringLiteral("正在下载新版本 46%"));
  EXPECT_EQ(update->barText(), QStringLiteral("正在下载新版本 46%"));
  update->progress().set(std::nullopt);
  update->ready().set(QStringLiteral("/tmp/x.deb"));
  EXPECT_EQ(update->buttonText(), l10n::L(QStringLiteral("安装新版本")));
  EXPECT_EQ(update->barText(), l10n::L(QStringLiteral("新版本已下载，点击安装")));
}

// --------------------------------------------------------------------- terms

class Terms : public GateFixture {
 protected:
  // Sets only the "terms" entry and leaves the rest of the manifest as it is, since the update
  // check reads the same document.
  void publish(const char* version) { service.state().versionManifest()["terms"] = {{"version", version}}; }
  // Leaves one saved account in the store, which the gate requires before it asks for acceptance.
  // A failed ASSERT in here ends the helper, not the test that called it.
  void addAccount() {
    SavedAccount a;
    a.email = QStringLiteral("ann@example.com");
    a.password = QStringLiteral("secret-1");
    ASSERT_EQ(runTask(LocalStore::saveAccount(a)), std::nullopt);
  }
  TermsGate& gate() { return *terms; }
};

TEST_F(Terms, NeededOnlyWithAnAccountAndADifferentVersion) {
  // Stored before the gate starts: this device has accepted "2", while " 3 " is published and must
  // be read as "3", without its blanks.
  LocalStore::saveTermsAccepted(QStringLiteral("2"), 5);
  publish(" 3 ");
  gate().start();
  ASSERT_TRUE(spinUntil([&] { return gate().termsVersion() == "3"; }));
  EXPECT_EQ(gate().acceptedVersion(), QStringLiteral("2"));
  EXPECT_FALSE(gate().needed());  // no account on this device

  addAccount();
  runTask(gate().refresh());  // within the pause: no fetch, but the account is seen
  EXPECT_TRUE(gate().needed());
  EXPECT_EQ(manifestRequests(), 1);

  LocalStore::saveTermsAccepted(QStringLiteral("4"), 5);  // newer than published: still a difference
  restartApp();
  gate().start();
  ASSERT_TRUE(spinUntil([&] { return gate().needed(); }));
}

TEST_F(Terms, AcceptanceIsStoredWithItsTime) {
  addAccount();
  publish("3");
  gate().start();
  ASSERT_TRUE(spinUntil([&] { return gate().needed(); }));
  // Moves the time on from the start, so that the stored time can only match if it is taken when
  // accept() runs, and from the gate's clock.
  clock.advance(5s);
  EXPECT_TRUE(runTask(gate().accept()));
  EXPECT_FALSE(gate().needed());
  const LocalStore::TermsAccepted stored = LocalStore::readTermsAccepted();
  EXPECT_EQ(stored.version, QStringLiteral("3"));
  EXPECT_EQ(stored.at, clock.nowMs());
  EXPECT_EQ(gate().acceptedAt(), clock.nowMs());
}

// Two cases that must not be mixed up: an answer without terms clears the version and with it the
// need to accept, while no answer at all leaves the last known version in force.
TEST_F(Terms, AManifestWithoutTermsOpensTheGateAndAFailureKeepsTheVersion) {
  addAccount();
  publish("3");
  gate().start();
  ASSERT_TRUE(spinUntil([&] { return gate().needed(); }));

  service.state().versionManifest().erase("terms");
  // Exactly 300 s after the first fetch the pause is over, so this refresh asks without being
  // forced. The next one comes at the same moment and has to be forced.
  clock.advance(300s);
  runTask(gate().refresh());
  EXPECT_EQ(gate().termsVersion(), QString());
  EXPECT_FALSE(gate().needed());

  publish("5");
  runTask(gate().refresh(true));
  ASSERT_TRUE(gate().needed());
  endpoints = Endpoints({QStringLiteral("http://127.0.0.1:9"), QStringLiteral("127.0.0.1"), QString()});
  runTask(gate().refresh(true));  // nobody answers
  EXPECT_EQ(gate().termsVersion(), QStringLiteral("5"));
}

TEST_F(Terms, TheGatesAskTheServiceTheirLineNames) {
  service.state().versionManifest() =
      json_read::parse(R"({"linux": {"version": "1.2.0", "url": "   "}, "terms": {"version": "3"}})");
  // The fixture's own line now reaches nobody and its site is not the one
  // below: a gate that asked any line but its own would learn nothing, or
  // name another site.
  endpoints = Endpoints({QStringLiteral("http://127.0.0.1:9"), QStringLiteral("127.0.0.1"), QString()});
  const Endpoints own({service.baseUrl(), QStringLiteral("127.0.0.1"), QStringLiteral("own.example")});
  // Shares the HTTP client and the clock with the fixture and differs only in its endpoints, so
  // whatever the gates learn below comes from the endpoints of this line.
  const NetLine line(net.http, clock, own);
  TermsGate gate(line);
  runTask(gate.refresh(true));
  EXPECT_EQ(gate.termsVersion(), QStringLiteral("3"));
  auto mine = std::make_unique<AppUpdate>(line);
  ASSERT_TRUE(runTask(mine->check(true)));
  EXPECT_EQ(mine->info().value()->url, QStringLiteral("https://own.example/download/Pavlor.deb"));
  mine.reset();
  test_support::FakeDesktop desktop;
  terms::openLegalPage(desktop.urls, QStringLiteral("privacy"), gate.line().endpoints());
  EXPECT_EQ(desktop.launchedTexts(), QStringList{QStringLiteral("https://own.example/privacy?lang=zh")});
}

// Fetched at 0 s; the resumes at 10 s and 20 s fall within the pause, and the one at 301 s fetches
// again. Resuming must not extend the pause: counted from 20 s, the last resume would come after
// 281 s and be held back.
TEST_F(Terms, ResumingTwiceWithinThePauseFetchesOnce) {
  publish("3");
  gate().start();
  ASSERT_TRUE(spinUntil([&] { return manifestRequests() == 1; }));
  clock.advance(10s);
  gate().didResume();
  clock.advance(10s);
  gate().didResume();
  test_support::drainEvents();
  clock.advance(281s);
  gate().didResume();
  ASSERT_TRUE(spinUntil([&] { return manifestRequests() == 2; }));
  test_support::drainEvents();
  EXPECT_EQ(manifestRequests(), 2);
}

TEST_F(Terms, ASignInByHandAcceptsTheCurrentVersion) {
  publish("7");
  // No account is needed to accept. The version is stored before the account is added, so the gate
  // does not ask again right after a sign-in.
  runTask(gate().acceptCurrent());  // unknown yet: fetched first
  EXPECT_EQ(LocalStore::readTermsAccepted().version, QStringLiteral("7"));
  addAccount();
  runTask(gate().refresh(true));
  EXPECT_FALSE(gate().needed());
}

TEST_F(Terms, LegalPagesOpenInTheInterfaceLanguage) {
  struct Case {
    l10n::QvLang lang;
    const char* url;
  } cases[] = {
      {l10n::QvLang::en, "https://pavlor.example/terms?lang=en"},
      {l10n::QvLang::zh, "https://pavlor.example/terms?lang=zh"},
      {l10n::QvLang::zhHant, "https://pavlor.example/terms?lang=zh-Hant"},
      {l10n::QvLang::ja, "https://pavlor.example/terms?lang=ja"},
  };
  test_support::FakeDesktop desktop;
  for (const Case& c : cases) {
    l10n::qvApplyLang(c.lang);
    terms::openLegalPage(desktop.urls, QStringLiteral("terms"), net.line.endpoints());
    EXPECT_EQ(desktop.launchedTexts(), QStringList{QString::fromLatin1(c.url)});
    // The launcher collects every address and the comparison takes the whole list, so it is
    // emptied between cases.
    desktop.launcher.launched.clear();
  }
  // The language is still Japanese from the last case, hence lang=ja; the other page name changes
  // just the path.
  terms::openLegalPage(desktop.urls, QStringLiteral("privacy"), net.line.endpoints());
  EXPECT_EQ(desktop.launchedTexts(), QStringList{QStringLiteral("https://pavlor.example/privacy?lang=ja")});
}

// --------------------------------------------------------------- version texts

TEST(VersionTexts, AgreementLineAndSupportMail) {
  // This test has no fixture to set the language, so it chooses one itself and clears it again, as
  // the setting is shared by the whole process.
  l10n::qvApplyLang(l10n::QvLang::zh);
  // An agreement needs both a time and a version. With the time at 0, or with no version, the text
  // says that nothing has been agreed to yet.
  EXPECT_EQ(version_info::termsAgreement(QStringLiteral("3"), 0), QStringLiteral("这台设备还没有确认过协议"));
  EXPECT_EQ(version_info::termsAgreement(QString(), 1'700'000'000'000), QStringLiteral("这台设备还没有确认过协议"));
  // Noon in local time, so the expected day does not depend on the time zone of the machine
  // running the test.
  const qint64 at = QDateTime(QDate(2024, 3, 5), QTime(12, 0)).toMSecsSinceEpoch();
  EXPECT_EQ(version_info::termsAgreement(QStringLiteral("3"), at), QStringLiteral("2024-03-05 已同意 3 版"));
  l10n::qvApplyLang(std::nullopt);

  const QString base = QStringLiteral("mailto:") + endpoint_host_io::supportAddress();
  // The name is trimmed and the id put in brackets: " Ann " and "u1" give "Ann (u1)", with the
  // blank and the brackets percent-encoded. Name or id alone stands without brackets, and with
  // neither there is no subject at all.
  EXPECT_EQ(version_info::supportMail(QStringLiteral(" Ann "), QStringLiteral("u1")),
            base + QStringLiteral("?subject=Ann%20%28u1%29"));
  EXPECT_EQ(version_info::supportMail(QStringLiteral("Ann"), QString()), base + QStringLiteral("?subject=Ann"));
  // Unencoded, the & would end the subject and begin another field of the mail address.
  EXPECT_EQ(version_info::supportMail(QString(), QStringLiteral("u&1")), base + QStringLiteral("?subject=u%261"));
  EXPECT_EQ(version_info::supportMail(QStringLiteral("  "), QString()), base);
}

TEST(VersionTexts, ServiceAndSiteLinesNameTheServiceGiven) {
  l10n::qvApplyLang(l10n::QvLang::zh);
  // With a service address given, the line shows its host without scheme or slash; without one it
  // shows the second host. The site label is the third host followed by the path.
  const Endpoints fronted({QStringLiteral("https://svc.example.com/"), QStringLiteral("api.example.com"),
                                  QStringLiteral("www.example.com")});
  const Endpoints direct({QString(), QStringLiteral("api.example.com"), QStringLiteral("www.example.com")});
  EXPECT_EQ(version_info::serviceLine(fronted), QStringLiteral("测试服务 · svc.example.com"));
  EXPECT_EQ(version_info::serviceLine(direct), QStringLiteral("测试服务 · api.example.com"));
  EXPECT_EQ(version_info::siteLabel(QStringLiteral("/terms"), direct), QStringLiteral("www.example.com/terms"));
  l10n::qvApplyLang(std::nullopt);
}

}  // namespace
