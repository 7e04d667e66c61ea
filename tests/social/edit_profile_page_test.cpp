// The own profile page against the local service: what a save sends, the
// avatar's pick, crop, upload and write, the custom ID dialog and its
// answers, and a page that went while its upload was held.
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QImage>
#include <QPlainTextEdit>

#include "fake_picker.h"
#include "account_pages_fixture.h"
#include "core/platform_bridge.h"
#include "kit/zk_app_bar.h"
#include "media/native_gesture_stub.h"
#include "social/social_pages_profile.h"

namespace {

using account_pages_test::PagesTest;
using social_test::track;

// The avatar test calls this a second time with the same colour and side and compares the bytes
// with what the crop was handed, so equal arguments must keep giving equal bytes.
QByteArray pngOf(QColor color, int side) {
  QImage image(side, side, QImage::Format_RGB32);
  image.fill(color);
  QByteArray bytes;
  QBuffer out(&bytes);
  out.open(QIODevice::WriteOnly);
  image.save(&out, "PNG");
  return bytes;
}

// Each test gives the picker its answer, opens the page with open() and then acts on it as the
// user would. The page's requests go through `netLine` to the service, and `http` counts, holds or
// releases them. What the page stored is read back from the service by record(), and how it ended
// is read from `pushed`. Both `page` and `pushed` are set by open(), so tapAvatar() needs an
// open() before it.
class EditProfileTest : public PagesTest {
 protected:
  // What the user picks from the computer.
  test_support::FakePicker files;
  // My page, with a crop that answers `cropped` (none: the user left it).
  EditProfilePage* open(const Session& me, std::optional<QByteArray> cropped = QByteArray("png"),
                        QString face = QString()) {
    // The nickname and the bio are fixed starting texts, whatever the service holds for `me`. The
    // `face` is passed on as it is, so a test can give a web address, a file address or none.
    EditProfilePage::Inputs in{SocialApi(netLine, me), QStringLiteral("amy"), QStringLiteral("old bio"), me.userID,
                               me.email, face, {}, {}, {}};
    // Captures of a lambda that is a coroutine live in the lambda, not in the coroutine's frame.
    // Nothing is awaited here, so they are read before the call returns; an added co_await would
    // need `cropped` and `this` copied into the frame first. The call is recorded before the
    // answer, so a crop the user left is counted too.
    in.crop = [this, cropped](QWidget*, PickedFile file, QString title) -> QCoro::Task<std::optional<QByteArray>> {
      cropTitles << title;
      cropBytes << file.bytes;
      co_return cropped;
    };
    in.openFace = [](QWidget*, QString, QString) {};
    // Sends the page's pick through the real click target but to the fixture's `files`, which is
    // asked only when the avatar is tapped.
    in.imagePick = [this](QWidget* child, native_gesture_stub::ImagePicked picked) {
      return native_gesture_stub::imagePick(files, child, std::move(picked));
    };
    page = new EditProfilePage(std::move(in));
    // `pushed` follows the page's route: `done` turns true when it ends, and only then is there a
    // value for resultOf() to read.
    pushed = push(page);
    return page;
  }
  // The picker answers one picture, or fails with `error`.
  void pickerGives(std::optional<QString> error = std::nullopt) {
    // Replaces the earlier answer, so a test can call this again and change what the next tap on
    // the same page gets. The error is thrown inside the coroutine and so reaches the page where
    // it awaits the pick, not where it starts it.
    files.one = [error](QString kind) -> QCoro::Task<std::optional<PickedFile>> {
      EXPECT_EQ(kind, QStringLiteral("image/*"));
      if (error) throw platform_bridge::PickException(*error);
      co_return PickedFile{QStringLiteral("me.png"), QStringLiteral("image/png"), pngOf(Qt::red, 64)};
    };
  }
  // A failed ASSERT leaves only this helper, not the test that called it. The events are drained
  // after the click so that the pick has begun when the test goes on.
  void tapAvatar() {
    QWidget* target = page->findChild<QWidget*>(QStringLiteral("imagePick"));
    ASSERT_TRUE(target);
    QTest::mouseClick(target, Qt::LeftButton);
    test_support::drainEvents();
  }
  // Asks the service with a new client, so the result doesn't depend on what the page believes it
  // saved.
  Person record(const Session& me) { return runTask(SocialApi(netLine, me).myself()); }
  int writes() const { return http.count(QStringLiteral("/user/update_user_info")); }

