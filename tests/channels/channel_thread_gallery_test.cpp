// Pictures of a channel thread in both appearances, saved in the build
// folder under channel_gallery: the channel's join sheet, the post menu of
// the owner and of a subscriber, and a thread with chips, view counts,
// edited marks and the pinned bar. Each picture is also checked for what
// it must show.
#include <memory>

#include <QDir>
#include <QImage>
#include <QPalette>

#include <gtest/gtest.h>

#include "../conversation/conv_fixture.h"
#include "channels/invite_join_sheet.h"
#include "conversation/conversation.h"
#include "home/families/channel_posting.h"
#include "home/families/home_message_menu.h"
#include "home/views/message_menu_views.h"
#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/message_menu.h"
#include "kit/zk_overlays.h"
#include "picture_probes.h"
#include "stepped_driver.h"
#include "test_support.h"

namespace {

using l10n::L;
using picture_probes::looksDark;

// Draws three surfaces in light and in dark: a join sheet and a post menu opened over an empty
// window, and a whole conversation pane fed with prepared inputs. Each scene is built after the
// theme switch, settled, grabbed once and saved, and the probes then measure that image using the
// positions of the live widgets. The overlays are closed and settled before their window goes
// away. Text and row counts are checked on the data behind a surface, colours on the pixels.
class ChannelGallery : public ::testing::Test {
 protected:
  // If the folder cannot be made the test body is skipped, but TearDown still restores theme and
  // language.
  void SetUp() override {
    SteppedDriver::instance();
    l10n::qvApplyLang(l10n::QvLang::zh);
    folder = QDir::current().filePath(QStringLiteral("channel_gallery"));
    ASSERT_TRUE(QDir().mkpath(folder));
  }
  void TearDown() override {
    app_theme::appThemeMode().set(QvThemeMode::light);
    test_support::drainEvents();
    app_theme::rebuildThemes();
    l10n::qvApplyLang(std::nullopt);
  }
  // Call this before building a scene: the rebuild at the end makes the themes match the mode just
  // set, and the checks expect widgets drawn with them.
  void appearance(bool dark) {
    app_theme::appThemeMode().set(dark ? QvThemeMode::dark : QvThemeMode::light);
    test_support::drainEvents();
    app_theme::rebuildThemes();
  }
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
  // Drains on both sides of the step: the first lets a freshly opened overlay start, the second
  // delivers what the 400 step caused.
  void settle() {
    test_support::drainEvents();
    SteppedDriver::instance().step(400);
    test_support::drainEvents();
  }
  // Gives names such as channel_join_sheet_dark.png, so the two appearances do not overwrite each
  // other, while a new run replaces the old pictures.
  QString file(const char* what, bool dark) const {
    return QDir(folder).filePath(QStringLiteral("channel_%1_%2.png").arg(QString::fromLatin1(what), dark ? "dark" : "light"));
  }

