// The group profile and invite dialogs in a real window: what each answers
// and how the invite list filters without losing a choice.
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPlainTextEdit>

#include "info_pages_support.h"
#include "kit/zk_text_field.h"
#include "social/info_pages_dialogs.h"

using namespace info_pages_test;

namespace {

// Opens the profile and invite dialogs in a real window and checks the optional value each one
// ends with. A test passes the dialog's task to keep, which files the answer in a shared record,
// then finds the open dialog with shown, works its controls and reads the record. The done flag
// tells a task that is still waiting from one that ended without a value, since both hold nullopt.
template <typename T>
struct Kept {
  bool done = false;
  std::optional<T> value;
};

// The lambda captures nothing: the task and the record are parameters, so they live in the
// coroutine's frame after the lambda itself is gone. The shared pointer lets both the test and the
// waiting coroutine hold the record.
template <typename T>
std::shared_ptr<Kept<T>> keep(QCoro::Task<std::optional<T>> task) {
  auto out = std::make_shared<Kept<T>>();
  [](QCoro::Task<std::optional<T>> t, std::shared_ptr<Kept<T>> o) -> QCoro::Task<void> {
    o->value = co_await std::move(t);
    // Set after the value, so a true flag means the value is final.
    o->done = true;
  }(std::move(task), out);
  settle();
  return out;
}

// Passes over dialogs already popped, which may still be children of the window: the profile test
// opens one dialog per case in the same window. Null means none is open, so callers assert before
// using it.
template <typename Dialog>
Dialog* shown(QWidget* window) {
  for (auto* d : window->findChildren<Dialog*>()) {
    if (!d->popped()) return d;
  }
  return nullptr;
}

Person friendOf(const char* id, const char* nickname) {
  Person p;
  p.userID = QString::fromLatin1(id);
  p.nickname = QString::fromUtf8(nickname);
  return p;
}

class GroupDialogs : public ::testing::Test {
 protected:
  void SetUp() override { useLightChinese(); }
  void TearDown() override {
    // The window goes first, so that settle can run whatever its destruction leaves queued before
    // the next test.
    window.reset();
    settle();
  }
  std::unique_ptr<Window> window = std::make_unique<Window>();
};

TEST_F(GroupDialogs, TheProfileAnswerTrimsTheNameButNotTheIntroduction) {
  struct Case {
    const char* name;
    QString typedName, typedIntro;
    std::function<void(GroupProfileDialog*)> close;
    std::optional<info_pages::GroupProfile> answer;
  };
  const auto save = [](GroupProfileDialog* d) { click(d->saveButton()); };
  const Case cases[] = {
      {"saved", "  team  ", "  hello\nworld  ", save, info_pages::GroupProfile{"team", "  hello\nworld  "}},
      {"empty name still answers", "   ", "", save, info_pages::GroupProfile{"", ""}},
      {"enter in the name saves", "x", "y",
       [](GroupProfileDialog* d) {
         d->nameField()->setFocus();
         QTest::keyClick(d->nameField(), Qt::Key_Return);
         settle();
       },
       info_pages::GroupProfile{"x", "y"}},
      {"cancelled", "x", "y", [](GroupProfileDialog* d) { click(d->cancelButton()); }, std::nullopt},
      {"escape", "x", "y",
       [](GroupProfileDialog* d) {
         QTest::keyClick(d->nameField(), Qt::Key_Escape);
         settle();
       },
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = keep(info_pages::askGroupProfile(window->get(), QStringLiteral("old"), QStringLiteral("old intro")));
    auto* dialog = shown<GroupProfileDialog>(window->get());
    ASSERT_NE(dialog, nullptr);
    // The fields start from the values handed in; setText and setPlainText then replace them
    // whole, so nothing of "old" may reach the answer.
    EXPECT_EQ(dialog->nameField()->text(), QStringLiteral("old"));
    EXPECT_EQ(dialog->introField()->toPlainText(), QStringLiteral("old intro"));
    dialog->nameField()->setText(c.typedName);
    dialog->introField()->setPlainText(c.typedIntro);
    c.close(dialog);
    // Without this check the cancel and escape rows would pass even if the task never ended,
    // because an unanswered record also compares equal to nullopt.
    ASSERT_TRUE(answer->done);
    EXPECT_EQ(answer->value, c.answer);
  }
}

TEST_F(GroupDialogs, TheInviteListFiltersByTitleOrIDAndKeepsHiddenChoices) {
  // "XY" occurs in Bob's ID but not in his title, and in the title "xyla" but not in the ID
  // "u-cy", so one query covers both ways to match.
  const QList<Person> friends{friendOf("u-ann", "ann"), friendOf("bob-XY", "Bob"), friendOf("u-cy", "xyla")};
  auto answer = keep(info_pages::askInvite(window->get(), friends));
  auto* dialog = shown<InviteDialog>(window->get());
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->boxes().size(), 3);
  EXPECT_FALSE(dialog->inviteButton()->isEnabled());

  struct Filter {
    const char* query;
    QStringList listed;
  };
  const Filter filters[] = {
      {"XY", {"invite:bob-XY", "invite:u-cy"}},  // an ID, and a lower-case title
      {"  ANN ", {"invite:u-ann"}},
      {"", {"invite:u-ann", "invite:bob-XY", "invite:u-cy"}},
  };
  for (const Filter& f : filters) {
    SCOPED_TRACE(f.query);
    dialog->searchField()->setText(QString::fromLatin1(f.query));
    settle();
    QStringList listed;
    for (QCheckBox* box : dialog->boxes()) listed << box->objectName();
    // Compares the order as well: matches stay in the order of the friends passed in.
    EXPECT_EQ(listed, f.listed);
    EXPECT_EQ(dialog->emptyShown(), QString());
  }

  // Chosen B, then A; B out and in again goes after A.
  click(dialog->boxOf(QStringLiteral("bob-XY")));
  click(dialog->boxOf(QStringLiteral("u-ann")));
  click(dialog->boxOf(QStringLiteral("bob-XY")));
  EXPECT_EQ(dialog->chosen(), QStringList{"u-ann"});
  QTest::keyClick(dialog->boxOf(QStringLiteral("bob-XY")), Qt::Key_Space);
  settle();
  EXPECT_EQ(dialog->chosen(), (QStringList{"u-ann", "bob-XY"}));

  dialog->searchField()->setText(QStringLiteral("nobody"));
  settle();
  EXPECT_TRUE(dialog->boxes().isEmpty());
  EXPECT_EQ(dialog->emptyShown(), QStringLiteral("没有找到"));
  // A choice hidden by the filter still counts, so the button stays enabled with no box listed.
  EXPECT_TRUE(dialog->inviteButton()->isEnabled());
  // "u-" brings back u-ann and u-cy; only the first was chosen, so a rebuilt box must take its
  // tick from the kept choices.
  dialog->searchField()->setText(QStringLiteral("u-"));
  settle();
  EXPECT_TRUE(dialog->boxOf(QStringLiteral("u-ann"))->isChecked());
  EXPECT_FALSE(dialog->boxOf(QStringLiteral("u-cy"))->isChecked());
  dialog->searchField()->setText(QStringLiteral("nobody"));
  settle();
  // Invites while the filter hides everybody; the answer still has both IDs in the order of
  // choosing.
  click(dialog->inviteButton());
  ASSERT_TRUE(answer->done);
  EXPECT_EQ(answer->value, (QStringList{"u-ann", "bob-XY"}));
}

TEST_F(GroupDialogs, InviteNeedsAChoiceAndCancelAnswersNothing) {
  auto answer = keep(info_pages::askInvite(window->get(), {friendOf("u1", "one")}));
  auto* dialog = shown<InviteDialog>(window->get());
  ASSERT_NE(dialog, nullptr);
  click(dialog->inviteButton());
  EXPECT_FALSE(answer->done);
  click(dialog->boxOf(QStringLiteral("u1")));
  // The second click takes the choice back, which must disable the button again.
  click(dialog->boxOf(QStringLiteral("u1")));
  EXPECT_FALSE(dialog->inviteButton()->isEnabled());
  click(dialog->cancelButton());
  ASSERT_TRUE(answer->done);
  // Cancelling gives no value at all, which differs from an empty list.
  EXPECT_EQ(answer->value, std::nullopt);
}

}  // namespace
