// Posting end to end against the local service with two friends: a post of
// three pictures whose second upload is refused once, shown failed on its
// pending card, sent again from there as one post, which the friend sees
// in the feed and likes from a card.
#include <memory>

#include <QBuffer>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include "../core/run_task.h"
#include "../social/social_support.h"
#include "core/endpoints.h"
#include "inbox_state.h"
#include "kit/l10n.h"
#include "local_service.h"
#include "moments/moment_card.h"
#include "moments/moment_pending_card.h"
#include "moments/moments_hub.h"
#include "moments_feed.h"
#include "social/social_api.h"
#include "test_line.h"
#include "test_support.h"
#include "test_line.h"

using namespace social_test;

namespace {

// Encodes in memory, so no file is needed. The 64 by 48 size matters: the test later expects the
// created post to report a width of 64, which can only come from measuring these bytes.
QByteArray png(const QColor& colour) {
  QImage image(64, 48, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

class OutboxE2E : public ::testing::Test {
 protected:
  // The service must be listening before its base URL is read. The endpoints are assigned in place
  // because net was already constructed from this same member, before the port was known.
  void SetUp() override {
    l10n::qvApplyLang(l10n::QvLang::zh);
    ASSERT_NE(service.listen(0), 0);
    endpoints = Endpoints({service.baseUrl(), QStringLiteral("127.0.0.1"), QString()});
    // The object routes as the service has them, for the ones a test
    // wraps to pass on to.
    localservice::installObjectRoutes(objects, service.state());
  }
  void TearDown() override {
    test_support::drainEvents();
    l10n::qvApplyLang(std::nullopt);
  }
  // Writes the account and its token straight into the service's state, so no sign-up or login
  // request is made.
  Session account(const QString& name) {
    auto& state = service.state();
    const localservice::Account& a = state.createAccount(name + QStringLiteral("@example.com"), QStringLiteral("pw"), name);
    return Session{a.userID, state.issueToken(a.userID, 5, localservice::TokenInfo::Kind::Im), QString(), a.email};
  }
  // Friendship is stored once per side, so both lists are written; with only one, the two accounts
  // would disagree about being friends.
  void befriend(const Session& a, const Session& b) {
    auto& inbox = localservice::InboxState::of(service.state());
    inbox.friends[a.userID].append({b.userID, QString(), 1});
    inbox.friends[b.userID].append({a.userID, QString(), 1});
  }

  // Declared before net so that it is destroyed after it: members go in reverse order.
  localservice::LocalService service;
  // Where the service the test talks to lives.
  Endpoints endpoints{Endpoints::Config{}};
  test_line::Real net{systemClock(), endpoints};
  localservice::Router objects;
};

TEST_F(OutboxE2E, ARefusedPictureIsRetriedFromItsCardAndTheFriendLikesThePost) {
  const Session ann = account(QStringLiteral("ann"));
  const Session bob = account(QStringLiteral("bob"));
  befriend(ann, bob);
  int prepared = 0;
  // Counts requests, not pictures. Call 1 stores the first picture, call 2 is refused, and calls 3
  // and 4 belong to the retry and pass through to the untouched handler in objects.
  service.router().add("POST", QStringLiteral("/api/object/initiate_form_data"), [&](const localservice::Request& r) {
    if (++prepared == 2) throw localservice::ApiError{1001, QStringLiteral("ArgsError"), QStringLiteral("refused once")};
    return *objects.dispatch(r);
  });

  SocialApi annSocial(test_line::real(endpoints), ann);
  MomentsCallbacks annHome;
  annHome.me = [] { return std::make_pair(QString(), QStringLiteral("ann")); };
  auto annHub = std::make_unique<MomentsHub>(annHome, ann, annSocial, net.line);
  QList<MomentChange> annHeard;
  // The lambda writes to a local list and has no context object to end the connection, so the hub
  // is reset at the end of the test while the list still exists.
  QObject::connect(annHub.get(), &MomentsHub::change, [&](const MomentChange& c) { annHeard << c; });

  auto entry = std::make_shared<MomentDraft>(systemClock());
  entry->text = QStringLiteral("three pictures");
  for (const QColor& c : {QColor(Qt::red), QColor(Qt::green), QColor(Qt::blue)}) {
    PickedFile f;
    f.name = QStringLiteral("shot.png");
    f.type = QStringLiteral("image/png");
    f.bytes = png(c);
    entry->pictures << f;
  }
  // The test keeps its own reference to the entry and reads the hub's progress from its fields.
  annHub->publish(entry);
  QWidget window;
  window.resize(420, 400);
  auto* pending = new MomentPendingCard(annHub.get(), entry, &window);
  pending->setGeometry(0, 0, 420, pending->heightForWidth(420));
  window.show();
  ASSERT_TRUE(test_support::spinUntil([&] { return entry->failed; }, 20000));
  pending->refresh();
  // The keys are picture indexes. Only 0 is there: index 1 was refused and index 2 must wait
  // behind it.
  EXPECT_EQ(entry->uploaded.keys(), QList<int>{0});
  EXPECT_FALSE(pending->cardLayout().retry.isNull());
  EXPECT_EQ(pending->cardLayout().statusText, entry->error);
  EXPECT_FALSE(entry->error.isEmpty());

  // Clicks where the layout placed the retry area, so drawing and hit testing are covered too. The
  // failed flag has to clear within the click, before any event loop turn.
  QTest::mouseClick(pending, Qt::LeftButton, {}, pending->cardLayout().retry.center().toPoint());
  EXPECT_FALSE(entry->failed);
  ASSERT_TRUE(test_support::spinUntil([&] { return annHub->outbox().value().entries.isEmpty(); }, 20000));
  // Two calls before the failure plus two after make 4; sending the first picture again would make
  // 5.
  EXPECT_EQ(prepared, 4) << "pictures 2 and 3 only, after the first";
  ASSERT_TRUE(test_support::spinUntil([&] { return !annHeard.isEmpty(); }, 20000));
  ASSERT_TRUE(annHeard[0].created);
  const Moment made = *annHeard[0].moment;
  ASSERT_EQ(made.images.size(), 3);
  EXPECT_EQ(made.images[0].w, 64);
  // Read from the service's own state, so a second post made by the retry would show here even if
  // the hub announced one.
  EXPECT_EQ(localservice::MomentsFeed::of(service.state()).posts.size(), 1);

  // The friend's feed holds it, and its pictures are in storage.
  const MomentPage feed = runTask(MomentsApi(bob, net.line).feed(QString()));
  ASSERT_EQ(feed.items.size(), 1);
  const Moment seen = feed.items[0];
  EXPECT_EQ(seen.id, made.id);
  EXPECT_EQ(seen.text, QStringLiteral("three pictures"));
  EXPECT_TRUE(seen.images[2].url.contains(QLatin1String("/openim/openim/")));

  SocialApi bobSocial(test_line::real(endpoints), bob);
  auto bobHub = std::make_unique<MomentsHub>(MomentsCallbacks{}, bob, bobSocial, net.line);
  QList<MomentChange> bobHeard;
  QObject::connect(bobHub.get(), &MomentsHub::change, [&](const MomentChange& c) { bobHeard << c; });
  auto* card = new MomentCard(bobHub.get(), seen, false, {}, QString(), {}, &window);
  card->setGeometry(0, 0, 420, card->heightForWidth(420));
  card->like();
  ASSERT_TRUE(test_support::spinUntil([&] { return !bobHeard.isEmpty(); }, 20000));
  // Lets any further announcement arrive, so that the count of exactly one below means something.
  test_support::drainEvents();
  ASSERT_EQ(bobHeard.size(), 1);
  EXPECT_TRUE(bobHeard[0].moment->liked);
  EXPECT_EQ(localservice::MomentsFeed::of(service.state()).posts[0].likes, QStringList{bob.userID});
  EXPECT_TRUE(card->post().liked);

  // Ann reads the post afresh, which shows that the like reached the service and not just Bob's
  // hub and card.
  const Moment again = runTask(MomentsApi(ann, net.line).post(made.id));
  ASSERT_EQ(again.likes.size(), 1);
  EXPECT_EQ(again.likes[0].userID, bob.userID);
  // The cards hold raw hub pointers and are children of the window, which would delete them only
  // at the end of the scope. They go first, while their hubs still exist.
  delete card;
  delete pending;
  annHub.reset();
  bobHub.reset();
}

}  // namespace
