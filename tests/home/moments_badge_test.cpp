// The account's feed hub as the home drives it, offscreen: the moments
// tab's count and dot in bar and rail and the cover rail follow the hub's
// badge, and the answers the home hands the hub name and open the feed's
// people.
#include <gtest/gtest.h>

#include <QDir>

#include "home/families/home_glue.h"
#include "home/pages/home_page.h"
#include "home/ports/glue.h"
#include "home/ports/rail_source.h"
#include "home/session/people_store.h"
#include "home/session/profile_store.h"
#include "home/views/home_pane.h"
#include "home_fixture.h"
#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/page_stack.h"
#include "kit/zk_style.h"
#include "picture_probes.h"
#include "core/chat_api.h"
#include "moments/home_moments.h"

namespace {

using home_fixture::HomeTest;

// A hub whose badge the test sets; it notes whose moments it was asked for.
class BadgeMoments : public HomeMoments {
 public:
  QCoro::Task<void> refreshBadge() override { co_return; }
  int badgeUnread() const override { return unread; }
  int badgePosts() const override { return posts; }
  void openUserMoments(const QString& userID, const QString&, const QString&) override { opened << userID; }
  void show(int inbox, int fresh) {
    unread = inbox;
    posts = fresh;
    emit badgeChanged();
  }
  int unread = 0;
  int posts = 0;
  QStringList opened;
};

class MomentsInTheHome : public HomeTest {
 protected:
  void SetUp() override {
    HomeTest::SetUp();
    l10n::qvApplyLang(l10n::QvLang::zh);
    test_support::drainEvents();
    app_theme::appDeskScale().set(1.0);
    pages.tabs = {1, 2, 3};
    window = std::make_unique<QWidget>();
    window->resize(1000, 700);
    stack = new PageStack(window.get());
    stack->setRoot(true);
    stack->setGeometry(window->rect());
  }
  void TearDown() override {
    window.reset();
    l10n::qvApplyLang(std::nullopt);
    HomeTest::TearDown();
  }
  HomePage* open() {
    HomeEnvironment env = environment();
    env.neighbours.moments = [this](MomentsCallbacks given, const Session&, SocialApi&, NetLine) {
      callbacks = std::move(given);
      auto hub = std::make_unique<BadgeMoments>();
      moments = hub.get();
      return hub;
    };
    page = new HomePage(home_fixture::sessionOf(QStringLiteral("me")), QString(), false, {}, std::move(env), pages);
    stack->replaceAll(page, {QStringLiteral("/home")});
    window->show();
    test_support::drainEvents();
    return page;
  }
  HomePageState& hub() { return *page->state(); }
  Pane* pane() { return page->findChild<Pane*>(); }

