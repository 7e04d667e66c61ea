// A post's card in a real window on the offscreen platform, against a
// stand-in HTTP client that holds each reply until the test gives it: the
// menus it offers, its likes and comments box, folding and links, the
// flows that wait on the service and the card going while they wait.
#include <memory>

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

#include "fake_desktop.h"
#include "../kit/stepped_driver.h"
#include "../social/social_support.h"
#include "core/endpoints.h"
#include "kit/page_stack.h"
#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/zk_menus.h"
#include "kit/zk_overlays.h"
#include "kit/zk_style_views.h"
#include "moments/moment_card.h"
#include "moments/moment_menus.h"
#include "moments/moment_pending_card.h"
#include "moments/moments_hub.h"
#include "social/social_api.h"
#include "test_line.h"
#include "test_support.h"

using namespace social_test;
using moment_card::commentItems;
using moment_card::moreItems;

namespace {

// Lets queued work run, moves the stepped driver by 400 and then runs what that movement set off.
// The flows call it after an action or a reply and before they look for a sheet, a menu, a dialog
// or a request.
void step() {
  social_test::settle();
  SteppedDriver::instance().step(400);
  social_test::settle();
}

MomentPerson person(const char* id, const char* name) { return {id, name, {}, false}; }

// mine and canDelete are separate on purpose: somebody else's comment can be deletable without
// being one's own.
MomentComment commentOf(const char* id, MomentPerson by, const char* text, bool mine = false, bool canDelete = false) {
  MomentComment c;
  c.id = id;
  c.user = std::move(by);
  c.text = text;
  c.mine = mine;
  c.canDelete = canDelete;
  return c;
}

// mine changes both the flag and the author, so the two agree. The id p1 is what the request paths
// in the flows below contain.
Moment postOf(bool mine = false, bool canInteract = true) {
  Moment m;
  m.id = QStringLiteral("p1");
  m.author = mine ? person("me", "Me") : person("a", "Ann");
  m.text = QStringLiteral("hello");
  m.mine = mine;
  m.canInteract = canInteract;
  return m;
}

// Reduces menu rows to their values, so that the set and the order can be compared without
// depending on the language.
QStringList values(const QList<MomentMenuItem<QString>>& items) {
  QStringList out;
  for (const auto& i : items) out << i.value;
  return out;
}

TEST(MomentCardMenus, TheCardsAndTheCommentsTables) {
  struct Case {
    const char* name;
    Moment post;
    QStringList values;
  };
  Moment liked = postOf();
  liked.liked = true;
  Moment blank = postOf(true);
  // Text made of spaces alone counts as empty, so the copy row is left out for it.
  blank.text = QStringLiteral("   ");
  const Case cases[] = {
      {"another's post", postOf(), {"like", "comment", "forward", "copy", "report"}},
      {"the own post", postOf(true), {"like", "comment", "forward", "copy", "delete"}},
      {"no interaction: forwarding leads", postOf(false, false), {"forward", "copy", "report"}},
      {"only spaces: nothing to copy", blank, {"like", "comment", "forward", "delete"}},
  };
  for (const Case& c : cases) EXPECT_EQ(values(moreItems(c.post)), c.values) << c.name;
  l10n::qvApplyLang(l10n::QvLang::zh);
  const auto others = moreItems(postOf());
  EXPECT_EQ(others[0].label, QStringLiteral("赞"));
  EXPECT_EQ(others[0].icon, zk_icons::Icon::heartOutline);
  // The last row for another's post is the report, which is marked as dangerous just as deleting
  // is.
  EXPECT_TRUE(others.last().danger);
  EXPECT_EQ(moreItems(liked)[0].label, QStringLiteral("取消赞"));
  EXPECT_EQ(moreItems(liked)[0].icon, zk_icons::Icon::heart);
  // Without interaction, forwarding moves to the front and carries this longer label.
  EXPECT_EQ(moreItems(postOf(false, false))[0].label, QStringLiteral("转发给朋友"));

  struct CommentCase {
    const char* name;
    bool canInteract;
    MomentComment comment;
    QStringList values;
  };
  const CommentCase comments[] = {
      {"another's comment", true, commentOf("c", person("b", "Bo"), "x"), {"reply", "copy", "report"}},
      {"another's, deletable on my post", true, commentOf("c", person("b", "Bo"), "x", false, true),
       {"reply", "copy", "report", "delete"}},
      {"my own", true, commentOf("c", person("me", "Me"), "x", true, true), {"copy", "delete"}},
      {"no interaction: no reply", false, commentOf("c", person("b", "Bo"), "x"), {"copy", "report"}},
  };
  for (const CommentCase& c : comments) {
    // The post is not marked as one's own in any of these cases, so the delete row must come from
    // the comment's canDelete. canInteract on the post decides whether a reply is offered.
    Moment post = postOf(false, c.canInteract);
    EXPECT_EQ(values(commentItems(post, c.comment)), c.values) << c.name;
  }
  const auto mineRows = commentItems(postOf(), commentOf("c", person("me", "Me"), "x", true, true));
  EXPECT_TRUE(mineRows.last().danger);
  // The rows are copy and delete, and index 1 puts the divider straight before the dangerous one.
  EXPECT_EQ(moment_menus::dividerBefore(mineRows), 1);
  l10n::qvApplyLang(std::nullopt);
}

// Asks for the same inputs at the same width in two languages. A layout remembered by inputs and
// width alone would hand back the first language's toggle.
TEST(MomentCardText, ARememberedLayoutFollowsALanguageChange) {
  QStringList lines;
  for (int i = 1; i <= 8; ++i) lines << QString::number(i);
  moment_card::Inputs in;
  in.text = lines.join(u'\n');
  // Eight lines with folding on go past the six shown, which is what brings up the toggle this
  // test reads.
  in.fold = true;
  l10n::qvApplyLang(l10n::QvLang::zh);
  const auto zh = moment_card::cachedLayout(in, 300);
  l10n::qvApplyLang(l10n::QvLang::en);
  const auto en = moment_card::cachedLayout(in, 300);
  l10n::qvApplyLang(l10n::QvLang::zh);
  ASSERT_TRUE(zh->text && en->text);
  EXPECT_EQ(zh->text->toggle, QStringLiteral("全文"));
  // The expected label comes from the translation table. The inequality below makes sure that it
  // is a different word and not the Chinese key falling through.
  EXPECT_EQ(en->text->toggle, l10n::tableEntry(l10n::QvLang::en, QStringLiteral("全文")).value_or(QString()));
  EXPECT_NE(en->text->toggle, zh->text->toggle);
  // Going back to Chinese must give the Chinese label again, not the English layout made last.
  EXPECT_EQ(moment_card::cachedLayout(in, 300)->text->toggle, QStringLiteral("全文"));
}

TEST(MomentCardText, LinksStopAtFullWidthMarksAndTakeOnlyTheWeb) {
  struct Case {
    const char* text;
    QStringList links;
  };
  // The full-width comma, full stop and closing bracket end a link, while a query with ? and &
  // stays in it. The scheme matches in either case and the address keeps its spelling. The ftp,
  // mailto and javascript forms stay plain text and so cannot be opened from a post.
  const Case cases[] = {
      {"看 https://a.example/x，后面", {"https://a.example/x"}},
      {"HTTP://A.EXAMPLE/Y 和 http://b.example/z。", {"HTTP://A.EXAMPLE/Y", "http://b.example/z"}},
      {"ftp://files.example/a mailto:a@b.c javascript:alert(1)", {}},
      {"（https://c.example/p?q=1&r=2）", {"https://c.example/p?q=1&r=2"}},
      {"no link at all", {}},
  };
  for (const Case& c : cases) {
    QStringList found;
    for (const moment_card::Link& l : moment_card::links(QString::fromUtf8(c.text))) found << l.text;
    EXPECT_EQ(found, c.links) << c.text;
  }
}

TEST(MomentCardText, SixLinesShowWholeSevenFoldWithAToggle) {
  l10n::qvApplyLang(l10n::QvLang::zh);
  auto lines = [](int n) {
    QStringList out;
    for (int i = 1; i <= n; ++i) out << QString::number(i);
    return out.join(u'\n');
  };
  // One line is 16 * 1.4 = 22.4 high, so six lines come to 134.4 and seven to 156.8, each checked
  // to within 0.5.
  const double line = 16 * 1.4;
  struct Case {
    const char* name;
    QString text;
    bool fold;
    bool overflows;
    int shownLines;
  };
  // Six lines is the last count shown whole. The text of 5000 lines must come out exactly as high
  // as the one of seven, and with folding off all seven lines show and no toggle is offered.
  const Case cases[] = {
      {"exactly six", lines(6), true, false, 6},
      {"seven", lines(7), true, true, 6},
      {"thousands", lines(5000), true, true, 6},
      {"seven on the detail page", lines(7), false, false, 7},
  };
  for (const Case& c : cases) {
    const moment_card::Folded f = moment_card::foldText(c.text, c.fold, false, 300);
    EXPECT_EQ(f.overflows, c.overflows) << c.name;
    EXPECT_EQ(f.text.lineCount(), c.shownLines) << c.name;
    EXPECT_NEAR(f.text.size().height(), c.shownLines * line, 0.5) << c.name;
    EXPECT_EQ(f.toggle, c.overflows ? QStringLiteral("全文") : QString()) << c.name;
  }
  // Declared before the view, which is given its urls, so that it is destroyed after the view.
  test_support::FakeDesktop desktop;
  // The text holds no link, so it names no service.
  const Endpoints nowhere{Endpoints::Config{}};
  MomentText view(desktop.urls, nowhere, lines(7), true, {});
  view.resize(300, view.heightForWidth(300));
  // The sixth line ends in an ellipsis, and the digit of the seventh must not appear at all.
  EXPECT_TRUE(view.folded().text.shown().endsWith(QChar(0x2026))) << view.folded().text.shown().toStdString();
  EXPECT_FALSE(view.folded().text.shown().contains(u'7'));
  const int folded = view.heightForWidth(300);
  int toggled = 0;
  QObject::connect(&view, &MomentText::toggled, [&] { ++toggled; });
  // Here the toggle's rectangle is already in the widget's own coordinates, unlike on a card,
  // where the text is offset.
  QTest::mouseClick(&view, Qt::LeftButton, {}, view.folded().toggleRect.center().toPoint());
  EXPECT_EQ(toggled, 1);
  EXPECT_EQ(view.folded().text.lineCount(), 7);
  EXPECT_EQ(view.folded().toggle, QStringLiteral("收起"));
  // The height asked for at the same width grows once the text is open, which is what a parent has
  // to lay out again for after toggled.
  EXPECT_GT(view.heightForWidth(300), folded);
  l10n::qvApplyLang(std::nullopt);
}

// The fake client records each request in http.sent, and a test answers it when it wants to, so
// the moment between asking and hearing back can be examined. What a card causes outside itself is
// collected in changes, opened, openedPost and desktop.
class MomentCardFlows : public ::testing::Test {
 protected:
  void SetUp() override {
    // Touched before any widget exists, because step() works through this shared instance.
    SteppedDriver::instance();
    app_theme::appThemeMode().set(QvThemeMode::light);
    l10n::qvApplyLang(l10n::QvLang::zh);
    app_theme::rebuildThemes();
    endpoints = Endpoints({QStringLiteral("http://feed.test"), QStringLiteral("feed.test"), QString()});
    MomentsCallbacks home;
    home.openPerson = [this](QObject*, const QString& userID) { opened << userID; };
    home.me = [] { return std::make_pair(QString(), QStringLiteral("Me")); };
    // Links opened from a card go to the fake desktop, which records them instead of starting a
    // browser.
    home.urls = &desktop.urls;
    hub = std::make_unique<MomentsHub>(home, session, social, net.line);
    // No context object is passed, so the connection lasts as long as the hub. TearDown() drops
    // the hub while this fixture is still alive.
    QObject::connect(hub.get(), &MomentsHub::change, [this](const MomentChange& c) { changes.append(c); });
    window = std::make_unique<QWidget>();
    // The toast host runs on the fake clock, so its time passes when a test advances that clock.
    ZkToastHost::install(window.get(), clock);
    window->resize(480, 800);
    window->show();
    test_support::drainEvents();
  }
  void TearDown() override {
    // Replies left open are answered first, so that flows waiting on them can finish while their
    // widgets still exist. The size is read again on each pass, which also catches requests sent
    // in answer to a reply.
    for (int i = 0; i < http.sent.size(); ++i)
      if (http.sent[i].pending()) http.reply(i, ok());
    step();
    // The window owns the cards and goes before the hub they were built on. In the test that has
    // already dropped the hub, the second reset does nothing.
    window.reset();
    hub.reset();
    step();
    // Runs the fake clock on by five seconds, so that what was timed on it, such as a toast, is
    // over before the next test.
    clock.advance(std::chrono::milliseconds(5000));
    l10n::qvApplyLang(std::nullopt);
  }

