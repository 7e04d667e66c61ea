// The QR card sheet against the local service: the code and the saved
// file follow the custom ID read fresh, saving writes one picture into
// the pictures folder under a free name, and a sheet that closed while
// its read was on the way changes nothing.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QWidget>

#include <gtest/gtest.h>

#include "channels/channel_api.h"
#include "kit/app_theme.h"
#include "kit/page_stack.h"
#include "kit/zk_label.h"
#include "kit/zk_overlays.h"
#include "service_e2e.h"
#include "social/qr_card.h"
#include "social/qr_decode.h"
#include "social/qv_id.h"

namespace {

using namespace std::chrono_literals;

// Each test drives real card sheets in an 800 x 800 window against the local service. The pictures
// folder is redirected into a temporary home, so a test can compare the whole folder listing with
// what it expects.
class QrCardTest : public social_test::ServiceE2E {
 protected:
  void SetUp() override {
    ServiceE2E::SetUp();
    ASSERT_TRUE(home.isValid());
    pictures = home.filePath(QStringLiteral("Bilder"));
    // The XDG pictures folder of a home of the test's own, not yet made.
    QDir().mkpath(home.filePath(QStringLiteral("config")));
    // On Linux, Qt finds the pictures folder through user-dirs.dirs in XDG_CONFIG_HOME. The file
    // must exist and the variable must point at it before a sheet saves, or the picture would land
    // in the real user's folder.
    QFile dirs(home.filePath(QStringLiteral("config/user-dirs.dirs")));
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    dirs.write("XDG_PICTURES_DIR=\"" + pictures.toUtf8() + "\"\n");
    dirs.close();
    oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    app_theme::appDeskScale().set(1.0);
    window = std::make_unique<QWidget>();
    // Toasts run on the test's own clock, so a test takes one down by advancing that clock instead
    // of waiting in real time.
    ZkToastHost::install(window.get(), clock);
    window->resize(800, 800);
    stack = new PageStack(window.get());
    stack->setRoot(true);
    stack->setGeometry(window->rect());
    stack->replaceAll(new QWidget, {QStringLiteral("/")});
    window->show();
  }
  // The window goes first, taking the stack and any open sheet with it, and the events they leave
  // behind are drained while the service is still up. ServiceE2E::TearDown comes last for that
  // reason.
  void TearDown() override {
    window.reset();
    test_support::drainEvents();
    qputenv("XDG_CONFIG_HOME", oldConfig);
    ServiceE2E::TearDown();
  }

  // Null when the window holds no sheet. A closed sheet is still found until its deferred deletion
  // has run, so tests that need it gone flush those events first.
  QrCardSheet* sheet() const { return window->findChild<QrCardSheet*>(); }
  bool wait(const std::function<bool()>& done) { return test_support::spinUntil(done, 10000); }
  // A folder that does not exist lists as empty, so this also works before the first save has made
  // the folder.
  QStringList saved() const { return QDir(pictures).entryList(QDir::Files, QDir::Name); }
  QString shownID() const { return sheet()->findChild<ZkLabel*>(QStringLiteral("qrShownID"))->text(); }
  // Saves and waits for the toast; the text the saved file's code holds.
  std::optional<QString> saveAndRead(const QString& file) {
    // The file is opened only after the toast, which marks the end of the write. An empty result
    // can mean no toast, no file or no readable code. A wrong toast text is reported through
    // EXPECT, since ASSERT cannot be used in a function that returns a value.
    sheet()->saveButton()->click();
    if (!wait([] { return zk_style::testing::toastShown().has_value(); })) return std::nullopt;
    EXPECT_EQ(zk_style::testing::toastShown(), std::optional<QString>(QStringLiteral("已保存到相册")));
    QFile f(QDir(pictures).filePath(file));
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    return qr_decode::decodeNow(f.readAll());
  }