  // Turns null by itself once the page is deleted, which the last test checks after closing it.
  QPointer<EditProfilePage> page;
  std::shared_ptr<social_test::Ended<std::any>> pushed;
  // One entry for each time the crop was opened, with the bytes it was given at the same index of
  // `cropBytes`.
  QStringList cropTitles;
  QList<QByteArray> cropBytes;
};

QString resultOf(const social_test::Ended<std::any>& ended) {
  const QString* text = std::any_cast<QString>(&*ended.value);
  return text ? *text : QStringLiteral("<none>");
}

TEST_F(EditProfileTest, ABlankNicknameSendsNothingAndALongBioIsCutByGraphemes) {
  const Session me = account(QStringLiteral("amy"));
  open(me);
  // Three spaces are not empty as typed, so the refusal shows that the name is trimmed before it
  // is checked.
  page->nicknameField()->setText(QStringLiteral("   "));
  page->doneButton()->click();
  EXPECT_EQ(page->error(), QStringLiteral("昵称不能为空"));
  EXPECT_EQ(writes(), 0);
  EXPECT_TRUE(page->findChild<ZkLabel*>(QStringLiteral("profileError")));

  // 120 user-perceived characters, of which many are several code points.
  const QStringList pieces{QStringLiteral("a"), QStringLiteral("👨‍👩‍👧"), QStringLiteral("e\u0301"),
                           QStringLiteral("🇨🇳"), QStringLiteral("字"), QStringLiteral("👍🏽")};
  // The six pieces repeat, so the hundredth is pieces[99 % 6], the flag at index 3. One round is
  // 20 UTF-16 units, so a cut at 100 units would keep five rounds, only 30 characters, while the
  // right cut keeps 335 units. No two flags are neighbours, as their halves could then pair up
  // differently.
  QString bio;
  QString first100;
  for (int i = 0; i < 120; ++i) {
    bio += pieces[i % pieces.size()];
    if (i == 99) first100 = bio;
  }
  page->nicknameField()->setText(QStringLiteral(" Amy "));
  // The leading two spaces and line break show the order of the steps: the bio must be trimmed
  // first and cut after. Cut first, it would spend three of its hundred characters on blanks and
  // be stored with 97.
  page->bioField()->setPlainText(QStringLiteral("  \n") + bio + QStringLiteral("  "));
  page->doneButton()->click();
  // Read right after the click, before any events run: the button must change within the click
  // itself, so that a second press can't start another save.
  EXPECT_EQ(page->doneButton()->text(), QStringLiteral("保存中"));
  EXPECT_FALSE(page->doneButton()->isEnabled());
  // A successful save closes the page by itself, with "true" as its result.
  ASSERT_TRUE(wait([&] { return pushed->done; }));
  EXPECT_EQ(resultOf(*pushed), QStringLiteral("true"));
  const Person stored = record(me);
  EXPECT_EQ(stored.bio, first100);
  EXPECT_EQ(stored.nickname, QStringLiteral("Amy"));
}

TEST_F(EditProfileTest, APickedAndCroppedAvatarIsSavedWithTheUnsavedFields) {
  const Session me = account(QStringLiteral("amy"));
  pickerGives();
  // The crop answers a blue picture of 512 while the picker gives a red one of 64, so the check on
  // `cropBytes` can't pass by taking one for the other.
  open(me, pngOf(Qt::blue, 512));
  // Typed but never saved with the button. The write of the avatar carries both fields along,
  // trimmed, as the stored record shows below.
  page->nicknameField()->setText(QStringLiteral("Neu"));
  page->bioField()->setPlainText(QStringLiteral(" typed "));
  tapAvatar();
  // changed() alone could turn true with work still going on, so the wait asks for an idle page as
  // well before the record is read.
  ASSERT_TRUE(wait([&] { return page->changed() && !page->busy(); }));
  EXPECT_EQ(cropTitles, QStringList{QStringLiteral("裁剪头像")});
  EXPECT_EQ(cropBytes, QList<QByteArray>{pngOf(Qt::red, 64)});
  const Person stored = record(me);
  // The stored face must be the web address that the upload gave, and the page must hold that same
  // address, not a path of the picked file.
  EXPECT_TRUE(stored.faceURL.startsWith(u"http")) << stored.faceURL.toStdString();
  EXPECT_EQ(stored.faceURL, page->faceURL());
  EXPECT_EQ(stored.nickname, QStringLiteral("Neu"));
  EXPECT_EQ(stored.bio, QStringLiteral("typed"));
  EXPECT_TRUE(page->error().isEmpty());
  // Still open; the arrow tells that a new avatar went in.
  EXPECT_FALSE(pushed->done);
  page->bar()->backButton()->click();
  ASSERT_TRUE(wait([&] { return pushed->done; }));
  EXPECT_EQ(resultOf(*pushed), QStringLiteral("true"));
}

TEST_F(EditProfileTest, ALeftCropOrAFailedPickerUploadsNothing) {
  const Session me = account(QStringLiteral("amy"));
  pickerGives();
  open(me, std::nullopt);
  tapAvatar();
  // The crop has been opened and left by now. The drain after it gives the page time to go on by
  // mistake, without which the zero counts would prove nothing.
  ASSERT_TRUE(wait([&] { return cropTitles.size() == 1; }));
  test_support::drainEvents();
  EXPECT_FALSE(page->busy());
  EXPECT_FALSE(page->changed());
  // This is the first request of an upload, so a count of zero means that no part of one was sent.
  EXPECT_EQ(http.count(QStringLiteral("/object/initiate_form_data")), 0);
  EXPECT_EQ(writes(), 0);

  // The same page is used again, now with a failing picker. It must show the picker's own text,
  // and the crop count stays at one because no picture was there to crop.
  pickerGives(QStringLiteral("没有权限读取相册"));
  tapAvatar();
  ASSERT_TRUE(wait([&] { return !page->error().isEmpty(); }));
  EXPECT_EQ(page->error(), QStringLiteral("没有权限读取相册"));
  EXPECT_EQ(cropTitles.size(), 1);
  // Its arrow closes it without a new avatar.
  page->bar()->backButton()->click();
  ASSERT_TRUE(wait([&] { return pushed->done; }));
  EXPECT_EQ(resultOf(*pushed), QString());
}

TEST_F(EditProfileTest, TheCustomIdDialogTakesFourToSixteenLettersOrDigitsOrNothing) {
  // Three outcomes are told apart: no value when the dialog was cancelled, an empty text to clear
  // the ID, and the trimmed ID. " 1234 " passes with its four digits, and four spaces clear the ID
  // instead of counting as four characters.
  const struct {
    const char* typed;
    std::optional<QString> answer;  // none: refused, the dialog stays
  } cases[] = {{"abc", std::nullopt},
               {"ab_c", std::nullopt},
               {"abcd", QStringLiteral("abcd")},
               {"Ab12cd34Ef56gh78", QStringLiteral("Ab12cd34Ef56gh78")},
               {" 1234 ", QStringLiteral("1234")},
               {"", QString()},
               {"    ", QString()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    auto asked = track(profile_page::showCustomIdEditor(window.get(), QStringLiteral("old1")));
    ASSERT_TRUE(wait([&] { return dialog() != nullptr; }));
    EXPECT_EQ(dialog()->field()->text(), QStringLiteral("old1"));
    // The field itself stops at 16 characters, so the table has the longest ID allowed and none of
    // 17.
    EXPECT_EQ(dialog()->field()->maxLength(), 16);
    answer(QString::fromUtf8(c.typed));
    if (!c.answer) {
      EXPECT_EQ(dialog()->error(), QStringLiteral("自定义 ID 只能用 4 到 16 位英文或数字"));
      EXPECT_FALSE(asked->done);
      // The refused text keeps the dialog open and its task running, so it has to be cancelled
      // before the next case can open its own.
      dialog()->cancelButton()->click();
      ASSERT_TRUE(wait([&] { return asked->done; }));
      EXPECT_EQ(*asked->value, std::nullopt);
    } else {
      ASSERT_TRUE(wait([&] { return asked->done; }));
      EXPECT_EQ(*asked->value, c.answer);
    }
    // Lets the closed dialog be deleted, so that dialog() in the next round can't find the old
    // one.
    gone();
  }
}

TEST_F(EditProfileTest, CustomIdToastsFollowTheServicesAnswer) {
  const Session me = account(QStringLiteral("amy"));
  const Session other = account(QStringLiteral("bob"));
  // Has to come before amy's edits, as the service refuses an ID only when somebody else holds it
  // already.
  runTask(SocialApi(netLine, other).setCustomID(QStringLiteral("Taken1")));
  open(me);
  // The page reads its custom ID when it opens. Waiting for that request and for an idle page
  // keeps its late answer from falling into the edits below.
  ASSERT_TRUE(wait([&] { return http.count(QStringLiteral("/svc/alias/of")) >= 1 && !page->busy(); }));

  page->editCustom();
  answer(QStringLiteral(" Alice1 "));
  ASSERT_TRUE(wait([&] { return toast().has_value() && !page->busy(); }));
  EXPECT_EQ(toast(), std::optional<QString>(QStringLiteral("自定义 ID 已更新")));
  EXPECT_EQ(page->publicID(), QStringLiteral("Alice1"));
  // Read from the service once more, so the toast and the page's own text are not the only proof.
  EXPECT_EQ(runTask(SocialApi(netLine, me).customIDsOf({me.userID}, true)).value(me.userID), QStringLiteral("Alice1"));
  // The next wait ends as soon as any toast is there, so one left over would end it before the new
  // answer arrived.
  clearToast();

  // Taken by another account: the service's refusal, and the old ID stays.
  page->editCustom();
  answer(QStringLiteral("Taken1"));
  ASSERT_TRUE(wait([&] { return toast().has_value() && !page->busy(); }));
  // The refusal's wording belongs to the service, so the test asks only that it is not the success
  // text and not empty.
  EXPECT_NE(toast(), std::optional<QString>(QStringLiteral("自定义 ID 已更新")));
  EXPECT_FALSE(toast()->isEmpty());
  EXPECT_EQ(page->customID(), QStringLiteral("Alice1"));
  clearToast();

  page->editCustom();
  // Blanks are trimmed to nothing, which clears the ID. publicID() then falls back to the user ID.
  answer(QStringLiteral("  "));
  ASSERT_TRUE(wait([&] { return toast().has_value() && !page->busy(); }));
  EXPECT_EQ(toast(), std::optional<QString>(QStringLiteral("已清除自定义 ID，别人将看到固定数字 ID")));
  EXPECT_EQ(page->publicID(), me.userID);
}

TEST_F(EditProfileTest, BeforeTheLoadTheUserIdIsShownAndCopied) {
  const Session me = account(QStringLiteral("amy"));
  runTask(SocialApi(netLine, me).setCustomID(QStringLiteral("amy2024")));
  // Set before open(), because the page sends this request as it loads. Other requests pass, so
  // the page is complete except for its custom ID.
  http.hold = [](const net_client::HttpRequest& r) { return r.url.path().endsWith(u"/svc/alias/of"); };
  open(me, QByteArray("png"), QStringLiteral("file:///tmp/face.png"));
  ASSERT_TRUE(wait([&] { return http.count(QStringLiteral("/svc/alias/of")) == 1; }));
  auto* shown = page->findChild<QAbstractButton*>(QStringLiteral("profilePublicID"));
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->text(), me.userID);
  // Emptied first, so a text left by something else can't pass for the copied ID.
  QApplication::clipboard()->clear();
  page->findChild<QAbstractButton*>(QStringLiteral("profileCopy"))->click();
  EXPECT_EQ(QApplication::clipboard()->text(), me.userID);
  EXPECT_EQ(toast(), std::optional<QString>(QStringLiteral("已复制用户 ID")));
  // Not a web address: nothing to show large.
  EXPECT_FALSE(page->findChild<QAbstractButton*>(QStringLiteral("profileViewFace")));

  http.pass(http.last(QStringLiteral("/svc/alias/of")));
  ASSERT_TRUE(wait([&] { return page->customID() == u"amy2024"; }));
  test_support::drainEvents();
  // Looked up again instead of through `shown`, so the check holds even if the update replaced the
  // button.
  EXPECT_EQ(page->findChild<QAbstractButton*>(QStringLiteral("profilePublicID"))->text(), QStringLiteral("amy2024"));
}

TEST_F(EditProfileTest, AWebAvatarCanBeShownLarge) {
  const Session me = account(QStringLiteral("amy"));
  // Only the address differs from the test above: https brings the button to view the face, a file
  // address does not.
  open(me, QByteArray("png"), QStringLiteral("https://pavlor.example/face.png"));
  EXPECT_TRUE(page->findChild<QAbstractButton*>(QStringLiteral("profileViewFace")));
}

TEST_F(EditProfileTest, APageClosedDuringAHeldUploadChangesNothing) {
  const Session me = account(QStringLiteral("amy"));
  pickerGives();
  http.hold = [](const net_client::HttpRequest& r) { return r.url.path().endsWith(u"/object/initiate_form_data"); };
  open(me, pngOf(Qt::blue, 512));
  tapAvatar();
  ASSERT_TRUE(wait([&] { return http.count(QStringLiteral("/object/initiate_form_data")) == 1; }));
  EXPECT_TRUE(page->busy());
  // The system's back is refused while the upload runs.
  EXPECT_FALSE(page->mayLeave());
  // Closes the page through the stack although mayLeave() says no, as the test needs it gone while
  // its upload is still out.
  stack->close(page);
  gone();
  ASSERT_TRUE(wait([&] { return pushed->done; }));
  EXPECT_FALSE(page);
  // The upload's first answer arrives only now, with the page already deleted. The clock's second
  // and the drain give any leftover step its chance to run before the checks.
  http.pass(http.last(QStringLiteral("/object/initiate_form_data")));
  clock.advance(std::chrono::seconds(1));
  test_support::drainEvents();
  EXPECT_EQ(writes(), 0);
  EXPECT_TRUE(record(me).faceURL.isEmpty());
  EXPECT_FALSE(toast());
}

}  // namespace
