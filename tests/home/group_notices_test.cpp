// A group's notice page and announcement, a chat's auto-delete period and
// the role labels and mutes the chat shows, against the local service with
// two accounts.
#include <optional>

#include "actions_fixture.h"
#include "home/ports/group_notices.h"
#include "home/ports/rosters.h"
#include "home/session/profile_store.h"
#include "home/views/chat_rows.h"
#include "kit/auto_delete_wording.h"
#include "kit/l10n.h"
#include "core/chat_api.h"
#include "core/text_message.h"
#include "media/media_opening.h"
#include "social/group_room.h"
#include "threads/thread.h"
#include "core/im_gateway.h"
#include "home/session/threads_store.h"

namespace {

using namespace actions_test;
using json_read::Json;

class NoticesE2E : public ActionsE2E {
 protected:
  void SetUp() override {
    ActionsE2E::SetUp();
    l10n::qvApplyLang(l10n::QvLang::zh);
    owner = account(QStringLiteral("own"));
    member = account(QStringLiteral("max"));
    // The opening is kept whole so its callbacks can be called later; an optional that is still
    // empty after a call means no page was opened.
    fakeWindow->onOpenGroupNotice = [this](GroupNoticeOpening o) { notice.emplace(std::move(o)); };
    fakeWindow->onOpenAutoDelete = [this](AutoDeleteOpening o) { period = std::move(o); };
  }
  void TearDown() override {
    // The openings carry callbacks handed out by the home, so they are dropped before the base
    // class takes its state down.
    notice.reset();
    period.reset();
    // The language is global to the process, so the choice made in SetUp is taken back here or
    // later tests would inherit it.
    l10n::qvApplyLang(std::nullopt);
    ActionsE2E::TearDown();
  }

  // Puts the group straight into the service's state with the owner as its creator, so it has to
  // run before startAs, where the homes load their groups. `ex` is the record's extra JSON, which
  // carries such keys as `autoDelete`, `pins` and `reactions`.
  void makeGroup(const QString& ex = QString()) {
    auto& g = service.state().groups().create(kGroup, owner.userID, {member.userID}, 1);
    g.ex = ex;
  }
  // My home with the group listed and open; the other's listening.
  void startAs(const Session& me, const Session& them, const QString& nick) {
    // The other home is up with the group loaded before mine can send anything, so a later
    // announcement arrives there live.
    other = started(them);
    loadGroups(*other);
    start(me);
    // The nickname ends up in notice lines and period carriers, so it is set before any action; an
    // empty one brings out the fallback wording.
    hub->profile().setMyNick(nick);
    loadGroups(*hub);
    open(*hub, kGroup, true);
  }
  GroupNotices& notices() { return hub->families().groupNotices(); }
  // Looks the room up at each call and dereferences the result, so the group must be loaded. A
  // test that compares before and after has to copy the field it needs first.
  const GroupRoom& mine() { return *hub->groups().room(kGroup); }
  // The ordinary messages the other home holds in the group.
  QList<TextMessage> received() {
    // Stays empty until the other home has a thread for the group. Lines with a service kind, such
    // as `notice` or `ttl`, are skipped, so a size of 1 means exactly one announcement.
    QList<TextMessage> out;
    if (const Thread* t = other->threads().find(kKey)) {
      for (const TextMessage& m : t->messages) {
        if (m.serviceKind.isEmpty()) out << m;
      }
    }
    return out;
  }

