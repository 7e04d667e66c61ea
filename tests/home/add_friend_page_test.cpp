// The add-friend page against the local service: the lookup of user IDs
// and custom IDs, the own ID, blocks, findability and add policies, the
// message permission, the request, and the page or its window going while
// an answer is on its way. End to end, the request goes out from the side
// page of A's home window and B accepts it from its own client.
#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include "home/ports/side_pages.h"
#include "home/session/people_store.h"
#include "home_window_fixture.h"
#include "gates/gate_parts.h"
#include "home/families/add_friend_flow.h"
#include "home/pages/add_friend_page.h"
#include "inbox_state.h"
#include "kit/zk_text_field.h"
#include "social/social_api.h"
#include "core/chat_api.h"
#include "core/im_records.h"
#include "core/serial_queue.h"
#include "home/session/home_ui_state.h"

namespace {

using namespace std::chrono_literals;
using home_fixture::HomeWindowE2E;
using social_test::ok;

// Drives the page through its field, keys and buttons, and checks both what it shows and which
// requests it sent. `show` is for tests of the page alone; the end-to-end test opens it from the
// home window.
class AddFriendPageTest : public HomeWindowE2E {
 protected:
  // A page of `me` shown on its own, in a window of its own.
  AddFriendPage* show(const Session& me, const QString& initialID = {}) {
    // The page gets its own SocialApi for `me`, so no hub is needed. Its callback for opening a
    // chat only notes the user ID. The page replaces the stack's content, so a test may call this
    // again in a loop.
    auto* made = new AddFriendPage(netLine, SocialApi(netLine, me), initialID, [this](const Person& p) { opened << p.userID; });
    stack->replaceAll(made, {QStringLiteral("/addFriend")});
    window->show();
    test_support::drainEvents();
    return made;
  }
  // Looks `text` up as typed, waiting on the service with the clock still.
  void lookup(AddFriendPage* page, const QString& text) {
    // Return starts the lookup, and the wait ends when the flow is no longer busy. Input that asks
    // nothing, such as an empty field, passes the wait at once. The 0ms keeps the fake clock
    // still, so nothing timed can fire meanwhile.
    page->idField()->setText(text);
    QTest::keyClick(page->idField(), Qt::Key_Return);
    ASSERT_TRUE(drive([&] { return !page->flow().busy(); }, 0ms));
    test_support::drainEvents();
  }
  // Gives the texts sent to the ID lookup since `mark`, which is a size of the request log taken
  // earlier. They are as sent, with their case kept.
  QStringList lookedUp(qsizetype mark) const {
    QStringList out;
    for (const auto& r : since(mark, QStringLiteral("/svc/alias/lookup")))
      out << QString::fromStdString(r.json().value("q", std::string()));
    return out;
  }
  localservice::InboxState& inbox() { return localservice::InboxState::of(service.state()); }
  // The user IDs handed to the page's callback, oldest first.
  QStringList opened;
};

TEST_F(AddFriendPageTest, AAsksBByCustomIdFromTheSidePageAndBAcceptsFromItsClient) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  // The ID is set in small letters and typed below with a capital, so the lookup has to match in
  // any case. The page then shows the stored spelling.
  runTask(SocialApi(netLine, b).setCustomID(QStringLiteral("bob2024")));
  open(a);
  hub().families().side().addFriend(QString());
  test_support::drainEvents();
  auto* side = find<AddFriendPage>();
  ASSERT_TRUE(side);
  EXPECT_EQ(hub().ui().routes.sidePage(), std::optional<QString>(QStringLiteral("addFriend")));
  EXPECT_EQ(side->focusWidget(), side->idField());

  const qsizetype mark = service.requestLog().size();
  side->idField()->setText(QStringLiteral("Bob2024"));
  QTest::keyClick(side->idField(), Qt::Key_Return);
  // Both conditions are needed: the flow is not busy before it starts, and the person can be known
  // while the message permission is still being asked.
  ASSERT_TRUE(drive([&] { return side->flow().person() && !side->flow().busy(); }, 0ms));
  test_support::drainEvents();
  EXPECT_EQ(side->personShown(), QStringLiteral("bob\n用户 ID bob2024"));
  EXPECT_EQ(side->requestText(), QStringLiteral("发送好友申请"));
  EXPECT_EQ(side->messageText(), QStringLiteral("发消息"));
  EXPECT_EQ(side->errorShown(), QString());
  // The typed ID is resolved, its user read, the permission asked, in order.
  qsizetype resolved = -1, read = -1, asked = -1;
  // One pass finds the three steps, and each counts only once the one before it was found. A
  // profile read counts only if it names B. A step that is missing or came too early leaves its
  // index at -1 and fails the comparisons below.
  for (qsizetype i = mark; i < service.requestLog().size(); ++i) {
    const localservice::Request& r = service.requestLog()[i];
    if (resolved < 0 && r.path == u"/svc/alias/lookup" && r.json().value("q", std::string()) == "Bob2024") resolved = i;
    if (resolved >= 0 && read < 0 && r.path == u"/api/user/get_users_info" &&
        r.json().dump().find(b.userID.toStdString()) != std::string::npos)
      read = i;
    if (read >= 0 && asked < 0 && r.path == u"/svc/dm") asked = i;
  }
  EXPECT_GE(resolved, 0);
  EXPECT_GT(read, resolved);
  EXPECT_GT(asked, read);