  MomentCard* card(Moment post, QString ownerID = {}, std::function<void()> ownerTap = {}) {
    // The window is the parent and owns the card, so the pointer lasts until the window goes or a
    // test deletes the card. Taps that open the post are counted in openedPost.
    auto* c = new MomentCard(hub.get(), std::move(post), false, [this] { ++openedPost; }, std::move(ownerID),
                             std::move(ownerTap), window.get(), clock);
    c->setGeometry(0, 0, 460, c->heightForWidth(460));
    c->show();
    test_support::drainEvents();
    return c;
  }
  QList<ZkMenuAction*> menuRows() const {
    QList<ZkMenuAction*> out;
    // A closed route can still be among the window's children, so popped ones are skipped;
    // otherwise the rows of an earlier menu would be counted too.
    for (auto* r : window->findChildren<ZkRoute*>())
      if (!r->popped())
        for (auto* row : r->findChildren<ZkMenuAction*>()) out << row;
    return out;
  }
  MomentInputSheet* sheet() const {
    // Leaves out popped sheets for the same reason; null means that no input is open.
    for (auto* s : window->findChildren<MomentInputSheet*>())
      if (!s->popped()) return s;
    return nullptr;
  }
  // Types into the open comment sheet and sends.
  void send(const QString& text) {
    MomentInputSheet* s = sheet();
    // A failed ASSERT leaves this helper and not the test that called it, so the caller's later
    // checks still run.
    ASSERT_NE(s, nullptr);
    s->field()->setPlainText(text);
    s->send();
    step();
  }
  // The body the service sends back when it returns a post; the tests wrap it in ok().
  static Json reply(const Moment& m) { return m.toJson(); }