  const QString kGroup = QStringLiteral("g1");
  // Threads are keyed by kind: `g:` and the group ID here, `u:` and the other person's ID for a
  // direct chat. The service stores the same group's messages under `sg_g1`.
  const QString kKey = QStringLiteral("g:g1");
  Session owner, member;
  std::optional<GroupNoticeOpening> notice;
  std::optional<AutoDeleteOpening> period;
};

// ------------------------------------------------------------ the notice

TEST_F(NoticesE2E, APublishedNoticeIsAnnouncedOnceToEveryoneAndOnlyItsFourFieldsAreKept) {
  makeGroup();
  startAs(owner, member, QStringLiteral("Amy"));
  run(notices().openGroupNotice(kGroup));
  ASSERT_TRUE(notice);
  EXPECT_TRUE(notice->canEdit);
  EXPECT_EQ(notice->group.groupID, kGroup);
  EXPECT_EQ(notice->nameOf(owner.userID), QStringLiteral("Amy"));

  // What the page publishes: two pictures, no text, and (from the
  // service's side) a public flag and name this chat does not take.
  GroupRoom answered = runTask(SocialApi(netLine, owner).setGroupNotice(
      mine(), {NoticeImage{QStringLiteral("https://i/1"), 640, 480}, NoticeImage{QStringLiteral("https://i/2"), 0, 0}},
      QString()));
  answered.isPublic = true;
  answered.name = QStringLiteral("renamed elsewhere");
  const QString nameBefore = mine().name;
  // Worded in the sender's language; every reader gets it as sent.
  l10n::qvApplyLang(l10n::QvLang::en);
  run(notice->onPublished(answered));
  // Back to Chinese before the message is read in the other home, so the English text found there
  // can only have come from the sender.
  l10n::qvApplyLang(l10n::QvLang::zh);

  // The picture list, author, time and text come over from the answer. Since `answered` also
  // differs in isPublic and name, replacing the whole record would fail the last two checks of
  // this block.
  EXPECT_EQ(mine().noticeImages, answered.noticeImages);
  EXPECT_EQ(mine().notificationBy, answered.notificationBy);
  EXPECT_EQ(mine().notificationAt, answered.notificationAt);
  EXPECT_EQ(mine().notification, QString());
  EXPECT_FALSE(mine().isPublic);
  EXPECT_EQ(mine().name, nameBefore);

  ASSERT_TRUE(drive([&] { return !received().isEmpty(); }));
  // The wait above ends at the first message; draining gives a mistaken second one its chance to
  // arrive before the count is taken.
  test_support::drainEvents();
  const QList<TextMessage> got = received();
  ASSERT_EQ(got.size(), 1);
  // With no notice text, the line under the mention is the hint alone, and its number is the count
  // of pictures.
  EXPECT_EQ(got[0].text, QStringLiteral("@Everyone\n[2 photos, open the group notice to view]"));
  EXPECT_EQ(got[0].mentions, (Mentions{{QStringLiteral("AtAllTag"), QStringLiteral("Everyone")}}));
  const Json card = json_read::parse(got[0].card);
  EXPECT_EQ(card, Json::parse(R"({"type":"groupNotice",
                                  "images":[{"url":"https://i/1","w":640,"h":480},{"url":"https://i/2","w":0,"h":0}],
                                  "hint":"[2 photos, open the group notice to view]"})"));
  EXPECT_TRUE(toasts.isEmpty()) << toasts.join(u'|').toStdString();

  // The page's pictures open in the home's viewer.
  MediaOpening pictures;
  // One blank item is enough, as only the hand-over to the window is counted.
  pictures.items = {TextMessage{}};
  notice->view(pictures);
  EXPECT_EQ(fakeWindow->count(QStringLiteral("openMediaPage")), 1);
}

TEST_F(NoticesE2E, NinePicturesWithoutSizesStillListWholeSizesAndTheTextComesBeforeTheHint) {
  makeGroup();
  startAs(owner, member, QStringLiteral("Amy"));
  QList<NoticeImage> nine;
  for (int i = 0; i < 9; ++i) nine << NoticeImage{QStringLiteral("https://i/%1").arg(i), 0, 0};
  // A local copy, never stored: the announcement is worded from the record passed in, since the
  // home's own record still has no notice.
  GroupRoom room = mine();
  // The blanks at both ends are there to be trimmed; the text sent below is `Meet at six`.
  room.notification = QStringLiteral("  Meet at six  ");
  room.noticeImages = nine;
  run(notices().postGroupNotice(room));

  ASSERT_TRUE(drive([&] { return !received().isEmpty(); }));
  const TextMessage got = received().first();
  EXPECT_EQ(got.text, QStringLiteral("@所有人\nMeet at six\n[9 张图片，点开群公告查看]"));
  const Json card = json_read::parse(got.card);
  ASSERT_EQ(json_read::field(card, "images").size(), 9u);
  for (const Json& image : json_read::field(card, "images")) {
    // An unknown size must go out as the integer 0. A 0.0 would equal it in a comparison, so the
    // JSON type is checked instead.
    EXPECT_TRUE(json_read::field(image, "w").is_number_integer() && json_read::field(image, "h").is_number_integer())
        << image.dump();
  }

  // Text alone: no pictures, so neither "images" nor "hint".
  room.noticeImages.clear();
  run(notices().postGroupNotice(room));
  ASSERT_TRUE(drive([&] { return received().size() == 2; }));
  EXPECT_EQ(received().last().text, QStringLiteral("@所有人\nMeet at six"));
  EXPECT_EQ(json_read::parse(received().last().card), Json::parse(R"({"type":"groupNotice"})"));
}

TEST_F(NoticesE2E, ClearingTheNoticePostsTheClearedLineAndAChangeSeenByThePageOnlyMerges) {
  makeGroup();
  startAs(owner, member, QString());
  run(notices().openGroupNotice(kGroup));
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->nameOf(owner.userID), QStringLiteral("我")) << "no nickname";

