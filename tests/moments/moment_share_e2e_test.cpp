// A post shared between two accounts on the local service: Amy's home in a
// window forwards her post to Bob through the forward picker; Bob's chat
// shows it as the share bubble, whose tap leads to Amy's moments while her
// account stands and toasts once it is deleted; Bob's row of Amy's feed
// shows her latest pictures.
#include <memory>

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "stepped_driver.h"
#include "conversation/conversation.h"
#include "conversation/message_list.h"
#include "home/families/home_handover.h"
#include "home/ports/standing_rules.h"
#include "home/views/forward_picker.h"
#include "home_window_fixture.h"
#include "inbox_state.h"
#include "kit/l10n.h"
#include "kit/net_image.h"
#include "kit/net_image_io.h"
#include "kit/zk_text_field.h"
#include "moments/moment_menus.h"
#include "moments/moment_share.h"
#include "moments/moments_hub.h"
#include "moments/moments_profile_row.h"
#include "moments_feed.h"
#include "picture_probes.h"
#include "social_support.h"
#include "social/social_api.h"
#include "test_support.h"

using l10n::L;
using namespace std::chrono_literals;

namespace {

// The account's real hub, with a person's moments page standing in: each
// opening is noted.
class OpeningHub : public MomentsHub {
 public:
  using MomentsHub::MomentsHub;
  bool opensUserMoments() const override { return true; }
  void openUserMoments(const QString& userID, const QString& name, const QString& face) override {
    opened << QStringList{userID, name, face};
  }
  QList<QStringList> opened;
};

class MomentShareE2E : public home_fixture::HomeWindowE2E {
 protected:
  void SetUp() override {
    SteppedDriver::instance();
    HomeWindowE2E::SetUp();
    l10n::qvApplyLang(l10n::QvLang::zh);
    ASSERT_TRUE(pictures.isValid());
    net_image_io::setFolderForTests(pictures.path());
    net_image_io::setFetch([](QString, int) -> QCoro::Task<net_image_io::FetchReply> {
      co_return net_image_io::FetchReply{404, {}};
    });
    amy = account(QStringLiteral("amy"));
    bob = account(QStringLiteral("bob"));
    auto& inbox = localservice::InboxState::of(service.state());
    inbox.friends[amy.userID].append({bob.userID, QString(), 1});
    inbox.friends[bob.userID].append({amy.userID, QString(), 1});
    moreEnvironment = [](HomeEnvironment& env) { env.neighbours.moments = openingHubs(); };
  }
  void TearDown() override {
    bobHome.reset();
    HomeWindowE2E::TearDown();
    net_image_io::setFetch({});
    net_image_io::setFolderForTests(QString());
    net_image::clearMemory();
    l10n::qvApplyLang(std::nullopt);
  }

  static decltype(HomeEnvironment{}.neighbours.moments) openingHubs() {
    return [](MomentsCallbacks home, const Session& s, SocialApi& social, NetLine line) -> std::unique_ptr<HomeMoments> {
      return std::make_unique<OpeningHub>(std::move(home), s, social, line);
    };
  }
  static OpeningHub& hubOf(HomePageState& h) { return dynamic_cast<OpeningHub&>(h.moments()); }

  // Bob's home, off screen, with Amy's chat open.
  void openBob() {
    HomeEnvironment env =
        home_fixture::serviceEnvironment(routed.http, endpoints, clock, lockSlot, joined, callsLeft, downloads, rail);
    env.boxes = boxes;
    env.neighbours.moments = openingHubs();
    bobHome = std::make_unique<HomePageState>(bob, QString(), false, std::move(env));
    QObject::connect(bobHome.get(), &HomePageState::toastRequested, [this](const QString& t) { bobToasts << t; });
    ASSERT_TRUE(drive([&] {
      return bobHome->families().start().polling() && !bobHome->startup().loading() &&
             bobHome->people().friends().size() == 1;
    }));
  }

  // Amy's post of two pictures, as the service keeps it.
  void amyPosts() {
    auto& feed = localservice::MomentsFeed::of(service.state());
    localservice::FeedPost post;
    post.seq = feed.nextSeq++;
    post.id = QStringLiteral("p1");
    post.author = amy.userID;
    post.text = QStringLiteral("周末\n\n   爬山");
    post.visibility = QStringLiteral("public");
    post.images = localservice::Json::array({localservice::Json{{"url", "http://pics.test/1.png"}, {"width", 1200}, {"height", 900}},
                               localservice::Json{{"url", "http://pics.test/2.png"}, {"width", 1200}, {"height", 900}}});
    post.at = clock.nowMs();
    feed.posts.append(post);
  }

