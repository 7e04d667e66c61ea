// People, custom IDs, friends, requests, the blacklist and the profile
// document end to end: the social client against the local service
// started in-process on loopback.
#include <chrono>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "inbox_state.h"
#include "service_e2e.h"

using namespace std::chrono_literals;
using namespace social_test;
using test_support::spinUntil;

namespace {

// Checks what people can see of and do to each other: lookups, friend requests, blocks, and the
// profile document stored as text in an account's ex. Tests mostly act through SocialApi and
// compare its answers with that ex and with InboxState, where the service keeps friends, requests
// and the blacklist. A block can stand in the document, in the blacklist or in both, and one test
// sets them apart on purpose. rawAsk and lookedUp go past the client's checks, so that the
// service's own rules answer. Held or made-up replies on http create the races and gaps that a
// plain run would not show.
template <typename T>
QString messageOf(QCoro::Task<T> task) {
  const std::optional<ChatApiException> e = refusalOf(std::move(task));
  return e ? e->message : QString();
}

// Order and duplicates are kept, so comparing the result with a QStringList also checks the length
// and order of the list.
QStringList idsOf(const QList<Person>& people) {
  QStringList out;
  for (const Person& p : people) out << p.userID;
  return out;
}

class SocialE2E : public ServiceE2E {
 protected:
  // The session's account must exist, as the result is dereferenced at once. The text is returned
  // by value, so a copy taken before a call can be compared with the one after it.
  QString storedEx(const Session& s) { return service.state().accountByUserID(s.userID)->ex; }
  // A reference to the service's own state: what a test appends here is what later requests are
  // answered from.
  localservice::InboxState& inbox() { return localservice::InboxState::of(service.state()); }
};

TEST_F(SocialE2E, FoundByCustomIDAskedAcceptedThenBlocked) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  const Session c = account(QStringLiteral("cat"));
  SocialApi amy(netLine, a);
  SocialApi bob(netLine, b);
  EXPECT_EQ(runTask(amy.setCustomID(QStringLiteral(" amy2024 "))), QStringLiteral("amy2024"));
  EXPECT_EQ(runTask(bob.setCustomID(QStringLiteral("bob2024"))), QStringLiteral("bob2024"));