  FakeClock clock;
  FakeHttp http;
  // Where the service the test talks to lives.
  Endpoints endpoints{Endpoints::Config{}};
  // What the feed sends through: the fake behind the routed client.
  test_line::Routed net{http, systemClock(), endpoints};
  const Session session{QStringLiteral("me"), QStringLiteral("tok")};
  SocialApi social{NetLine(http, systemClock(), endpoints), session};
  test_support::FakeDesktop desktop;
  std::unique_ptr<MomentsHub> hub;
  std::unique_ptr<QWidget> window;
  QList<MomentChange> changes;
  QStringList opened;
  int openedPost = 0;
};

TEST_F(MomentCardFlows, TheBoxShowsADividerOnlyWithLikesAndComments) {
  struct Case {
    const char* name;
    int likes, comments;
    bool box, divider;
  };
  const Case cases[] = {
      {"neither", 0, 0, false, false},
      {"likes only", 2, 0, true, false},
      {"comments only", 0, 2, true, false},
      {"both", 1, 1, true, true},
  };
  for (const Case& c : cases) {
    // One like alone or one comment alone draws the box without a line; the divider needs
    // something on both sides.
    Moment post = postOf();
    for (int i = 0; i < c.likes; ++i) post.likes << person("l", "");
    for (int i = 0; i < c.comments; ++i) post.comments << commentOf("", person("x", "该账号已注销"), "hi");
    const moment_card::Layout l =
        moment_card::layout(moment_card::inputsOf(post, [this](const MomentPerson& p) { return hub->name(p); }, false, QString(), false), 400);
    EXPECT_EQ(!l.box.isNull(), c.box) << c.name;
    EXPECT_EQ(!l.divider.isNull(), c.divider) << c.name;
    EXPECT_EQ(l.commentRows.size(), c.comments) << c.name;
    if (c.divider) {
      // Order from the top: the likes, the divider, then the first comment.
      EXPECT_GT(l.divider.top(), l.likesAt.y());
      EXPECT_LT(l.divider.bottom(), l.commentRows.first().top());
    }
  }
  // A comment names its author, the one answered and the text.
  Moment post = postOf();
  MomentComment answer = commentOf("c1", person("b", "Bo"), "yes");
  answer.reply = person("a", "Ann");
  post.comments << answer;
  const moment_card::Layout l =
      moment_card::layout(moment_card::inputsOf(post, [this](const MomentPerson& p) { return hub->name(p); }, false, QString(), false), 400);
  EXPECT_EQ(l.comments[0].shown(), QStringLiteral("Bo 回复 Ann：yes"));
}

TEST_F(MomentCardFlows, ASecondLikeWhileOneIsHeldIsIgnored) {
  MomentCard* c = card(postOf());
  c->like();
  // Called before the first request has been answered or even settled. The count of one below
  // shows that the second call sent nothing.
  c->like();
  step();
  ASSERT_EQ(http.count(QStringLiteral("/post/p1/like")), 1);
  EXPECT_TRUE(c->liking());
  Moment liked = postOf();
  liked.liked = true;
  liked.likes << person("me", "Me");
  // The answered post becomes the card's post, frees the like button and is passed on once as a
  // change for other views.
  http.reply(http.last(QStringLiteral("/post/p1/like")), ok(reply(liked)));
  step();
  EXPECT_FALSE(c->liking());
  EXPECT_TRUE(c->post().liked);
  ASSERT_EQ(changes.size(), 1);
  EXPECT_EQ(changes[0], MomentChange::updatedOf(liked));
  EXPECT_FALSE(c->cardLayout().likes.isEmpty());

  // Unliking refused: the post stays, the message is toasted, and liking
  // is free again.
  c->like();
  step();
  ASSERT_EQ(http.count(QStringLiteral("/post/p1/unlike")), 1);
  // An error body instead of a post: the card keeps its liked state, shows a toast and announces
  // nothing, so changes stays at one.
  http.reply(http.last(QStringLiteral("/post/p1/unlike")), QByteArray(R"({"errCode":1400,"errMsg":"QvMomentBusy"})"));
  step();
  EXPECT_TRUE(c->post().liked);
  EXPECT_TRUE(zk_style::testing::toastShown().has_value());
  EXPECT_FALSE(c->liking());
  EXPECT_EQ(changes.size(), 1);
}

TEST_F(MomentCardFlows, DeletingACommentWithAndWithoutThePostBack) {
  Moment post = postOf(true);
  // Both comments are by others but deletable, so the right to delete them does not rest on having
  // written them.
  post.comments << commentOf("c1", person("b", "Bo"), "one", false, true)
                << commentOf("c2", person("d", "Di"), "two", false, true);
  MomentCard* c = card(post);
  c->deleteComment(post.comments[0]);
  step();
  Moment after = post;
  after.comments.removeFirst();
  // This reply carries the post without c1. The card takes it over and announces it.
  http.reply(http.last(QStringLiteral("/comment/c1/delete")), ok(reply(after)));
  step();
  EXPECT_EQ(c->post(), after);
  ASSERT_EQ(changes.size(), 1) << "the others follow the service's post";

  c->deleteComment(after.comments[0]);
  step();
  // This reply carries no post, so the card takes c2 out of its own copy. There is no post from
  // the service to pass on, hence no second change.
  http.reply(http.last(QStringLiteral("/comment/c2/delete")), ok());
  step();
  EXPECT_TRUE(c->post().comments.isEmpty()) << "removed on this card";
  EXPECT_EQ(c->post().text, post.text);
  EXPECT_EQ(changes.size(), 1) << "nobody else is told";
  // With no likes and the last comment gone, the box goes as well.
  EXPECT_TRUE(c->cardLayout().box.isNull());
}

TEST_F(MomentCardFlows, OnAPersonsPageTheirOwnNameRunsTheOwnerCallback) {
  Moment post = postOf();
  post.likes << person("b", "Bo");
  int owner = 0;
  // The owner's id is the author's, so taps on the avatar and the name run the owner callback
  // instead of opening a profile.
  MomentCard* c = card(post, QStringLiteral("a"), [&] { ++owner; });
  const moment_card::Layout& l = c->cardLayout();
  QTest::mouseClick(c, Qt::LeftButton, {}, l.avatar.center().toPoint());
  QTest::mouseClick(c, Qt::LeftButton, {}, (l.nameAt + QPointF(5, 8)).toPoint());
  EXPECT_EQ(owner, 2);
  EXPECT_TRUE(opened.isEmpty()) << "the page's own person opens no profile";
  // Skips the heart's width plus 8 to land on the first name in the likes. That person is not the
  // owner, so the profile does open.
  QTest::mouseClick(c, Qt::LeftButton, {}, (l.likesAt + QPointF(l.heart.width() + 8, 8)).toPoint());
  EXPECT_EQ(opened, QStringList{"b"});
  EXPECT_EQ(openedPost, 0);
  QTest::mouseClick(c, Qt::LeftButton, {}, l.time.center().toPoint());
  EXPECT_EQ(openedPost, 1);
  // A press held is the long press, not a tap.
  QTest::mousePress(c, Qt::LeftButton, {}, QPoint(c->width() - 4, 4));
  // Time moves on the fake clock between press and release, so the hold is reached without
  // waiting. The plain click afterwards shows that the long press left no state behind to swallow
  // the next tap.
  clock.advance(QvLongPress::kHold);
  QTest::mouseRelease(c, Qt::LeftButton, {}, QPoint(c->width() - 4, 4));
  EXPECT_EQ(openedPost, 1);
  QTest::mouseClick(c, Qt::LeftButton, {}, QPoint(c->width() - 4, 4));
  EXPECT_EQ(openedPost, 2) << "elsewhere on the card opens the post";
}

TEST_F(MomentCardFlows, ACommentTapRepliesOrOpensItsMenu) {
  Moment post = postOf(false, false);
  post.comments << commentOf("c1", person("b", "Bo"), "hi");
  MomentCard* c = card(post);
  // A comment that cannot be answered opens its menu; no input sheet may appear.
  c->tapComment(0);
  step();
  EXPECT_EQ(sheet(), nullptr);
  QStringList labels;
  for (auto* row : menuRows()) labels << row->text();
  EXPECT_EQ(labels, QStringList({"复制", "举报"})) << "without interaction a tap opens the menu";
  // Closes the menu, so that the next tap starts with nothing open above the card.
  QTest::keyClick(window.get(), Qt::Key_Escape);
  step();

  // The same card gets a copy of the post with interaction allowed, so the tap has to go by the
  // current post and not by the one the card was built with.
  c->setPost([&] {
    Moment open = post;
    open.canInteract = true;
    return open;
  }());
  c->tapComment(0);
  step();
  ASSERT_NE(sheet(), nullptr);
  EXPECT_EQ(sheet()->field()->placeholderText(), QStringLiteral("回复 Bo"));
  send(QStringLiteral("  sure  "));
  const int i = http.last(QStringLiteral("/post/p1/comment"));
  ASSERT_GE(i, 0);
  // The spaces around the text are gone: "  sure  " is sent as "sure". replyTo names the tapped
  // comment.
  EXPECT_EQ(http.sent[i].body(), (Json{{"text", "sure"}, {"replyTo", "c1"}}));
}

TEST_F(MomentCardFlows, AFailedCommentKeepsItsTextForTheNextInput) {
  MomentCard* c = card(postOf());
  c->comment();
  step();
  send(QStringLiteral("nice one"));
  // The refusal leaves the card's post alone, shows a toast and keeps the typed text for this
  // target.
  http.reply(http.last(QStringLiteral("/post/p1/comment")), QByteArray(R"({"errCode":1400,"errMsg":"QvMomentBusy"})"));
  step();
  EXPECT_TRUE(zk_style::testing::toastShown().has_value());
  EXPECT_TRUE(changes.isEmpty());

  c->comment();
  step();
  ASSERT_NE(sheet(), nullptr);
  EXPECT_EQ(sheet()->field()->toPlainText(), QStringLiteral("nice one")) << "the same target opens with it";
  // Sent again without typing, so what goes out is the text the sheet was opened with.
  sheet()->send();
  step();
  Moment commented = postOf();
  commented.comments << commentOf("c9", person("me", "Me"), "nice one", true, true);
  http.reply(http.last(QStringLiteral("/post/p1/comment")), ok(reply(commented)));
  step();
  EXPECT_EQ(c->post(), commented);
  ASSERT_EQ(changes.size(), 1);

  c->comment();
  step();
  ASSERT_NE(sheet(), nullptr);
  EXPECT_TRUE(sheet()->field()->toPlainText().isEmpty()) << "a sent comment is gone from the card";
  // A failure kept for a reply does not leak into a plain comment, and a
  // dismissed input forgets.
  QTest::keyClick(sheet()->field(), Qt::Key_Escape);
  step();
  // From here the target is the reply to c9. Its failed text "again" must not turn up in the plain
  // input opened next, and closing that plain input must not drop it either.
  c->comment(commented.comments[0]);
  step();
  send(QStringLiteral("again"));
  http.reply(http.last(QStringLiteral("/post/p1/comment")), QByteArray(R"({"errCode":1400,"errMsg":"QvMomentBusy"})"));
  step();
  c->comment();
  step();
  EXPECT_TRUE(sheet()->field()->toPlainText().isEmpty());
  QTest::keyClick(sheet()->field(), Qt::Key_Escape);
  step();
  c->comment(commented.comments[0]);
  step();
  EXPECT_EQ(sheet()->field()->toPlainText(), QStringLiteral("again"));
  // Dismissing the reply's own input is what forgets its text, so the next opening is empty.
  QTest::keyClick(sheet()->field(), Qt::Key_Escape);
  step();
  c->comment(commented.comments[0]);
  step();
  EXPECT_TRUE(sheet()->field()->toPlainText().isEmpty()) << "dismissing forgot it";
  QTest::keyClick(sheet()->field(), Qt::Key_Escape);
  step();
}

TEST_F(MomentCardFlows, TheCardGoingWhileALikeOrACommentWaits) {
  struct Case {
    const char* name;
    bool like;
  };
  for (const Case c : {Case{"like", true}, Case{"comment", false}}) {
    // A QPointer, since the card is deleted in the middle of its own request.
    QPointer<MomentCard> view = card(postOf());
    if (c.like) {
      view->like();
    } else {
      view->comment();
      step();
      send(QStringLiteral("hi"));
    }
    step();
    // The request just sent is the last one. The index grows over the two rounds because http.sent
    // keeps the earlier entries.
    const int held = static_cast<int>(http.sent.size()) - 1;
    ASSERT_GE(held, 0) << c.name;
    ASSERT_TRUE(http.sent[held].pending()) << c.name;
    // The flow is still waiting when its card goes. The reply that follows must neither touch the
    // deleted widget nor be announced as a change.
    delete view.data();
    step();
    Moment answered = postOf();
    answered.liked = true;
    http.reply(held, ok(reply(answered)));
    step();
    EXPECT_TRUE(changes.isEmpty()) << c.name;
  }
}

TEST_F(MomentCardFlows, TheTextCopiesOnALongPressAndItsLinksOpenInTheBrowser) {
  Moment post = postOf();
  post.text = QStringLiteral("see https://a.example/x，ftp://b.example/y");
  MomentCard* c = card(post);
  MomentText* text = c->textView();
  ASSERT_NE(text, nullptr);
  // A right click does the work of the long press: it copies the post's raw text, link included,
  // and confirms it with a toast.
  QTest::mouseClick(text, Qt::RightButton, {}, QPoint(2, 4));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), post.text);
  EXPECT_EQ(zk_style::testing::toastShown(), QStringLiteral("已复制"));

  const moment_card::Paragraph& shown = text->folded().text;
  ASSERT_EQ(shown.ranges().size(), 1) << "one link: ftp is left as text";
  // Somewhere inside the link, then inside the plain text after the comma.
  QPoint onLink, offLink;
  // Walks along the first line one pixel at a time. onLink ends as the last pixel on the link and
  // offLink as the first covered one after it; "see " before the link is passed over because
  // onLink is still unset. With y at 10, no point found can count as null.
  for (int x = 0; x < text->width() && (onLink.isNull() || offLink.isNull()); ++x) {
    const QPoint at(x, 10);
    if (!text->linkAt(at).isEmpty()) onLink = at;
    else if (!onLink.isNull() && shown.covers(at)) offLink = at;
  }
  ASSERT_FALSE(onLink.isNull());
  ASSERT_FALSE(offLink.isNull());
  // The click belongs to the link alone: it launches the address and does not open the post as
  // well.
  QTest::mouseClick(text, Qt::LeftButton, {}, onLink);
  test_support::drainEvents();
  EXPECT_EQ(desktop.launchedTexts(), QStringList{"https://a.example/x"});
  EXPECT_EQ(openedPost, 0);
  QTest::mouseClick(text, Qt::LeftButton, {}, offLink);
  test_support::drainEvents();
  EXPECT_EQ(desktop.launcher.launched.size(), 1);
  EXPECT_EQ(openedPost, 1) << "plain text opens the post";
}

