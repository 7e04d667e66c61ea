// The mention book, the token under the caret, the ranking and the pane
// state's suggestions; the reaction and edit carriers replayed over a
// thread.
#include <gtest/gtest.h>

#include "conv_fixture.h"
#include "conversation/chat_rows.h"
#include "conversation/conversation_state.h"
#include "conversation/mention_book.h"
#include "test_support.h"

namespace {

using namespace conv_test;
using mention_book::kEveryoneID;

// Builds a pool entry from an ID and a label; with no separate name, the name is the label itself,
// so resolving such a mention leaves its text unchanged.
Mention member(const QString& id, const QString& label, const QString& name = {}) {
  return Mention{id, label, name.isEmpty() ? label : name, QString(), QString()};
}

TEST(MentionBook, ResolvesTheLongestKeyAndRewritesLabelsToNames) {
  // Two keys share a prefix here, and Boss has a name that differs from its label, so both the
  // choice of key and the rewriting show in one text.
  const MentionBook book(QStringLiteral("me"), QStringLiteral("Me Myself"),
                         {member(QStringLiteral("u1"), QStringLiteral("张三")),
                          member(QStringLiteral("u2"), QStringLiteral("张三丰")),
                          member(QStringLiteral("u3"), QStringLiteral("Boss"), QStringLiteral("Mei Lin"))});
  // At "@张三丰" both 张三 and 张三丰 fit and the longer one wins, giving u2. "@Boss" becomes "@Mei Lin"
  // with the comma after it kept, while the unknown "@nobody" and the bare "@" pass through
  // untouched.
  auto [ids, text] = book.resolve(QStringLiteral("@张三丰 hi @张三 and @Boss, @nobody @"));
  EXPECT_EQ(text, QStringLiteral("@张三丰 hi @张三 and @Mei Lin, @nobody @"));
  EXPECT_EQ(ids.value(QStringLiteral("u2")), QStringLiteral("张三丰"));
  EXPECT_EQ(ids.value(QStringLiteral("u1")), QStringLiteral("张三"));
  EXPECT_EQ(ids.value(QStringLiteral("u3")), QStringLiteral("Mei Lin"));
  EXPECT_EQ(ids.size(), 3);
  // My own name resolves to me; a text without "@" comes back as it is.
  EXPECT_EQ(book.resolve(QStringLiteral("@Me Myself")).first.keys(), QStringList{QStringLiteral("me")});
  // No mention gives an empty map, and so does a book with no entries, even for a text that does
  // hold an "@".
  EXPECT_TRUE(book.resolve(QStringLiteral("plain")).first.isEmpty());
  EXPECT_TRUE(MentionBook::empty().resolve(QStringLiteral("@张三")).first.isEmpty());

  // The entries after each "@", by the next unit only, repeated per "@".
  EXPECT_EQ(book.near(QStringLiteral("@张x @张")).size(), 4);
  // An "@" at the very end has no next unit to look up, so it brings no entries.
  EXPECT_TRUE(book.near(QStringLiteral("@")).isEmpty());
}

// The arguments of add are label, ID and name, while Entry lists label, name and ID. Both label
// and name lose their outer spaces before they are stored.
TEST(MentionBook, AddTrimsAndSkipsEmptyOrRepeatedEntries) {
  MentionBook book;
  book.add(QStringLiteral("  Ann "), QStringLiteral("u1"), QStringLiteral(" Ann B "));
  // The same label and ID again is dropped, and the first entry keeps its name "Ann B" instead of
  // taking "other".
  book.add(QStringLiteral("Ann"), QStringLiteral("u1"), QStringLiteral("other"));
  book.add(QStringLiteral("   "), QStringLiteral("u2"), QStringLiteral("x"));
  book.add(QStringLiteral("Al"), QString(), QStringLiteral("x"));
  book.add(QStringLiteral("Al"), QStringLiteral("u3"), QStringLiteral("  "));
  // Looking up by "A" would also bring back either "Al" entry, so a size of one proves that an
  // empty ID and a blank name each keep an entry out.
  const auto entries = book.near(QStringLiteral("@A"));
  ASSERT_EQ(entries.size(), 1);
  EXPECT_EQ(entries[0], (MentionBook::Entry{QStringLiteral("Ann"), QStringLiteral("Ann B"), QStringLiteral("u1")}));
}

// A token holds the index of its "@" and the text from there to the caret. In "hi @me" the "@" is
// at 3, so a caret at 5 gives the query "m", not "me". With several "@" the nearest one before the
// caret counts: "@a@b" gives 2 and "b". A caret before the "@" or beyond the end of the text gives
// no token.
TEST(MentionToken, OnlyACaretAfterAnAtSignWithAShortUnbrokenQuery) {
  struct Case {
    const char* text;
    int start, end;
    std::optional<mention_book::Token> want;
  };
  const QString long25(25, QLatin1Char('x'));
  const Case cases[] = {
      {"hi @", 4, 4, mention_book::Token{3, QString()}},
      {"hi @me", 6, 6, mention_book::Token{3, QStringLiteral("me")}},
      {"hi @me", 5, 5, mention_book::Token{3, QStringLiteral("m")}},
      {"hi @me", 4, 6, std::nullopt},  // a selection
      {"hi @m e", 7, 7, std::nullopt},  // white space
      {"@a@b", 4, 4, mention_book::Token{2, QStringLiteral("b")}},
      {"hi", 2, 2, std::nullopt},
      {"@x", 0, 0, std::nullopt},
      {"@x", 3, 3, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mention_book::token(QString::fromUtf8(c.text), c.start, c.end), c.want) << c.text << " " << c.start;
  }
  // The limit is on the query without its "@": 24 units still make a token, 25 do not.
  const QString at24 = QLatin1Char('@') + QString(24, QLatin1Char('x'));
  EXPECT_TRUE(mention_book::token(at24, at24.size(), at24.size()).has_value());
  const QString at25 = QLatin1Char('@') + long25;
  EXPECT_FALSE(mention_book::token(at25, at25.size(), at25.size()).has_value());
}

// Lower ranks are better: 0 for a prefix, 1 for text contained further in, 2 for characters found
// in order with gaps, and -1 for no match. "ml" is found in "meilin" in that order and ranks 2,
// while "lm" has no m after its l and gets -1.
TEST(MentionRank, PrefixContainedSubsequenceOrNone) {
  struct Case {
    QString query, candidate;
    int rank;
  };
  const Case cases[] = {
      {QStringLiteral("mei"), QStringLiteral("Mei Lin"), 0},
      {QStringLiteral("lin"), QStringLiteral("Mei Lin"), 1},
      {QStringLiteral("ml"), QStringLiteral("Mei Lin"), 2},
      {QStringLiteral("zs"), QStringLiteral("Zhang San"), 2},
      {QStringLiteral("zhang-s"), QStringLiteral("zhang_san"), 0},
      {QStringLiteral("张丰"), QStringLiteral("张三丰"), 2},
      {QStringLiteral("lm"), QStringLiteral("Mei Lin"), -1},
      {QString(), QStringLiteral("anyone"), 0},
  };
  for (const Case& c : cases) {
    // The query is folded by the caller, but the candidate goes in raw and is folded inside:
    // "zhang-s" becomes "zhangs", a prefix of "zhangsan", so the differing separators do not
    // matter.
    EXPECT_EQ(mention_book::fuzzyRank(mention_book::fold(c.query), c.candidate), c.rank)
        << c.query.toStdString() << " in " << c.candidate.toStdString();
  }
  EXPECT_EQ(mention_book::fold(QStringLiteral("Zhang San")), QStringLiteral("zhangsan"));
  // Folding drops the middle dot, full stop, hyphen, underscore and space as well as case, so none
  // of them can break a match.
  EXPECT_EQ(mention_book::fold(QStringLiteral("a·b.c-d_e f")), QStringLiteral("abcdef"));
  // A flag is one character: its two halves in order match, not one alone
  // out of place.
  EXPECT_EQ(mention_book::fuzzyRank(QStringLiteral("🇨🇳"), QStringLiteral("x🇨🇳y")), 1);
}

// Each rule only settles ties left by the one before it. Bea spoke at 200 and Cid at 100, so Bea
// comes first; Ann and Mei Lin never spoke and fall back to label order.
TEST(MentionMatches, RankThenEveryoneThenLastSpokeThenLabel) {
  const QList<Mention> pool = {Mention{kEveryoneID, QStringLiteral("所有人"), QString(), QString(), QString()},
                               member(QStringLiteral("u1"), QStringLiteral("Bea")),
                               member(QStringLiteral("u2"), QStringLiteral("Ann")),
                               member(QStringLiteral("u3"), QStringLiteral("Cid")),
                               member(QStringLiteral("u4"), QStringLiteral("Mei Lin"))};
  QList<TextMessage> thread = {message(QStringLiteral("1"), QStringLiteral("u3"), QStringLiteral("g"), QStringLiteral("a"), 1, 100),
                               message(QStringLiteral("2"), QStringLiteral("u1"), QStringLiteral("g"), QStringLiteral("b"), 2, 200)};
  // A carrier is not speaking.
  TextMessage react = message(QStringLiteral("3"), QStringLiteral("u2"), QStringLiteral("g"), QStringLiteral("{}"), 3, 900);
  // The service kind is what makes this a carrier. Were it counted as speech, its time of 900
  // would put Ann ahead of Bea.
  react.serviceKind = QStringLiteral("react");
  thread << react;
  auto labels = [](const QList<Mention>& list) {
    QStringList out;
    for (const Mention& m : list) out << m.label;
    return out;
  };
  // An empty query gives every entry rank 0, which leaves the order to the later rules alone.
  EXPECT_EQ(labels(mention_book::matches(QString(), pool, thread)),
            (QStringList{QStringLiteral("所有人"), QStringLiteral("Bea"), QStringLiteral("Cid"), QStringLiteral("Ann"),
                         QStringLiteral("Mei Lin")}));
  // Only 所有 is part of the label 所有人; the other three words find the entry through aliases. If
  // nothing matched, value(0) would be an empty string and the check would fail.
  for (const char* q : {"all", "everyone", "全員", "所有"}) {
    EXPECT_EQ(labels(mention_book::matches(QString::fromUtf8(q), pool, thread)).value(0), QStringLiteral("所有人")) << q;
  }
  // By user ID too; "e" ranks the everyone entry's "everyone" first.
  EXPECT_EQ(labels(mention_book::matches(QStringLiteral("u4"), pool, thread)), QStringList{QStringLiteral("Mei Lin")});
  // 130 entries all match an empty query, yet the list is cut at 100.
  QList<Mention> many;
  for (int i = 0; i < 130; ++i) many << member(QStringLiteral("m%1").arg(i), QStringLiteral("M %1").arg(i, 3, 10, QLatin1Char('0')));
  EXPECT_EQ(mention_book::matches(QString(), many, {}).size(), 100);
}

TEST(MentionMove, WrapsBothWaysAndScrollsTheRowIntoView) {
  // The step is added and wrapped by the count: (4 + 1) % 5 = 0. Going up one row is the same as
  // going forward by count - 1, so (0 + 4) % 5 = 4.
  EXPECT_EQ(mention_book::moved(4, 1, 5), 0);
  EXPECT_EQ(mention_book::moved(0, 4, 5), 4);
  EXPECT_EQ(mention_book::moved(2, 1, 5), 3);
  // An empty list gives 0, so the wrap must not divide by the count in that case.
  EXPECT_EQ(mention_book::moved(0, 1, 0), 0);
  // Rows of 52 in a 286 viewport.
  EXPECT_EQ(mention_book::scrollFor(0, 104, 286), 0);
  // Row 6 ends at 7 * 52 = 364, so the view moves just far enough to show its bottom edge: 364 -
  // 286 = 78. Row 3 ends at 208, already fits, and leaves the scroll at 0.
  EXPECT_EQ(mention_book::scrollFor(6, 0, 286), 7 * 52 - 286);
  EXPECT_EQ(mention_book::scrollFor(3, 0, 286), 0);
}

// The pane state's suggestions without a display.
class Suggestions : public ::testing::Test {
 protected:
  // The host callbacks stand in for the widgets, and the counters record what the state asks for.
  // Everything must be in the inputs before create, as later changes to them are handed over with
  // update.
  void SetUp() override {
    ConversationState::PaneHost host;
    host.composerAttached = [] { return true; };
    host.composerFocused = [this] { return focused; };
    host.repaint = [this] { ++repaints; };
    // Runs the step at once instead of waiting for a frame, so its effect is there as soon as the
    // call under test returns.
    host.afterFrame = [](std::function<void()> step) { step(); };
    state = std::make_unique<ConversationState>(std::move(host), clock);
    in = inputsFor(Kind::group, &calls);
    in.mentionPool = {Mention{kEveryoneID, QStringLiteral("所有人"), QString(), QString(), QString()},
                      member(QStringLiteral("u1"), QStringLiteral("Mei Lin")),
                      member(QStringLiteral("u2"), QStringLiteral("Ann"))};
    // The state works on the fixture's own draft through this pointer, so type() reaches it
    // without another update.
    in.draft = &draft;
    in.onLoadMentionPool = [this] { ++poolLoads; };
    in.onSend = [this] { ++sends; };
    state->create(in);
  }
  void type(const QString& text) { draft.setText(draft.text() + text); }
  QStringList shown() const {
    QStringList out;
    for (const Mention& m : state->visibleMentions()) out << m.label;
    return out;
  }
  // Returns whether the key was taken; false means it is left for others to handle.
  bool key(composer_keys::Code code) {
    composer_keys::Key k;
    k.code = code;
    return state->onComposerKey(k);
  }