  const qsizetype mark = service.requestLog().size();
  // The lookup ignores case, and the person found carries the ID as it was stored, in lower case.
  const std::optional<Person> found = runTask(bob.findUser(QStringLiteral("AMY2024")));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->userID, a.userID);
  EXPECT_EQ(found->customID, QStringLiteral("amy2024"));
  EXPECT_EQ(found->nickname, QStringLiteral("amy"));
  EXPECT_EQ(requestsSince(mark, QStringLiteral("/svc/alias/lookup")), 1);
  // The lookup already gives the custom ID, so no second request is spent on asking for it.
  EXPECT_EQ(requestsSince(mark, QStringLiteral("/svc/alias/of")), 0);

  // A blank message is replaced by a standard greeting, which is what Amy reads below. The third
  // argument is left out, so the request doesn't count as coming from a chat.
  runTask(bob.addFriend(found->userID, QStringLiteral("  ")));
  const QList<FriendRequest> asks = runTask(amy.incomingRequests());
  ASSERT_EQ(asks.size(), 1);
  EXPECT_EQ(asks[0].fromUserID, b.userID);
  EXPECT_EQ(asks[0].reqMsg, QStringLiteral("申请添加您为好友"));
  EXPECT_EQ(asks[0].fromPublicID(), QStringLiteral("bob2024"));
  EXPECT_EQ(asks[0].toPublicID(), QStringLiteral("amy2024"));
  EXPECT_FALSE(asks[0].fromChat());

  runTask(amy.respondToRequest(asks[0], true));
  const QList<Person> amysFriends = runTask(amy.friends());
  const QList<Person> bobsFriends = runTask(bob.friends());
  ASSERT_EQ(idsOf(amysFriends), QStringList{b.userID});
  ASSERT_EQ(idsOf(bobsFriends), QStringList{a.userID});
  EXPECT_EQ(amysFriends[0].customID, QStringLiteral("bob2024"));
  EXPECT_EQ(bobsFriends[0].customID, QStringLiteral("amy2024"));
  // An answered request leaves Amy's incoming list, while Bob's outgoing list keeps it with
  // handleResult 1 for accepted.
  EXPECT_TRUE(runTask(amy.incomingRequests()).isEmpty());
  const QList<FriendRequest> sent = runTask(bob.outgoingRequests());
  ASSERT_EQ(sent.size(), 1);
  EXPECT_EQ(sent[0].handleResult, 1);

  runTask(amy.block(b.userID));
  // The document is compared as text, which pins the key order and the defaults of the fields Amy
  // never set, besides the one blocked ID. The blacklist read next shows that a block by the
  // client goes to both places.
  EXPECT_EQ(storedEx(a), QStringLiteral(R"({"bio":"","findable":true,"addPolicy":"verify","groupInvite":"open","blocked":[")") +
                             b.userID + QStringLiteral("\"]}"));
  const QList<Person> blocked = runTask(amy.blacklist());
  ASSERT_EQ(idsOf(blocked), QStringList{b.userID});
  EXPECT_EQ(blocked[0].nickname, QStringLiteral("bob"));
  // Only the blocked one reads of the block, and only of their own;
  // anyone else reads no block list at all.
  EXPECT_TRUE(runTask(SocialApi(netLine, c).findUser(a.userID)).value_or(Person()).blocked.isEmpty());
  EXPECT_EQ(runTask(bob.findUser(a.userID)).value_or(Person()).blocked, QStringList{b.userID});
  EXPECT_EQ(runTask(amy.myself()).blocked, QStringList{b.userID});

  ImGateway& bobsLink = online(b);
  ImGateway::TextOptions to;
  to.recvUserID = a.userID;
  auto text = track(bobsLink.sendText(QStringLiteral("hello?"), to));
  ASSERT_TRUE(spinUntil([&] { return text->done; }));
  ASSERT_TRUE(text->error);
  // A stored exception can only be read by throwing it again. The last handler turns any other
  // type into a failure of this check, so the rest of the test still runs.
  try {
    std::rethrow_exception(text->error);
  } catch (const GatewayException& e) {
    EXPECT_EQ(e.message, QStringLiteral("你已经被对方拉黑"));
  } catch (...) {
    ADD_FAILURE() << "not a refusal of the gateway";
  }

  const qsizetype beforeAsking = service.requestLog().size();
  // The same request is refused with two texts: from a page Bob is told that the ID doesn't exist,
  // which hides the block, and from a chat that he is blocked. The client decides this by itself,
  // as no add_friend request reaches the service.
  const std::optional<ChatApiException> fromPage = refusalOf(bob.addFriend(a.userID, QStringLiteral("again")));
  const std::optional<ChatApiException> fromChat = refusalOf(bob.addFriend(a.userID, QString(), true));
  ASSERT_TRUE(fromPage && fromChat);
  EXPECT_EQ(fromPage->message, QStringLiteral("没有这个用户 ID"));
  EXPECT_EQ(fromChat->message, QStringLiteral("你已经被对方拉黑"));
  EXPECT_EQ(requestsSince(beforeAsking, QStringLiteral("/api/friend/add_friend")), 0);
}

TEST_F(SocialE2E, ConcurrentWritesOfOneAccountKeepEveryChange) {
  const Session a = account(QStringLiteral("amy"));
  const Session x = account(QStringLiteral("xia"));
  const Session y = account(QStringLiteral("yan"));
  // The home state and another owner in it (a page, a flow) on the home's
  // client.
  SocialApi home(netLine, a);
  SocialApi other = home.scopedTo({});
  // The four changes all rewrite the same ex of one account. Each has to start from the result of
  // the one before; if two read the same text, the later write would drop the earlier change.
  auto blockX = track(home.block(x.userID));
  auto blockY = track(home.block(y.userID));
  auto removed = track(home.noteFriendRemoved(QStringLiteral("zed")));
  auto bio = track(other.updateProfile(QStringLiteral("new bio"), QStringLiteral("amy")));
  ASSERT_TRUE(spinUntil([&] { return blockX->done && blockY->done && removed->done && bio->done; }));
  EXPECT_FALSE(blockX->error || blockY->error || removed->error || bio->error);

  const ProfileDoc doc = social_api::profileFromEx(storedEx(a));
  EXPECT_EQ(doc.bio, QStringLiteral("new bio"));
  // Compared as sets, since the order in which the two blocks land is not part of the rule.
  EXPECT_EQ(QSet<QString>(doc.blocked.begin(), doc.blocked.end()), (QSet<QString>{x.userID, y.userID}));
  EXPECT_EQ(doc.dropped, QStringList{QStringLiteral("zed")});
  // One noted removal puts the ID into both lists, dropped and wiped.
  EXPECT_EQ(doc.wiped, QStringList{QStringLiteral("zed")});
  EXPECT_GT(home.profileWrittenAt(), 0);
  // The blocks were written through home and the bio through other, yet both report the same time:
  // clients made with scopedTo share this state.
  EXPECT_EQ(other.profileWrittenAt(), home.profileWrittenAt());
}

