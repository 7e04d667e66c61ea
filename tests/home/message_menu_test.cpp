/*
 * Tests what a message's menu offers and what its entries do, from the list of entries down to the
 * widgets on screen. The fixture runs a signed-in client against a test service with one group,
 * while forwarding and the chat picker are replaced so that forwarded copies are collected instead
 * of sent. Most tests build the menu for a prepared message and compare its entries in order;
 * others run the whole menu with an answer chosen beforehand. The last test draws the menu in
 * light and dark, saves the pictures and checks their pixels.
 */
#include <optional>

#include <QApplication>
#include <QDir>
#include <QPalette>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <gtest/gtest.h>

#include "actions_fixture.h"
#include "home/families/home_forward.h"
#include "home/ports/sending.h"
#include "home/families/home_media.h"
#include "home/families/home_message_menu.h"
#include "home/ports/rosters.h"
#include "home/session/groups_store.h"
#include "home/session/people_store.h"
#include "home/views/message_menu_views.h"
#include "home/session/standing_store.h"
#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/message_menu.h"
#include "stepped_driver.h"
#include "social/group_card.h"
#include "picture_probes.h"
#include "core/account_standing.h"
#include "core/chat_api.h"
#include "core/read_times.h"
#include "core/text_message.h"
#include "home/session/home_window.h"
#include "social/group_room.h"
#include "threads/thread.h"
#include "home/session/home_ui_state.h"
#include "home/session/threads_store.h"