TEST_F(MomentCardFlows, DeletedOnItsDetailPageThePageCloses) {
  auto* stack = new PageStack(window.get());
  stack->setGeometry(window->rect());
  // setVisible() and not show(), because show() on a PageStack takes a page and pushes it.
  stack->setVisible(true);
  stack->show(new QWidget);
  auto* page = new QWidget;
  // The third argument marks the card as the one on the detail page, which is what makes the page
  // close after deletion.
  auto* c = new MomentCard(hub.get(), postOf(true), true, {}, QString(), {}, page, clock);
  stack->show(page);
  step();
  ASSERT_EQ(stack->pageCount(), 2);
  c->resize(400, c->heightForWidth(400));
  // Started but not awaited: the flow stops at its question until the button below is pressed, and
  // then again until the service replies.
  auto removing = track(c->remove());
  step();
  QAbstractButton* yes = nullptr;
  for (auto* b : window->findChildren<QAbstractButton*>())
    if (b->text() == QStringLiteral("删除") && b->isVisible()) yes = b;
  ASSERT_NE(yes, nullptr);
  QTest::mouseClick(yes, Qt::LeftButton, {}, yes->rect().center());
  step();
  http.reply(http.last(QStringLiteral("/post/p1/delete")), ok());
  step();
  EXPECT_TRUE(removing->done);
  // Two pages became one, leaving the page underneath, and the others are told that p1 is gone.
  EXPECT_EQ(stack->pageCount(), 1);
  ASSERT_EQ(changes.size(), 1);
  EXPECT_EQ(changes[0], MomentChange::removedOf(QStringLiteral("p1")));
}