TEST_F(SocialE2E, AServiceHidingTheOwnRecordGetsNoProfileWrite) {
  const Session a = account(QStringLiteral("amy"));
  const Session x = account(QStringLiteral("xia"));
  // The document gets a bio and a blocked ID first, so that a write built on an empty profile
  // would visibly lose something.
  runTask(SocialApi(netLine, a).updateProfile(QStringLiteral("kept"), QStringLiteral("amy"), {.blockedUserIDs = QStringList{"q"}}));
  const QString before = storedEx(a);
  // The reply is a success with no users in it, which differs from a failed request: the client
  // has to notice by itself that its own record is missing.
  http.answer = [me = a.userID](const net_client::HttpRequest& r) -> std::optional<net_client::HttpResponse> {
    if (!r.url.path().endsWith(QLatin1String("/user/get_users_info"))) return std::nullopt;
    return net_client::HttpResponse{200, ok({{"usersInfo", nullptr}})};
  };
  SocialApi api(netLine, a);
  const qsizetype mark = service.requestLog().size();
  // The entries of a braced list are evaluated in order, so each call has finished before the next
  // starts. All four change part of the document and need its current text to do so; without it
  // they must refuse instead of writing.
  const std::optional<ChatApiException> refusals[] = {
      refusalOf(api.updateProfile(QStringLiteral("new"), QStringLiteral("amy"))),
      refusalOf(api.block(x.userID)),
      refusalOf(api.unblock(x.userID)),
      refusalOf(api.noteFriendRemoved(x.userID)),
  };
  for (const auto& e : refusals) {
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code, 0);
    EXPECT_EQ(e->message, QStringLiteral("请求失败"));
  }
  // Nothing to clear without a record, and nothing written either.
  EXPECT_FALSE(refusalOf(api.clearFriendBreak(x.userID)));
  EXPECT_EQ(requestsSince(mark, QStringLiteral("/api/user/update_user_info")), 0);
  EXPECT_EQ(storedEx(a), before);
  EXPECT_EQ(runTask(api.myself()), Person::defaultFor(a.userID));
}