  QString folder;
};

// Starts the sheet's task and drops its answer, because the sheet stays open until the test closes
// it below. The overload for std::any does the same for menus.
QCoro::Task<void> ignore(QCoro::Task<bool> task) { co_await std::move(task); }
QCoro::Task<void> ignoreAny(QCoro::Task<std::any> task) { co_await std::move(task); }

TEST_F(ChannelGallery, TheJoinSheetShowsTheChannelOnItsSurface) {
  for (const bool dark : {false, true}) {
    appearance(dark);
    auto w = window(dark, {420, 720});
    ChannelInfo channel;
    channel.id = QStringLiteral("ch-0123456789ab");
    channel.name = QStringLiteral("Daily Photo");
    channel.about = QStringLiteral("One picture a day from the hills around the lake, with a line about where it was taken.");
    channel.isPublic = true;
    channel.subs = 1500;
    // Built once as plain data so the wording can be checked without a window. The count appears
    // in full as 1500, not shortened.
    const channel_pages::InviteJoinSheet sheet = channel_pages::channelJoinSheet(channel, {});
    EXPECT_EQ(sheet.subtitle, QStringLiteral("公开频道 · 1500 位订阅者"));
    EXPECT_EQ(sheet.action, QStringLiteral("加入频道"));
    // The join callback completes at once, but the test does not press the button.
    ignore(channel_pages::showChannelJoinSheet(w.get(), channel, [] () -> QCoro::Task<void> { co_return; }));
    settle();
    // The sheet is found as a descendant of the window, which works because it is opened inside it
    // and not as a window of its own.
    auto* route = w->findChild<channel_pages::InviteJoinRoute*>();
    ASSERT_TRUE(route);
    const QImage shot = w->grab().toImage();
    EXPECT_TRUE(shot.save(file("join_sheet", dark)));
    const QRect card = picture_probes::rectIn(w.get(), route->card());
    EXPECT_GT(card.height(), 200);
    EXPECT_EQ(looksDark(picture_probes::dominant(shot, card)), dark);
    // Avatar, title, lines and the button draw more than a flat card.
    EXPECT_GE(picture_probes::distinctColours(shot, card), 8);
    EXPECT_EQ(route->joinButton()->text(), QStringLiteral("加入频道"));
    // Any widget inside the overlay serves to name the route to close; settling afterwards lets it
    // end while the window still lives.
    zk_style::closeRoute(route->card());
    settle();
  }
}

TEST_F(ChannelGallery, ThePostMenuOfTheOwnerAndOfASubscriber) {
  // The save label, the media kind and the right to edit are set for the owner alone, and the
  // table below expects 8 rows against the subscriber's 3.
  const ChannelMenuFacts owner{.owner = true, .joined = true, .reactions = true, .seq = 4, .hasText = true,
                               .saveLabel = QStringLiteral("保存图片"), .copyMediaKind = QStringLiteral("image"),
                               .editable = true};
  const ChannelMenuFacts subscriber{.joined = true, .reactions = true, .forwards = true, .seq = 4, .hasText = true};
  for (const bool dark : {false, true}) {
    appearance(dark);
    for (const auto& [name, facts, rows] :
         {std::tuple{"menu_owner", owner, 8}, std::tuple{"menu_subscriber", subscriber, 3}}) {
      SCOPED_TRACE(name);
      auto w = window(dark, {720, 760});
      const MessageMenuContent content = channel_menu::content(facts, HomeMessageMenu::reactionSet());
      // Fatal, because first() and last() further down need a list that is not empty.
      ASSERT_EQ(content.entries.size(), rows);
      MessagePeek peek;
      // Describes the pressed message as a box of 260 by 56 inside bounds that equal the whole
      // window of 720 by 760.
      peek.rect = QRectF(40, 120, 260, 56);
      peek.lift = false;
      peek.bounds = QRectF(0, 0, 720, 760);
      const QList<QWidget*> items = message_menu_views::menuItems(content);
      // Guarded pointers, since the menu takes over the rows; they turn null if the rows are
      // deleted before the probes run.
      const QPointer<QWidget> first = items.first();
      const QPointer<QWidget> last = items.last();
      // The reactions are passed apart from the rows, so the first item is the top menu row and
      // not the reaction strip.
      ignoreAny(zk_style::showMessageMenuAny(w.get(), items, peek, message_menu_views::reactionRow(content.reactions)));
      settle();
      const QImage shot = w->grab().toImage();
      EXPECT_TRUE(shot.save(file(name, dark)));
      ASSERT_TRUE(first && last && first->isVisible());
      const QRect top = picture_probes::rectIn(w.get(), first);
      EXPECT_GE(picture_probes::distinctColours(shot, top), 4);
      EXPECT_EQ(looksDark(picture_probes::dominant(shot, top)), dark);
      // The last row: the owner's red delete, the subscriber's report.
      const QRect bottom = picture_probes::rectIn(w.get(), last);
      const int red = picture_probes::countNear(shot, bottom, QColor(0xE5, 0x48, 0x4D), 70);
      // A count of exactly 10 fails both ways, which keeps the two kinds of menu clearly apart.
      if (facts.owner) EXPECT_GT(red, 10);
      else EXPECT_LT(red, 10);
      zk_style::closeRoute(first);
      settle();
    }
  }
}

TEST_F(ChannelGallery, AThreadWithChipsViewsEditedMarksAndThePinnedBar) {
  // Declared outside the loop so that it outlives the pane built in each pass, which is given this
  // clock.
  FakeClock clock;
  const QString channel = QStringLiteral("ch-0123456789ab");
  for (const bool dark : {false, true}) {
    appearance(dark);
    ConversationInputs in = conv_test::inputsFor(conv_test::Kind::subscribedChannel);
    // Posts p1 to p6 carry sequence numbers 1 to 6 and are a minute (60'000 ms) apart, so p6 falls
    // six minutes after the base time.
    for (int i = 1; i <= 6; ++i) {
      in.messages << conv_test::message("p" + QString::number(i), channel, QString(),
                                        QStringLiteral("Post %1: the morning light over the lake").arg(i), i,
                                        1'700'000'000'000 + i * 60'000);
    }
    ReactionChip fire{QStringLiteral("🔥"), {}, true, 12};
    ReactionChip thumbs{QStringLiteral("👍"), {}, false, 3};
    // Chips, edited marks and views are matched to posts by id: p5 gets both chips and the edited
    // mark, p6 one chip.
    in.channelChips = QHash<QString, QList<ReactionChip>>{{"p5", {fire, thumbs}}, {"p6", {thumbs}}};
    in.channelEdited = QSet<QString>{"p5"};
    // One count below a thousand, one above it and one in the millions, so the saved picture shows
    // how each size is written.
    in.channelViews = QHash<QString, int>{{"p4", 999}, {"p5", 1500}, {"p6", 2'500'000}};
    // The pin refers to p2 by both id and sequence number, a post that is in this thread.
    in.pins = {GroupPin{QStringLiteral("p2"), QStringLiteral("Post 2: the morning light"), QString(), 2}};
    in.onOpenPinned = [](const GroupPin&) {};
    Conversation pane(in, nullptr, clock);
    pane.resize(420, 640);
    pane.show();
    settle();
    const QImage shot = pane.grab().toImage();
    EXPECT_TRUE(shot.save(file("thread", dark)));
    // Parts are looked up by name and may be missing, so the bar is asserted before it is
    // measured.
    QWidget* bar = pane.part("pinBarSlot");
    ASSERT_TRUE(bar);
    ASSERT_TRUE(bar->isVisible());
    const QRect pinned = picture_probes::rectIn(&pane, bar);
    EXPECT_GT(pinned.height(), 20);
    EXPECT_GE(picture_probes::distinctColours(shot, pinned), 4);
    EXPECT_EQ(looksDark(picture_probes::dominant(shot, pinned)), dark);
    // A read-only thread shows no composer.
    QWidget* composer = pane.part("composerSlot");
    // Either outcome is accepted, no composer at all or a hidden one. The pane itself is shown, so
    // isVisible() reflects the composer's own state.
    EXPECT_TRUE(!composer || !composer->isVisible());
  }
}

}  // namespace