TEST_F(MomentCardFlows, APendingCardAsksBeforeDroppingAFailedPost) {
  // The draft fails without an error text, so the status falls back to the general 发送失败.
  auto entry = std::make_shared<MomentDraft>(clock);
  entry->text = QStringLiteral("on its way");
  entry->failed = true;
  hub->outbox().set({{entry}, 1});
  auto* card = new MomentPendingCard(hub.get(), entry, window.get());
  card->setGeometry(0, 0, 460, card->heightForWidth(460));
  card->show();
  test_support::drainEvents();
  EXPECT_EQ(card->clientID(), entry->clientID);
  EXPECT_EQ(card->cardLayout().statusText, QStringLiteral("发送失败")) << "no error text given";
  auto button = [this](const QString& label) -> QAbstractButton* {
    for (auto* b : window->findChildren<QAbstractButton*>())
      if (b->text() == label && b->isVisible()) return b;
    return nullptr;
  };
  // Refusing comes first because agreeing removes the entry. After 取消 the draft is still in the
  // outbox and can be asked about again.
  for (const bool yes : {false, true}) {
    auto dropped = track(card->discard());
    step();
    ASSERT_NE(button(QStringLiteral("删除")), nullptr) << "the question comes first";
    // Nothing is removed while the question is still open.
    EXPECT_FALSE(hub->outbox().value().entries.isEmpty());
    QAbstractButton* answer = button(yes ? QStringLiteral("删除") : QStringLiteral("取消"));
    ASSERT_NE(answer, nullptr);
    QTest::mouseClick(answer, Qt::LeftButton, {}, answer->rect().center());
    step();
    // The flow has to be finished before its answer is read; the value then tells whether the post
    // was dropped.
    ASSERT_TRUE(dropped->value);
    EXPECT_EQ(*dropped->value, yes);
    EXPECT_EQ(hub->outbox().value().entries.isEmpty(), yes);
  }
  EXPECT_TRUE(http.sent.isEmpty()) << "the service never hears of it";
}

}  // namespace