namespace {

using namespace actions_test;
using Words = QStringList;

TEST(MessageMenu, TheReactionSetHasFiftyEightWithThreeVariationSelectors) {
  const QStringList& set = HomeMessageMenu::reactionSet();
  ASSERT_EQ(set.size(), 58);
  int selected = 0;
  for (const QString& e : set) {
    // Counted in code points, because an emoji beyond the basic plane takes two UTF-16 units and
    // QString::size() would report 2 for it even without a selector.
    const QList<uint> points = e.toUcs4();
    if (points.size() == 2) {
      EXPECT_EQ(points[1], 0xFE0Fu);
      EXPECT_TRUE(points[0] == 0x2764 || points[0] == 0x270C || points[0] == 0x2600) << points[0];
      ++selected;
    } else {
      EXPECT_EQ(points.size(), 1);
    }
  }
  EXPECT_EQ(selected, 3);
  EXPECT_EQ(set.first(), QString::fromUtf8("\xF0\x9F\x91\x8D"));
  EXPECT_EQ(set.last(), QString::fromUtf8("\xF0\x9F\x8E\x81"));
}

TEST(MessageMenu, TheSaveEntryIsNamedByWhatCanBeSaved) {
  // The labels are compared as Chinese text, so the language is set here and the choice is cleared
  // at the end. Only EXPECT is used in between, so a failed check still reaches that last call.
  l10n::qvApplyLang(l10n::QvLang::zh);
  const auto item = [](const char* kind, const char* url) {
    TextMessage m;
    m.mediaKind = QString::fromLatin1(kind);
    m.mediaURL = QString::fromLatin1(url);
    return m;
  };
  EXPECT_EQ(HomeMedia::saveAlbumLabel({item("image", "u")}), QStringLiteral("保存图片"));
  EXPECT_EQ(HomeMedia::saveAlbumLabel({item("video", "u")}), QStringLiteral("保存视频"));
  // An item without a URL cannot be saved and does not count, which leaves a single video and its
  // own label. The next case has two items that can be saved and gets the collection label.
  EXPECT_EQ(HomeMedia::saveAlbumLabel({item("video", "u"), item("image", "")}), QStringLiteral("保存视频"));
  EXPECT_EQ(HomeMedia::saveAlbumLabel({item("image", "u"), item("video", "v")}), QStringLiteral("保存合集"));
  // The file ending is matched without regard to case, and a file that is neither picture nor
  // video gives an empty kind.
  EXPECT_EQ(HomeMedia::viewableKind(QStringLiteral("clip.MOV")), QStringLiteral("video"));
  EXPECT_EQ(HomeMedia::viewableKind(QStringLiteral("paper.pdf")), QString());
  l10n::qvApplyLang(std::nullopt);
}

// Amy is the signed-in user, an admin with role 60 in group g1, which "own" owns and where "max"
// is another member. Tests must call startMe() before they use the hub or the menu.
class MenuE2E : public ActionsE2E {
 protected:
  void SetUp() override {
    ActionsE2E::SetUp();
    me = account(QStringLiteral("amy"));
    owner = account(QStringLiteral("own"));
    member = account(QStringLiteral("max"));
    service.state().groups().create(QStringLiteral("g1"), owner.userID, {me.userID, member.userID}, 1);
    // The role is set in the service before the client starts, so the client learns it by loading,
    // as it would from a real server.
    service.state().groups().find(QStringLiteral("g1"))->roles.insert(me.userID, 60);
  }
  void TearDown() override {
    // The menu works on a reference to the hub, so it has to be destroyed first.
    menu.reset();
    hub.reset();
    test_support::drainEvents();
    ActionsE2E::TearDown();
  }
  // The replacements are installed before start(), so they are in place by the time the hub is
  // used. The menu comes last, after the groups and the role in g1 have been loaded.
  void startMe() {
    // Forwarding runs for real up to the send, which is caught here; the
    // picker chooses one chat.
    fakes.forwarding = [this](HomePageState& h) {
      return std::make_unique<HomeForward>(h, [this](home_forward::ForwardForm form) { return catchCopy(std::move(form)); });
    };
    fakeWindow->onPickForward = [](ForwardPick) -> QCoro::Task<QList<Thread>> {
      co_return QList<Thread>{Thread(QStringLiteral("ann"), false, QStringLiteral("Ann"))};
    };
    start(me);
    loadGroups(*hub);
    run(hub->families().rosters().loadPinRole(QStringLiteral("g1"), true));
    menu = std::make_unique<HomeMessageMenu>(*hub);
  }
  // Building is asynchronous, so the task is driven to its end before its result is read. The menu
  // is copied out because the tracked task ends with this function; a task without a value gives
  // nullopt.
  std::optional<HomeMessageMenu::Built> built(const TextMessage& m) {
    auto made = track(menu->build(m));
    EXPECT_TRUE(drive([&] { return made->done; }));
    return made->value ? std::optional<HomeMessageMenu::Built>(**made->value) : std::nullopt;
  }
  static Words words(const MessageMenuContent& content) {
    Words out;
    for (const HomeMenuEntry& e : content.entries) out << e.word;
    return out;
  }
  // A message in g1 dated one second before the fake clock. The failed message passes 0 for seq
  // instead of the default 5.
  TextMessage from(const Session& s, const QString& id, qint64 seq = 5) {
    TextMessage m = mine(s, id, clock.nowMs() - 1000);
    m.groupID = QStringLiteral("g1");
    m.seq = seq;
    return m;
  }