TEST_F(SocialE2E, AnswersGivenOnAnotherDeviceAreCheckedAfresh) {
  const Session a = account(QStringLiteral("amy"));
  SocialApi phone(netLine, a);
  // Two clients on one session play the two devices, so neither learns of the other's answer
  // except through the service.
  SocialApi desk(netLine, a);
  struct Case {
    const char* name;
    bool first;   // the other device's answer
    bool second;  // this device's, to the same request
    // An empty text is also a failure, but one checked by its code alone; any other text must
    // match exactly.
    const char* failure;  // none: succeeds
    int code;
  };
  // Giving the same answer twice succeeds. Opposite answers fail in two ways: refusing what was
  // accepted elsewhere gives a text with code 0, and accepting what was refused elsewhere gives
  // 1305.
  const Case cases[] = {
      {"accepted elsewhere, refused here", true, false, "这个申请已在其他设备上通过", 0},
      {"refused twice", false, false, nullptr, 0},
      {"refused elsewhere, accepted here", false, true, "", 1305},
      {"accepted twice", true, true, nullptr, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets a new asker, asker1 to asker4, because a request can be answered for good
    // only once.
    const Session asker = account(QStringLiteral("asker%1").arg(++n));
    runTask(SocialApi(netLine, asker).addFriend(a.userID, QStringLiteral("hi")));
    // The desk reads the list while the request is still open, and goes on using this copy after
    // the phone has answered.
    const QList<FriendRequest> seen = runTask(desk.incomingRequests());
    const auto it = std::find_if(seen.begin(), seen.end(),
                                 [&](const FriendRequest& r) { return r.fromUserID == asker.userID; });
    ASSERT_NE(it, seen.end()) << c.name;
    runTask(phone.respondToRequest(*it, c.first));
    // A list read still on its way, from before the other device answered:
    // the re-check must not take its stale answer.
    http.hold = [](const net_client::HttpRequest& r) { return r.url.path().endsWith(QLatin1String("apply_list")); };
    // The order matters: the list read is started while the hold is on, its index is noted before
    // another read can take its place, and the hold is lifted so that the re-check can pass.
    auto stale = track(desk.incomingRequests());
    const int staleAt = http.last(QStringLiteral("/friend/get_friend_apply_list"));
    http.hold = {};
    auto answered = track(desk.respondToRequest(*it, c.second));
    // Not asserted on purpose. Had the re-check joined the held read, it would still be waiting
    // here, would then get the stale reply below, and would fail on its outcome.
    spinUntil([&] { return answered->done; });
    Json pending = {{"fromUserID", asker.userID.toStdString()}, {"toUserID", a.userID.toStdString()},
                    {"handleResult", 0}};
    // The late reply still shows the request as open, with handleResult 0. It also has to be given
    // so that the held read can finish before the next case.
    http.reply(staleAt, ok({{"FriendRequests", Json::array({pending})}, {"total", 1}}));
    ASSERT_TRUE(spinUntil([&] { return answered->done && stale->done; })) << c.name;
    const std::optional<ChatApiException> e = answered->refusal();
    if (!c.failure) {
      EXPECT_FALSE(answered->error) << c.name;
    } else {
      ASSERT_TRUE(e) << c.name;
      EXPECT_EQ(e->code, c.code) << c.name;
      if (*c.failure) EXPECT_EQ(e->message, QString::fromUtf8(c.failure)) << c.name;
    }
  }
}

TEST_F(SocialE2E, ProfileWritesAndRequestsRaiseTheServersNotices) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  QList<qint64> amyHeard;
  QList<qint64> bobHeard;
  // Both links are connected before the first request, so no notice can be missed. They append to
  // lists of this test, which the waits below look through.
  QObject::connect(&online(a), &ImGateway::noticed, [&](qint64 type) { amyHeard << type; });
  QObject::connect(&online(b), &ImGateway::noticed, [&](qint64 type) { bobHeard << type; });
  SocialApi amy(netLine, a);
  runTask(SocialApi(netLine, b).addFriend(a.userID, QStringLiteral("hi")));
  ASSERT_TRUE(spinUntil([&] { return amyHeard.contains(1203); }));
  runTask(amy.respondToRequest(runTask(amy.incomingRequests()).value(0), true));
  ASSERT_TRUE(spinUntil([&] { return amyHeard.contains(1201) && bobHeard.contains(1201); })) << "both sides";
  runTask(amy.block(b.userID));
  ASSERT_TRUE(spinUntil([&] { return amyHeard.contains(1207); }));
  runTask(amy.unblock(b.userID));
  ASSERT_TRUE(spinUntil([&] { return amyHeard.contains(1208); }));
  // By now Amy has heard both the block and the unblock, so notices to Bob, had there been any,
  // were sent along the same steps.
  EXPECT_FALSE(bobHeard.contains(1207) || bobHeard.contains(1208)) << "a blacklist is the owner's own";
  runTask(amy.updateProfile(QStringLiteral("bio"), QStringLiteral("Amy")));
  // One profile write raises two different notices: 1303 for Amy herself and 1209 for Bob, who has
  // been her friend since the acceptance above.
  ASSERT_TRUE(spinUntil([&] { return amyHeard.contains(1303) && bobHeard.contains(1209); }));
  EXPECT_EQ(service.state().accountByUserID(a.userID)->nickname, QStringLiteral("Amy"));

  // Empty texts are not written, and nobody writes another's record.
  const QUrl update = netLine.endpoints().im(QStringLiteral("/user/update_user_info"));
  // Sent raw to put all three empty fields into one request. An empty ex must not wipe the
  // document, so the bio is read again afterwards.
  Json blank = {{"userInfo", {{"userID", a.userID.toStdString()}, {"nickname", ""}, {"faceURL", ""}, {"ex", ""}}}};
  runTask(amy.send(update, blank, a.token));
  EXPECT_EQ(service.state().accountByUserID(a.userID)->nickname, QStringLiteral("Amy"));
  EXPECT_EQ(social_api::profileFromEx(storedEx(a)).bio, QStringLiteral("bio"));
  // Amy's token with Bob's userID: the service goes by the token, not by the ID in the body, and
  // refuses with 1002.
  Json others = {{"userInfo", {{"userID", b.userID.toStdString()}, {"nickname", "x"}}}};
  EXPECT_EQ(codeOf(amy.send(update, others, a.token)), 1002);
}

