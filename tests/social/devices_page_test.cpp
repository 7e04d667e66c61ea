// The devices page against the local service, with two clients of one
// account: the list, ending the other's session, renaming, the 4 s
// refresh on the fake clock, and the labels of when a device was seen.
#include <QDateTime>

#include "account_pages_fixture.h"
#include "social/account_rules.h"
#include "social/social_pages_devices.h"

namespace {

using account_pages_test::PagesTest;
using namespace std::chrono_literals;

// Runs the devices page in a window against the local service and checks its rows, its dialogs and
// the registry behind them. A test first writes device records through the API, then opens the
// page as one of those devices and waits for the first load. From then on the fake clock decides
// when the page reads again, so a test advances it and waits for the list to change. The wording
// and staleness rules are also called directly, with fixed dates, so that their limits can be
// tested to the millisecond.
constexpr qint64 kDay = 86'400'000;

// The search covers the whole widget tree, so hidden buttons with the same text are passed over.
// It gives null when nothing visible matches, which is why callers wait for a result before they
// click.
QAbstractButton* buttonIn(QWidget* window, const QString& label) {
  for (auto* b : window->findChildren<QAbstractButton*>()) {
    if (b->text() == label && b->isVisible()) return b;
  }
  return nullptr;
}

class DevicesTest : public PagesTest {
 protected:
  void SetUp() override {
    PagesTest::SetUp();
    // Moves the fake clock to the present, after the base set-up. Records stamped from
    // clock.nowMs() then carry real times, and only advance() moves the page's time on from there.
    clock.advance(std::chrono::milliseconds(QDateTime::currentMSecsSinceEpoch() - clock.nowMs()));
  }
  // A second signed-in client of the account `first` belongs to.
  Session sameAccount(const Session& first) {
    Session s = first;
    // Only the token is new. With the same userID the copy acts as another session on the same
    // account and shares its device registry.
    s.token = service.state().issueToken(first.userID, 5, localservice::TokenInfo::Kind::Im);
    return s;
  }
  LoginDevice device(const QString& id, const QString& name, qint64 platform, qint64 at) {
    LoginDevice d;
    d.id = id;
    d.name = name;
    d.platform = platform;
    d.at = at;
    d.os = QStringLiteral("Linux");
    return d;
  }
  // Runs the write to its end, so the record is in the registry before the next line of the test.
  void note(const Session& s, const LoginDevice& d) { runTask(SocialApi(netLine, s).noteDevice(d, true)); }
  // The deviceID tells the page which record is its own. When loading ends, the pending events are
  // drained so that the rows can be looked up straight away. The check is an EXPECT because a
  // fatal assertion cannot be used in a function that returns a value.
  DevicesPage* open(const Session& me, const QString& deviceID) {
    page = new DevicesPage({SocialApi(netLine, me), deviceID, &clock});
    pushed = push(page);
    EXPECT_TRUE(wait([&] { return !page->loading(); }));
    test_support::drainEvents();
    return page;
  }
  QStringList ids() const {
    QStringList out;
    for (const LoginDevice& d : page->devices()) out << d.id;
    return out;
  }
  // Rows are found by object name: "device:" plus the id for a device, or a fixed name such as
  // dropOthers. The result is null when the page does not show that row, and tests rely on this to
  // prove absence.
  ZkRow* row(const QString& name) const { return page->findChild<ZkRow*>(name); }
  // Removing devices asks twice, and both questions have a button with the same label. Each click
  // is therefore followed by draining events and gone() before the next round looks for the label
  // again. A failed ASSERT here leaves only this helper, not the test that called it.
  void confirmBoth() {
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(wait([&] { return buttonIn(window.get(), QStringLiteral("删除")) != nullptr; }));
      buttonIn(window.get(), QStringLiteral("删除"))->click();
      test_support::drainEvents();
      gone();
    }
  }
  // Counts the profile requests, which stand for the page's refreshes: a rise means that it has
  // read again.
  int reads() const { return http.count(QStringLiteral("/user/get_users_info")); }

  // Becomes null by itself when the page is destroyed, so a test can check that closing really
  // deleted it.
  QPointer<DevicesPage> page;
  std::shared_ptr<social_test::Ended<std::any>> pushed;
};