  GroupRoom changed = mine();
  changed.notification = QStringLiteral("written on another device");
  changed.notificationBy = member.userID;
  // onChanged only merges the record into the home's store. Unlike onPublished it posts nothing,
  // which the still empty conversation shows after the drain.
  notice->onChanged(changed);
  EXPECT_EQ(mine().notification, QStringLiteral("written on another device"));
  test_support::drainEvents();
  EXPECT_EQ(newestStored(QStringLiteral("sg_g1")), (std::pair<QString, QString>{}));

  // No pictures and no text is how a notice is cleared. For such an answer onPublished stores a
  // service line in place of the announcement.
  GroupRoom cleared = runTask(SocialApi(netLine, owner).setGroupNotice(mine(), {}, QString()));
  ASSERT_FALSE(cleared.hasNotice());
  run(notice->onPublished(cleared));
  // Without a nickname the line says 有人, although the sender's own page shows 我: the line is read
  // by the whole group, where 我 would point at the reader.
  EXPECT_EQ(newestStored(QStringLiteral("sg_g1")),
            (std::pair<QString, QString>{QStringLiteral("有人 清空了群公告"), QStringLiteral("notice")}));
  EXPECT_EQ(mine().notification, QString());
  test_support::drainEvents();
  EXPECT_TRUE(received().isEmpty()) << "no announcement";
}

TEST_F(NoticesE2E, TheNoticePageOpensOnlyForAJoinedGroupAndAPlainMemberReadsIt) {
  makeGroup();
  startAs(member, owner, QStringLiteral("Max"));
  // The home has no group of this ID, so the call ends without an opening.
  run(notices().openGroupNotice(QStringLiteral("elsewhere")));
  EXPECT_FALSE(notice);
  run(notices().openGroupNotice(kGroup));
  ASSERT_TRUE(notice);
  EXPECT_FALSE(notice->canEdit);
  EXPECT_TRUE(hub->groups().members().contains(kGroup)) << "the roster is read first";
}

// ------------------------------------------------------------ auto-delete