  QTemporaryDir home;
  QString pictures;
  QByteArray oldConfig;
  std::unique_ptr<QWidget> window;
  PageStack* stack = nullptr;
};

TEST_F(QrCardTest, TheCodeAndTheFileFollowTheFreshCustomID) {
  const Session withCustom = account(QStringLiteral("amy"));
  const Session without = account(QStringLiteral("bob"));
  runTask(SocialApi(netLine, withCustom).setCustomID(QStringLiteral("amy2024")));
  const std::pair<Session, QString> cases[] = {{withCustom, QStringLiteral("amy2024")}, {without, without.userID}};
  for (const auto& [me, id] : cases) {
    SCOPED_TRACE(id.toStdString());
    // The user ID is passed as the public ID for both accounts, so amy2024 can reach amy's card
    // only through the read. The spaces around the name check that the title is trimmed.
    auto shown = social_test::track(showUserQr(window.get(), SocialApi(netLine, me), QStringLiteral(" Amy "), me.userID, me.userID));
    ASSERT_TRUE(wait([&] { return sheet() && sheet()->qrText(); }));
    EXPECT_EQ(*sheet()->qrText(), qv_id::qvUserLink(netLine.endpoints(), id));
    EXPECT_EQ(shownID(), id);
    EXPECT_EQ(sheet()->findChild<ZkLabel*>(QStringLiteral("qrTitle"))->text(), QStringLiteral("Amy"));
    EXPECT_TRUE(sheet()->saveButton()->isEnabled());
    EXPECT_EQ(saveAndRead(QStringLiteral("Pavlor-") + id + QStringLiteral(".png")), std::optional<QString>(qv_id::qvUserLink(netLine.endpoints(), id)));
    QTest::keyClick(sheet(), Qt::Key_Escape);
    // A plain spin may leave deferred deletions pending, so they are sent by hand. Otherwise
    // sheet() could find the closed card in the next round.
    ASSERT_TRUE(wait([&] {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      return shown->done && !sheet();
    }));
    // The old toast must be gone before the next round, or the wait in saveAndRead would end at
    // once on it and read the file too early.
    clock.advance(5s);
    ASSERT_TRUE(wait([] { return !zk_style::testing::toastShown(); }));
  }
  EXPECT_EQ(saved(), QStringList({"Pavlor-" + without.userID + ".png", "Pavlor-amy2024.png"}));
}

TEST_F(QrCardTest, WhileTheReadIsHeldThePublicIDShowsAndNothingSaves) {
  const Session me = account(QStringLiteral("amy"));
  // The alias read gets no answer until http.pass releases it, which keeps the sheet in its
  // waiting state for as long as the checks need.
  http.hold = [](const net_client::HttpRequest& r) { return r.url.path().endsWith(u"/svc/alias/of"); };
  auto shown = social_test::track(showUserQr(window.get(), SocialApi(netLine, me), QString(), QStringLiteral("pub42"), me.userID));
  ASSERT_TRUE(wait([&] { return sheet() && http.count(QStringLiteral("/svc/alias/of")) == 1; }));
  // Draining after the request has arrived gives a premature change of the ID or the button a
  // chance to show before the checks.
  test_support::drainEvents();
  EXPECT_EQ(shownID(), QStringLiteral("pub42"));
  EXPECT_FALSE(sheet()->findChild<ZkLabel*>(QStringLiteral("qrTitle")));
  EXPECT_FALSE(sheet()->saveButton()->isEnabled());
  EXPECT_EQ(sheet()->findChild<QWidget*>(QStringLiteral("qrArea"))->accessibleName(), QString());
  // Called directly because a disabled button ignores clicks: save() itself has to refuse while
  // there is no code.
  sheet()->save();
  EXPECT_FALSE(sheet()->saving());

  // Closed while the read is on its way: its answer changes nothing.
  QTest::keyClick(sheet(), Qt::Key_Escape);
  ASSERT_TRUE(wait([&] { return shown->done; }));
  // The answer is released only after the card's task is done. Advancing the clock and draining
  // then let any late reaction surface before the checks that nothing happened.
  http.pass(http.last(QStringLiteral("/svc/alias/of")));
  clock.advance(1s);
  test_support::drainEvents();
  EXPECT_FALSE(zk_style::testing::toastShown());
  EXPECT_TRUE(saved().isEmpty());
}

TEST_F(QrCardTest, TwoQuickPressesSaveOnePictureUnderTheNextFreeName) {
  const Session me = account(QStringLiteral("amy"));
  ASSERT_TRUE(QDir().mkpath(pictures));
  const QString taken = QStringLiteral("Pavlor-") + me.userID + QStringLiteral(".png");
  QFile old(QDir(pictures).filePath(taken));
  ASSERT_TRUE(old.open(QIODevice::WriteOnly));
  old.write("kept");
  old.close();
  auto shown = social_test::track(showUserQr(window.get(), SocialApi(netLine, me), QString(), me.userID, me.userID));
  ASSERT_TRUE(wait([&] { return sheet() && sheet()->qrText(); }));
  // No event is processed between this click and the next two checks, so the label and the
  // disabled state must be set within the click itself.
  sheet()->saveButton()->click();
  EXPECT_EQ(sheet()->saveButton()->text(), QStringLiteral("保存中"));
  EXPECT_FALSE(sheet()->saveButton()->isEnabled());
  // The second press goes through save(), since the disabled button would swallow a click and
  // prove nothing about the guard inside.
  sheet()->save();
  ASSERT_TRUE(wait([] { return zk_style::testing::toastShown().has_value(); }));
  test_support::drainEvents();
  EXPECT_EQ(sheet()->saveButton()->text(), QStringLiteral("保存到手机"));
  const QString next = QStringLiteral("Pavlor-") + me.userID + QStringLiteral(" (2).png");
  // The list is sorted by name and a space sorts before a dot, so the new " (2).png" comes ahead
  // of the ".png" that was there first.
  EXPECT_EQ(saved(), QStringList({next, taken}));
  ASSERT_TRUE(old.open(QIODevice::ReadOnly));
  EXPECT_EQ(old.readAll(), QByteArray("kept"));
}

TEST_F(QrCardTest, ASheetClosedWhileItsPictureIsWrittenToastsNothing) {
  const Session me = account(QStringLiteral("amy"));
  auto shown = social_test::track(showUserQr(window.get(), SocialApi(netLine, me), QString(), me.userID, me.userID));
  ASSERT_TRUE(wait([&] { return sheet() && sheet()->qrText(); }));
  sheet()->saveButton()->click();
  // If the save were already over here, the rest would not test a close in the middle of it, so
  // the test stops.
  ASSERT_TRUE(sheet()->saving());
  QTest::keyClick(sheet(), Qt::Key_Escape);
  ASSERT_TRUE(wait([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return shown->done && !sheet();
  }));
  // Jobs on Qt's global pool finish first, then the drain delivers whatever they posted back. Only
  // after both does a missing toast mean something.
  QThreadPool::globalInstance()->waitForDone();
  clock.advance(1s);
  test_support::drainEvents();
  EXPECT_FALSE(zk_style::testing::toastShown()) << "no toast over a sheet that went";
}

// A group card gets its link from the caller, so the test needs no account. The file name is fixed
// and does not carry the group's name.
TEST_F(QrCardTest, AGroupCardSavesAsTheChannelPicture) {
  const QString link = channel_api::qvGroupLinkOf(endpoints, QStringLiteral("Ab_-123456"));
  auto shown = social_test::track(showChannelQr(window.get(), QStringLiteral("公开群"), link, QStringLiteral("Hikers")));
  ASSERT_TRUE(wait([&] { return sheet() && sheet()->qrText(); }));
  EXPECT_EQ(*sheet()->qrText(), link);
  EXPECT_EQ(sheet()->findChild<ZkLabel*>(QStringLiteral("qrKind"))->text(), QStringLiteral("公开群"));
  EXPECT_EQ(sheet()->findChild<QWidget*>(QStringLiteral("qrArea"))->accessibleName(), QStringLiteral("qr code"));
  EXPECT_EQ(saveAndRead(QStringLiteral("Pavlor-channel.png")), std::optional<QString>(link));
}

// Characters outside the accepted set are dropped, so "../../etc/x" becomes etcx and cannot leave
// the folder. If nothing remains of the shown ID, the user ID is used, as with "名字" and u_1-2; if
// that is empty too, the word user is. A channel ignores both IDs.
TEST(QrCardNames, TheSavedNameKeepsToSafeCharacters) {
  const std::tuple<bool, QString, QString, QString> cases[] = {
      {true, "x", "1", "Pavlor-channel.png"},
      {false, "amy2024", "1", "Pavlor-amy2024.png"},
      {false, "../../etc/x", "1", "Pavlor-etcx.png"},
      {false, "名字", "u_1-2", "Pavlor-u_1-2.png"},
      {false, "/", "/", "Pavlor-user.png"},
  };
  for (const auto& [channel, shown, user, want] : cases) EXPECT_EQ(qr_card::fileNameFor(channel, shown, user), want);
}

}  // namespace