TEST_F(SocialE2E, ListsAreReadToTheEnd) {
  const Session me = account(QStringLiteral("many"));
  for (int i = 0; i < 250; ++i) {
    const QString id = account(QStringLiteral("f%1").arg(i)).userID;
    // The entries are put straight into the service's state, which saves 250 requests and their
    // answers. Both numbers, 250 friends and 130 of the others, are too many for one page of their
    // list.
    inbox().friends[me.userID].append({id, QString(), i});
    if (i < 130) {
      inbox().applies.append({id, me.userID, QStringLiteral("hi"), QString(), i, 0});
      inbox().blacks[me.userID].append({id, i, QString()});
    }
  }
  SocialApi api(netLine, me);
  const qsizetype mark = service.requestLog().size();
  const QList<Person> friends = runTask(api.friends());
  const QList<FriendRequest> requests = runTask(api.incomingRequests());
  const QList<Person> blocked = runTask(api.blacklist());
  const QStringList friendIDs = idsOf(friends);
  // Counting distinct IDs shows that the second page brought new people; reading the first page
  // twice would give fewer than 250.
  EXPECT_EQ(QSet<QString>(friendIDs.begin(), friendIDs.end()).size(), 250);
  EXPECT_EQ(requests.size(), 130);
  EXPECT_EQ(blocked.size(), 130);
  EXPECT_EQ(requestsSince(mark, QStringLiteral("/api/friend/get_friend_list")), 2);
  EXPECT_EQ(requestsSince(mark, QStringLiteral("/api/friend/get_friend_apply_list")), 2);
  EXPECT_EQ(requestsSince(mark, QStringLiteral("/api/friend/get_black_list")), 2);
}

TEST_F(SocialE2E, RemarksCardsAndTheAdministratorsImport) {
  const Session a = account(QStringLiteral("amy"));
  const Session b = account(QStringLiteral("bob"));
  SocialApi amy(netLine, a);
  SocialApi bob(netLine, b);
  // A remark belongs to a friendship, so it is refused with 1004 until Bob's request has been
  // accepted. Afterwards it is trimmed and shown in front of the nickname.
  EXPECT_EQ(codeOf(amy.setRemark(b.userID, QStringLiteral("Bo"))), 1004);
  runTask(bob.addFriend(a.userID, QStringLiteral("hi")));
  runTask(amy.respondToRequest(runTask(amy.incomingRequests()).value(0), true));
  runTask(amy.setRemark(b.userID, QStringLiteral(" Bo ")));
  EXPECT_EQ(runTask(amy.friends()).value(0).title(), QStringLiteral("Bo(bob)"));
  EXPECT_TRUE(runTask(bob.isStillFriend(a.userID)));
  // Deleting is one-sided: Amy leaves Bob's list, while Bob stays on hers. That is why Bob's
  // second deletion gets 1004 and Amy's check still says yes.
  runTask(bob.deleteFriend(a.userID));
  EXPECT_FALSE(runTask(bob.isStillFriend(a.userID)));
  EXPECT_EQ(codeOf(bob.deleteFriend(a.userID)), 1004) << "no friend of bob's any more";
  EXPECT_TRUE(runTask(amy.isStillFriend(b.userID)));
  EXPECT_EQ(codeOf(bob.ensureFriend(a.userID)), 1002);

  inbox().cards.insert(QStringLiteral("card-abcdef-123"), a.userID);
  runTask(amy.setCustomID(QStringLiteral("amy2024")));
  EXPECT_EQ(runTask(bob.cardOwner(QStringLiteral("card-abcdef-123"))), a.userID);
  // cardOwner returns just the userID, but as a side effect the owner's custom ID is already in
  // Bob's cache.
  EXPECT_EQ(bob.customIDCache().value(a.userID), QStringLiteral("amy2024"));
  EXPECT_EQ(messageOf(bob.cardOwner(QStringLiteral("card-gone-0000"))), QStringLiteral("这张名片已失效"));
  // Custom IDs are taken regardless of case, so this must run while Amy still holds hers. An empty
  // one, as in the next call, gives the ID up.
  EXPECT_EQ(codeOf(bob.setCustomID(QStringLiteral("AMY2024"))), 1003);
  EXPECT_EQ(runTask(amy.setCustomID(QString())), QString());
}

}  // namespace

