// Pictures of the channel menus and pages in both appearances, saved in the
// build folder under channel_menus_gallery: the header menu of an owner, a
// subscriber and a visitor, the channel list with a search typed, the
// creation page and the announcements' information page. Each picture is
// also checked for what it must show.
#include <memory>

#include <QDir>
#include <QImage>
#include <QPalette>
#include <QPointer>

#include <gtest/gtest.h>

#include "../home/held_channel_api.h"
#include "channels/announce_info_page.h"
#include "channels/channel_list_page.h"
#include "channels/create_channel_page.h"
#include "home/families/home_channel_menu.h"
#include "home/views/chat_list_marks.h"
#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/zk_menus.h"
#include "kit/zk_overlays.h"
#include "kit/zk_text_field.h"
#include "picture_probes.h"
#include "stepped_driver.h"
#include "test_support.h"

namespace {

using picture_probes::looksDark;

// Each test plays its scene twice, light and then dark. The fixture switches the theme before any
// widget is built, opens a window of fixed size, lets events and animation steps run out, grabs
// the window into an image and saves it. The probes then read regions of that same image, with the
// regions taken from the live widgets in window coordinates, so a menu or page must stay open
// until its checks are done. Theme and language are shared by the whole process, which is why
// TearDown puts them back.
const QColor kDangerRed(0xE5, 0x39, 0x35);

class ChannelMenusGallery : public ::testing::Test {
 protected:
  // A failed ASSERT here makes gtest skip the test body, so nothing is drawn without a folder to
  // save into; TearDown still runs.
  void SetUp() override {
    SteppedDriver::instance();
    l10n::qvApplyLang(l10n::QvLang::zh);
    folder = QDir::current().filePath(QStringLiteral("channel_menus_gallery"));
    ASSERT_TRUE(QDir().mkpath(folder));
  }
  void TearDown() override {
    app_theme::appThemeMode().set(QvThemeMode::light);
    test_support::drainEvents();
    app_theme::rebuildThemes();
    l10n::qvApplyLang(std::nullopt);
  }
  // The mode is set, queued events are delivered, and then the themes are rebuilt, so widgets made
  // afterwards and the accent colour read by the probes belong to the same appearance.
  void appearance(bool dark) {
    app_theme::appThemeMode().set(dark ? QvThemeMode::dark : QvThemeMode::light);
    test_support::drainEvents();
    app_theme::rebuildThemes();
  }
  // The palette gives the window a dark or light ground of its own, so places the content leaves
  // bare still match the appearance. The caller owns the window, and its children go with it.
  std::unique_ptr<QWidget> window(bool dark, QSize size) {
    auto w = std::make_unique<QWidget>();
    w->resize(size);
    w->setAutoFillBackground(true);
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, dark ? QColor(0x10, 0x18, 0x26) : QColor(0xEE, 0xF1, 0xF5));
    w->setPalette(pal);
    w->show();
    test_support::drainEvents();
    return w;
  }
  // `page` filling a window of its own.
  std::unique_ptr<QWidget> holding(QWidget* page, bool dark) {
    auto w = window(dark, {420, 720});
    // The window now owns the page and deletes it, so the tests never delete the pages they
    // create. Qt hides a widget when its parent changes, hence the show() below.
    page->setParent(w.get());
    page->setGeometry(0, 0, 420, 720);
    page->show();
    settle();
    return w;
  }
  // The first drain lets new widgets lay out and start their animations, the step moves the driver
  // on by 400, and the second drain delivers what that step queued.
  void settle() {
    test_support::drainEvents();
    SteppedDriver::instance().step(400);
    test_support::drainEvents();
  }
  QString file(const char* what, bool dark) const {
    return QDir(folder).filePath(QStringLiteral("%1_%2.png").arg(QString::fromLatin1(what), dark ? "dark" : "light"));
  }
  // A failed save is reported but does not end the test, since the probes work on the returned
  // image and not on the file.
  QImage shoot(QWidget* w, const char* what, bool dark) {
    const QImage shot = w->grab().toImage();
    EXPECT_TRUE(shot.save(file(what, dark)));
    return shot;
  }

