// The settings and administration of a group from its information page,
// end to end on the local service: what each change leaves on the service,
// the lines it posts into the group chat, the questions before the
// irreversible ones, and a page that closes while a change is on its way.
#include <QBuffer>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

#include "fake_picker.h"
#include "core/platform_bridge.h"
#include "group_info_fixture.h"
#include "kit/zk_overlays_parts.h"
#include "kit/zk_text_field.h"
#include "media/crop_page.h"
#include "social/group_pins_page.h"
#include "social/info_pages_dialogs.h"
#include "social/info_pages_notice.h"
#include "social/info_pages_settings.h"

namespace {

using namespace group_info_test;
using social_test::codeOf;
using test_support::spinUntil;

// Endings of request paths. The tests use them to count calls, to pick the request that gets a
// scripted answer, or to pick the one to hold back. The initiate call marks the start of an
// upload, so a count of zero there means no picture was sent.
const QString kMode = QStringLiteral("/svc/group/mode");
const QString kHistory = QStringLiteral("/svc/group/history");
const QString kInitiate = QStringLiteral("/object/initiate_form_data");
const QString kSetInfo = QStringLiteral("/group/set_group_info");

// Builds a real PNG in memory, so the crop page has something it can decode. The buffer writes
// straight into `bytes`, which must be declared first so that it outlives the buffer.
QByteArray pngOf(const QColor& colour) {
  QImage image(60, 60, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// Adds a scripted file picker and toast helpers to the shared group fixture. A test usually starts
// one of the page's coroutines with started(), answers its questions with press(), spins until the
// flag from started() turns true, settles, and then compares the page, the service, the posted
// lines and the toast. Amy owns the group, Bob is an admin and Cat a plain member; many
// expectations rest on these roles.
class GroupAdminTest : public GroupInfoFixture {
 protected:
  // What the user picks from the computer.
  test_support::FakePicker files;
  // The page's picker is pointed at a member of this fixture, so it must not be used once the test
  // object is gone.
  void SetUp() override {
    GroupInfoFixture::SetUp();
    picker = &files;
    // Answers with whatever `nextPick` holds at the moment of the call, so a test sets it before
    // it starts the upload. Left empty, it means the user picked nothing. The closure is stored in
    // `files`, which keeps its captured `this` available while the coroutine runs.
    files.one = [this](QString kind) -> QCoro::Task<std::optional<PickedFile>> {
      pickedKinds << kind;
      co_return nextPick;
    };
  }

  // Answers the open question's button `label`; fails the test when none.
  void press(const QString& label) {
    // The question appears only when the page's coroutine reaches it, so the button is waited for
    // instead of looked up once. Two questions in a row take two calls.
    const bool found = spinUntil([&] {
      settle();
      return button(window->get(), label) != nullptr;
    });
    // What was there instead, to read beside the failure.
    if (!found) {
      for (auto* b : window->get()->findChildren<QAbstractButton*>()) {
        if (b->isVisible()) ADD_FAILURE() << "shown: " << b->text().toStdString();
      }
    }
    // A failed ASSERT leaves only this helper; the calling test runs on to its own next check. The
    // label is printed to tell which of several presses it was.
    ASSERT_TRUE(found) << label.toStdString();
    ASSERT_TRUE(answer(window->get(), label)) << label.toStdString();
  }
  // An empty string stands for no toast, so a test can compare with QString() to show that nothing
  // was said.
  QString toast() const { return zk_style::testing::toastShown(window->get()).value_or(QString()); }
  // Moves the test clock on until an earlier toast is gone. Without this, a later check could read
  // the text of the step before.
  void forgetToast() {
    clock.advance(std::chrono::seconds(5));
    settle();
  }

  // The kinds asked of the picker, in order, so a test sees both what was asked for and how often.
  QStringList pickedKinds;
  // Not used up by a pick: it answers every later one too until a test replaces it.
  std::optional<PickedFile> nextPick;
};

// ------------------------------------------------------------ group type

TEST_F(GroupAdminTest, APrivateGroupTurnedPublicGetsItsLinkAndTellsTheChat) {
  // Both gateways go online before the switch, Amy's to send and Bob's to receive, so Bob is
  // already listening when the line is posted.
  ImGateway& sender = online(amy);
  ImGateway& reader = online(bob);
  QList<TextMessage> heard;
  QObject::connect(&reader, &ImGateway::messages, [&heard](const TextMessage& m) { heard << m; });
  // Sends the page's line on through Amy's real gateway, so the test can follow it across the
  // service to Bob. `text` is taken by value because the coroutine may still need it after a
  // suspension.
  onNotice = [&sender, this](QString text) -> QCoro::Task<void> {
    ImGateway::TextOptions options;
    options.serviceKind = QStringLiteral("notice");
    options.groupID = room.groupID;
    co_await sender.sendText(text, options);
  };
  auto* page = open(amy);
  EXPECT_EQ(row(page, "groupLink"), nullptr);

  // The current type asks nothing further and calls nothing.
  auto same = started(page->setMode());
  press(L(u"私有群：没有群链接，只能由成员发邀请卡片"));
  // Checked without a wait: choosing the type the group already has ends the coroutine with that
  // one answer.
  EXPECT_TRUE(*same);
  EXPECT_FALSE(asking(window->get()));
  EXPECT_EQ(http.count(kMode), 0);

  // A real change takes two answers, first the type and then the confirmation.
  auto done = started(page->setMode());
  press(L(u"公开群：拿到群链接或群名片的人都能直接加入"));
  press(L(u"切换"));
  ASSERT_TRUE(spinUntil([&] { return *done; }));
  settle();
  // The new type has to show up in three places: on the service, in the page's own group, and in
  // the copy handed out through `changed`.
  EXPECT_TRUE(runTask(InviteApi(netLine, amy).groupLink(room.groupID)).isPublic);
  EXPECT_TRUE(page->group().isPublic);
  ASSERT_FALSE(changed.isEmpty());
  EXPECT_TRUE(changed.last().isPublic);
  ASSERT_NE(row(page, "groupLink"), nullptr);
  EXPECT_FALSE(page->code().isEmpty());
  EXPECT_EQ(rowValue(page, "groupType"), L(u"公开群"));
  EXPECT_EQ(toast(), L(u"已改为公开群"));
  const QString line = QStringLiteral("amy 把本群改为公开群，拿到群链接的人都能加入");
  EXPECT_EQ(notices, QStringList{line});
  // Delivery to Bob takes its own time, after the page is done. The whole list is searched because
  // other messages may arrive as well, and text, kind and group must all match in one message.
  ASSERT_TRUE(spinUntil([&] {
    for (const TextMessage& m : heard) {
      if (m.text == line && m.serviceKind == u"notice" && m.groupID == room.groupID) return true;
    }
    return false;
  }));
  EXPECT_FALSE(page->switching());
}

TEST_F(GroupAdminTest, TheAnsweredTypeDecidesAndAFailedSwitchKeepsTheOldOne) {
  auto* page = open(amy);
  // The service answers private although public was asked.
  http.answer = [](const net_client::HttpRequest& r) -> std::optional<net_client::HttpResponse> {
    // Returning nullopt leaves a request to the local service, so only the type switch gets the
    // scripted answer.
    if (!r.url.path().endsWith(kMode)) return std::nullopt;
    // A success whose `public` is the opposite of what was asked. The page must take the type from
    // this answer, not from the button pressed.
    return net_client::HttpResponse{200, R"({"errCode":0,"data":{"code":"","history":true,"public":false}})"};
  };
  auto done = started(page->setMode());
  press(L(u"公开群：拿到群链接或群名片的人都能直接加入"));
  press(L(u"切换"));
  ASSERT_TRUE(spinUntil([&] { return *done; }));
  settle();
  EXPECT_FALSE(page->group().isPublic);
  // The posted line and the toast follow the answered type as well: the user chose public, yet
  // both speak of a private group.
  EXPECT_EQ(notices, QStringList{QStringLiteral("amy 把本群改为私有群，之前的群链接和邀请都已失效")});
  EXPECT_EQ(toast(), L(u"已改为私有群"));

  // Clears the traces of the first switch, so the checks below see only what the failed one
  // leaves.
  notices.clear();
  forgetToast();
  http.answer = [](const net_client::HttpRequest& r) -> std::optional<net_client::HttpResponse> {
    if (!r.url.path().endsWith(kMode)) return std::nullopt;
    // The refusal travels in `errCode` while the HTTP status stays 200, so a check of the status
    // alone would take it for a success.
    return net_client::HttpResponse{200, R"({"errCode":1002,"errMsg":"NoPermissionError"})"};
  };
  auto failed = started(page->setMode());
  press(L(u"公开群：拿到群链接或群名片的人都能直接加入"));
  press(L(u"切换"));
  ASSERT_TRUE(spinUntil([&] { return *failed; }));
  settle();
  EXPECT_FALSE(page->group().isPublic);
  EXPECT_TRUE(notices.isEmpty());
  // Only the presence of a message is checked, so the wording for an error can change without
  // breaking this test.
  EXPECT_FALSE(toast().isEmpty());
  EXPECT_FALSE(page->switching());
}

TEST_F(GroupAdminTest, AResetRetiresTheOldCodeAndTheNewOneWorks) {
  runTask(InviteApi(netLine, amy).groupMode(room.groupID, true));
  // The call above made the group public on the service only; the fixture's `room` is unchanged.
  // The page is therefore opened with a copy that is marked public by hand.
  auto* page = open(amy, inputs(amy, [this] {
                      GroupRoom g = room;
                      g.isPublic = true;
                      return g;
                    }()));
  // Kept as a copy, since the page's own code is replaced by the reset.
  const QString old = page->code();
  ASSERT_FALSE(old.isEmpty());
  auto done = started(page->resetInvites());
  press(L(u"重置"));
  ASSERT_TRUE(spinUntil([&] { return *done; }));
  settle();
  EXPECT_EQ(toast(), L(u"已重置，之前的邀请已失效"));
  const QString now = page->code();
  ASSERT_FALSE(now.isEmpty());
  EXPECT_NE(now, old);
  EXPECT_TRUE(page->group().isPublic);
  ASSERT_NE(row(page, "groupLink"), nullptr);
  // The row on screen must carry the new code too, not just the page's state.
  EXPECT_TRUE(row(page, "groupLink")->options().subtitle.endsWith(now));
  const Session stranger = account(QStringLiteral("dan"));
  EXPECT_EQ(codeOf(InviteApi(netLine, stranger).groupPublicInfo(old)), 0);
  // Dan is outside the group, so this shows that the new code alone is enough to find it.
  EXPECT_EQ(runTask(InviteApi(netLine, stranger).groupPublicInfo(now)).groupID, room.groupID);
}

TEST_F(GroupAdminTest, APrivateGroupsResetSaysSoAndShowsNoLink) {
  auto* page = open(amy);
  auto done = started(page->resetInvites());
  // The texts can be read only while the question is open, so the test waits for it here and
  // answers it afterwards.
  ASSERT_TRUE(spinUntil([&] { return asking(window->get()); }));
  settle();
  QStringList texts;
  for (auto* t : window->get()->findChildren<overlay_parts::ZkText*>()) texts << t->text();
  // The sentence must match one whole text element. If it doesn't, all the texts found are
  // printed, joined by bars.
  EXPECT_TRUE(texts.contains(L(u"之前发出的邀请卡片都会失效。群里的成员不受影响。"))) << texts.join(u'|').toStdString();
  press(L(u"重置"));
  ASSERT_TRUE(spinUntil([&] { return *done; }));
  settle();
  // A private group gets a code as well; what it lacks is the link row. Row and code are therefore
  // checked apart.
  EXPECT_FALSE(page->code().isEmpty());
  EXPECT_FALSE(page->group().isPublic);
  EXPECT_EQ(row(page, "groupLink"), nullptr);
  EXPECT_EQ(toast(), L(u"已重置，之前的邀请已失效"));
}

// ---------------------------------------------------------------- history

TEST_F(GroupAdminTest, TurningHistoryOffAsksAndAFailureShowsTheOpposite) {
  auto* page = open(amy);
  ASSERT_EQ(page->history(), std::optional<bool>(true));

  // Declined: nothing is sent and the flag stays.
  auto declined = started(page->setHistory(false).then([](std::optional<bool>) {}));
  press(L(u"取消"));
  ASSERT_TRUE(spinUntil([&] { return *declined; }));
  EXPECT_EQ(http.count(kHistory), 0);
  EXPECT_EQ(page->history(), std::optional<bool>(true));

  auto off = started(page->setHistory(false).then([](std::optional<bool>) {}));
  press(L(u"确定"));
  ASSERT_TRUE(spinUntil([&] { return *off; }));
  EXPECT_EQ(page->history(), std::optional<bool>(false));
  // Reads the flag back from the service, so a page that changed only its own copy would fail
  // here.
  EXPECT_FALSE(runTask(InviteApi(netLine, amy).groupLink(room.groupID)).history);

  // Turning it on asks nothing; a refusal puts back the opposite.
  http.answer = [](const net_client::HttpRequest& r) -> std::optional<net_client::HttpResponse> {
    if (!r.url.path().endsWith(kHistory)) return std::nullopt;
    return net_client::HttpResponse{200, R"({"errCode":500,"errMsg":"ServerInternalError"})"};
  };
  std::optional<bool> answered;
  auto on = started(page->setHistory(true).then([&answered](std::optional<bool> v) { answered = v; }));
  ASSERT_TRUE(spinUntil([&] { return *on; }));
  settle();
  EXPECT_FALSE(asking(window->get()));
  // The task answers with the state that really holds: true was asked for and refused, so false
  // comes back and a switch on screen can return to it.
  EXPECT_EQ(answered, std::optional<bool>(false));
  EXPECT_EQ(page->history(), std::optional<bool>(false));
  EXPECT_FALSE(toast().isEmpty());
  EXPECT_FALSE(page->savingHistory());

  // A member is answered what the page holds, with nothing sent.
  http.answer = {};
  // Counted before Cat's page opens, so a history request sent by the opening itself would be
  // noticed too. The expected false is what Amy's successful change left on the service.
  const int sent = http.count(kHistory);
  auto* other = open(cat);
  std::optional<bool> forMember;
  auto member = started(other->setHistory(true).then([&forMember](std::optional<bool> v) { forMember = v; }));
  ASSERT_TRUE(spinUntil([&] { return *member; }));
  EXPECT_EQ(forMember, std::optional<bool>(false));
  EXPECT_EQ(http.count(kHistory), sent);
}

// ----------------------------------------------------------------- rename

TEST_F(GroupAdminTest, ARenamePostsALineForEachFieldThatChanged) {
  // One edit of name and introduction, with the exact lines it must post. The name goes into the
  // trace, to tell which round failed.
  struct Case {
    const char* name;
    QString newName;
    QString intro;
    QStringList lines;
  };
  // One character over the limit for the chat line: 201 go in, the line shows 200 and an ellipsis,
  // and the group itself keeps all 201.
  const QString longIntro = QString(201, u'介');
  // The rows build on each other and must stay in this order. "both" renames the group to crew, so
  // the rows after it, with the same name, post no name line. Spaces alone count as an empty
  // introduction, which gives the bare line without text; the last row then finds the introduction
  // already empty and posts nothing.
  const Case cases[] = {
      {"introduction only", QStringLiteral("team"), QStringLiteral("  hello  "),
       {QStringLiteral("amy 修改了群简介\nhello")}},
      {"both", QStringLiteral("crew"), QStringLiteral("world"),
       {QStringLiteral("amy 修改了群名称为「crew」"), QStringLiteral("amy 修改了群简介\nworld")}},
      {"long introduction", QStringLiteral("crew"), longIntro,
       {QStringLiteral("amy 修改了群简介\n") + QString(200, u'介') + QStringLiteral("…")}},
      {"introduction cleared", QStringLiteral("crew"), QStringLiteral("   "), {QStringLiteral("amy 修改了群简介")}},
      {"nothing changed", QStringLiteral("crew"), QString(), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    notices.clear();
    // Reads the group again from the service for each round. With the fixture's first copy the
    // page would compare against old values and post lines for fields that had not changed.
    auto* page = open(amy, inputs(amy, fresh()));
    auto done = started(page->rename());
    ASSERT_TRUE(spinUntil([&] { return window->get()->findChild<GroupProfileDialog*>() != nullptr; }));
    auto* dialog = window->get()->findChild<GroupProfileDialog*>();
    dialog->nameField()->setText(c.newName);
    dialog->introField()->setPlainText(c.intro);
    click(dialog->saveButton());
    ASSERT_TRUE(spinUntil([&] { return *done; }));
    settle();
    EXPECT_EQ(notices, c.lines);
    EXPECT_EQ(stored().name, c.newName);
    // The introduction is trimmed before it is stored: "  hello  " becomes "hello".
    EXPECT_EQ(page->group().introduction, c.intro.trimmed());
    PageStack::closePage(page);
    settle();
  }
}

TEST_F(GroupAdminTest, AnEmptyNameStopsTheRename) {
  auto* page = open(amy);
  // Compared as a difference, so writes made before the rename don't matter.
  const int writes = http.count(kSetInfo);
  auto done = started(page->rename());
  ASSERT_TRUE(spinUntil([&] { return window->get()->findChild<GroupProfileDialog*>() != nullptr; }));
  auto* dialog = window->get()->findChild<GroupProfileDialog*>();
  dialog->nameField()->setText(QStringLiteral("   "));
  click(dialog->saveButton());
  // The coroutine has to finish even though nothing is saved; a rename left waiting would time out
  // here.
  ASSERT_TRUE(spinUntil([&] { return *done; }));
  EXPECT_EQ(http.count(kSetInfo), writes);
  EXPECT_TRUE(notices.isEmpty());
}

// ----------------------------------------------------------------- avatar

TEST_F(GroupAdminTest, APhotoUploadedThroughTheCropSetsTheFaceThenLetterKeepsTheColour) {
  GroupRoom g = fresh();
  auto* page = open(amy, inputs(amy, g));
  nextPick = PickedFile{QStringLiteral("a.png"), QStringLiteral("image/png"), pngOf(Qt::red), 0, {}, 0, {}};
  auto upload = started(page->avatarMenu());
  press(L(u"上传图片"));
  ASSERT_TRUE(spinUntil([&] { return dynamic_cast<CropPage*>(top()) != nullptr; }));
  auto* crop = dynamic_cast<CropPage*>(top());
  ASSERT_TRUE(spinUntil([&] { return !crop->loading(); }));
  EXPECT_EQ(pickedKinds, QStringList{QStringLiteral("image/*")});
  // Closing the page with bytes plays the part of a finished crop: the upload coroutine waits for
  // this result and goes on with the blue picture, not the red one that was picked.
  PageStack::closePage(crop, pngOf(Qt::blue));
  ASSERT_TRUE(spinUntil([&] { return *upload; }));
  settle();
  const QString face = stored().faceURL;
  EXPECT_TRUE(face.startsWith(QLatin1String("http"))) << face.toStdString();
  EXPECT_EQ(page->group().faceURL, face);
  EXPECT_EQ(notices, QStringList{QStringLiteral("amy 更换了群头像")});

  // A colour first, then a new photo: "letter" takes the photo away and
  // leaves the colour.
  auto colour = started(page->pickGroupColor());
  ASSERT_TRUE(spinUntil([&] { return window->get()->findChild<GroupColorDialog*>() != nullptr; }));
  auto* dialog = window->get()->findChild<GroupColorDialog*>();
  ASSERT_EQ(dialog->swatches().size(), 7);
  // The swatch's position is the stored colour index: the fifth swatch, at 4, gives colorIndex 4.
  // Picking it also removes the photo, so a second upload is needed before "letter" has anything
  // to take away.
  click(dialog->swatches()[4]);
  ASSERT_TRUE(spinUntil([&] { return *colour; }));
  settle();
  GroupRoom now = fresh();
  EXPECT_EQ(now.colorIndex, 4);
  EXPECT_EQ(now.faceURL, QString());

  auto again = started(page->uploadGroupPhoto());
  ASSERT_TRUE(spinUntil([&] { return dynamic_cast<CropPage*>(top()) != nullptr; }));
  PageStack::closePage(top(), pngOf(Qt::green));
  ASSERT_TRUE(spinUntil([&] { return *again; }));
  settle();
  ASSERT_FALSE(fresh().faceURL.isEmpty());
  auto letter = started(page->avatarMenu());
  press(L(u"改回文字头像"));
  ASSERT_TRUE(spinUntil([&] { return *letter; }));
  settle();
  now = fresh();
  EXPECT_EQ(now.faceURL, QString());
  EXPECT_EQ(now.colorIndex, 4);
  // One line for each of the four changes: photo, colour, second photo, back to the letter.
  EXPECT_EQ(notices.size(), 4);
}

TEST_F(GroupAdminTest, APictureThatDoesNotDecodeEndsAtTheCropPageWithNothingUploaded) {
  auto* page = open(amy);
  // Name and type claim a PNG, so the file gets past the picker and fails only when it is decoded.
  nextPick = PickedFile{QStringLiteral("a.png"), QStringLiteral("image/png"), QByteArray("not a picture"), 0, {}, 0, {}};
  auto upload = started(page->uploadGroupPhoto());
  ASSERT_TRUE(spinUntil([&] { return dynamic_cast<CropPage*>(top()) != nullptr; }));
  auto* crop = dynamic_cast<CropPage*>(top());
  ASSERT_TRUE(spinUntil([&] { return crop->error().has_value(); }));
  EXPECT_FALSE(crop->actionEnabled());
  // Going back closes the crop page without a picture. That must end the waiting upload coroutine
  // as well, before any upload request.
  crop->back();
  ASSERT_TRUE(spinUntil([&] { return *upload; }));
  settle();
  EXPECT_EQ(http.count(kInitiate), 0);
  EXPECT_TRUE(notices.isEmpty());
}

// ------------------------------------------------------------------ saves

TEST_F(GroupAdminTest, TwoSettersTogetherBothLandAndKeepWhatAnotherAdminWrote) {
  auto* page = open(amy);
  // Bob pins a message after Amy's page read the group.
  const GroupPin pin{QStringLiteral("m1"), QStringLiteral("hello"), QStringLiteral("bob"), 5};
  // Written straight to the service, past Amy's page, whose copy of the group now lacks the pin.
  // The pin is captured by value, so the function doesn't depend on this scope.
  runTask(SocialApi(netLine, bob).saveGroupPrefs(room.groupID, [pin](const GroupRoom& g) {
    GroupRoom out = g;
    out.pins = {pin};
    return out;
  }));
  // Each change sets a single field, which leaves the save to keep all the others. The local `top`
  // below hides the fixture's top() for the rest of this test.
  GroupRoomChange kick;
  kick.kickPolicy = QStringLiteral("admin");
  GroupRoomChange top;
  top.seenTop = 30;
  // Both saves are started before either is waited for. If each wrote the whole group from the
  // page's old copy, the later one would undo the earlier one and both would lose Bob's pin.
  auto first = started(page->saveSetting(kick));
  auto second = started(page->saveSetting(top));
  ASSERT_TRUE(spinUntil([&] { return *first && *second; }));
  settle();
  const GroupRoom now = fresh();
  EXPECT_EQ(now.kickPolicy, QStringLiteral("admin"));
  EXPECT_EQ(now.seenTop, 30);
  EXPECT_EQ(now.pins, QList<GroupPin>{pin});
  EXPECT_EQ(page->group().kickPolicy, QStringLiteral("admin"));
  EXPECT_EQ(page->group().seenTop, 30);
  // saveSetting() neither posts a line nor reports through `changed`, so a caller that wants a
  // line has to post it itself.
  EXPECT_TRUE(notices.isEmpty());
  EXPECT_TRUE(changed.isEmpty());
}

TEST_F(GroupAdminTest, ThePermissionPageGetsTheHistoryOnlyForTheOwner) {
  for (const Session* who : {&amy, &bob}) {
    auto* page = open(*who);
    tap(page, "groupPermissions");
    auto* settings = dynamic_cast<PermissionSettings*>(top());
    ASSERT_NE(settings, nullptr);
    // For the admin the value is missing, which is different from false: the settings page is told
    // nothing about the history instead of being told it is off.
    EXPECT_EQ(settings->history(), who == &amy ? std::optional<bool>(true) : std::nullopt);
    PageStack::closePage(settings);
    PageStack::closePage(page);
    settle();
  }
}

// ------------------------------------------------------------ mute-all

TEST_F(GroupAdminTest, MuteAllTogglesTheServiceAndTheRowWithoutALine) {
  auto* page = open(amy);
  // The same call mutes and unmutes, depending on the current state. The row's title names what a
  // tap would do next, so a muted group shows the text for lifting the mute.
  auto on = started(page->toggleMute());
  ASSERT_TRUE(spinUntil([&] { return *on; }));
  settle();
  EXPECT_EQ(stored().status, 3);
  EXPECT_EQ(rowTitle(page, "groupMuteAll"), L(u"解除全员禁言"));
  auto off = started(page->toggleMute());
  ASSERT_TRUE(spinUntil([&] { return *off; }));
  settle();
  EXPECT_EQ(stored().status, 0);
  EXPECT_EQ(rowTitle(page, "groupMuteAll"), L(u"全员禁言"));
  EXPECT_TRUE(notices.isEmpty());
  EXPECT_TRUE(changed.isEmpty());
}

// ---------------------------------------------------------------- invites

TEST_F(GroupAdminTest, InvitingOffersOnlyFriendsOutsideTheGroup) {
  auto person = [](const Session& s, const char* name) {
    Person p = Person::defaultFor(s.userID);
    p.nickname = QString::fromLatin1(name);
    return p;
  };
  // Both friends are already members, so nobody is left to offer: the task ends with a toast and
  // no dialog is built.
  friends = {person(bob, "bob"), person(cat, "cat")};
  auto* page = open(amy);
  auto none = started(page->invite());
  ASSERT_TRUE(spinUntil([&] { return *none; }));
  EXPECT_EQ(toast(), L(u"好友都已经在群里"));
  EXPECT_EQ(window->get()->findChild<InviteDialog*>(), nullptr);

  const Session dan = account(QStringLiteral("dan"));
  const Session eve = account(QStringLiteral("eve"));
  // Bob, a member, stands between two outsiders, so filtering must leave Eve and Dan in that
  // order. Eve before Dan also shows that the order of the friend list is kept, not sorted by
  // name.
  friends = {person(eve, "eve"), person(bob, "bob"), person(dan, "dan")};
  page = open(amy);
  // The baseline is taken after the page has opened, so the check at the end counts only the
  // invitation: exactly one more load of the member list.
  const int loads = http.count(QStringLiteral("/group/get_group_member_list"));
  auto some = started(page->invite());
  ASSERT_TRUE(spinUntil([&] { return window->get()->findChild<InviteDialog*>() != nullptr; }));
  auto* dialog = window->get()->findChild<InviteDialog*>();
  ASSERT_EQ(dialog->boxes().size(), 2);
  ASSERT_NE(dialog->boxOf(dan.userID), nullptr);
  EXPECT_EQ(dialog->boxOf(bob.userID), nullptr);
  EXPECT_EQ(dialog->boxes()[0], dialog->boxOf(eve.userID));
  click(dialog->boxOf(dan.userID));
  click(dialog->inviteButton());
  ASSERT_TRUE(spinUntil([&] { return *some; }));
  EXPECT_EQ(invited, QList<QStringList>{QStringList{dan.userID}});
  EXPECT_EQ(http.count(QStringLiteral("/group/get_group_member_list")), loads + 1);
}

// ---------------------------------------------------------- quick actions

TEST_F(GroupAdminTest, TheQuickActionsTellTheHomeCopyTheLinkAndCloseForSearch) {
  auto* page = open(amy);
  // No link: copying does nothing.
  QGuiApplication::clipboard()->setText(QStringLiteral("before"));
  page->copyLink();
  // The clipboard is shared by the whole process and may hold text from another test, so a known
  // text is put there first and must still be there.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
  EXPECT_EQ(toast(), QString());

  page->toggleNotifications();
  settle();
  EXPECT_EQ(mutes, QList<bool>{true});
  auto* actions = page->findChild<ZkActionRow*>(QStringLiteral("groupActions"));
  ASSERT_NE(actions, nullptr);
  EXPECT_TRUE(actions->actions()[0].active);
  PageStack::closePage(page);
  settle();

  // Turned public on the service before the page opens. Cat, a plain member, gets the link from
  // there.
  runTask(InviteApi(netLine, amy).groupMode(room.groupID, true));
  page = open(cat);
  ASSERT_FALSE(page->link().isEmpty());
  tap(page, "groupLink");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), page->link());
  EXPECT_EQ(toast(), L(u"链接已复制"));
  tap(page, "groupShare");
  ASSERT_EQ(shared.size(), 1);
  EXPECT_TRUE(shared[0].isPublic);
  page->search();
  settle();
  // `result` holds what the page was closed with. Searching closes it with the word "search",
  // which leaves the search itself to whoever opened the page.
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(zk_style::answerAs<QString>(*result), QStringLiteral("search"));
}

TEST_F(GroupAdminTest, APublishedNoticeGoesToTheHomeAndAClearedOnePostsALine) {
  auto* page = open(amy);
  tap(page, "groupNotice");
  auto* notice = dynamic_cast<GroupNoticePage*>(top());
  ASSERT_NE(notice, nullptr);
  // Both conditions are needed: busy() could still be false before the load has begun, and the
  // request count alone doesn't show that it has ended.
  ASSERT_TRUE(spinUntil([&] { return http.count(QStringLiteral("/group/get_groups_info")) > 0 && !notice->busy(); }));
  settle();
  notice->edit();
  ASSERT_TRUE(notice->editing());
  notice->editor()->setPlainText(QStringLiteral("meet at three"));
  settle();
  click(notice->publishAction());
  ASSERT_TRUE(spinUntil([&] { return !posted.isEmpty(); }));
  settle();
  EXPECT_EQ(posted[0].notification, QStringLiteral("meet at three"));
  EXPECT_EQ(page->group().notification, QStringLiteral("meet at three"));
  // The information page underneath is updated while the notice page is still on top of it.
  EXPECT_EQ(rowValue(page, "groupNotice"), QStringLiteral("meet at three"));
  ASSERT_FALSE(changed.isEmpty());
  EXPECT_TRUE(notices.isEmpty());

  // Publishing leaves the notice page open, so the same page is edited a second time.
  notice->edit();
  ASSERT_TRUE(notice->editing());
  notice->editor()->setPlainText(QString());
  settle();
  click(notice->publishAction());
  press(L(u"清空"));
  ASSERT_TRUE(spinUntil([&] { return !notices.isEmpty(); }));
  settle();
  EXPECT_EQ(notices, QStringList{QStringLiteral("amy 清空了群公告")});
  // Still the one from before: a cleared notice is not handed to the home and leaves its trace as
  // a chat line instead.
  EXPECT_EQ(posted.size(), 1);
  EXPECT_EQ(rowValue(page, "groupNotice"), L(u"未设置"));
}

// ------------------------------------------------------- leave and dissolve

TEST_F(GroupAdminTest, LeavingAsksTwiceAndDissolvingEndsTheGroup) {
  struct Case {
    const char* name;
    const Session* who;
    QString action;
    bool second;
  };
  // The order matters: Cat must still be a member for the second row, and the owner comes last
  // because dissolving ends the group for everyone.
  const Case cases[] = {
      {"member declines the second question", &cat, L(u"退出"), false},
      {"member leaves", &cat, L(u"退出"), true},
      {"owner dissolves", &amy, L(u"解散"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* page = open(*c.who);
    auto done = started(page->leave());
    press(c.action);
    if (c.second) {
      // The second question uses the same button label as the first, so the same text is pressed
      // again.
      press(c.action);
    } else {
      press(L(u"取消"));
    }
    ASSERT_TRUE(spinUntil([&] { return *done; }));
    settle();
    // After a declined second question the page has no result and stays open, so the test closes
    // it by hand before the next round.
    if (!c.second) {
      EXPECT_FALSE(result.has_value());
      EXPECT_TRUE(stored().members.contains(c.who->userID));
      PageStack::closePage(page);
      settle();
      continue;
    }
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(zk_style::answerAs<bool>(*result), std::optional<bool>(true));
  }
  EXPECT_FALSE(stored().members.contains(cat.userID));
  EXPECT_TRUE(stored().dismissed());
}

TEST_F(GroupAdminTest, AFailedLeaveKeepsThePageWithTheToast) {
  auto* page = open(bob);
  http.answer = [](const net_client::HttpRequest& r) -> std::optional<net_client::HttpResponse> {
    if (!r.url.path().endsWith(QStringLiteral("/group/quit_group"))) return std::nullopt;
    return net_client::HttpResponse{200, R"({"errCode":500,"errMsg":"ServerInternalError"})"};
  };
  auto done = started(page->leave());
  press(L(u"退出"));
  // Both questions are accepted, so the quit request is really sent and the scripted error comes
  // into play.
  press(L(u"退出"));
  ASSERT_TRUE(spinUntil([&] { return *done; }));
  settle();
  EXPECT_FALSE(result.has_value());
  EXPECT_EQ(top(), page);
  EXPECT_FALSE(toast().isEmpty());
  EXPECT_TRUE(stored().members.contains(bob.userID));
}

// ------------------------------------------------------------ pushed pages

TEST_F(GroupAdminTest, APickedPinClosesBothPagesBeforeTheJump) {
  // The pins are given to the page only, newest first, so the pins page has to put them in order:
  // sequence 3 comes before 9, which makes "m1" the first row.
  GroupRoom g = room;
  g.pins = {GroupPin{QStringLiteral("m2"), QStringLiteral("two"), QStringLiteral("amy"), 9},
            GroupPin{QStringLiteral("m1"), QStringLiteral("one"), QStringLiteral("amy"), 3}};
  auto* page = open(cat, inputs(cat, g));
  EXPECT_EQ(rowValue(page, "groupPins"), QStringLiteral("2"));
  tap(page, "groupPins");
  // A guarded pointer, because the pick deletes this page; it turns null and can be checked
  // afterwards.
  QPointer<GroupPinsPage> pins = dynamic_cast<GroupPinsPage*>(top());
  ASSERT_NE(pins, nullptr);
  ASSERT_EQ(pins->rows().size(), 2);
  // In chat order: the lower sequence first.
  click(pins->rows()[0]);
  settle();
  EXPECT_EQ(jumps, QStringList{QStringLiteral("m1")});
  EXPECT_TRUE(closedBeforeJump);
  EXPECT_TRUE(pins.isNull());
  // Two levels: the outer value says that the page has closed, the empty inner one that it closed
  // without an answer.
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->has_value());
  EXPECT_EQ(window->stack->pageCount(), 1);
}

TEST_F(GroupAdminTest, ClearingIsOfferedOnlyWhereThePolicyAllowsIt) {
  struct Case {
    const Session* who;
    const char* policy;
    bool clear;
    bool edit;
  };
  // Two separate rights. The policy decides who may clear: under "owner" Amy can and Bob cannot,
  // under "admin" Bob can as well. The number of days can be changed by Bob under either policy,
  // and Cat has neither right.
  const Case cases[] = {{&cat, "owner", false, false}, {&bob, "owner", false, true}, {&bob, "admin", true, true},
                        {&amy, "owner", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.policy);
    GroupRoom g = room;
    g.clearPolicy = QString::fromLatin1(c.policy);
    auto* page = open(*c.who, inputs(*c.who, g));
    tap(page, "groupAutoDelete");
    auto* auto_ = dynamic_cast<AutoDeletePage*>(top());
    ASSERT_NE(auto_, nullptr);
    // Without the right the row is missing altogether, not merely disabled.
    EXPECT_EQ(auto_->findChild<ZkRow*>(QStringLiteral("clearAll")) != nullptr, c.clear);
    if (c.edit) {
      // Emptied first because the wait below takes a new line as the sign that the save is done; a
      // line left from an earlier round would end it at once. The service may already hold 7 from
      // the round before, so the day count can't serve as that sign.
      notices.clear();
      auto_->pick(7);
      ASSERT_TRUE(spinUntil([&] { return !notices.isEmpty(); }));
      EXPECT_EQ(fresh().autoDeleteDays, 7);
      EXPECT_EQ(page->group().autoDeleteDays, 7);
    }
    PageStack::closePage(auto_);
    PageStack::closePage(page);
    settle();
  }
}

// --------------------------------------------------------- the page leaves

TEST_F(GroupAdminTest, APageClosedWhileASwitchOrAnUploadIsHeldChangesNothing) {
  // Each row names the path whose request is held back, and so the point at which the page is
  // closed.
  struct Case {
    const char* name;
    QString held;
  };
  const Case cases[] = {{"type switch", kMode}, {"photo upload", kInitiate}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    changed.clear();
    notices.clear();
    forgetToast();
    const QString path = c.held;
    http.hold = [path](const net_client::HttpRequest& r) { return r.url.path().endsWith(path); };
    // Guarded, so the test can see that the page is really deleted before the held request goes
    // on.
    QPointer<GroupInfoPage> page = open(amy);
    nextPick = PickedFile{QStringLiteral("a.png"), QStringLiteral("image/png"), pngOf(Qt::red), 0, {}, 0, {}};
    // The length of the log at this point; only requests after it are counted, which leaves out
    // those from opening the page.
    const qsizetype mark = service.requestLog().size();
    if (c.held == kMode) {
      // Called without started(), since nothing below waits for the coroutine's end; the page is
      // closed while it is still under way.
      page->setMode();
      press(L(u"公开群：拿到群链接或群名片的人都能直接加入"));
      press(L(u"切换"));
    } else {
      page->uploadGroupPhoto();
      ASSERT_TRUE(spinUntil([&] { return dynamic_cast<CropPage*>(top()) != nullptr; }));
      PageStack::closePage(top(), pngOf(Qt::blue));
    }
    // The page may be closed only once the request is held. Closed earlier, it might never have
    // sent it and the round would prove nothing.
    ASSERT_TRUE(spinUntil([&] { return holding(path); }));
    PageStack::closePage(page);
    settle();
    ASSERT_TRUE(page.isNull());
    // Lets the request go on now that there is no page to take its answer. From here on no line,
    // no `changed` call and no save of the group may follow.
    passHeld(path);
    settle();
    clock.advance(std::chrono::seconds(5));
    settle();
    EXPECT_TRUE(changed.isEmpty());
    EXPECT_TRUE(notices.isEmpty());
    EXPECT_EQ(toast(), QString());
    EXPECT_EQ(requestsSince(mark, QStringLiteral("/api/group/set_group_info")), 0);
    EXPECT_EQ(fresh().faceURL, QString());
    http.hold = {};
  }
}

}  // namespace