namespace {

// A friend request posted straight to the service, past the client's own
// checks; "" for {"dm":1}-less requests.
QCoro::Task<void> rawAsk(Endpoints endpoints, Session from, QString to, std::string ex) {
  // ex travels as a string that itself holds JSON, not as a nested object. The arguments are taken
  // by value because a coroutine can go on after the caller's own have ended.
  Json body = {{"fromUserID", from.userID.toStdString()}, {"toUserID", to.toStdString()}, {"reqMsg", "hi"}, {"ex", ex}};
  SocialApi api(test_line::real(endpoints), from);
  co_await api.send(endpoints.im(QStringLiteral("/friend/add_friend")), std::move(body), from.token);
}

QString lookedUp(const Endpoints& endpoints, const Session& by, const QString& q) {
  SocialApi api(test_line::real(endpoints), by);
  const Json data = runTask(api.send(endpoints.call(QStringLiteral("/alias/lookup")), Json{{"q", q.toStdString()}}, by.token));
  // An ID that can't be found is no error: the reply then has no userID or an empty one, and
  // either way the result is an empty string.
  return QString::fromStdString(data.value("userID", std::string()));
}

}  // namespace

// The service keeps blocks and findability itself: a blocked pair and an
// unfindable user are unknown to lookups and requests, and nobody reads
// another user's block list beyond their own entry.
TEST_F(SocialE2E, TheServiceEnforcesBlocksAndFindability) {
  enum class Way { Client, BlacklistOnly, DocumentOnly };
  for (const Way way : {Way::Client, Way::BlacklistOnly, Way::DocumentOnly}) {
    // All rounds share one service, so the trace names the failing round and n gives each round
    // accounts of its own, such as amy0 and amy1.
    SCOPED_TRACE(static_cast<int>(way));
    const QString n = QString::number(static_cast<int>(way));
    const Session a = account(QStringLiteral("amy") + n);
    const Session b = account(QStringLiteral("bob") + n);
    const Session c = account(QStringLiteral("cat") + n);
    runTask(SocialApi(netLine, c).setCustomID(QStringLiteral("cat") + c.userID));
    const QString catsID = QStringLiteral("CAT") + c.userID;
    // Amy finds Cat before the block, so the empty answers afterwards are due to it.
    EXPECT_EQ(lookedUp(endpoints, a, catsID), c.userID);
    // The client's block writes both the document and the blacklist, the other two ways only one
    // of them. The service has to honor each alone. Only the document way also blocks Bob, which
    // the check on his lookup takes into account.
    switch (way) {
      case Way::Client: runTask(SocialApi(netLine, c).block(a.userID)); break;
      case Way::BlacklistOnly: inbox().blacks[c.userID].append({a.userID, 1, QString()}); break;
      case Way::DocumentOnly:
        runTask(SocialApi(netLine, c).updateProfile(QString(), QStringLiteral("cat") + n, {.blockedUserIDs = QStringList{b.userID, a.userID}}));
        break;
    }
    // Either side of the pair: not found, and asked in no way.
    EXPECT_EQ(lookedUp(endpoints, a, catsID), QString());
    EXPECT_EQ(lookedUp(endpoints, a, c.userID), QString());
    EXPECT_EQ(lookedUp(endpoints, c, a.userID), QString());
    EXPECT_EQ(lookedUp(endpoints, b, catsID), way == Way::DocumentOnly ? QString() : c.userID);
    // The refusal is the same in both directions, with or without the chat mark, and the same as
    // for a userID nobody has. The code therefore doesn't tell the asker that there is a block.
    EXPECT_EQ(codeOf(rawAsk(endpoints, a, c.userID, "")), 1004);
    EXPECT_EQ(codeOf(rawAsk(endpoints, a, c.userID, R"({"dm":1})")), 1004);
    EXPECT_EQ(codeOf(rawAsk(endpoints, c, a.userID, "")), 1004);
    EXPECT_EQ(codeOf(rawAsk(endpoints, a, QStringLiteral("9999999999"), "")), 1004);
    EXPECT_TRUE(inbox().applies.isEmpty());

    const std::optional<Person> asA = runTask(SocialApi(netLine, a).findUser(c.userID));
    ASSERT_TRUE(asA);
    // The document is cut down for the reader: in the third round it lists Bob and Amy, but Amy
    // reads just her own ID. A block that stands only in the blacklist never shows here, as this
    // list comes from the document.
    EXPECT_EQ(asA->blocked, way == Way::BlacklistOnly ? QStringList{} : QStringList{a.userID});
    EXPECT_EQ(asA->customID, QStringLiteral("cat") + c.userID);
    // The client's own refusals keep their texts (it reads blocks from the
    // document, which its own block writes keep in step).
    if (way != Way::BlacklistOnly) EXPECT_EQ(messageOf(SocialApi(netLine, a).addFriend(c.userID, QString())), QStringLiteral("没有这个用户 ID"));
    const std::optional<Person> asOther = runTask(SocialApi(netLine, account(QStringLiteral("dan") + n)).findUser(c.userID));
    ASSERT_TRUE(asOther);
    EXPECT_TRUE(asOther->blocked.isEmpty());
    // Cat herself reads her document uncut, so Amy is in it unless the block was made in the
    // blacklist alone.
    EXPECT_EQ(runTask(SocialApi(netLine, c).myself()).blocked.contains(a.userID), way != Way::BlacklistOnly);
    // The check for no stored requests looks at all accounts, so each round has to start with an
    // empty list.
    inbox().applies.clear();
  }
}