  FakeClock clock;
  Calls calls;
  MentionDraft draft;
  ConversationInputs in;
  // Declared after the clock, draft and inputs, so it is destroyed before them and the draft it
  // points to outlives it.
  std::unique_ptr<ConversationState> state;
  bool focused = true;
  int repaints = 0, poolLoads = 0, sends = 0;
};

TEST_F(Suggestions, AtSignListsEveryoneFirstAndEnterPicksWithoutSending) {
  type(QStringLiteral("hey @"));
  EXPECT_EQ(shown(), (QStringList{QStringLiteral("所有人"), QStringLiteral("Ann"), QStringLiteral("Mei Lin")}));
  EXPECT_EQ(poolLoads, 1);
  type(QStringLiteral("m"));
  EXPECT_EQ(poolLoads, 2);  // every new token asks for the pool
  // "m" is a prefix of Mei Lin, which puts that entry at the top, where Enter will pick it.
  EXPECT_EQ(shown().value(0), QStringLiteral("Mei Lin"));
  EXPECT_TRUE(key(composer_keys::Code::enter));
  // The pick replaces the whole "@m", not just the query, and adds a space. That space ends the
  // token, which is why the panel closes afterwards.
  EXPECT_EQ(draft.text(), QStringLiteral("hey @Mei Lin "));
  EXPECT_EQ(draft.selectionStart(), draft.text().size());
  EXPECT_EQ(sends, 0);
  EXPECT_TRUE(shown().isEmpty());
  // The newline the same Enter may bring as text is dropped, not sent.
  EXPECT_FALSE(state->keepEdit(draft.text(), draft.text() + QLatin1Char('\n'), draft.text().size() + 1, false));
  // Lets queued events run first, so a send that was only posted would be counted too.
  test_support::drainEvents();
  EXPECT_EQ(sends, 0);
}

TEST_F(Suggestions, ArrowsWrapAndEscapeClosesOnlyThisAtSign) {
  type(QStringLiteral("@"));
  ASSERT_EQ(shown().size(), 3);
  // The highlight starts at 0, so up wraps to the last of three rows, index 2, and down returns to
  // 0. One more down reaches index 1, Ann, which Tab picks just as Enter does.
  EXPECT_TRUE(key(composer_keys::Code::up));
  EXPECT_EQ(state->mentionIndex, 2);
  EXPECT_TRUE(key(composer_keys::Code::down));
  EXPECT_EQ(state->mentionIndex, 0);
  EXPECT_TRUE(key(composer_keys::Code::down));
  EXPECT_TRUE(key(composer_keys::Code::tab));
  EXPECT_EQ(draft.text(), QStringLiteral("@Ann "));

  type(QStringLiteral("@a"));
  ASSERT_FALSE(shown().isEmpty());
  EXPECT_TRUE(key(composer_keys::Code::escape));
  EXPECT_TRUE(shown().isEmpty());
  type(QStringLiteral("n"));
  EXPECT_TRUE(shown().isEmpty());  // still the dismissed "@"
  // This "@" stands at another position, so the earlier dismissal does not cover it and all three
  // entries return.
  type(QStringLiteral(" @"));
  EXPECT_EQ(shown().size(), 3);
  // With the panel closed, Escape goes on to the home state's chain.
  draft.setText(QStringLiteral("x"));
  bool escaped = false;
  in.onEscape = [&] {
    escaped = true;
    return false;
  };
  state->update(in);
  // The key's result follows the handler's: onEscape ran but returned false, so the key counts as
  // not taken.
  EXPECT_FALSE(key(composer_keys::Code::escape));
  EXPECT_TRUE(escaped);
}

TEST_F(Suggestions, NoPanelInADirectChatForLongQueriesOrWithoutFocus) {
  type(QStringLiteral("@") + QString(25, QLatin1Char('a')));
  EXPECT_TRUE(shown().isEmpty());
  draft.setText(QStringLiteral("@"));
  // Focus is asked through the host each time, so flipping the flag is enough; recording and the
  // chat kind are inputs and need an update to take effect.
  focused = false;
  EXPECT_TRUE(shown().isEmpty());
  focused = true;
  in.recording = true;
  state->update(in);
  EXPECT_TRUE(shown().isEmpty());
  in.recording = false;
  in.isGroup = false;
  in.threadKey = QStringLiteral("u:peer");
  state->update(in);
  draft.setText(QStringLiteral("@@"));
  EXPECT_TRUE(shown().isEmpty());
  // With no panel open the arrow key is not taken, which leaves it free to move the caret.
  EXPECT_FALSE(key(composer_keys::Code::down));
}

// Reaction and edit carriers: sender, kind, JSON text.
TextMessage carrier(const char* kind, const char* from, const QString& text, const char* id = "") {
  TextMessage m = message(QString::fromUtf8(id), QString::fromUtf8(from), QStringLiteral("g"), text, 0);
  m.serviceKind = QString::fromUtf8(kind);
  return m;
}
// Both values go into one arg call, which fills the two places in a single pass, so a value
// containing "%2" would not be replaced again.
TextMessage react(const char* from, const char* emoji, const char* target = "t") {
  return carrier("react", from, QStringLiteral(R"({"target":"%1","emoji":"%2"})").arg(QString::fromUtf8(target), QString::fromUtf8(emoji)));
}

// Each person holds one reaction per message. A different emoji replaces it in place, the same
// emoji removes it, and adding it again after that starts a new place at the end.
TEST(Carriers, ReactionReplayTable) {
  // Only A has a face. B's chips therefore show the bare ID as the name and an empty picture.
  const QHash<QString, Face> faces = {{QStringLiteral("A"), Face{QStringLiteral("Amy"), QStringLiteral("a.png")}}};
  struct Row {
    const char* name;
    QList<TextMessage> thread;
    QStringList chips;  // emoji:people
  };
  const Row rows[] = {
      {"a changed emoji keeps its place", {react("A", "👍"), react("B", "👍"), react("A", "❤️")},
       {QStringLiteral("❤️:Amy"), QStringLiteral("👍:B")}},
      {"the same emoji again withdraws", {react("A", "👍"), react("A", "👍")}, {}},
      {"a return moves to the end", {react("A", "👍"), react("B", "😂"), react("A", "👍"), react("A", "👍")},
       {QStringLiteral("😂:B"), QStringLiteral("👍:Amy")}},
      {"broken carriers are ignored",
       {carrier("react", "A", QStringLiteral(R"({"target":"","emoji":"👍"})")),
        carrier("react", "A", QStringLiteral(R"({"target":"t"})")), carrier("react", "A", QStringLiteral("not json")),
        react("B", "🔥")},
       {QStringLiteral("🔥:B")}},
  };
  for (const Row& row : rows) {
    const auto index = chat_rows::indexReactions(row.thread, true, QStringLiteral("A"), faces);
    // The target stays in the index even when every reaction on it was withdrawn; its chip list is
    // then empty, as the second row expects.
    ASSERT_TRUE(index.contains(QStringLiteral("t"))) << row.name;
    QStringList got;
    for (const ReactionChip& chip : index.value(QStringLiteral("t"))) {
      QStringList people;
      for (const auto& p : chip.people) people << p.name;
      got << chip.emoji + QLatin1Char(':') + people.join(QLatin1Char(','));
    }
    EXPECT_EQ(got, row.chips) << row.name;
  }
  const QList<TextMessage> thread = {react("A", "👍", "x"), react("B", "👍", "y")};
  EXPECT_EQ(chat_rows::indexReactions(thread, true, QStringLiteral("A"), faces).keys().size(), 2);
  const auto chips = chat_rows::indexReactions(thread, true, QStringLiteral("A"), faces);
  // The third argument is the viewer's ID, here A, so only the chip that A is part of is marked as
  // mine.
  EXPECT_TRUE(chips.value(QStringLiteral("x")).value(0).mine);
  EXPECT_EQ(chips.value(QStringLiteral("x")).value(0).people.value(0).face, QStringLiteral("a.png"));
  EXPECT_FALSE(chips.value(QStringLiteral("y")).value(0).mine);
  EXPECT_EQ(chips.value(QStringLiteral("y")).value(0).people.value(0).face, QString());
  // With the second argument false nothing is indexed, even though the thread holds valid
  // carriers.
  EXPECT_TRUE(chat_rows::indexReactions(thread, false, QStringLiteral("A"), faces).isEmpty());
}

TEST(Carriers, OnlyTheAuthorsValidEditsMarkAMessage) {
  const QList<TextMessage> thread = {
      message(QStringLiteral("m1"), QStringLiteral("A"), QStringLiteral("g"), QStringLiteral("hi"), 1),
      message(QStringLiteral("m2"), QStringLiteral("B"), QStringLiteral("g"), QStringLiteral("yo"), 2),
      carrier("edit", "admin", QStringLiteral(R"({"target":"m1","text":"x"})")),  // someone else's
      carrier("edit", "A", QStringLiteral("{broken")),                             // skipped
      carrier("edit", "B", QStringLiteral(R"({"target":"m2"})")),                  // text missing: ""
      carrier("edit", "A", QStringLiteral(R"({"target":""})")),
      carrier("edit", "A", QStringLiteral(R"(["m1"])")),
  };
  // m1 stays unmarked because admin did not write it and none of A's own carriers is a valid
  // object with a target. B's edit counts without a text, since a missing one is read as empty.
  EXPECT_EQ(chat_rows::indexEdited(thread), QSet<QString>{QStringLiteral("m2")});
}

}  // namespace
