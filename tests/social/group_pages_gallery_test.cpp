// Pictures of a group's notice, permission and auto-delete pages and of its
// profile and invite dialogs, in light and dark appearance, written as PNG
// files into the build folder, with checks of what each picture must show.
#include <QBuffer>
#include <QCheckBox>
#include <QCoreApplication>
#include <QImage>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

#include "core/shared_task.h"
#include "info_pages_support.h"
#include "kit/net_image.h"
#include "kit/zk_style.h"
#include "kit/zk_text_field.h"
#include "moments/moments_compose.h"
#include "picture_probes.h"
#include "service_e2e.h"
#include "social/info_pages_dialogs.h"
#include "social/info_pages_notice.h"
#include "social/info_pages_settings.h"

using namespace info_pages_test;
using picture_probes::countNear;
using picture_probes::dominant;
using picture_probes::looksDark;
using picture_probes::rectIn;
using test_support::spinUntil;

namespace {

// Opens group pages and dialogs in a real window, grabs it as an image and judges the result by
// counting pixels. The fixture sets the appearance from the test parameter before the window
// exists, then makes two accounts that share one group. A test opens its page, spins the event
// loop until the content it needs has arrived, and calls shot(), which styles, saves and returns
// the picture. The checks map a widget to its rectangle in that picture and compare colours there.
// Test pictures are flat colours from this list, so a cell's index tells which colour it must
// show.
const QList<QColor> kColours{QColor(220, 40, 40), QColor(40, 170, 60), QColor(40, 80, 220), QColor(240, 190, 20),
                             QColor(150, 40, 200), QColor(20, 190, 200), QColor(250, 120, 20), QColor(120, 120, 120),
                             QColor(200, 60, 140)};

// Encodes a 60 by 60 square of one colour in memory. A flat fill survives scaling, so a cell of
// another size can still be matched against the same colour.
QByteArray pngOf(const QColor& colour) {
  QImage image(60, 60, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

class GroupPagesGallery : public social_test::ServiceE2E, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    ServiceE2E::SetUp();
    useLightChinese();
    // The mode has to be set and the themes rebuilt before the window is made, so that its widgets
    // are built in the appearance under test.
    app_theme::appThemeMode().set(GetParam() ? QvThemeMode::dark : QvThemeMode::light);
    test_support::drainEvents();
    app_theme::rebuildThemes();
    net_image::clearMemory();
    window = std::make_unique<Window>();
    owner = account(QStringLiteral("amy"));
    member = account(QStringLiteral("bob"));
    room = runTask(SocialApi(netLine, owner).createGroup({member.userID}, QStringLiteral("team")));
    // The lambda reads holdUploads through the fixture when a request is judged, so a test can
    // start holding uploads long after SetUp. Other requests pass whatever the flag says.
    http.hold = [this](const net_client::HttpRequest& r) {
      return holdUploads && r.url.path().endsWith(QStringLiteral("/object/initiate_form_data"));
    };
  }
  void TearDown() override {
    // The window goes first, while the service and the fixture's counters that its pages call back
    // into still exist. A test that has already reset it loses nothing here, as resetting an empty
    // pointer does nothing.
    window.reset();
    settle();
    app_theme::appThemeMode().set(QvThemeMode::system);
    ServiceE2E::TearDown();
  }

  QImage shot(const QString& name) {
    // What the window's theme root gives every widget in the program.
    for (QWidget* w : window->get()->findChildren<QWidget*>()) {
      zk_style::applyComponentStyle(w, *app_theme::currentTheme(), 1.0);
    }
    settle();
    // The grab comes after styling and settling. The same image is saved and returned, so the file
    // on disk is what the checks saw, for example group_pages_permissions_dark.png.
    const QImage image = window->get()->grab().toImage();
    image.save(QCoreApplication::applicationDirPath() + QStringLiteral("/group_pages_") + name +
               (GetParam() ? QStringLiteral("_dark.png") : QStringLiteral("_light.png")));
    return image;
  }

  void expectSurface(const QImage& image) {
    // Takes the commonest colour between y 80 and y 679, leaving out the top strip, and expects it
    // to be dark exactly when the parameter asks for dark.
    EXPECT_EQ(looksDark(dominant(image, QRect(0, 80, 420, 600))), GetParam());
  }

  GroupNoticePage* openNotice(const Session& who, bool canEdit, QList<PickedFile> pick = {}) {
    GroupNoticePage::Inputs in{SocialApi(netLine, who), room, canEdit, [](const QString&) { return QStringLiteral("amy"); },
                               {}, [this](GroupRoom) { ++changes; }, moments_compose::noticePictures(nullptr, systemClock(), {})};
    // Stands in for the file chooser: it answers at once with the given list, which is copied into
    // the lambda because the page calls it after this method has returned.
    in.pictures.pick = [pick](QWidget*, int) -> QCoro::Task<QList<PickedFile>> { co_return pick; };
    auto* page = new GroupNoticePage(in);
    window->stack->show(page, page->routeOptions());
    // The counter is read after show(), so the wait ends on a change reported from the event loop.
    // Comparing with the earlier value instead of zero lets a test open several pages in turn.
    const int before = changes;
    EXPECT_TRUE(spinUntil([&] { return changes > before; }));
    settle();
    return page;
  }

  // Whether the cell `name` of `page` shows mostly `colour`.
  bool cellShows(const QImage& image, QWidget* page, const QString& name, const QColor& colour) {
    QWidget* cell = page->findChild<QWidget*>(name);
    // A cell that isn't there yet counts as not showing the colour, which lets the callers poll
    // with this while the page is still filling.
    if (!cell) return false;
    // Cuts 8 pixels from each side to keep the cell's border out of the count. A 120 pixel cell
    // leaves 104 by 104, or 10816 pixels, so more than 5408 must match.
    const QRect r = rectIn(window->get(), cell).adjusted(8, 8, -8, -8);
    return countNear(image, r, colour, 30) > r.width() * r.height() / 2;
  }

  std::unique_ptr<Window> window;
  Session owner, member;
  GroupRoom room;
  // Raised by the change callback of the notice pages opened here and not reset between them, so
  // compare it with an earlier reading.
  int changes = 0;
  bool holdUploads = false;
};

TEST_P(GroupPagesGallery, NoticeReadingWithFourPicturesAndTheStamp) {
  SocialApi api(netLine, owner);
  QList<NoticeImage> pictures;
  for (int i = 0; i < 4; ++i) {
    const QString url = runTask(api.uploadBytes(pngOf(kColours[i]), QStringLiteral("image/png"),
                                                QStringLiteral("p%1.png").arg(i)));
    pictures << NoticeImage{url, 60, 60};
  }
  // The owner stores the notice and the member reads it below, so the pictures travel through the
  // service rather than from a local list.
  runTask(api.setGroupNotice(room, pictures, QStringLiteral("周六下午三点在老地方集合，记得带上报名表。\n迟到的请提前在群里说一声。")));
  auto* page = openNotice(member, false);
  ASSERT_EQ(page->group().noticeImages.size(), 4);
  // The group's data being in does not mean its pictures are. Polling uses a plain grab, so no
  // file is written until the last cell has its colour.
  ASSERT_TRUE(spinUntil([&] {
    const QImage image = window->get()->grab().toImage();
    return cellShows(image, page, QStringLiteral("cell-3"), kColours[3]);
  }));
  const QImage image = shot(QStringLiteral("notice_reading"));
  expectSurface(image);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(cellShows(image, page, QStringLiteral("cell-%1").arg(i), kColours[i])) << i;
  // Three to a row on a narrow page: the fourth starts the second row.
  QWidget* first = page->findChild<QWidget*>(QStringLiteral("cell-0"));
  QWidget* fourth = page->findChild<QWidget*>(QStringLiteral("cell-3"));
  EXPECT_EQ(fourth->x(), first->x());
  // Rows are 6 pixels apart: with cells 120 pixels high, the fourth would sit 126 pixels below the
  // first.
  EXPECT_EQ(fourth->y(), first->y() + first->height() + 6);
  EXPECT_LE(first->width(), 120);
  EXPECT_EQ(first->width(), first->height());
  QWidget* stamp = page->findChild<QWidget*>(QStringLiteral("noticeStamp"));
  ASSERT_NE(stamp, nullptr);
  // A blank area has a single colour, while drawn text adds its own colour and the shades along
  // its edges. More than two therefore means the stamp was painted.
  EXPECT_GT(picture_probes::distinctColours(image, rectIn(window->get(), stamp)), 2);
}

TEST_P(GroupPagesGallery, TheEmptyNoticeForStaffAndForMembers) {
  for (bool canEdit : {true, false}) {
    // The flag selects both the account and the page's rights: the owner gets the editor, the
    // member the reader.
    auto* page = openNotice(canEdit ? owner : member, canEdit);
    const QImage image = shot(canEdit ? QStringLiteral("notice_empty_editor") : QStringLiteral("notice_empty_reader"));
    expectSurface(image);
    QWidget* title = page->findChild<QWidget*>(QStringLiteral("emptyTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_GT(picture_probes::distinctColours(image, rectIn(window->get(), title)), 2);
    EXPECT_EQ(page->findChild<QWidget*>(QStringLiteral("noticeWrite")) != nullptr, canEdit);
    // Closes and settles before the next pass, so the second picture is not taken with the first
    // page still on the stack.
    PageStack::closePage(page);
    settle();
  }
}

TEST_P(GroupPagesGallery, NoticeEditingWithNinePicturesWhileTheFirstUploads) {
  QList<PickedFile> files;
  for (int i = 0; i < 9; ++i) {
    files << PickedFile{QStringLiteral("p%1.png").arg(i), QStringLiteral("image/png"), pngOf(kColours[i]), 0, {}, 0, {}};
  }
  auto* page = openNotice(owner, true, files);
  page->edit();
  page->editor()->setPlainText(QStringLiteral("新的群公告"));
  // The nine files come from the pick function given to openNotice. The settle lets that task
  // finish before the count is checked.
  page->addPictures();
  settle();
  ASSERT_EQ(page->picked().size(), 9);
  // Must be set before publish(), or the first upload could go through and the progress move past
  // 1 of 9 before the picture is taken.
  holdUploads = true;
  page->publish();
  ASSERT_TRUE(spinUntil([&] { return page->progress() == l10n::L(QStringLiteral("正在上传图片 %s/%s"), 1, 9); }));
  // The progress shows while the first picture is still being shrunk; its
  // upload is held only once it has reached the service.
  ASSERT_TRUE(spinUntil([&] { return http.last(QStringLiteral("/object/initiate_form_data")) >= 0; }));
  ASSERT_TRUE(spinUntil([&] {
    const QImage image = window->get()->grab().toImage();
    return cellShows(image, page, QStringLiteral("cell-8"), kColours[8]);
  }));
  const QImage image = shot(QStringLiteral("notice_editing"));
  expectSurface(image);
  for (int i = 0; i < 9; ++i) EXPECT_TRUE(cellShows(image, page, QStringLiteral("cell-%1").arg(i), kColours[i])) << i;
  // With nine pictures chosen, the cell for adding another is gone.
  EXPECT_EQ(page->findChild<QWidget*>(QStringLiteral("addPicture")), nullptr);
  // Each cell's close button: white on a dark disc at its top right.
  QWidget* close = page->findChild<QWidget*>(QStringLiteral("remove-0"));
  ASSERT_NE(close, nullptr);
  EXPECT_GT(countNear(image, rectIn(window->get(), close), Qt::white, 40), 4);
  QWidget* status = page->findChild<QWidget*>(QStringLiteral("noticeStatus"));
  ASSERT_NE(status, nullptr);
  EXPECT_GT(picture_probes::distinctColours(image, rectIn(window->get(), status)), 2);
  holdUploads = false;
  // Destroys the page while its upload is still held, so the publishing task has to end without
  // it. Clearing the flag above lets later requests pass; the one already held is failed by hand
  // below.
  window.reset();
  settle();
  // The request the page left behind ends as well.
  http.fail(http.last(QStringLiteral("/object/initiate_form_data")), QStringLiteral("gone"));
  settle();
}

TEST_P(GroupPagesGallery, ThePermissionPageOfAnOwner) {
  PermissionSettings::Inputs in;
  in.isOwner = true;
  in.history = true;
  in.seenTop = 30;
  auto* page = new PermissionSettings(in);
  window->stack->show(page, {QStringLiteral("permissions")});
  const QImage image = shot(QStringLiteral("permissions"));
  expectSurface(image);
  // The chosen row's mark is filled in the accent colour.
  QWidget* chosen = page->findChild<QWidget*>(QStringLiteral("admin"));
  ASSERT_NE(chosen, nullptr);
  // The two limits lie far apart, above 20 pixels for the chosen row and below 5 for the other, so
  // a few blended edge pixels decide neither.
  EXPECT_GT(countNear(image, rectIn(window->get(), chosen), Zk::accent(*app_theme::currentTheme()), 30), 20);
  QWidget* other = page->findChild<QWidget*>(QStringLiteral("owner"));
  EXPECT_LT(countNear(image, rectIn(window->get(), other), Zk::accent(*app_theme::currentTheme()), 30), 5);
}

TEST_P(GroupPagesGallery, TheAutoDeletePage) {
  // Seven days are set and the clearing task ends at once; the test presses nothing, it just
  // looks.
  auto* page = new AutoDeletePage({7, true, {}, []() -> QCoro::Task<void> { co_return; }, {}});
  window->stack->show(page, {QStringLiteral("autoDelete")});
  const QImage image = shot(QStringLiteral("auto_delete"));
  expectSurface(image);
  QWidget* clear = page->findChild<QWidget*>(QStringLiteral("clearAll"));
  ASSERT_NE(clear, nullptr);
  EXPECT_GT(countNear(image, rectIn(window->get(), clear), Zk::danger(), 40), 20);
  QWidget* week = page->findChild<QWidget*>(QStringLiteral("days-7"));
  QWidget* month = page->findChild<QWidget*>(QStringLiteral("days-30"));
  // The check mark has its own blue in dark appearance and the brand colour in light, so the
  // expected colour follows the parameter.
  const QColor check = GetParam() ? QColor::fromRgba(0xFF64B5F6) : Zk::brand();
  EXPECT_GT(countNear(image, rectIn(window->get(), week), check, 40), 10);
  EXPECT_LT(countNear(image, rectIn(window->get(), month), check, 40), 3);
}

TEST_P(GroupPagesGallery, TheProfileAndInviteDialogs) {
  // The answer is not awaited, since it would not come until someone closed the dialog. The test
  // takes its picture and then closes it with pop().
  info_pages::askGroupProfile(window->get(), QStringLiteral("周末徒步群"), QStringLiteral("每周六出发"));
  settle();
  QImage image = shot(QStringLiteral("profile_dialog"));
  auto* profile = window->get()->findChild<GroupProfileDialog*>();
  ASSERT_NE(profile, nullptr);
  QWidget* name = profile->nameField();
  EXPECT_GT(picture_probes::distinctColours(image, rectIn(window->get(), name)), 2);
  profile->pop();
  settle();

  QList<Person> friends;
  for (const char* n : {"Ann", "Bob", "Cy"}) {
    Person p;
    // Only the ID is lowered: "Ann" gets the ID "u-ann" and keeps "Ann" as nickname. Boxes are
    // looked up by ID, the avatar colour by nickname.
    p.userID = QStringLiteral("u-") + QString::fromLatin1(n).toLower();
    p.nickname = QString::fromLatin1(n);
    friends << p;
  }
  info_pages::askInvite(window->get(), friends);
  settle();
  auto* invite = window->get()->findChild<InviteDialog*>();
  ASSERT_NE(invite, nullptr);
  // One friend is picked so that the invite button is enabled below.
  invite->boxOf(QStringLiteral("u-bob"))->click();
  image = shot(QStringLiteral("invite_dialog"));
  // The avatar of each row: its initial on the name's colour.
  const QWidget* row = invite->boxOf(QStringLiteral("u-ann"))->parentWidget();
  EXPECT_GT(countNear(image, rectIn(window->get(), row), Zk::avatarColor(QStringLiteral("Ann")), 30), 40);
  EXPECT_TRUE(invite->inviteButton()->isEnabled());
  invite->pop();
  settle();
}

// Runs each test twice and names the runs by appearance, as in
// Appearance/GroupPagesGallery.TheAutoDeletePage/dark.
INSTANTIATE_TEST_SUITE_P(Appearance, GroupPagesGallery, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("dark") : std::string("light"); });

}  // namespace