TEST_F(NoticesE2E, ADirectPeriodTravelsAsATtlCarrierThatBothSidesFollow) {
  befriend(owner, member);
  start(owner);
  hub->profile().setMyNick(QStringLiteral("Amy"));
  open(*hub, member.userID, false);
  other = started(member);
  // Each side keys the chat by the other person, so one conversation has two keys: atB in the
  // owner's home and atA in the member's.
  const QString atA = QStringLiteral("u:") + owner.userID;
  const QString atB = QStringLiteral("u:") + member.userID;
  const auto daysAt = [](HomePageState& h, const QString& key) {
    const Thread* t = h.threads().find(key);
    // A missing thread gives -1 so that it can't pass for 0, which means the period is off.
    return t ? t->autoDeleteDays : -1;
  };

  // My thread has the period as soon as the call is done; the other side follows when the carrier
  // reaches it.
  run(notices().commitAutoDelete(atB, 1));
  EXPECT_EQ(daysAt(*hub, atB), 1);
  EXPECT_EQ(newestStored(hub->keys().conversationOf(*hub->threads().find(atB))),
            (std::pair<QString, QString>{QStringLiteral(R"({"days":1,"name":"Amy"})"), QStringLiteral("ttl")}));
  ASSERT_TRUE(drive([&] { return daysAt(*other, atA) == 1; }));
  const TextMessage line = other->threads().find(atA)->messages.last();
  // The message text is the carrier's JSON. ttlLine turns it into the sentence shown, taking both
  // the name and the days from it.
  EXPECT_EQ(zk_style::ttlLine(line.text), QStringLiteral("Amy 设置了 1 天后自动清理聊天记录"));

  // Switching off is a carrier too, with 0 days, so the other side has to follow it in the same
  // way.
  run(notices().commitAutoDelete(atB, 0));
  EXPECT_EQ(daysAt(*hub, atB), 0);
  ASSERT_TRUE(drive([&] { return daysAt(*other, atA) == 0; }));

  // What a peer may send: a period as text, one the menu does not have,
  // none at all. The chat takes what it can read and nothing throws.
  const struct {
    const char* text;
    int days;
  } carriers[] = {{R"({"days":"7","name":"Max"})", 7}, {R"({"days":3,"name":"Max"})", 0}, {R"({"name":"Max"})", 0}};
  // The carriers run one after another in the same chat: the text "7" reads as 7, then 3 is not on
  // the menu and turns that 7 into 0, and a carrier without days leaves it at 0.
  for (const auto& c : carriers) {
    SCOPED_TRACE(c.text);
    ImGateway::TextOptions ttl;
    ttl.serviceKind = QStringLiteral("ttl");
    ttl.recvUserID = owner.userID;
    // The wait is on the message count because the last carrier changes no period: going from 0 to
    // 0, only the new message shows that it was handled.
    const int before = static_cast<int>(hub->threads().find(atB)->messages.size());
    run(other->gateway().sendText(QString::fromUtf8(c.text), ttl));
    ASSERT_TRUE(drive([&] { return hub->threads().find(atB)->messages.size() > before; }));
    EXPECT_EQ(daysAt(*hub, atB), c.days);
  }
  EXPECT_TRUE(toasts.isEmpty()) << toasts.join(u'|').toStdString();

  // A peer who blocked me: the refusal in my words, and nothing changes.
  localservice::InboxState::of(service.state()).blacks[member.userID].append({owner.userID, clock.nowMs(), QString()});
  // Taken before the attempt, so that a refused carrier left behind as a line in my own chat would
  // show.
  const qsizetype held = hub->threads().find(atB)->messages.size();
  run(notices().commitAutoDelete(atB, 30));
  EXPECT_EQ(toasts, QStringList{l10n::L(QStringLiteral("你已经被对方拉黑"))});
  EXPECT_EQ(daysAt(*hub, atB), 0);
  EXPECT_EQ(hub->threads().find(atB)->messages.size(), held);
}

TEST_F(NoticesE2E, AGroupPeriodIsOneKeyOfTheFreshRecordSoAPinMadeMeanwhileStays) {
  makeGroup(QStringLiteral(R"({"reactions":false})"));
  startAs(owner, member, QStringLiteral("Amy"));
  // Another member's client pins after this one loaded the group.
  service.state().groups().find(kGroup)->ex =
      QStringLiteral(R"({"reactions":false,"pins":[{"id":"x9","text":"six","name":"max","seq":9}]})");

  // The home still holds the record without the pin, and writing that back would drop x9. The
  // commit changes `autoDelete` in the service's current `ex` and leaves the other keys as they
  // are.
  run(notices().commitAutoDelete(kKey, 7));
  Json ex = groupExtra(kGroup);
  EXPECT_EQ(json_read::field(ex, "autoDelete"), 7);
  ASSERT_EQ(json_read::field(ex, "pins").size(), 1u);
  EXPECT_EQ(json_read::textOf(json_read::field(ex, "pins")[0], "id"), QStringLiteral("x9"));
  EXPECT_FALSE(json_read::field(ex, "reactions").get<bool>());
  EXPECT_EQ(mine().autoDeleteDays, 7);
  EXPECT_EQ(mine().pins.size(), 1) << "my record is the one written";
  // The chat's row marks the group's period.
  const QList<ChatRow> rows = chat_rows::rowsOf({hub->threads().find(kKey)}, chat_rows::inputsOf(*hub, std::nullopt));
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0].autoDeleteDays, 7);
  EXPECT_EQ(newestStored(QStringLiteral("sg_g1")).first, zk_style::autoDeleteNotice(QStringLiteral("Amy"), 7));

  // 3 days is no period of the menu: off.
  run(notices().commitAutoDelete(kKey, 3));
  // Off is written into the record as 0.
  EXPECT_EQ(json_read::field(groupExtra(kGroup), "autoDelete"), 0);
  EXPECT_EQ(mine().autoDeleteDays, 0);
  EXPECT_EQ(newestStored(QStringLiteral("sg_g1")),
            (std::pair<QString, QString>{QStringLiteral("Amy 关闭了自动清理聊天记录"), QStringLiteral("notice")}));
  EXPECT_TRUE(toasts.isEmpty()) << toasts.join(u'|').toStdString();
}