// The avatar sits in a slot the card lays out in pixels; at every interface
// scale its circle fills the slot and is never cut flat at an edge.
// The viewer starts from what the account's feed showed, never from what
// another account's did; a card that outlives its hub still lays out.
TEST_F(MomentCardFlows, TilesNoteTheirPicturesInTheirOwnHub) {
  // Shares the session, the API and the connection with the fixture's hub, so a difference between
  // the two can come only from what each hub keeps itself.
  const MomentsHub other(MomentsCallbacks{}, session, social, net.line);
  Moment post = postOf();
  post.images = {MomentImage{QStringLiteral("http://pics.test/a.png"), 400, 300},
                 MomentImage{QStringLiteral("http://pics.test/b.png"), 400, 300}};
  QPointer<MomentCard> c = card(post);
  for (const MomentImage& image : post.images) {
    EXPECT_TRUE(hub->shownPictures()->widthOf(image.url)) << image.url.toStdString();
    EXPECT_FALSE(other.shownPictures()->widthOf(image.url)) << image.url.toStdString();
  }
  // The card is still in the window. Laying it out at a new width must work without the hub it was
  // built on.
  hub.reset();
  c->setGeometry(0, 0, 300, c->heightForWidth(300));
  test_support::drainEvents();
  EXPECT_TRUE(c);
}