TEST_F(SocialE2E, AnUnfindableUserIsAskedOnlyFromAChat) {
  const Session a = account(QStringLiteral("amy"));
  const Session d = account(QStringLiteral("dan"));
  runTask(SocialApi(netLine, d).setCustomID(QStringLiteral("danny")));
  runTask(SocialApi(netLine, d).updateProfile(QString(), QStringLiteral("dan"), {.findable = false}));
  EXPECT_EQ(lookedUp(endpoints, a, QStringLiteral("danny")), QString());
  EXPECT_EQ(lookedUp(endpoints, a, d.userID), QString());
  EXPECT_EQ(lookedUp(endpoints, d, QStringLiteral("DANNY")), d.userID);  // the user still finds themself
  EXPECT_FALSE(runTask(SocialApi(netLine, a).findUser(QStringLiteral("danny"))));
  // Without a chat mark the request is refused as if the user didn't exist, and a mark of 0 counts
  // as none.
  EXPECT_EQ(codeOf(rawAsk(endpoints, a, d.userID, "")), 1004);
  EXPECT_EQ(codeOf(rawAsk(endpoints, a, d.userID, R"({"dm":0})")), 1004);
  EXPECT_TRUE(inbox().applies.isEmpty());
  // Here -1 means that there was no refusal, as the request found below confirms. The mark of 1 is
  // kept with the request, and fromChat reads it back.
  EXPECT_EQ(codeOf(rawAsk(endpoints, a, d.userID, R"({"dm":1})")), -1);
  const QList<FriendRequest> asks = runTask(SocialApi(netLine, d).incomingRequests());
  ASSERT_EQ(asks.size(), 1);
  EXPECT_TRUE(asks[0].fromChat());
}