TEST_F(NoticesE2E, APlainMembersPeriodIsRefusedAndAGroupNotYetLoadedSendsNothing) {
  makeGroup(QStringLiteral(R"({"autoDelete":15})"));
  startAs(member, owner, QStringLiteral("Max"));
  ASSERT_EQ(mine().autoDeleteDays, 15);
  // The highest sequence number in the group's conversation; if it is the same afterwards, no line
  // was stored.
  const std::int64_t seq = service.state().messages().maxSeq(QStringLiteral("sg_g1"));
  // The 15 days in place differ from the 1 asked for, so both the home's record and the service's
  // would show a change that slipped through.
  run(notices().commitAutoDelete(kKey, 1));
  ASSERT_EQ(toasts.size(), 1);
  EXPECT_FALSE(toasts[0].isEmpty());
  EXPECT_EQ(mine().autoDeleteDays, 15);
  EXPECT_EQ(json_read::field(groupExtra(kGroup), "autoDelete"), 15);
  EXPECT_EQ(service.state().messages().maxSeq(QStringLiteral("sg_g1")), seq) << "no notice line";

  toasts.clear();
  // The chat stays open but its group record is gone, as before the groups have loaded. From here
  // on mine() has nothing to dereference.
  hub->groups().setRooms({});
  // Counted before the call so that the checks prove neither a read nor a write was sent, not
  // merely that no change was made.
  const int reads = requests(QStringLiteral("/api/group/get_groups_info"));
  const int writes = requests(QStringLiteral("/api/group/set_group_info"));
  run(notices().commitAutoDelete(kKey, 7));
  EXPECT_EQ(toasts, QStringList{QStringLiteral("群信息还在同步")});
  EXPECT_EQ(requests(QStringLiteral("/api/group/get_groups_info")), reads);
  EXPECT_EQ(requests(QStringLiteral("/api/group/set_group_info")), writes);
}

// Takes the place of the home's history clearing: it notes the key it was asked to erase and
// erases nothing.
class FakeClearing : public HistoryClearing {
 public:
  explicit FakeClearing(QStringList& erased) : erased_(erased) {}
  QCoro::Task<void> eraseHistory(QString key) override {
    erased_ << key;
    // Nothing is awaited here; the co_return is what makes the body a coroutine and gives the
    // caller a task to await.
    co_return;
  }

 private:
  // Belongs to the test, and has to live for as long as eraseHistory may be called.
  QStringList& erased_;
};