  Session me, owner, member;
  std::unique_ptr<HomeMessageMenu> menu;
  // Takes the place of the real send: it records the form and answers with a made-up message. The
  // form is added first, so the IDs start at "copy1".
  QCoro::Task<TextMessage> catchCopy(home_forward::ForwardForm form) {
    copies << form;
    TextMessage sent;
    sent.id = QStringLiteral("copy") + QString::number(copies.size());
    sent.sendID = me.userID;
    co_return sent;
  }
  QList<home_forward::ForwardForm> copies;
};

TEST_F(MenuE2E, EachMessageOffersExactlyItsEntries) {
  startMe();
  Thread& group = open(*hub, QStringLiteral("g1"), true);
  // Kept so that the group's chat can be made active again at the end, after the blocked peer's
  // chat has been opened.
  const QString key = group.key();
  TextMessage failed = from(me, QStringLiteral("f1"), 0);
  failed.localStatus = QStringLiteral("failed");
  TextMessage gone = from(member, QStringLiteral("gone"));
  gone.sendID = QStringLiteral("u-gone");
  hub->standing().setPeerStanding(QStringLiteral("u-gone"), AccountStanding{QStringLiteral("deleted")});
  GroupCard card;
  card.groupID = QStringLiteral("g9");
  card.name = QStringLiteral("Hikers");
  card.isPublic = true;
  card.code = QStringLiteral("abc123");
  TextMessage pub = from(member, QStringLiteral("inv"));
  pub.serviceKind = QStringLiteral("group_invite");
  pub.text = card.toText();
  // The copy is made before the card changes, and pub already holds its card as text, so making
  // the card private below affects only the second invitation.
  TextMessage closed = pub;
  card.isPublic = false;
  card.code.clear();
  card.ticket = QStringLiteral("t1");
  closed.id = QStringLiteral("inv2");
  closed.text = card.toText();
  TextMessage far = from(member, QStringLiteral("far"));
  // This sender is not in the group's loaded roster. The expected entries match an ordinary
  // member's except for "mute".
  far.sendID = QStringLiteral("u-beyond-the-first-page");

  struct Case {
    const char* name;
    TextMessage message;
    Words entries;
    bool reactions;
  };
  // The entries are compared as a whole list, so a missing, extra or misplaced one fails the case.
  // The reaction row appears just in the cases that also offer "reply".
  const QList<Case> cases{
      {"failed", failed, {"retry", "delete"}, false},
      {"a member's message: an admin mutes but the owner alone removes",
       from(member, QStringLiteral("m1")),
       {"reply", "forward", "copy", "pin", "select", "mute", "report", "delete"},
       true},
      {"one the roster does not hold", far, {"reply", "forward", "copy", "pin", "select", "report", "delete"}, true},
      {"a public invitation", pub, {"forward", "copy", "mute", "report", "delete"}, false},
      {"a private invitation", closed, {"delete"}, false},
      {"a deleted member", gone, {"delete"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto b = built(c.message);
    ASSERT_TRUE(b);
    EXPECT_EQ(words(b->content), c.entries);
    EXPECT_EQ(!b->content.reactions.isEmpty(), c.reactions);
    // No reader block at all, which differs from the empty block that the next test expects under
    // my own message.
    EXPECT_FALSE(b->content.readers);
  }
  EXPECT_TRUE(HomeMessageMenu::copyTextOf(hub->line().endpoints(), pub).startsWith(QStringLiteral("[公开群] Hikers\n")));
  // The empty copy text fits the table above, where a private invitation offers no "copy" entry.
  EXPECT_EQ(HomeMessageMenu::copyTextOf(hub->line().endpoints(), closed), QString());

  // Reactions off: no row, the same entries.
  QList<GroupRoom> rooms = hub->groups().rooms();
  for (GroupRoom& g : rooms) g.allowReactions = false;
  // rooms() was copied into a local list, so the switched-off reactions count only once the list
  // is set back.
  hub->groups().setRooms(rooms);
  const auto quiet = built(from(member, QStringLiteral("m2")));
  ASSERT_TRUE(quiet);
  EXPECT_TRUE(quiet->content.reactions.isEmpty());
  EXPECT_EQ(words(quiet->content), (Words{"reply", "forward", "copy", "pin", "select", "mute", "report", "delete"}));

  // A blocked peer's chat offers deleting alone.
  const QString peer = member.userID;
  open(*hub, peer, false);
  hub->people().block(peer);
  TextMessage direct = mine(member, QStringLiteral("d1"), clock.nowMs());
  direct.seq = 3;
  const auto blocked = built(direct);
  ASSERT_TRUE(blocked);
  EXPECT_EQ(words(blocked->content), Words{"delete"});
  hub->ui().activeKey = key;
}

TEST_F(MenuE2E, MyMessageShowsItsReadersAfterTheEditEntryEvenWhenReadTimesStaySilent) {
  startMe();
  open(*hub, QStringLiteral("g1"), true);
  run(hub->families().sending().send(QStringLiteral("who saw this")));
  // Looks the message up again on each call, since its seq changes in the thread once the send has
  // gone through. It returns a copy, so no reference into the message list is kept.
  const auto sentNow = [&] {
    for (const TextMessage& m : hub->threads().find(QStringLiteral("g:g1"))->messages) {
      if (m.text == u"who saw this") return m;
    }
    return TextMessage{};
  };
  ASSERT_TRUE(drive([&] { return sentNow().seq >= 1; }));
  const TextMessage sent = sentNow();
  ASSERT_GE(sent.seq, 1);
  // Holds back only the read-times request; other traffic goes on, so nothing else can be what
  // keeps the menu waiting.
  http.hold = [](const net_client::HttpRequest& r) { return r.url.path().endsWith(QStringLiteral("/reads/list")); };
  auto made = track(menu->build(sent));
  // The fake clock moves in steps of 20 ms: this lands just short of 4 s.
  pass(std::chrono::milliseconds(3980));
  EXPECT_FALSE(made->done) << "the menu waits for the read times";
  const int held = http.last(QStringLiteral("/reads/list"));
  ASSERT_GE(held, 0);
  // The request's own limit ends the silent request; the client's late
  // failure changes nothing.
  pass(std::chrono::milliseconds(20));
  ASSERT_TRUE(drive([&] { return made->done; }, std::chrono::milliseconds(0)));
  http.fail(held, QStringLiteral("Request timed out after 4000 ms"));
  ASSERT_TRUE(made->value && *made->value);
  const HomeMessageMenu::Built* b = &**made->value;
  EXPECT_EQ(words(b->content), (Words{"reply", "forward", "copy", "edit", "pin", "select", "delete"}));
  ASSERT_TRUE(b->content.readers);
  EXPECT_EQ(b->content.readersAfter, QStringLiteral("edit"));
  // The list is present but empty: the menu still has its reader block, with nobody in it.
  EXPECT_TRUE(b->content.readers->isEmpty());
  http.hold = nullptr;

  // Shown: the block follows the edit entry and says nobody has seen it.
  QWidget window;
  window.resize(480, 640);
  const QList<QWidget*> items = message_menu_views::menuItems(b->content);
  QStringList names;
  for (QWidget* w : items) names << w->objectName();
  const qsizetype edit = names.indexOf(QStringLiteral("menu_edit"));
  ASSERT_GE(edit, 0);
  // value() gives an empty string when the index is past the end, so a list that is too short
  // fails the comparison instead of reading out of bounds.
  EXPECT_EQ(names.value(edit + 2), QStringLiteral("readersCaption"));
  EXPECT_EQ(names.value(edit + 3), QStringLiteral("readersNone"));
  // The items were never put into a window or a menu, so the test deletes them itself.
  qDeleteAll(items);
}

TEST_F(MenuE2E, AlbumsSaveTheirPicturesOneAtATimeAndCopyThePressedOne) {
  startMe();
  Thread& t = open(*hub, member.userID, false);
  // All pictures share the album ID "a1" and differ in their index. The third has no URL, which
  // makes it a tile that cannot be saved.
  const auto picture = [&](const char* id, const char* url, qint64 index) {
    TextMessage m = mine(member, QString::fromLatin1(id), clock.nowMs());
    m.mediaKind = QStringLiteral("image");
    m.mediaURL = QString::fromLatin1(url);
    m.mediaAlbumID = QStringLiteral("a1");
    m.mediaAlbumIndex = index;
    return m;
  };
  t.messages = {picture("p0", "http://x/0.jpg", 0), picture("p1", "http://x/1.jpg", 1), picture("p2", "", 2)};

  QStringList saved;
  // The save below compares this with the index of the URL just added, which is never negative, so
  // -1 means that no save is dismissed.
  int dismissAt = -1;
  // The result has two meanings here: nullopt is a finished save, and an empty string is a panel
  // the user closed. The second ends the run without any message.
  menu->media().platform.save = [&](QString url, QString, QString) -> QCoro::Task<std::optional<QString>> {
    saved << url;
    if (saved.size() - 1 == dismissAt) co_return QString();
    co_return std::nullopt;
  };
  QStringList copied;
  menu->media().platform.copy = [&](QString url, QString, QString) -> QCoro::Task<std::optional<QString>> {
    copied << url;
    co_return std::nullopt;
  };

  const auto b = built(t.messages[0]);
  ASSERT_TRUE(b);
  EXPECT_TRUE(words(b->content).contains(QStringLiteral("save")));
  EXPECT_EQ(b->content.entries[words(b->content).indexOf(QStringLiteral("save"))].label, QStringLiteral("保存合集"));

  // Plays the user: it returns a function that takes the menu's content and at once picks the
  // given entry, so messageMenu() runs to the end without a window.
  const auto answering = [](const char* word) {
    return [word](MessageMenuContent) -> QCoro::Task<MenuPick> { co_return MenuPick{QString::fromLatin1(word), {}}; };
  };
  run(menu->messageMenu(t.messages[0], answering("save")));
  // Both pictures with a URL are saved in album order and the third is passed over, hence 2 in the
  // message.
  EXPECT_EQ(saved, (QStringList{"http://x/0.jpg", "http://x/1.jpg"}));
  EXPECT_EQ(toasts.value(toasts.size() - 1), QStringLiteral("已保存 2 个"));

  toasts.clear();
  saved.clear();
  // The first save now counts as dismissed: after it the list has one URL, and 1 - 1 is 0. The
  // second picture must not be asked for.
  dismissAt = 0;
  run(menu->messageMenu(t.messages[0], answering("save")));
  EXPECT_EQ(saved.size(), 1) << "a dismissed panel ends the run";
  EXPECT_TRUE(toasts.isEmpty());

  // Forwarding takes the whole album, through the forwarding family.
  run(menu->messageMenu(t.messages[2], answering("forward")));
  ASSERT_EQ(copies.size(), 3);
  EXPECT_EQ(copies[0].mediaOptions.url, QStringLiteral("http://x/0.jpg"));

  // A press inside the album picks the tile the copy takes.
  menu->pickTile(t.messages[1]);
  run(menu->messageMenu(t.messages[0], answering("copyMedia")));
  EXPECT_EQ(copied, QStringList{"http://x/1.jpg"});
  EXPECT_EQ(toasts.value(toasts.size() - 1), QStringLiteral("图片已复制，可以粘贴到任何会话"));
}

// The menu at a message and on the stage, in both appearances, for a
// person to look at.
TEST_F(MenuE2E, Screenshots) {
  // The folder comes from the environment variable if it is set and otherwise lies under the
  // system's temporary directory. It is created when missing, since saving a picture does not
  // create folders.
  const QString dir = [] {
    const QString wanted = qEnvironmentVariable("PAVLOR_SHOTS");
    const QString d = wanted.isEmpty() ? QDir::tempPath() + QStringLiteral("/pavlor_shots") : wanted;
    QDir().mkpath(d);
    return d;
  }();
  // Filled by hand and not built from a message, so the pictures need no signed-in client and look
  // the same on each run.
  MessageMenuContent content;
  content.reactions = HomeMessageMenu::reactionSet();
  for (const auto& [word, label, danger] : std::initializer_list<std::tuple<const char*, const char*, bool>>{
           {"reply", "回复", false}, {"forward", "转发", false}, {"copy", "复制", false},
           {"edit", "修改", false}, {"pin", "在群里置顶", false}, {"select", "选择", false}}) {
    content.entries << HomeMenuEntry{QString::fromLatin1(word), QString::fromUtf8(label), QString::fromLatin1(word), danger};
  }
  content.entries << HomeMenuEntry{QStringLiteral("delete"), QStringLiteral("删除"), QStringLiteral("delete"), true, true};
  SeenReader r{QStringLiteral("u1"), QStringLiteral("Ann"), QString(), 0};
  content.readers = QList<SeenReader>{r, r, r, r, r, r};
  content.readersAfter = QStringLiteral("edit");
  SteppedDriver& animations = SteppedDriver::instance();
  for (bool dark : {false, true}) {
    // The appearance is switched and the themes rebuilt before any widget of this round exists, so
    // that the menu is made in the right colours from the start.
    app_theme::appThemeMode().set(dark ? QvThemeMode::dark : QvThemeMode::light);
    test_support::drainEvents();
    app_theme::rebuildThemes();
    for (bool lift : {false, true}) {
      QWidget window;
      window.resize(720, 720);
      window.setAutoFillBackground(true);
      QPalette pal = window.palette();
      pal.setColor(QPalette::Window, dark ? QColor(0x10, 0x18, 0x26) : QColor(0xEE, 0xF1, 0xF5));
      window.setPalette(pal);
      window.show();
      test_support::drainEvents();
      auto* card = new QWidget;
      card->resize(260, 56);
      card->setAutoFillBackground(true);
      QPalette bubble = card->palette();
      bubble.setColor(QPalette::Window, QColor(0x4A, 0x90, 0xE2));
      card->setPalette(bubble);
      MessagePeek peek;
      // The rectangle has the size of the card, 260 by 56, and places it at (40, 120) in the
      // window.
      peek.rect = QRectF(40, 120, 260, 56);
      peek.card = card;
      peek.lift = lift;
      peek.bounds = QRectF(0, 0, 720, 720);
      const QList<QWidget*> items = message_menu_views::menuItems(content);
      // A QPointer turns null when its widget is deleted, so the check after the grab shows
      // whether the menu's first entry still exists.
      const QPointer<QWidget> first = items.first();
      auto shown = track(
          zk_style::showMessageMenuAny(&window, items, peek, message_menu_views::reactionRow(content.reactions)));
      test_support::drainEvents();
      // Moves the animations on by hand before the grab, so the picture does not depend on how
      // fast the test runs.
      animations.step(400);
      test_support::drainEvents();
      const QString name = QStringLiteral("/message_menu_%1_%2.png")
                               .arg(lift ? QStringLiteral("stage") : QStringLiteral("anchored"),
                                    dark ? QStringLiteral("dark") : QStringLiteral("light"));
      const QImage shot = window.grab().toImage();
      EXPECT_TRUE(shot.save(dir + name));
      ASSERT_TRUE(first);
      // A lifted message is staged beside the menu; the menu is in the
      // appearance asked and its first entry drew its label.
      if (lift)
        EXPECT_GT(picture_probes::countNear(shot, window.rect(), QColor(0x4A, 0x90, 0xE2), 40), 260 * 56 / 2);
      ASSERT_TRUE(first->isVisible());
      const QRect entry = picture_probes::rectIn(&window, first);
      EXPECT_GE(picture_probes::distinctColours(shot, entry), 4);
      // The most frequent colour in the entry's area is its background, which must be dark exactly
      // when the dark appearance was asked for.
      EXPECT_EQ(picture_probes::looksDark(picture_probes::dominant(shot, entry)), dark);
      zk_style::closeRoute(first);
      // The window is a local of this round, so the menu has to finish closing before it goes.
      // Each time the condition is checked, it moves the closing animation on by another 50.
      EXPECT_TRUE(drive(
          [&] {
            animations.step(50);
            return shown->done;
          },
          std::chrono::milliseconds(0)));
    }
  }
  // The appearance is shared by the whole process, so it is set to light again for the tests that
  // follow.
  app_theme::appThemeMode().set(QvThemeMode::light);
}

}  // namespace