TEST_F(DevicesTest, BothDevicesListedAndEndingTheOtherDropsItsRecord) {
  const Session mine = account(QStringLiteral("amy"));
  const Session theirs = sameAccount(mine);
  // The page opens as dev-1, so this record gets no end button while dev-2 does. Both are stamped
  // with the current time, so neither is stale and the dropStale row must be missing.
  note(mine, device(QStringLiteral("dev-1"), QStringLiteral("desk"), 3, clock.nowMs()));
  note(theirs, device(QStringLiteral("dev-2"), QStringLiteral("pixel"), 2, clock.nowMs()));
  open(mine, QStringLiteral("dev-1"));
  EXPECT_EQ(ids().size(), 2);
  ASSERT_TRUE(row(QStringLiteral("device:dev-1")));
  ASSERT_TRUE(row(QStringLiteral("device:dev-2")));
  EXPECT_FALSE(page->findChild<QAbstractButton*>(QStringLiteral("deviceEnd:dev-1")));
  EXPECT_TRUE(row(QStringLiteral("dropOthers")));
  EXPECT_TRUE(page->findChild<ZkLabel*>(QStringLiteral("deviceLimit")));
  EXPECT_FALSE(row(QStringLiteral("dropStale")));

  // The current device offers only its rename.
  page->openDevice(page->devices().first().id == u"dev-1" ? page->devices().first() : page->devices().last());
  // Waiting for the rename button shows that the sheet is up; only then does the missing end
  // button below mean anything.
  ASSERT_TRUE(wait([&] { return buttonIn(window.get(), QStringLiteral("改个名字")) != nullptr; }));
  EXPECT_FALSE(buttonIn(window.get(), QStringLiteral("结束这个会话")));
  buttonIn(window.get(), QStringLiteral("取消"))->click();
  gone();

  page->findChild<QAbstractButton*>(QStringLiteral("deviceEnd:dev-2"))->click();
  confirmBoth();
  ASSERT_TRUE(wait([&] { return ids() == QStringList{QStringLiteral("dev-1")}; }));
  // What the other client reads now lacks its own record: its home signs
  // out at its next check.
  QStringList left;
  for (const LoginDevice& d : runTask(SocialApi(netLine, theirs).readDevices())) left << d.id;
  EXPECT_EQ(left, QStringList{QStringLiteral("dev-1")});
  test_support::drainEvents();
  // With dev-2 gone there is nothing left to drop, so the label replaces the dropOthers row.
  EXPECT_TRUE(page->findChild<ZkLabel*>(QStringLiteral("noOtherDevices")));
  EXPECT_FALSE(row(QStringLiteral("dropOthers")));
}

TEST_F(DevicesTest, ANewDeviceShowsAtTheNextTickAndNoRequestLeavesAfterTheClose) {
  const Session mine = account(QStringLiteral("amy"));
  note(mine, device(QStringLiteral("dev-1"), QStringLiteral("desk"), 3, clock.nowMs()));
  open(mine, QStringLiteral("dev-1"));
  EXPECT_EQ(ids(), QStringList{QStringLiteral("dev-1")});
  // Written past the page, straight to the service, so the page can learn of it only by reading
  // again.
  note(sameAccount(mine), device(QStringLiteral("dev-2"), QStringLiteral("phone"), 1, clock.nowMs()));
  // The refresh is due at 4000 ms. At 3900 the list must still hold one device, and the further
  // 100 brings the tick that shows the second.
  clock.advance(3900ms);
  test_support::drainEvents();
  EXPECT_EQ(ids().size(), 1);
  clock.advance(100ms);
  ASSERT_TRUE(wait([&] { return ids().size() == 2; }));

  stack->close(page);
  gone();
  EXPECT_FALSE(page);
  // Counted after the close, so earlier reads do not matter. The 20 s that follow would hold five
  // refreshes if the timer were still running.
  const int before = reads();
  clock.advance(20s);
  test_support::drainEvents();
  EXPECT_EQ(reads(), before);
}

TEST_F(DevicesTest, RenamingToNothingShowsTheModelNameAgain) {
  const Session mine = account(QStringLiteral("amy"));
  note(mine, device(QStringLiteral("dev-1"), QStringLiteral("ThinkPad X1"), 3, clock.nowMs()));
  open(mine, QStringLiteral("dev-1"));
  page->rename(page->devices().first());
  ASSERT_TRUE(wait([&] { return dialog() != nullptr; }));
  // Without an alias the field starts with the model name; after the first rename it starts with
  // the alias instead.
  EXPECT_EQ(dialog()->field()->text(), QStringLiteral("ThinkPad X1"));
  answer(QStringLiteral("书房"));
  // The list is checked for being empty first, because first() must not be called on an empty
  // list.
  ASSERT_TRUE(wait([&] { return !page->devices().isEmpty() && page->devices().first().title() == u"书房"; }));
  gone();
  page->rename(page->devices().first());
  ASSERT_TRUE(wait([&] { return dialog() != nullptr; }));
  EXPECT_EQ(dialog()->field()->text(), QStringLiteral("书房"));
  // An empty answer is a valid one: it clears the alias, and the title falls back to the model
  // name.
  answer(QString());
  ASSERT_TRUE(wait([&] { return page->devices().first().alias.isEmpty(); }));
  test_support::drainEvents();
  EXPECT_EQ(row(QStringLiteral("device:dev-1"))->options().title, QStringLiteral("ThinkPad X1"));
}