  std::unique_ptr<QWidget> window;
  PageStack* stack = nullptr;
  HomePages pages;
  HomePage* page = nullptr;
  BadgeMoments* moments = nullptr;
  MomentsCallbacks callbacks;
};

TEST_F(MomentsInTheHome, TabCountDotAndRailFollowTheBadge) {
  open();
  ASSERT_TRUE(moments && pane());
  struct Case {
    int unread;
    int posts;
    const char* count;
    bool dot;
  };
  // The count wins over the dot; new posts alone show the dot.
  const Case cases[] = {{3, 0, "3", false}, {0, 2, "", true}, {5, 2, "5", false}, {0, 0, "", false}};
  for (const Case& c : cases) {
    const int repaints = rail.refreshes;
    moments->show(c.unread, c.posts);
    test_support::drainEvents();
    const QString label = QStringLiteral("unread %1, posts %2").arg(c.unread).arg(c.posts);
    for (TabMark* mark : {static_cast<TabMark*>(pane()->bar()->cell(3)), static_cast<TabMark*>(pane()->rail()->button(3))}) {
      EXPECT_EQ(mark->badge(), QString::fromUtf8(c.count)) << label.toStdString();
      EXPECT_EQ(mark->dotShown(), c.dot) << label.toStdString();
    }
    EXPECT_GT(rail.refreshes, repaints) << label.toStdString();
    EXPECT_EQ(hub().families().rail().railMomentsUnread(), c.unread) << label.toStdString();

    // The bar paints the count's pill or the dot in the alert red, and
    // nothing red without either.
    const QImage shot = pane()->bar()->cell(3)->grab().toImage();
    QDir().mkpath(QStringLiteral(PAVLOR_PICTURES));
    shot.save(QStringLiteral(PAVLOR_PICTURES "/moments_tab_%1_%2.png").arg(c.unread).arg(c.posts));
    const int red = picture_probes::countNear(shot, QRect(QPoint(0, 0), pane()->bar()->cell(3)->size()), Zk::danger());
    if (c.unread > 0 || c.dot) {
      EXPECT_GT(red, 20) << label.toStdString();
    } else {
      EXPECT_EQ(red, 0) << label.toStdString();
    }
  }
}

TEST_F(MomentsInTheHome, TheFeedNamesAndOpensPeopleThroughTheHome) {
  open();
  ASSERT_TRUE(callbacks.nameOf && callbacks.me && callbacks.openPerson && callbacks.friends && callbacks.forwardMany);
  Person fay = Person::defaultFor(QStringLiteral("fay"));
  fay.nickname = QStringLiteral("Fay");
  fay.remark = QStringLiteral("Aunt");
  Person gone = Person::defaultFor(QStringLiteral("gone"));
  gone.nickname = QStringLiteral("该账号已注销");
  hub().people().setFriends({fay, gone});

  // A friend's title comes before the nickname the feed carries.
  EXPECT_EQ(callbacks.nameOf(QStringLiteral("fay"), QStringLiteral("feed nick")), fay.title());
  EXPECT_EQ(callbacks.nameOf(QStringLiteral("sam"), QStringLiteral("  Sam ")), QStringLiteral("Sam"));
  EXPECT_EQ(callbacks.nameOf(QStringLiteral("sam"), QString()), QStringLiteral("sam"));
  EXPECT_EQ(callbacks.friends().size(), 2);
  // Without a nickname the user is named by the user ID.
  EXPECT_EQ(callbacks.me().second, QStringLiteral("me"));
  hub().profile().setMyNick(QStringLiteral("Myself"));
  EXPECT_EQ(callbacks.me().second, QStringLiteral("Myself"));

  auto* glue = dynamic_cast<HomeGlue*>(&hub().families().glue());
  ASSERT_TRUE(glue);
  QList<Person> peers;
  glue->openPeer = [&](QObject*, const Person& p) { peers << p; };
  QStringList toasts;
  QObject::connect(&hub(), &HomePageState::toastRequested, page, [&](const QString& t) { toasts << t; });

  callbacks.openPerson(page, QString());
  callbacks.openPerson(page, QStringLiteral("me"));
  callbacks.openPerson(page, QStringLiteral("gone"));
  callbacks.openPerson(page, QStringLiteral("fay"));
  callbacks.openPerson(page, QStringLiteral("sam"));
  EXPECT_EQ(moments->opened, QStringList{QStringLiteral("me")}) << "one's own ID opens one's own moments";
  EXPECT_EQ(toasts, QStringList{QStringLiteral("该账号已注销")});
  ASSERT_EQ(peers.size(), 2);
  EXPECT_EQ(peers[0], fay) << "a friend opens with the friend's record";
  EXPECT_EQ(peers[1].userID, QStringLiteral("sam"));
  EXPECT_EQ(peers[1].nickname, QStringLiteral("sam")) << "a stranger is named as the feed names them";

  // With no profile page installed a person opens nothing, and nothing breaks.
  glue->openPeer = {};
  callbacks.openPerson(page, QStringLiteral("fay"));
  EXPECT_EQ(peers.size(), 2);
}

}  // namespace