  // Taken just before sending, so the requests of the lookup do not count as part of the friend
  // request.
  const qsizetype beforeSend = service.requestLog().size();
  QTest::keyClick(side->greetingField(), Qt::Key_Return);
  // The page closes itself once the request is accepted by the service, so `side` must not be used
  // from here on.
  ASSERT_TRUE(drive([&] { return !hub().ui().routes.sidePage(); }, 0ms));
  EXPECT_TRUE(toasts.contains(QStringLiteral("已发送申请，对方同意后会出现在好友里")));
  const auto asks = since(beforeSend, QStringLiteral("/api/friend/add_friend"));
  ASSERT_EQ(asks.size(), 1);
  // The greeting was left untouched, so this is the text the page sends by default.
  EXPECT_EQ(asks[0].json().value("reqMsg", std::string()), "申请添加您为好友");
  EXPECT_EQ(asks[0].json().value("ex", std::string()), "");
  ASSERT_TRUE(drive([&] { return !since(beforeSend, QStringLiteral("/api/friend/get_friend_list")).isEmpty(); }, 0ms))
      << "the lists reload";

  // B acts through its own session, so the request is seen to have passed through the service and
  // not just A's own state.
  SocialApi bob(netLine, b);
  const QList<FriendRequest> incoming = runTask(bob.incomingRequests());
  ASSERT_EQ(incoming.size(), 1);
  runTask(bob.respondToRequest(incoming[0], true));
  // A hears of the acceptance and reloads its friends.
  ASSERT_TRUE(drive([&] {
    // This wait leaves out the 0ms used above, since A learns of the acceptance by itself and not
    // by answer to a request it is waiting for.
    const QList<Person>& f = hub().people().friends();
    return std::any_of(f.cbegin(), f.cend(), [&](const Person& p) { return p.userID == b.userID; });
  }));
}

// Covers the two inputs that stop before the lookup. They differ in what they leave behind: an
// empty field keeps the person shown, while the own ID clears it.
TEST_F(AddFriendPageTest, TheOwnIdInAnyCaseIsNeverLookedUpAndAnEmptyFieldKeepsThePerson) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  runTask(SocialApi(netLine, a).setCustomID(QStringLiteral("amy2024")));
  // Opened with an ID, the page looks it up without a tap.
  AddFriendPage* page = show(a, b.userID);
  ASSERT_TRUE(drive([&] { return page->flow().person() && !page->flow().busy(); }, 0ms));
  test_support::drainEvents();
  EXPECT_TRUE(page->personShown().startsWith(QStringLiteral("bob\n")));

  // Spaces alone count as empty after trimming.
  lookup(page, QStringLiteral("   "));
  EXPECT_EQ(page->errorShown(), QStringLiteral("请输入对方的用户 ID"));
  EXPECT_TRUE(page->personShown().startsWith(QStringLiteral("bob\n")));

  const qsizetype mark = service.requestLog().size();
  // Trimmed and compared without regard to case, " AMY2024 " equals the own custom ID amy2024. The
  // page answers by itself, without asking the service.
  lookup(page, QStringLiteral(" AMY2024 "));
  EXPECT_EQ(page->errorShown(), QStringLiteral("这是你自己的用户 ID"));
  EXPECT_EQ(page->personShown(), QString());
  EXPECT_FALSE(lookedUp(mark).contains(QStringLiteral("AMY2024")));
  lookup(page, a.userID);
  EXPECT_EQ(page->errorShown(), QStringLiteral("这是你自己的用户 ID"));
  // `mark` is still the one from before the first try, so this covers both tries, and the filter
  // finds the custom ID in any spelling.
  EXPECT_TRUE(lookedUp(mark).filter(QStringLiteral("AMY"), Qt::CaseInsensitive).isEmpty());
}