TEST_F(NoticesE2E, ThePeriodPageIsOpenedWithWhoMayEditTheNoteAndTheClearRow) {
  befriend(owner, member);
  makeGroup(QStringLiteral(R"({"autoDelete":30,"clear":"owner"})"));
  QStringList erased;
  // Set before startAs, so that the homes made below get this clearing.
  fakes.historyClearing = [&erased](HomePageState&) { return std::make_unique<FakeClearing>(erased); };

  // A plain member: no edit, no clear row, the page's own text.
  startAs(member, owner, QStringLiteral("Max"));
  run(notices().openAutoDelete(kKey));
  ASSERT_TRUE(period);
  EXPECT_EQ(period->days, 30);
  EXPECT_FALSE(period->canEdit);
  // An empty callback is how the page learns that there is no clear row.
  EXPECT_FALSE(period->onClear);
  EXPECT_FALSE(period->note);
  EXPECT_FALSE(notices().canSetGroupAutoDelete(*hub->threads().find(kKey)));

  // A direct chat: either person edits, with the shared-period note.
  Thread& direct = open(*hub, owner.userID, false);
  // Written straight onto the thread, with no carrier sent, so the opening below can only have
  // read the 7 from the thread.
  direct.autoDeleteDays = 7;
  // Emptied before each new opening, or the next check could pass on the one from the previous
  // step.
  period.reset();
  run(notices().openAutoDelete(direct.key()));
  ASSERT_TRUE(period);
  EXPECT_EQ(period->days, 7);
  EXPECT_TRUE(period->canEdit);
  EXPECT_FALSE(period->onClear);
  EXPECT_EQ(period->note, QStringLiteral("两个人共用这个时间，到期后消息和小提示都会清掉"));
  // False even though both people may edit here: the question is about groups, and this thread is
  // none.
  EXPECT_FALSE(notices().canSetGroupAutoDelete(direct));
  // The page's choice goes through the same commit and takes the thread from 7 days to 1.
  run(period->onPick(1));
  EXPECT_EQ(hub->threads().find(direct.key())->autoDeleteDays, 1);

  // The saved messages have no period.
  open(*hub, member.userID, false);
  // The signed-in account is the member, so the key below names the chat with oneself, where the
  // saved messages are kept.
  period.reset();
  run(notices().openAutoDelete(QStringLiteral("u:") + member.userID));
  EXPECT_FALSE(period);

  // The owner edits and may clear the whole history.
  hub.reset();
  // Both homes go before the accounts change places, as startAs makes the two anew with the owner
  // as the one under test.
  other.reset();
  startAs(owner, member, QStringLiteral("Amy"));
  run(notices().openAutoDelete(kKey));
  ASSERT_TRUE(period);
  EXPECT_TRUE(period->canEdit);
  ASSERT_TRUE(period->onClear);
  run(period->onClear());
  // The clearing is handed the thread key `g:g1`, not the bare group ID.
  EXPECT_EQ(erased, QStringList{kKey});
}

TEST_F(NoticesE2E, TheOwnersPageClearsThroughTheHomesOwnClearing) {
  makeGroup();
  startAs(owner, member, QStringLiteral("Amy"));
  run(notices().openAutoDelete(kKey));
  ASSERT_TRUE(period);
  EXPECT_TRUE(period->canEdit);
  ASSERT_TRUE(period->onClear);
  run(period->onClear());
  EXPECT_EQ(http.count(QStringLiteral("/msg/clear_conversation_msg")), 1);
}

// ------------------------------------------------------------ roles and mutes