  QString folder;
};

// Lets a menu's task run without waiting for its result. Awaiting it in the test would block,
// because the menu is closed further down in the same test body.
QCoro::Task<void> ignoreAny(QCoro::Task<std::any> task) { co_await std::move(task); }

// The id is the same for each sample, so a test that lists several must give them different ids.
// Private samples get no invite code.
ChannelInfo sample(const char* name, bool isPublic, const char* role, qint64 subs) {
  ChannelInfo c;
  c.id = QStringLiteral("ch-0123456789ab");
  c.name = QString::fromUtf8(name);
  c.isPublic = isPublic;
  c.invite = isPublic ? QStringLiteral("abcdefghij") : QString();
  c.role = QString::fromLatin1(role);
  c.subs = subs;
  return c;
}

TEST_F(ChannelMenusGallery, TheHeaderMenuOfAnOwnerASubscriberAndAVisitor) {
  for (const bool dark : {false, true}) {
    appearance(dark);
    for (const auto& [name, role, muted] :
         {std::tuple{"menu_owner", "owner", false}, std::tuple{"menu_subscriber", "sub", true},
          std::tuple{"menu_visitor", "", false}}) {
      SCOPED_TRACE(name);
      auto w = window(dark, {420, 520});
      const QList<HomeMenuEntry> entries =
          HomeChannelMenu::entries(sample("Daily Photo", true, role, 12), QString::fromLatin1(role), muted);
      QList<QWidget*> items;
      // These pointers turn null when their widget is deleted, so the check after the grab also
      // proves that the menu still holds its rows.
      QPointer<QWidget> first, last;
      // Dividers go into the menu but are not recorded as first or last, so the probes land on
      // real rows.
      for (const HomeMenuEntry& e : entries) {
        if (e.dividerBefore) items.append(new ZkMenuDivider);
        // Copied because the row paints later, when this pass of the loop is over.
        const QString icon = e.icon;
        auto* row = new ZkMenuAction(
            [icon](QPainter& p, const QRectF& box, const QColor& color) { chat_list::paintActionIcon(p, icon, box, color); },
            e.label, [] {}, e.danger);
        if (!first) first = row;
        last = row;
        items.append(row);
      }
      ignoreAny(zk_style::showAnchoredMenuAny(w.get(), QRectF(360, 40, 40, 40), items));
      settle();
      const QImage shot = shoot(w.get(), name, dark);
      ASSERT_TRUE(first && last && first->isVisible());
      const QRect top = picture_probes::rectIn(w.get(), first);
      EXPECT_GE(picture_probes::distinctColours(shot, top), 4);
      EXPECT_EQ(looksDark(picture_probes::dominant(shot, top)), dark);
      // Leaving or deleting is drawn red; a visitor has no such row.
      const int red = picture_probes::countNear(shot, picture_probes::rectIn(w.get(), last), kDangerRed, 70);
      // An empty role is the visitor. Leaving 10 out of both branches means a borderline count
      // fails for either kind of menu.
      if (*role) EXPECT_GT(red, 10);
      else EXPECT_LT(red, 10);
      // Closing and settling while the window still exists lets the menu finish before its parent
      // is destroyed.
      zk_style::closeRoute(first);
      settle();
    }
  }
}