TEST_F(DevicesTest, AFailingFirstLoadToastsAndAQuietRefreshStaysSilent) {
  const Session mine = account(QStringLiteral("amy"));
  note(mine, device(QStringLiteral("dev-1"), QStringLiteral("desk"), 3, clock.nowMs()));
  // From here on each request is answered with a 500 and none reaches the service. The record
  // above had to be written before this.
  http.forward = false;
  http.answer = [](const net_client::HttpRequest&) {
    return std::optional<net_client::HttpResponse>(net_client::HttpResponse{500, QByteArray("down")});
  };
  open(mine, QStringLiteral("dev-1"));
  EXPECT_TRUE(toast().has_value());
  // Even with no list to show, the page still has a row for the device it runs on.
  EXPECT_TRUE(row(QStringLiteral("thisDevice")));
  EXPECT_TRUE(page->findChild<ZkLabel*>(QStringLiteral("noOtherDevices")));
  // The first load's toast is cleared so that a later one could only come from the refresh.
  clearToast();
  EXPECT_FALSE(toast());
  const int before = reads();
  clock.advance(4s);
  // Waits until the refresh has really been tried; without that, the missing toast would prove
  // nothing.
  ASSERT_TRUE(wait([&] { return reads() > before; }));
  test_support::drainEvents();
  EXPECT_FALSE(toast());
  // The service is back: the next tick shows the list.
  http.answer = {};
  // The failed reads did not end the refreshing, so one more interval is enough and the page need
  // not be opened again.
  http.forward = true;
  clock.advance(4s);
  ASSERT_TRUE(wait([&] { return ids() == QStringList{QStringLiteral("dev-1")}; }));
}

TEST_F(DevicesTest, StaleDevicesAndWhenTheyWereSeen) {
  const qint64 now = QDateTime(QDate(2026, 6, 15), QTime(12, 0)).toMSecsSinceEpoch();
  // Stale means older than 30 days by at least a millisecond; exactly 30 days is still fresh. Zero
  // and negative times count as unknown rather than very old, and a time in the future is not
  // stale either.
  const struct {
    const char* name;
    qint64 at;
    bool stale;
  } staleness[] = {{"exactly 30 days", now - 30 * kDay, false},
                   {"a moment more", now - 30 * kDay - 1, true},
                   {"unknown", 0, false},
                   {"below zero", -5, false},
                   {"far future", now + 400 * kDay, false}};
  for (const auto& c : staleness) {
    SCOPED_TRACE(c.name);
    LoginDevice d;
    d.at = c.at;
    EXPECT_EQ(account_rules::isStale(d, now), c.stale);
  }
  const QDateTime earlier(QDate(2025, 3, 2), QTime(8, 5));
  const QDateTime thisYear(QDate(2026, 3, 2), QTime(23, 59));
  const QDateTime today(QDate(2026, 6, 15), QTime(7, 3));
  // The label gets more precise the closer the time is: no time gives a general phrase, the same
  // day gives 今天 and the time, the same year a date without its year, and an earlier year the full
  // date.
  const struct {
    qint64 at;
    QString label;
  } labels[] = {{0, QStringLiteral("最近登录")},
                {today.toMSecsSinceEpoch(), QStringLiteral("今天 07:03")},
                {thisYear.toMSecsSinceEpoch(), l10n::qvDate(thisYear.date(), false) + QStringLiteral(" 23:59")},
                {earlier.toMSecsSinceEpoch(), l10n::qvDate(earlier.date(), true) + QStringLiteral(" 08:05")}};
  for (const auto& c : labels) {
    EXPECT_EQ(account_rules::seenLabel(c.at, now), c.label);
  }
  // If both date forms were equal, the last two labels above could not show that the year is added
  // only when needed.
  EXPECT_NE(l10n::qvDate(earlier.date(), true), l10n::qvDate(earlier.date(), false));

  // An old entry still holding its place shows it; blank lines drop out
  // of the detail.
  LoginDevice old;
  old.id = QStringLiteral("abc-xy12");
  old.name = QStringLiteral("MacBook");
  old.alias = QStringLiteral("书房");
  old.at = today.toMSecsSinceEpoch();
  old.country = QStringLiteral("Japan");
  old.ip = QStringLiteral("10.0.0.9");
  old.ver = QStringLiteral("2.1");
  // The id abc-xy12 is shown as XY12 and Japan in Chinese. For the current device 这台 takes the
  // place of the time.
  EXPECT_EQ(account_rules::deviceLine(old, false, now), QStringLiteral("今天 07:03 · 编号 XY12 · 日本 · 10.0.0.9"));
  EXPECT_EQ(account_rules::deviceLine(old, true, now), QStringLiteral("这台 · 编号 XY12 · 日本 · 10.0.0.9"));
  EXPECT_EQ(account_rules::deviceDetail(old, true, now),
            QStringLiteral("当前这台设备\n型号 MacBook\n编号 XY12\n应用 2.1\n日本 · 10.0.0.9\n当前会话"));
  // Without an alias the detail has no 型号 line, and the emptied version and country leave no blank
  // lines or separators behind. The first-seen time, unset until now, adds its own line.
  old.alias.clear();
  old.ver.clear();
  old.country.clear();
  old.first = earlier.toMSecsSinceEpoch();
  EXPECT_EQ(account_rules::deviceDetail(old, false, now),
            QStringLiteral("编号 XY12\n10.0.0.9\n首次记录 ") + account_rules::seenLabel(old.first, now) +
                QStringLiteral("\n今天 07:03"));
}

