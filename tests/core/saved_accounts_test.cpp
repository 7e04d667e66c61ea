/*
 * Checks how LocalStore splits saved accounts between plain preferences and a keyring: lists and
 * profiles in the first, passwords and sessions in the second. Tests write through the LocalStore
 * calls and read back either through them or by looking directly at the stored keys, everyValue()
 * and keyring->items. Where a value must be shown to come from storage and not from memory,
 * restart() stands between the write and the read. Other tests take the keyring away for a while,
 * or start a wipe while saves are still waiting.
 */
#include <gtest/gtest.h>

#include "core/local_store.h"
#include "core/secret_store.h"
#include "kit/l10n.h"
#include "run_task.h"
#include "store_fixture.h"

namespace {

using store_fixture::run;
using store_fixture::StoreTest;

// The default password is there because saveAccount refuses an empty one; tests that don't look at
// passwords can leave it out.
SavedAccount account(const QString& email, const QString& password = QStringLiteral("pw-secret")) {
  SavedAccount a;
  a.email = email;
  a.password = password;
  return a;
}

// Keeps the list order, so comparing the result checks the places of the accounts as well as their
// presence.
QStringList emails(const QList<SavedAccount>& accounts) {
  QStringList out;
  for (const auto& a : accounts) out.append(a.email);
  return out;
}

class AccountsTest : public StoreTest {
 protected:
  // Gives back an error text when the save is refused and nothing when it succeeds, so
  // EXPECT_FALSE(save(...)) below means that the account was stored.
  std::optional<QString> save(const SavedAccount& a) { return run(LocalStore::saveAccount(a)); }
  QList<SavedAccount> accounts() { return run(LocalStore::readAccounts()); }
  std::optional<SavedAccount> active() { return run(LocalStore::readActive()); }
};

// ------------------------------------------------------------ the list

TEST_F(AccountsTest, UpToThreeAccountsTheSavedOneActive) {
  EXPECT_TRUE(accounts().isEmpty());
  EXPECT_FALSE(active());
  EXPECT_FALSE(run(LocalStore::readLogin()));

  // The spaces around the address are dropped before it is stored, as the list comparison below
  // shows.
  EXPECT_FALSE(save(account(" a@x.com ", "pa")));
  EXPECT_FALSE(save(account("b@x.com", "pb")));
  EXPECT_FALSE(save(account("c@x.com", "pc")));
  EXPECT_EQ(emails(accounts()), (QStringList{"a@x.com", "b@x.com", "c@x.com"}));
  EXPECT_EQ(active()->email, QStringLiteral("c@x.com"));

  // A fourth address is refused with the limit message, and the refusal must leave the three
  // stored accounts as they were.
  EXPECT_EQ(save(account("d@x.com")), l10n::L("最多同时登录 %s 个账号", 3));
  EXPECT_EQ(emails(accounts()), (QStringList{"a@x.com", "b@x.com", "c@x.com"}));

  // Saving one of the three again replaces it in place and makes it active.
  SavedAccount again = account("a@x.com", "new-pa");
  again.nickname = "Ann";
  EXPECT_FALSE(save(again));
  const auto list = accounts();
  EXPECT_EQ(emails(list), (QStringList{"a@x.com", "b@x.com", "c@x.com"}));
  EXPECT_EQ(list[0].password, QStringLiteral("new-pa"));
  EXPECT_EQ(list[0].title(), QStringLiteral("Ann"));
  const auto login = run(LocalStore::readLogin());
  ASSERT_TRUE(login);
  EXPECT_EQ(login->email, QStringLiteral("a@x.com"));
  EXPECT_EQ(login->password, QStringLiteral("new-pa"));
  // The active address is kept under two keys, and saving an account moves both of them.
  EXPECT_EQ(LocalStore::getString("pavlor.active"), QStringLiteral("a@x.com"));
  EXPECT_EQ(LocalStore::getString("pavlor.email"), QStringLiteral("a@x.com"));

  // An address of spaces counts as missing. The list is full at this point, so these two cases
  // also show that the check for missing fields comes before the limit of three.
  EXPECT_EQ(save(account("  ", "p")), l10n::L("请填写邮箱和密码"));
  EXPECT_EQ(save(account("e@x.com", "")), l10n::L("请填写邮箱和密码"));
}

TEST_F(AccountsTest, StoredListKeepsNoPasswordAndSurvivesRestart) {
  SavedAccount a = account("a@x.com", "hunter2-secret");
  a.userID = "u1";
  a.faceURL = "https://f/1.png";
  a.unread = 4;
  save(a);
  // Compares the exact stored text, so a renamed, added or reordered field fails here. The
  // password has no field in it.
  EXPECT_EQ(LocalStore::getString("pavlor.accounts"),
            QStringLiteral(R"([{"email":"a@x.com","userID":"u1","nickname":"","faceURL":"https://f/1.png","unread":4}])"));
  EXPECT_FALSE(everyValue().contains("hunter2-secret"));
  EXPECT_EQ(LocalStore::secretsKept(), LocalStore::SecretsKept::kept);

  restart();
  // An account without a password is not listed, so finding this one after the restart shows that
  // its password came back from the keyring.
  const auto list = accounts();
  ASSERT_EQ(list.size(), 1);
  EXPECT_EQ(list[0], a);
}

TEST_F(AccountsTest, LetterCaseDoesNotMakeASecondAccount) {
  EXPECT_FALSE(save(account("Ann@X.com", "p1")));
  // Differs from the first address in letter case and by a trailing space; both differences are
  // ignored when looking for an existing account.
  EXPECT_FALSE(save(account("ann@x.com ", "p2")));
  auto list = accounts();
  ASSERT_EQ(list.size(), 1);
  // The latest spelling is shown; it is one account with one password.
  EXPECT_EQ(list[0].email, QStringLiteral("ann@x.com"));
  EXPECT_EQ(list[0].password, QStringLiteral("p2"));
  EXPECT_EQ(active()->email, QStringLiteral("ann@x.com"));

  run(LocalStore::setUnread("ANN@x.com", 3));
  EXPECT_EQ(accounts()[0].unread, 3);
  // Nothing is returned because no account is left to become the active one.
  EXPECT_FALSE(run(LocalStore::removeAccount("ANN@X.COM")));
  EXPECT_TRUE(accounts().isEmpty());

  // An older list that holds both spellings reads as one account.
  keyring->items.clear();
  // The keyring was emptied just before, so the passwords in the hand-written list below are the
  // only ones to be found.
  restart();
  LocalStore::setString("pavlor.accounts", R"([{"email":"Bo@x.com","password":"p1"},{"email":"bo@x.com","password":"p2"}])");
  list = accounts();
  ASSERT_EQ(list.size(), 1);
  // When a stored list repeats an address, the first spelling stays. That is the reverse of
  // saving, where the latest spelling replaces the earlier one.
  EXPECT_EQ(list[0].email, QStringLiteral("Bo@x.com"));
}

TEST_F(AccountsTest, LenientListReading) {
  LocalStore::setString(
      "pavlor.accounts",
      R"([
        {"email":" a@x.com ","password":"pa","unread":"4","userID":7,"nickname":null},
        {"email":"b@x.com","password":"pb","unread":4.5},
        {"password":"orphan"},
        {"email":"c@x.com"},
        "junk", 3, null,
        {"email":"d@x.com","password":"pd","unread":-2}
      ])");
  // Elements that are not objects, or that lack an address or a password, are skipped and the
  // others keep their order. Fields are converted where possible: the text "4" becomes 4 and the
  // number 7 becomes "7", while null reads as empty text. An unread count of 4.5 or -2 becomes 0.
  const auto list = accounts();
  ASSERT_EQ(emails(list), (QStringList{"a@x.com", "b@x.com", "d@x.com"}));
  EXPECT_EQ(list[0].unread, 4);
  EXPECT_EQ(list[0].userID, QStringLiteral("7"));
  EXPECT_EQ(list[0].nickname, QString());
  EXPECT_EQ(list[1].unread, 0);
  EXPECT_EQ(list[2].unread, 0);

  for (const char* broken : {"", "{\"email\":\"a@x.com\"}", "[{\"email\":", "nope"}) {
    // Text that is cut short, is not JSON or holds an object in place of the array reads as an
    // empty list, not as a failure.
    LocalStore::setString("pavlor.accounts", broken);
    EXPECT_TRUE(accounts().isEmpty()) << broken;
  }
}

TEST_F(AccountsTest, OlderStoresMoveTheirPasswordsOutOfThePreferences) {
  // A list with passwords in it, as older builds wrote.
  LocalStore::setString("pavlor.accounts",
                        R"([{"email":"a@x.com","password":"old-pa"},{"email":"b@x.com","password":"old-pb"},)"
                        R"({"email":"B@x.com","password":"old-pdup"},{"password":"old-porphan"}])");
  LocalStore::setString("pavlor.email", "b@x.com");
  // Reading the list is what moves the passwords; no save is needed first.
  auto list = accounts();
  EXPECT_EQ(emails(list), (QStringList{"a@x.com", "b@x.com"}));
  // Every password in the list above starts with "old-p", so this one search also covers the
  // repeated address and the element without an address, whose passwords must vanish although
  // neither is listed.
  EXPECT_FALSE(everyValue().contains("old-p")) << everyValue().toStdString();
  // No pavlor.active key was written, so the active account is found through pavlor.email.
  EXPECT_EQ(active()->email, QStringLiteral("b@x.com"));

  restart();
  list = accounts();
  ASSERT_EQ(list.size(), 2);
  // The preferences no longer hold this password, so after the restart it can only come from the
  // keyring.
  EXPECT_EQ(list[1].password, QStringLiteral("old-pb"));

  // A password in an element that is skipped goes too.
  LocalStore::setString("pavlor.accounts", R"([{"email":"a@x.com"},{"email":"A@x.com","password":"old-pskip"}])");
  EXPECT_EQ(emails(accounts()), QStringList{"a@x.com"});
  EXPECT_FALSE(everyValue().contains("old-p")) << everyValue().toStdString();
}

TEST_F(AccountsTest, OlderSingleLoginBecomesTheList) {
  LocalStore::setString("pavlor.email", " solo@x.com ");
  LocalStore::setString("pavlor.password", "solo-secret");
  // A list whose only element lacks its password does not hide it.
  LocalStore::setString("pavlor.accounts", R"([{"email":"gone@x.com"}])");
  const auto list = accounts();
  ASSERT_EQ(emails(list), QStringList{"solo@x.com"});
  EXPECT_EQ(list[0].password, QStringLiteral("solo-secret"));
  EXPECT_EQ(LocalStore::getString("pavlor.active"), QStringLiteral("solo@x.com"));
  // The old key is removed outright, so the password is not left behind in the preferences after
  // the move.
  EXPECT_FALSE(LocalStore::contains("pavlor.password"));
  EXPECT_FALSE(everyValue().contains("solo-secret"));

  restart();
  EXPECT_EQ(run(LocalStore::readLogin())->password, QStringLiteral("solo-secret"));
}

TEST_F(AccountsTest, RemovingAndForgetting) {
  for (const char* e : {"a@x.com", "b@x.com", "c@x.com"}) save(account(e));
  run(LocalStore::saveSession("c@x.com", "ct", "it", "qs", "uc", 1'700'000'000'000));

  // Removing the active account makes the first remaining one active and
  // drops its stored session.
  const auto first = run(LocalStore::removeAccount("c@x.com"));
  // Removing returns the account that is now active, so that the caller can go on with it.
  ASSERT_TRUE(first);
  EXPECT_EQ(first->email, QStringLiteral("a@x.com"));
  EXPECT_EQ(active()->email, QStringLiteral("a@x.com"));
  EXPECT_FALSE(run(LocalStore::readSession("c@x.com")));

  // Forgetting keeps the session and, for a non-active account, the active one.
  run(LocalStore::saveSession("b@x.com", "ct", "it", "qs", "ub", 1'700'000'000'000));
  run(LocalStore::forgetAccount("b@x.com"));
  EXPECT_EQ(emails(accounts()), QStringList{"a@x.com"});
  EXPECT_EQ(active()->email, QStringLiteral("a@x.com"));
  EXPECT_TRUE(run(LocalStore::readSession("b@x.com")));

  // The password of an account no longer listed is gone from the keyring.
  restart();
  // Loaded by hand because the checks below ask the vault directly, without a LocalStore call that
  // would load it first.
  run(LocalStore::secrets().load());
  EXPECT_TRUE(LocalStore::secrets().password("a@x.com"));
  EXPECT_FALSE(LocalStore::secrets().password("b@x.com"));
  EXPECT_FALSE(LocalStore::secrets().password("c@x.com"));

  EXPECT_FALSE(run(LocalStore::removeAccount("a@x.com")));
  EXPECT_TRUE(accounts().isEmpty());
  // With the last account gone both keys are removed, not left holding an address that is no
  // longer listed.
  EXPECT_FALSE(LocalStore::contains("pavlor.active"));
  EXPECT_FALSE(LocalStore::contains("pavlor.email"));
}

TEST_F(AccountsTest, ForgettingTheActiveAccountMovesActiveToTheFirst) {
  for (const char* e : {"a@x.com", "b@x.com"}) save(account(e));
  run(LocalStore::forgetAccount("B@x.com"));
  EXPECT_EQ(LocalStore::getString("pavlor.active"), QStringLiteral("a@x.com"));
  run(LocalStore::forgetAccount("a@x.com"));
  EXPECT_FALSE(LocalStore::contains("pavlor.active"));
}

TEST_F(AccountsTest, ProfileAndUnreadUpdatesKeepPlaceAndActive) {
  for (const char* e : {"a@x.com", "b@x.com"}) save(account(e));
  run(LocalStore::rememberProfile("a@x.com", "https://f/a", "Ann", "ua"));
  // A negative count ends up as 0, checked below.
  run(LocalStore::setUnread("a@x.com", -3));
  // An address that is not in the list is ignored; it must not add an account.
  run(LocalStore::setUnread("nobody@x.com", 9));
  const auto list = accounts();
  ASSERT_EQ(emails(list), (QStringList{"a@x.com", "b@x.com"}));
  EXPECT_EQ(list[0].userID, QStringLiteral("ua"));
  EXPECT_EQ(list[0].nickname, QStringLiteral("Ann"));
  EXPECT_EQ(list[0].faceURL, QStringLiteral("https://f/a"));
  EXPECT_EQ(list[0].unread, 0);
  EXPECT_EQ(active()->email, QStringLiteral("b@x.com"));

  run(LocalStore::setUnread("a@x.com", 12));
  EXPECT_EQ(accounts()[0].unread, 12);
}

// ------------------------------------------------------------ sessions

TEST_F(AccountsTest, SessionsRoundTripThroughTheKeyringOnly) {
  run(LocalStore::saveSession(" Ann@x.com", "chat-tok", "im-tok", "qv-1", "u1", 1'700'000'000'000));
  EXPECT_FALSE(everyValue().contains("im-tok"));
  // The key is built from the trimmed, lower-case address, which is why the differently spelled
  // addresses below reach the same session.
  EXPECT_EQ(LocalStore::sessionName(" Ann@x.com"), QStringLiteral("pavlor.session.ann@x.com"));

  restart();
  const auto session = run(LocalStore::readSession("ann@X.com"));
  ASSERT_TRUE(session);
  // StoredSession holds the time first, while saveSession takes it last.
  EXPECT_EQ(*session, (StoredSession{1'700'000'000'000, "chat-tok", "im-tok", "qv-1", "u1"}));

  run(LocalStore::dropSession("ANN@x.com"));
  EXPECT_FALSE(run(LocalStore::readSession("ann@x.com")));
}

TEST_F(AccountsTest, UnusableSessionRecordsReadAsNone) {
  auto& vault = LocalStore::secrets();
  // The rows below go straight into the vault, past saveSession, so the vault is loaded here
  // first.
  run(vault.load());
  struct Row {
    const char* record;
    bool usable;
  };
  // A record counts only when it is a JSON object with a non-empty userID and imToken. The first
  // row shows that the other fields may be missing.
  const Row rows[] = {
      {R"({"userID":"u","imToken":"t","at":5})", true},
      {R"({"userID":"u","imToken":""})", false},
      {R"({"userID":"","imToken":"t"})", false},
      {R"({"imToken":"t"})", false},
      {R"(["u","t"])", false},
      {R"({"userID":"u","imTok)", false},
  };
  for (const auto& row : rows) {
    vault.setSessionRecord(LocalStore::sessionName("a@x.com"), row.record);
    EXPECT_EQ(run(LocalStore::readSession("a@x.com")).has_value(), row.usable) << row.record;
  }
  // A time written as 1.5e12 is not accepted as a whole number and reads as 0, but the session
  // itself stays usable. The missing chat token reads as empty text.
  vault.setSessionRecord(LocalStore::sessionName("a@x.com"), R"({"userID":"u","imToken":"t","at":1.5e12})");
  const auto s = run(LocalStore::readSession("a@x.com"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->at, 0);
  EXPECT_EQ(s->chatToken, QString());
}

TEST_F(AccountsTest, SessionOfAnotherUserIsNotResumed) {
  SavedAccount a = account("a@x.com");
  a.userID = "u-right";
  save(a);
  run(LocalStore::saveSession("A@x.com", "ct", "it", "qs", "u-wrong", 1'700'000'000'000));
  // The account belongs to u-right and the stored session to u-wrong, so the session is withheld
  // even though the address matches.
  EXPECT_FALSE(run(LocalStore::readSession("a@x.com")));
  run(LocalStore::saveSession("a@x.com", "ct", "it", "qs", "u-right", 1'700'000'000'000));
  EXPECT_TRUE(run(LocalStore::readSession("a@x.com")));
  // Before the first profile load the account's user ID is unknown.
  save(account("b@x.com"));
  // This account was saved with an empty userID, so there is nothing to compare u-b with and the
  // session is accepted.
  run(LocalStore::saveSession("b@x.com", "ct", "it", "qs", "u-b", 1'700'000'000'000));
  EXPECT_TRUE(run(LocalStore::readSession("b@x.com")));
}

TEST_F(AccountsTest, OlderPreferenceSessionMovesToTheKeyring) {
  LocalStore::setString("pavlor.session.a@x.com", R"({"userID":"u","imToken":"old-tok","at":3})");
  // Reading the session moves it: the preference key is gone afterwards, and the read after the
  // restart must find it in the keyring.
  const auto s = run(LocalStore::readSession("a@x.com"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->imToken, QStringLiteral("old-tok"));
  EXPECT_FALSE(LocalStore::contains("pavlor.session.a@x.com"));
  restart();
  EXPECT_TRUE(run(LocalStore::readSession("a@x.com")));
}

// ------------------------------------------------------------ no keyring

TEST_F(AccountsTest, WithoutAKeyringSecretsLiveOnlyInMemory) {
  // Set before the restart, so that the new run meets an absent keyring from its first access.
  keyring->available = false;
  restart();
  // Whether secrets can be kept is not known until the keyring has been tried; the save and the
  // session below settle it.
  EXPECT_EQ(LocalStore::secretsKept(), LocalStore::SecretsKept::unknown);
  // The save still succeeds: a missing keyring is reported through secretsKept() and
  // secretProblem(), not as a refused save.
  EXPECT_FALSE(save(account("a@x.com", "mem-only-secret")));
  run(LocalStore::saveSession("a@x.com", "ct", "mem-only-token", "qs", "u", 1'700'000'000'000));
  EXPECT_EQ(LocalStore::secretsKept(), LocalStore::SecretsKept::notKept);
  EXPECT_FALSE(LocalStore::secretProblem().isEmpty());
  // This run still signs in and resumes; nothing secret is written anywhere.
  EXPECT_EQ(run(LocalStore::readLogin())->password, QStringLiteral("mem-only-secret"));
  EXPECT_TRUE(run(LocalStore::readSession("a@x.com")));
  // The password and the token share the prefix "mem-only", so one search covers both.
  EXPECT_FALSE(everyValue().contains("mem-only"));
  EXPECT_TRUE(keyring->items.empty());

  // The next run finds no password, so the account is not offered.
  restart();
  EXPECT_TRUE(accounts().isEmpty());
}

TEST_F(AccountsTest, AKeyringThatFailedToLoadIsNeverOverwritten) {
  save(account("a@x.com", "kept-secret"));
  // A copy of the whole keyring content, to compare with after the failed load.
  const auto before = keyring->items;
  keyring->available = false;
  restart();
  accounts();  // the load fails: the keyring is locked or away
  keyring->available = true;
  save(account("b@x.com", "pb"));
  run(LocalStore::dropSession("a@x.com"));
  EXPECT_EQ(keyring->items, before);
  restart();
  run(LocalStore::secrets().load());
  EXPECT_EQ(LocalStore::secrets().password("a@x.com"), QStringLiteral("kept-secret"));
}

TEST_F(AccountsTest, AWipeTheKeyringMissedIsFinishedWhenItAnswers) {
  save(account("a@x.com", "wiped-secret"));
  run(LocalStore::saveSession("a@x.com", "ct", "wiped-token", "qs", "u", 1'700'000'000'000));
  keyring->available = false;
  restart();
  run(LocalStore::forgetEverything());
  // The wipe could not reach the keyring, so the old secrets are still in it and the wipe has to
  // be remembered for a later run.
  EXPECT_FALSE(keyring->items.empty());

  keyring->available = true;
  restart();
  // This read is the new run's first use of the keyring. The outstanding wipe is finished before
  // the session is looked up, so the old token is not handed out.
  EXPECT_FALSE(run(LocalStore::readSession("a@x.com")));
  EXPECT_TRUE(keyring->items.empty());
  // Once finished, the wipe does not strike again.
  save(account("b@x.com", "pb"));
  restart();
  EXPECT_EQ(run(LocalStore::readLogin())->password, QStringLiteral("pb"));
}

TEST_F(AccountsTest, ConcurrentChangesAllReachTheKeyring) {
  // QCoro tasks start when they are created, so all three changes are under way before the first
  // run() waits for one. Each must keep what the others add, or the last write to the keyring
  // would lose the earlier ones.
  auto one = LocalStore::saveAccount(account("a@x.com", "pa"));
  auto two = LocalStore::saveSession("b@x.com", "ct", "it", "qs", "u", 1'700'000'000'000);
  auto three = LocalStore::saveSession("c@x.com", "ct", "it", "qs", "u", 1'700'000'000'000);
  run(std::move(one));
  run(std::move(two));
  run(std::move(three));
  restart();
  EXPECT_EQ(run(LocalStore::readLogin())->password, QStringLiteral("pa"));
  EXPECT_TRUE(run(LocalStore::readSession("b@x.com")));
  EXPECT_TRUE(run(LocalStore::readSession("c@x.com")));
}

// ------------------------------------------------------------ the wipes

void fillEverything() {
  // Writes one value for each key in kKeptKeys, and beside them account data and older secrets
  // that a wipe must remove. Both wipe tests start from this state.
  LocalStore::saveLang(l10n::QvLang::ja);
  LocalStore::saveTheme(LocalStore::ThemeMode::dark);
  LocalStore::saveDeskScale(1.2);
  LocalStore::setString("pavlor.lock", "{}");
  LocalStore::setString("pavlor.chat.style", "{}");
  LocalStore::setString("pavlor.downloads", "[]");
  LocalStore::setString("pavlor.stickers.u1", "{}");
  LocalStore::setBool("pavlor.smile.stickers", true);
  LocalStore::setString("pavlor.route", "r.example");
  LocalStore::setString("pavlor.update.pending", "{}");
  LocalStore::saveTermsAccepted("1", 5);
  // Called for its side effect: the first call creates and stores pavlor.device.
  LocalStore::deviceID();
  LocalStore::saveThreads("u1", {{"u:a", {{"readSeq", 1}}}});
  LocalStore::saveChannels("u1", json_read::Json::object());
  LocalStore::saveMomentsFeed("u1", json_read::Json::array());
  LocalStore::saveLeftGroups("u1", {"g"});
  LocalStore::saveFriendNotices("u1", {"n"});
  LocalStore::saveErasedPeers("u1", {"p"});
  LocalStore::saveDeviceJoinedAt("u1", 5);
  LocalStore::rememberCodeSend(1'700'000'000'000);
  LocalStore::setString("pavlor.session.old@x.com", "{}");
  LocalStore::setString("pavlor.password", "legacy");
}

// The keys that must outlive a wipe. The tests compare the complete key list, so a new setting
// that should survive has to be added here and written in fillEverything(); otherwise its survival
// goes unchecked.
const QStringList kKeptKeys = {"pavlor.chat.style",     "pavlor.desk.scale", "pavlor.device",     "pavlor.downloads",
                               "pavlor.lang",           "pavlor.lock",       "pavlor.route",      "pavlor.smile.stickers",
                               "pavlor.stickers.u1",    "pavlor.terms.accepted", "pavlor.theme", "pavlor.update.pending"};

TEST_F(AccountsTest, ForgetEverythingKeepsOnlySettings) {
  fillEverything();
  save(account("a@x.com"));
  run(LocalStore::saveSession("a@x.com", "ct", "it", "qs", "u", 1'700'000'000'000));
  run(LocalStore::forgetEverything());

  QStringList expected = kKeptKeys;
  expected.append("pavlor.accounts");
  // keys() is compared in order, so the added key has to be sorted into its place.
  expected.sort();
  EXPECT_EQ(LocalStore::keys(), expected);
  // The account list is left as an empty array and not removed, which is why its key is among the
  // expected ones.
  EXPECT_EQ(LocalStore::getString("pavlor.accounts"), QStringLiteral("[]"));
  EXPECT_TRUE(keyring->items.empty());
  EXPECT_TRUE(accounts().isEmpty());
  EXPECT_EQ(LocalStore::readLang(), l10n::QvLang::ja);
  // Threads that were wiped read as an empty object, the same as threads that were never stored.
  EXPECT_EQ(run(LocalStore::readThreads("u1")), json_read::Json::object());
}

// Saves still waiting for the keyring when every account is wiped land
// nothing afterwards, and say so.
TEST_F(AccountsTest, SavesAWipeOvertakesLandNothing) {
  // The first keyring read of a run answers on a later turn: both wait.
  auto saving = LocalStore::saveAccount(account("a@x.com"));
  auto storing = LocalStore::saveSession("a@x.com", "ct", "it", "qs", "u", 1'700'000'000'000);
  // Runs while both tasks above are still suspended, so the wipe overtakes them.
  run(LocalStore::forgetEverything());
  // The wait for the keyring ends in an exception instead of a normal result, and runTask passes
  // it on. A caller can thus tell an overtaken save from a finished one.
  EXPECT_THROW(runTask(std::move(saving)), ScopeCancelled);
  EXPECT_THROW(runTask(std::move(storing)), ScopeCancelled);
  EXPECT_TRUE(accounts().isEmpty());
  EXPECT_FALSE(run(LocalStore::readSession("a@x.com")));
  EXPECT_TRUE(keyring->items.empty());

  // Saves begun after the wipe land as always.
  EXPECT_FALSE(save(account("a@x.com")));
  EXPECT_EQ(emails(accounts()), QStringList{"a@x.com"});
}

// The wipes belong to the open store: work begun against a store that has
// since closed saves nothing into the next one, and that one's wipes start
// afresh.
TEST_F(AccountsTest, WipeTokensDieWithTheirStore) {
  // A token tests true only while its store is open and has not been wiped since the token was
  // taken. Closing the store ends this one; the wipe further down ends the next.
  const ScopeToken before = LocalStore::wipeToken();
  ASSERT_TRUE(before);
  restart();
  EXPECT_FALSE(before);
  const ScopeToken after = LocalStore::wipeToken();
  EXPECT_TRUE(after);
  run(LocalStore::forgetEverything());
  EXPECT_FALSE(after);
  // The wipe ends only the tokens handed out before it. A newly taken one is valid at once.
  EXPECT_TRUE(LocalStore::wipeToken());
}

TEST_F(AccountsTest, EnvironmentMarker) {
  EXPECT_EQ(LocalStore::environmentName(), QStringLiteral("test"));

  // First start: nothing is wiped and the marker is written.
  fillEverything();
  save(account("a@x.com"));
  // A store without a marker is taken as belonging to this environment, so the account and the
  // threads stay.
  run(LocalStore::adoptEnvironment());
  EXPECT_EQ(LocalStore::getString("pavlor.env"), QStringLiteral("test"));
  EXPECT_EQ(accounts().size(), 1);
  EXPECT_EQ(run(LocalStore::readThreads("u1")).size(), 1u);

  // The same environment again wipes nothing.
  run(LocalStore::adoptEnvironment());
  EXPECT_EQ(accounts().size(), 1);

  // A store of another environment (the comparison is exact) loses its
  // account data and keeps its settings.
  LocalStore::setString("pavlor.env", "Test");
  // "Test" and "test" differ only in letter case, and that is enough to wipe the account data.
  run(LocalStore::adoptEnvironment());
  QStringList expected = kKeptKeys;
  // Beyond the kept settings, two keys remain: the emptied account list and the marker, rewritten
  // with the current name.
  expected.append({"pavlor.accounts", "pavlor.env"});
  expected.sort();
  EXPECT_EQ(LocalStore::keys(), expected);
  EXPECT_EQ(LocalStore::getString("pavlor.env"), QStringLiteral("test"));
  EXPECT_TRUE(keyring->items.empty());

  // A marker that is not even text is not ours either.
  save(account("a@x.com"));
  // Stores the marker as a number. It has to count as a mismatch, which wipes, and not as a
  // missing marker, which would keep the account.
  LocalStore::setInt("pavlor.env", 1);
  run(LocalStore::adoptEnvironment());
  EXPECT_TRUE(accounts().isEmpty());
  EXPECT_EQ(LocalStore::getString("pavlor.env"), QStringLiteral("test"));
}

}  // namespace