TEST_F(NoticesE2E, RolesFollowTheCacheWithTheOwnerForcedAndMutesReadSecondsOrMilliseconds) {
  makeGroup();
  startAs(member, owner, QStringLiteral("Max"));
  const auto person = [](const QString& id, qint64 role, qint64 muteEnd) {
    GroupMember m;
    m.userID = id;
    m.roleLevel = role;
    m.muteEndTime = muteEnd;
    return m;
  };
  const qint64 start = 1'700'000'000'000;
  // One second before `start`, so the mute ending at 1'700'000'000 seconds, the same moment as
  // `start`, still has a second to run.
  clock.setNowMs(start - 1000);
  // Level 60 is labelled as admin and 20 gets no label, yet the owner, cached at 20, must still
  // come out as owner. An end of -5 is no mute. The last person's end is in seconds, 946'080'000
  // of them from now, or 30 years of 365 days.
  hub->groups().setMembers(kGroup, {person(QStringLiteral("admin"), 60, 0), person(owner.userID, 20, -5),
                                    person(QStringLiteral("secs"), 20, 1'700'000'000),
                                    person(QStringLiteral("ms"), 20, start + 500'000),
                                    person(QStringLiteral("forever"), 20, (start - 1000) / 1000 + 946'080'000)});
  const QList<std::pair<QString, QString>> roles{{QStringLiteral("admin"), QStringLiteral("管理员")},
                                                 {owner.userID, QStringLiteral("群主")}};
  EXPECT_EQ(notices().rolesOf(kGroup), roles);
  EXPECT_EQ(notices().mutedIn(kGroup), (QSet<QString>{"secs", "ms", "forever"}));
  // The `ms` mute ended at start + 500'000, one second ago, and the `secs` one 501 seconds ago;
  // only the long one is left.
  clock.setNowMs(start + 501'000);
  EXPECT_EQ(notices().mutedIn(kGroup), QSet<QString>{"forever"});
  // An uncached group knows only its owner.
  hub->groups().setMembers(kGroup, {});
  // The owner is known from the group record, so the label is there without a single cached
  // member.
  EXPECT_EQ(notices().rolesOf(kGroup), (QList<std::pair<QString, QString>>{{owner.userID, QStringLiteral("群主")}}));
}

// ------------------------------------------------------------ owner gone

TEST_F(NoticesE2E, LeavingAFlowMidRequestTouchesNothing) {
  befriend(owner, member);
  makeGroup();
  const auto isWrite = [](const net_client::HttpRequest& r) {
    return r.url.path().endsWith(QLatin1String("/group/set_group_info"));
  };
  const auto heldWrite = [&] {
    for (int i = 0; i < http.sent.size(); ++i) {
      // Writes from earlier rounds stay in the sent list, so one that is still pending has to be
      // looked for.
      if (isWrite(http.sent[i].request) && http.sent[i].pending()) return i;
    }
    return -1;
  };
  // Each flow is held at its request: the group write by the fake HTTP,
  // a send by a gateway that reads and never answers.
  struct Flow {
    const char* name;
    bool atWrite;
    // Called once the round's home is up. It captures `this` and not the home, so each flow acts
    // on the `hub` of its own round.
    std::function<QCoro::Task<void>()> run;
  };
  const QList<Flow> flows{
      {"a group period, at the write", true, [this] { return notices().commitAutoDelete(kKey, 7); }},
      {"a direct period, at the send", false,
       [this] { return notices().commitAutoDelete(QStringLiteral("u:") + member.userID, 7); }},
      {"an announcement, at the send", false,
       [this] {
         GroupRoom room = mine();
         room.notification = QStringLiteral("hello");
         return notices().postGroupNotice(room);
       }},
  };
  for (const Flow& f : flows) {
    SCOPED_TRACE(f.name);
    start(owner);
    loadGroups(*hub);
    open(*hub, kGroup, true);
    open(*hub, member.userID, false);
    // Taken before the flow starts: a higher count afterwards means that the flow's frame has
    // reached the service and it now waits for the reply.
    const int frames = service.gateway().framesReceived(1003);
    if (f.atWrite) http.hold = isWrite;
    else service.gateway().setMuted(true);
    auto flow = track(f.run());
    ASSERT_TRUE(drive([&] { return f.atWrite ? heldWrite() >= 0 : service.gateway().framesReceived(1003) > frames; },
                      0ms));
    // Both values are read while the flow is held, so whatever differs later was done after its
    // home was gone.
    const qsizetype toastsBefore = toasts.size();
    const QString exBefore = service.state().groups().find(kGroup)->ex;
    // The point of the test: the home is destroyed while its flow is suspended, and whatever wakes
    // the flow next finds no home.
    hub.reset();
    if (f.atWrite) {
      http.hold = {};
      // The hold is lifted first so that the next round's requests pass. Failing the write wakes
      // the flow on its error path, where a toast would betray that it went on.
      http.fail(heldWrite(), QStringLiteral("gone"));
    } else {
      service.gateway().setMuted(false);
    }
    // The flow has to come to an end without its home; one left suspended for good would fail
    // here.
    ASSERT_TRUE(drive([&] { return flow->done; }));
    test_support::drainEvents();
    EXPECT_EQ(toasts.size(), toastsBefore);
    EXPECT_EQ(service.state().groups().find(kGroup)->ex, exBefore);
  }
}

}  // namespace