TEST_F(DevicesTest, OthersWrittenDevicesArePlainTextAndOnlyStaleOnesOfferTheCleanUp) {
  const Session mine = account(QStringLiteral("amy"));
  // The registry as other clients left it: odd texts, an unknown
  // platform and a time never recorded.
  LoginDevice odd = device(QStringLiteral("dev-2"), QStringLiteral("<b>x</b>"), 77, clock.nowMs() - 31 * kDay);
  // Markup in the name and the system must reach the row's title and subtitle unchanged, as plain
  // characters.
  odd.os = QStringLiteral("<img src=x>");
  const QList<LoginDevice> registry{device(QStringLiteral("dev-1"), QStringLiteral("desk"), 3, clock.nowMs()), odd,
                                    device(QStringLiteral("dev-3"), QStringLiteral("old"), 9, 0)};
  // The whole registry goes in with one profile update instead of through noteDevice, just as
  // another client might have left it.
  runTask(SocialApi(netLine, mine).updateProfile(std::nullopt, std::nullopt, {.devices = registry}));
  open(mine, QStringLiteral("dev-1"));
  ZkRow* tile = row(QStringLiteral("device:dev-2"));
  ASSERT_TRUE(tile);
  EXPECT_EQ(tile->options().title, QStringLiteral("<b>x</b>"));
  EXPECT_EQ(tile->options().icon, std::optional<zk_icons::Icon>(zk_icons::Icon::computer));
  // At 31 days the record is past the limit, so the subtitle opens with the stale notice instead
  // of a time.
  EXPECT_EQ(tile->options().subtitle, QStringLiteral("可能已失效 · <img src=x> · 编号 ") + odd.shortCode());
  ZkRow* unknown = row(QStringLiteral("device:dev-3"));
  ASSERT_TRUE(unknown);
  EXPECT_TRUE(unknown->options().subtitle.startsWith(QStringLiteral("最近登录 · ")));
  EXPECT_EQ(unknown->options().icon, std::optional<zk_icons::Icon>(zk_icons::Icon::iphone));
  ASSERT_TRUE(row(QStringLiteral("dropStale")));
  // Calls the row's tap handler directly; the two confirmations that follow are the same as when
  // ending one device.
  row(QStringLiteral("dropStale"))->options().onTap();
  confirmBoth();
  // The device of unknown time stays.
  ASSERT_TRUE(wait([&] { return ids().size() == 2; })) << ids().join(u',').toStdString();
  EXPECT_EQ(ids(), QStringList({QStringLiteral("dev-1"), QStringLiteral("dev-3")}));
  test_support::drainEvents();
  EXPECT_FALSE(row(QStringLiteral("dropStale")));
}

}  // namespace