// A blocked person, a hidden one and an ID nobody has must all read the same, so the page does not
// give away which it was.
TEST_F(AddFriendPageTest, BlockedEitherWayOrUnfindableReadsNoSuchUser) {
  const Session a = account(QStringLiteral("amy"));
  const Session c = account(QStringLiteral("cat"));
  const Session d = account(QStringLiteral("dan"));
  const Session e = account(QStringLiteral("eve"));
  runTask(SocialApi(netLine, c).setCustomID(QStringLiteral("catcat")));
  runTask(SocialApi(netLine, d).setCustomID(QStringLiteral("dandan")));
  runTask(SocialApi(netLine, e).setCustomID(QStringLiteral("eveeve")));
  // The blocks go both ways: C has blocked A, while A has blocked E. D blocks nobody but has
  // turned off being found.
  runTask(SocialApi(netLine, c).block(a.userID));
  runTask(SocialApi(netLine, a).block(e.userID));
  runTask(SocialApi(netLine, d).updateProfile(QString(), QStringLiteral("dan"), {.findable = false}));
  AddFriendPage* page = show(a);
  // Each of the three is tried by custom ID and by user ID, since hiding someone under only one of
  // them would still reveal the account. The last ID belongs to nobody and sets the answer the
  // others must match.
  for (const QString& id : {QStringLiteral("catcat"), c.userID, QStringLiteral("eveeve"), e.userID,
                            QStringLiteral("dandan"), d.userID, QStringLiteral("nobody1")}) {
    SCOPED_TRACE(id.toStdString());
    lookup(page, id);
    EXPECT_EQ(page->errorShown(), QStringLiteral("没有这个用户 ID"));
    EXPECT_EQ(page->personShown(), QString());
  }
}

TEST_F(AddFriendPageTest, AddPoliciesAndTheMessagePermissionShapeTheButtons) {
  const Session a = account(QStringLiteral("amy"));
  // A row gives the person's add policy and message permission, then what the page must show. An
  // empty error or message text means that nothing is shown there.
  struct Case {
    const char* policy;
    std::optional<bool> dm;  // none: the permission lookup fails
    const char* error;
    const char* request;
    bool requestEnabled;
    const char* message;  // "" when there is no message button
    bool messageEnabled;
  };
  // A closed policy takes away the message button even though messages are allowed. In the third
  // row the person takes messages from friends only, so the button stays but is disabled and says
  // why. In the last row the permission could not be read, and the button stays usable: only a
  // clear no blocks it.
  const Case cases[] = {
      {"closed", true, "对方拒绝好友申请", "发送好友申请", false, "", false},
      {"open", true, "", "添加", true, "发消息", true},
      {"verify", false, "", "发送好友申请", true, "对方只接收好友的消息", false},
      {"verify", std::nullopt, "", "发送好友申请", true, "发消息", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.policy) + " " + std::to_string(n));
    // A new person for each case, pat0 to pat3, so no policy or permission is left over from the
    // case before.
    const Session p = account(QStringLiteral("pat") + QString::number(n++));
    runTask(SocialApi(netLine, p).updateProfile(QString(), QStringLiteral("pat"), {.addPolicy = QString::fromLatin1(c.policy)}));
    if (c.dm) localservice::InboxState::of(service.state()).dmPolicy.insert(p.userID, QString::fromLatin1(*c.dm ? "all" : "friends"));
    // With no permission given, the permission request gets an error inside an HTTP 200 answer, so
    // the page has to read the body to see the failure. Returning nullopt lets a request go on to
    // the service.
    http.answer = [fail = !c.dm](const net_client::HttpRequest& r) -> std::optional<net_client::HttpResponse> {
      if (fail && r.url.path().endsWith(QLatin1String("/svc/dm")))
        return net_client::HttpResponse{200, QByteArray(R"({"errCode":500,"errMsg":"ServerInternalError"})")};
      return std::nullopt;
    };
    AddFriendPage* page = show(a);
    lookup(page, p.userID);
    EXPECT_EQ(page->errorShown(), QString::fromUtf8(c.error));
    EXPECT_EQ(page->requestText(), QString::fromUtf8(c.request));
    EXPECT_EQ(page->requestButton()->isEnabled(), c.requestEnabled);
    EXPECT_EQ(page->messageText(), QString::fromUtf8(c.message));
    EXPECT_EQ(page->messageButton()->isEnabled(), c.messageEnabled);
    if (c.messageEnabled) {
      QTest::mouseClick(page->messageButton(), Qt::LeftButton);
      // value() gives an empty string for index -1, so an empty list fails the comparison and does
      // not crash the test.
      EXPECT_EQ(opened.value(opened.size() - 1), p.userID);
    }
    // Cleared so that the set-up requests of the next case reach the service.
    http.answer = nullptr;
  }
}