  QTemporaryDir pictures;
  Session amy, bob;
  std::unique_ptr<HomePageState> bobHome;
  QStringList bobToasts;
};

TEST_F(MomentShareE2E, AForwardedPostOpensItsAuthorsMomentsFromTheChatUntilTheAccountIsDeleted) {
  amyPosts();
  open(amy);
  openBob();
  OpeningHub& amyHub = hubOf(hub());

  // Amy forwards the post, as the service gives it, to Bob.
  auto post = social_test::track(amyHub.api().post(QStringLiteral("p1")));
  ASSERT_TRUE(drive([&] { return post->done; }, 0ms));
  ASSERT_TRUE(post->value);
  forwardMoment(amyHub, *post->value);
  ForwardPicker* picker = nullptr;
  ASSERT_TRUE(drive([&] { return (picker = find<ForwardPicker>()) != nullptr; }, 0ms));
  test_support::drainEvents();
  SteppedDriver::instance().step(300);
  test_support::drainEvents();
  QTest::keyClicks(picker->searchField(), QStringLiteral("bob"));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return, Qt::ControlModifier);
  ASSERT_TRUE(drive([&] { return !toasts.isEmpty(); }, 0ms));
  EXPECT_EQ(toasts.last(), L(QStringLiteral("已转发到 %s"), QStringLiteral("bob")));

  // Bob's chat with Amy holds it as a moment card.
  const QString amyKey = QStringLiteral("u:") + amy.userID;
  ASSERT_TRUE(drive([&] {
    const Thread* t = bobHome->threads().find(amyKey);
    return t && !t->messages.isEmpty() && MomentShare::from(t->messages.last().card).has_value();
  }));
  const TextMessage got = bobHome->threads().find(amyKey)->messages.last();
  const MomentShare share = *MomentShare::from(got.card);
  EXPECT_EQ(share.userID, amy.userID);
  EXPECT_EQ(share.postID, QStringLiteral("p1"));
  EXPECT_EQ(share.name, QStringLiteral("amy"));
  EXPECT_EQ(share.text, QStringLiteral("周末 爬山"));
  EXPECT_EQ(share.media, QStringLiteral("image"));
  EXPECT_EQ(share.count, 2);
  EXPECT_EQ(got.text, QStringLiteral("[朋友圈] amy：周末 爬山"));

  // It shows as the share bubble: its header in the feed's blue.
  bobHome->ui().activeKey = amyKey;
  ConversationInputs in = home_handover::inputsFor(*bobHome, *bobHome->keys().editActive(), true);
  ASSERT_TRUE(in.onOpenMoment);
  Conversation pane(in, nullptr, clock);
  pane.resize(480, 760);
  pane.show();
  test_support::drainEvents();
  auto* list = qobject_cast<MessageList*>(pane.part("messageListSlot"));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->rowCount(), 1);
  const std::optional<QRectF> body = list->bodyRect(0);
  ASSERT_TRUE(body);
  const QRect box = body->toAlignedRect();
  EXPECT_GE(box.width(), 220);
  EXPECT_LE(box.width(), 280);
  const QImage shot = list->viewport()->grab(box).toImage();
  EXPECT_GT(picture_probes::countNear(shot, QRect(QPoint(0, 0), box.size()), QColor::fromRgba(0xFF1A7FFB), 30), 20);

  // A tap leads to Amy's moments with the card's ID, name and face.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, box.center());
  test_support::drainEvents();
  OpeningHub& bobHub = hubOf(*bobHome);
  ASSERT_EQ(bobHub.opened.size(), 1);
  EXPECT_EQ(bobHub.opened.first(), (QStringList{share.userID, share.name, share.face}));

  // Bob's row of Amy's feed shows her latest pictures.
  const std::function<QWidget*()> makeRow = moments_profile_row::forPeer(&bobHub, Person::defaultFor(amy.userID));
  ASSERT_TRUE(makeRow);
  std::unique_ptr<QWidget> row(makeRow());
  auto* feedRow = qobject_cast<MomentsProfileRow*>(row.get());
  ASSERT_TRUE(feedRow);
  feedRow->resize(360, feedRow->height());
  feedRow->show();
  ASSERT_TRUE(drive([&] { return feedRow->thumbs().size() == 2; }, 0ms));
  EXPECT_EQ(feedRow->thumbs(),
            (QStringList{QStringLiteral("http://pics.test/1.png"), QStringLiteral("http://pics.test/2.png")}));
  EXPECT_EQ(feedRow->pictures().size(), 2);

  // Amy's account is deleted; once Bob's home knows, the tap only toasts.
  service.state().setStanding(amy.userID, {QStringLiteral("deleted"), 0, 0});
  auto checked = social_test::track(bobHome->families().standingRules().checkStandingOf(true));
  ASSERT_TRUE(drive([&] { return checked->done; }, 0ms));
  ASSERT_TRUE(bobHome->keys().isGone(amy.userID));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, box.center());
  test_support::drainEvents();
  EXPECT_EQ(bobHub.opened.size(), 1);
  ASSERT_FALSE(bobToasts.isEmpty());
  EXPECT_EQ(bobToasts.last(), L(QStringLiteral("该账号已注销")));
}

}  // namespace