TEST_F(MomentCardFlows, TheAvatarsCircleFitsItsSlotAtEveryScale) {
  // The scale is shared by the whole program, so the old value is kept and set again at the end.
  const double was = app_theme::appDeskScale().value();
  for (double k : {1.0, 1.05, 1.3}) {
    SCOPED_TRACE(k);
    app_theme::appDeskScale().set(k);
    // Built after the scale is set, so that its avatar slot is laid out at that scale.
    MomentCard* c = card(postOf(false));
    auto* avatar = c->findChild<ZkAvatar*>();
    ASSERT_NE(avatar, nullptr);
    const QImage shot = avatar->grab().toImage();
    const int s = shot.width();
    ASSERT_GT(s, 10);
    // The middle of each edge is the circle's fill; just inside a corner
    // lies outside it, on the card.
    auto near = [](QRgb a, QRgb b) {
      // Adds up the differences of the three channels; a sum under 24 lets smoothing and rounding
      // pass as the same colour.
      return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)) < 24;
    };
    // At s = 40 the edge pixels are (20, 2), (20, 37) and (37, 20), all inside a circle of radius
    // 20. The corner pixel (35, 35) lies about 22 from the centre and so outside it. A circle too
    // small misses the edges, and one too large fills the corner.
    const QRgb fill = shot.pixel(s / 2, 2);
    EXPECT_TRUE(near(shot.pixel(s / 2, s - 3), fill));
    EXPECT_TRUE(near(shot.pixel(s - 3, s / 2), fill));
    EXPECT_FALSE(near(shot.pixel(s - 5, s - 5), fill));
    // Removed before the next scale, so that cards of different scales do not pile up in the
    // window.
    delete c;
  }
  app_theme::appDeskScale().set(was);
}