// Two lookups overlap and their answers come back in the wrong order. The page must go by the
// latest lookup, not by the latest answer.
TEST_F(AddFriendPageTest, AnAnswerForAnEarlierLookupIsIgnored) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  const Session c = account(QStringLiteral("cat"));
  // Only the permission request is held, so each lookup gets as far as its person and then waits.
  http.hold = [](const net_client::HttpRequest& r) { return r.url.path().endsWith(QLatin1String("/svc/dm")); };
  AddFriendPage* page = show(a);
  page->idField()->setText(b.userID);
  QTest::keyClick(page->idField(), Qt::Key_Return);
  ASSERT_TRUE(drive([&] { return http.last(QStringLiteral("/svc/dm")) >= 0; }, 0ms));
  // Kept so that the second request can be told from the first: `last` gives the index of the
  // newest one, and the wait below needs a higher index.
  const int firstLook = http.last(QStringLiteral("/svc/dm"));
  // A second lookup while the first one's permission is on its way.
  page->idField()->setText(c.userID);
  QTest::keyClick(page->idField(), Qt::Key_Return);
  ASSERT_TRUE(drive([&] { return http.last(QStringLiteral("/svc/dm")) > firstLook; }, 0ms));
  const int secondLook = http.last(QStringLiteral("/svc/dm"));
  // The second lookup is answered first, which ends it; the answer to the first is then a late
  // one.
  http.reply(secondLook, ok({{"allow", "all"}, {"open", {{c.userID.toStdString(), true}}}}));
  ASSERT_TRUE(drive([&] { return !page->flow().busy(); }, 0ms));
  // The first answer says no for both: it names nobody shown now.
  http.reply(firstLook,
             ok({{"allow", "all"}, {"open", {{b.userID.toStdString(), false}, {c.userID.toStdString(), false}}}}));
  test_support::drainEvents();
  EXPECT_EQ(page->flow().person().value_or(Person()).userID, c.userID);
  // The late answer also says no for C, so had it been taken in, this would be false. An answer
  // about B alone could not show the difference.
  EXPECT_EQ(page->flow().mayMessage(), std::optional<bool>(true));
  EXPECT_TRUE(page->messageButton()->isEnabled());
}

// Stops the page at each of its four requests in turn and removes it while the answer is due. What
// matters is that the late answer does not run code on a destroyed page.
TEST_F(AddFriendPageTest, APageLeftWhileAnAnswerIsOnItsWayTouchesNothing) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  for (const char* path : {"/svc/alias/lookup", "/api/user/get_users_info", "/svc/dm", "/api/friend/add_friend"}) {
    SCOPED_TRACE(path);
    const QString held = QString::fromLatin1(path);
    // A lookup is held only if its body has B's ID; the other three paths are held whatever they
    // carry. Requests outside the held step go through, so the flow gets as far as that step.
    http.hold = [held, q = b.userID](const net_client::HttpRequest& r) {
      return r.url.path().endsWith(held) && (!held.endsWith(u"lookup") || r.body.contains(q.toUtf8()));
    };
    // The list of sent requests grows over the rounds, so the search below starts here and passes
    // over those of earlier paths.
    const int before = int(http.sent.size());
    AddFriendPage* page = show(a);
    lookup(page, QString());  // nothing asked
    page->idField()->setText(b.userID);
    QTest::keyClick(page->idField(), Qt::Key_Return);
    if (held.endsWith(u"add_friend")) {
      http.hold = [held](const net_client::HttpRequest& r) { return r.url.path().endsWith(held); };
      // A friend request can be sent only once the person is shown, so the lookup has to finish
      // before Return is pressed in the greeting. The button then says that the request is on its
      // way.
      ASSERT_TRUE(drive([&] { return page->flow().person() && !page->flow().busy(); }, 0ms));
      QTest::keyClick(page->greetingField(), Qt::Key_Return);
      EXPECT_EQ(page->requestText(), QStringLiteral("发送中"));
    }
    // Gives the index of this round's first held request that is still open, or -1 while there is
    // none.
    const auto waiting = [&] {
      for (int i = before; i < int(http.sent.size()); ++i)
        if (http.sent[i].path().endsWith(held) && http.sent[i].pending()) return i;
      return -1;
    };
    ASSERT_TRUE(drive([&] { return waiting() >= 0; }, 0ms));
    // The index is taken while the page still exists, as its going may end the request, and the
    // search would then no longer find it.
    const int i = waiting();
    // The page goes; the answer comes after.
    stack->replaceAll(new QWidget, {QStringLiteral("/other")});
    // Deletion is put off to the event loop, so it is forced here; otherwise the page could still
    // be alive when the answer comes and the test would show nothing.
    flushDeletes();
    ASSERT_FALSE(find<AddFriendPage>());
    // If the page's going has already ended the request, there is nothing left to answer.
    if (http.sent[i].pending()) http.reply(i, ok());
    test_support::drainEvents();
    // Lifted so that the next round starts with its requests going through.
    http.hold = nullptr;
  }
}

}  // namespace