TEST_F(ChannelMenusGallery, TheChannelListWithASearchTyped) {
  for (const bool dark : {false, true}) {
    appearance(dark);
    ChannelListPage::Inputs in;
    in.channels = {sample("Daily Photo", true, "owner", 1500), sample("Photo Club", false, "sub", 0),
                   sample("Bird Notes", true, "sub", 42)};
    // Together with the first sample's id this makes three different channels.
    in.channels[1].id = QStringLiteral("ch-0123456789ac");
    in.channels[2].id = QStringLiteral("ch-0123456789ad");
    in.onClose = [] {};
    auto* page = new ChannelListPage(in);
    auto w = holding(page, dark);
    // Lower-case "photo" has to find "Daily Photo" and "Photo Club" but not "Bird Notes", so the
    // search ignores case and matches anywhere in the name.
    page->setQuery(QStringLiteral("photo"));
    settle();
    ASSERT_EQ(page->listed().size(), 2);
    const QImage shot = shoot(w.get(), "channel_list", dark);
    const QList<QWidget*> rows = page->findChildren<QWidget*>(QStringLiteral("channelRow"));
    // findChildren also returns hidden widgets, so two means that the filtered row is gone from
    // the page, not merely hidden.
    ASSERT_EQ(rows.size(), 2);
    const QRect row = picture_probes::rectIn(w.get(), rows.first());
    EXPECT_GT(row.height(), 40);
    EXPECT_GE(picture_probes::distinctColours(shot, row), 6);
    EXPECT_EQ(looksDark(picture_probes::dominant(shot, row)), dark);
    // The owned channel's mark in the accent colour.
    QWidget* mine = page->findChild<QWidget*>(QStringLiteral("channelMine"));
    ASSERT_TRUE(mine);
    EXPECT_GT(picture_probes::countNear(shot, picture_probes::rectIn(w.get(), mine), Zk::accent(*app_theme::currentTheme()), 60),
              5);
  }
}

TEST_F(ChannelMenusGallery, TheCreationPage) {
  for (const bool dark : {false, true}) {
    appearance(dark);
    auto* page = new CreateChannelPage(std::make_unique<HeldChannelApi>(), {});
    auto w = holding(page, dark);
    // Set after the page is shown, so a second settle is needed before the grab for the text to be
    // in the picture.
    page->nameField()->setText(QStringLiteral("Weekend Walks"));
    settle();
    const QImage shot = shoot(w.get(), "create_channel", dark);
    // The face without a picture: the accent disc.
    const QRect face = picture_probes::rectIn(w.get(), page->faceButton());
    // A disc 64 across covers about 3217 pixels (32 × 32 × π), so asking for 1000 in the accent
    // colour leaves room for a mark drawn on top.
    EXPECT_EQ(face.width(), 64);
    EXPECT_GT(picture_probes::countNear(shot, face, Zk::accent(*app_theme::currentTheme()), 40), 1000);
    EXPECT_EQ(looksDark(picture_probes::dominant(shot, QRect(0, 400, 420, 320))), dark);
  }
}

TEST_F(ChannelMenusGallery, TheAnnouncementsInformationPage) {
  for (const bool dark : {false, true}) {
    appearance(dark);
    auto* page = new AnnounceInfoPage({7, true, {}, nullptr});
    auto w = holding(page, dark);
    const QImage shot = shoot(w.get(), "announce_info", dark);
    QWidget* badge = page->findChild<QWidget*>(QStringLiteral("announceBadge"));
    ASSERT_TRUE(badge);
    const QRect disc = picture_probes::rectIn(w.get(), badge);
    // A blue disc with a white mark inside.
    const QColor middle = shot.pixelColor(disc.center() + QPoint(0, disc.height() / 3));
    // The sampled point lies a third of the height below the centre. On a disc 60 high that is 20
    // down, inside the radius of 30 but away from the middle. White has equal red and blue and
    // would fail here.
    EXPECT_GT(middle.blue(), middle.red() + 60);
    EXPECT_GT(picture_probes::countNear(shot, disc, Qt::white, 30), 30);
    EXPECT_TRUE(page->muted());
    QWidget* mute = page->findChild<QWidget*>(QStringLiteral("announceMute"));
    ASSERT_TRUE(mute);
    EXPECT_EQ(looksDark(picture_probes::dominant(shot, picture_probes::rectIn(w.get(), mute))), dark);
  }
}

}  // namespace
