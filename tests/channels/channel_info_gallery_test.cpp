// Pictures of a channel's information page in both appearances, saved in
// the build folder under channel_info_gallery: the page of the owner, of a
// subscriber and of a visitor, the owner's lists of subscribers and of
// those removed, and the name dialog. Each is also checked for what it
// must show.
#include <memory>

#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

#include "../home/held_channel_api.h"
#include "../social/info_pages_support.h"
#include "channels/channel_info_page.h"
#include "kit/zk_text_field.h"
#include "kit/zk_style.h"
#include "picture_probes.h"

namespace {

using json_read::Json;
using namespace info_pages_test;
namespace probes = picture_probes;

const QString kID = QStringLiteral("ch-0000000000aa");

// Builds a channel as the service would send it. An invite is present on an open channel and empty
// on a closed one. The fields in `extra` are laid over the rest: a known key is replaced and a new
// one, such as "banned", is added.
Json record(const char* role, bool open, Json extra = Json::object()) {
  Json out{{"id", kID.toStdString()},
           {"name", "Morning notes"},
           {"about", "Short notes every morning: what changed, what to read, what to try."},
           {"role", role},
           {"public", open},
           {"invite", open ? "abcdefghij12" : ""},
           {"subs", 1280}};
  for (auto it = extra.begin(); it != extra.end(); ++it) out[it.key()] = it.value();
  return out;
}

// The odd cases sit at fixed places: person 1 has a name of 3000 letters and person 2 a time of 0,
// so a count of at least 3 covers both. The others are one day apart, or three days in the removed
// list: person 4 lies 4 × 86,400,000 ms after the base there, times three when removed.
Json people(int count, bool removed) {
  Json list = Json::array();
  for (int i = 0; i < count; ++i) {
    list.push_back({{"userID", "u" + std::to_string(i)},
                    {"nickname", i == 1 ? std::string(3000, 'w') : "Reader " + std::to_string(i)},
                    {"at", i == 2 ? 0 : 1'700'000'000'000 + i * 86'400'000LL * (removed ? 3 : 1)}});
  }
  return list;
}

class ChannelInfoGallery : public ::testing::Test {
 protected:
  void SetUp() override {
    useLightChinese();
    folder = QDir::current().filePath(QStringLiteral("channel_info_gallery"));
    ASSERT_TRUE(QDir().mkpath(folder));
  }
  void TearDown() override {
    appearance(false);
    l10n::qvApplyLang(std::nullopt);
  }
  void appearance(bool dark) {
    app_theme::appThemeMode().set(dark ? QvThemeMode::dark : QvThemeMode::light);
    test_support::drainEvents();
    app_theme::rebuildThemes();
    // Events are drained on both sides of the rebuild, so whatever either step posts has run
    // before a page is built.
    test_support::drainEvents();
  }
  QImage save(QWidget* root, const char* what, bool dark) {
    // Pending layout and painting must be done before the grab, or the picture would show a
    // half-built page.
    settle();
    const QImage shot = root->grab().toImage();
    const QString path = QDir(folder).filePath(
        QStringLiteral("channel_info_%1_%2.png").arg(QString::fromLatin1(what), dark ? "dark" : "light"));
    EXPECT_TRUE(shot.save(path)) << path.toStdString();
    return shot;
  }
  // The page takes one share of the client while the test keeps its own, so the test can still
  // steer the replies after the page is made.
  ChannelInfoPage* page(Window& w, HeldChannelApi& api, std::shared_ptr<HeldChannelApi> shared, const Json& channel) {
    ChannelInfoPage::Inputs in;
    in.api = std::move(shared);
    in.channel = ChannelInfo::fromJson(channel);
    // Sharing is not under test; a coroutine that returns at once satisfies the page.
    in.onShare = [](ChannelInfo) -> QCoro::Task<void> { co_return; };
    auto* made = new ChannelInfoPage(std::move(in));
    w.stack->show(made, {QStringLiteral("info")});
    settle();
    (void)api;
    return made;
  }

  QString folder;
};

TEST_F(ChannelInfoGallery, TheInformationPageOfEachViewer) {
  struct Case {
    const char* what;
    Json channel;
    const char* red;  // a row drawn in red, "" for none
  };
  // Each viewer has a different last row: the owner deletes, the subscriber leaves, and the
  // visitor has no red row. The owner's channel is also banned, which brings in the notice checked
  // further down.
  const Case cases[] = {
      {"owner", record("owner", true, {{"banned", true}}), "channelDelete"},
      {"subscriber", record("sub", false), "channelLeave"},
      {"visitor", record("", true), ""},
  };
  for (const bool dark : {false, true}) {
    appearance(dark);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (dark ? " dark" : " light"));
      // A fresh window for each case, made after the appearance was set, so nothing from the
      // previous viewer remains in the picture.
      Window w;
      // The window is made tall so that rows far down the page fall inside the grab; a row outside
      // it would have no pixels to count.
      w.widget->resize(420, 1100);
      w.stack->setGeometry(0, 0, 420, 1100);
      auto api = std::make_shared<HeldChannelApi>();
      ChannelInfoPage* shown = page(w, *api, api, c.channel);
      const QImage shot = save(w.get(), c.what, dark);
      const QRect whole(0, 0, 420, 1100);
      EXPECT_EQ(probes::looksDark(probes::dominant(shot, whole)), dark);
      // The face: the initial on its colour inside the ring.
      auto* face = shown->findChild<QWidget*>(QStringLiteral("channelFace"));
      ASSERT_NE(face, nullptr);
      // A plain disc would give very few colours; the smoothed letter and ring add the further
      // shades.
      EXPECT_GT(probes::distinctColours(shot, probes::rectIn(w.get(), face)), 8);
      if (*c.red) {
        auto* danger = shown->findChild<QWidget*>(QString::fromLatin1(c.red));
        ASSERT_NE(danger, nullptr);
        EXPECT_GT(probes::countNear(shot, probes::rectIn(w.get(), danger), Zk::danger(), 60), 20);
      }
      // The notice and the join button belong to some viewers only, so their colours are checked
      // where the widget is found.
      if (auto* banned = shown->findChild<QWidget*>(QStringLiteral("channelBanned"))) {
        EXPECT_GT(probes::countNear(shot, probes::rectIn(w.get(), banned), Zk::danger(), 60), 20);
      }
      if (auto* join = shown->findChild<QWidget*>(QStringLiteral("channelJoin"))) {
        EXPECT_GT(probes::countNear(shot, probes::rectIn(w.get(), join), Zk::accent(*app_theme::currentTheme()), 40), 50);
      }
      // The held calls are finished while the page still stands, before the window goes at the end
      // of the loop.
      api->finish();
    }
  }
}

TEST_F(ChannelInfoGallery, TheOwnersListsAndTheNameDialog) {
  for (const bool dark : {false, true}) {
    appearance(dark);
    SCOPED_TRACE(dark ? "dark" : "light");
    const ChannelInfo channel = ChannelInfo::fromJson(record("owner", false));
    {
      Window w;
      auto api = std::make_shared<HeldChannelApi>();
      auto* list = new ChannelSubscribersPage(api, channel, {}, {});
      w.stack->show(list, {QStringLiteral("subscribers")});
      settle();
      // The reply goes to the request the page sent when it was shown, so settle() has to come
      // first. The total of 1280 is far above the 50 rows sent, as with a first page of many.
      api->answerLast({{"people", people(50, false)}, {"total", 1280}});
      const QImage shot = save(w.get(), "subscribers", dark);
      auto* first = list->findChild<QWidget*>(QStringLiteral("person:u0"));
      ASSERT_NE(first, nullptr);
      // Rows lie on the card colour, apart from the page around them.
      const QRect row = probes::rectIn(w.get(), first);
      // The most frequent colour is taken because a single pixel might hit a letter or the avatar.
      EXPECT_TRUE(probes::near(probes::dominant(shot, row), Zk::card(*app_theme::currentTheme()), 12));
      // A name of thousands of letters stays on its row.
      auto* long_ = list->findChild<QWidget*>(QStringLiteral("person:u1"));
      ASSERT_NE(long_, nullptr);
      EXPECT_LE(long_->width(), 420);
      api->finish();
    }
    {
      Window w;
      auto api = std::make_shared<HeldChannelApi>();
      auto* removed = new ChannelRemovedPage(api, channel);
      w.stack->show(removed, {QStringLiteral("removed")});
      settle();
      // This reply has no total, unlike the subscribers' one. Three people are enough to include
      // the long name and the missing time.
      api->answerLast({{"people", people(3, true)}});
      const QImage shot = save(w.get(), "removed", dark);
      auto* back = removed->findChild<QWidget*>(QStringLiteral("letBack:u0"));
      ASSERT_NE(back, nullptr);
      EXPECT_GT(probes::countNear(shot, probes::rectIn(w.get(), back), Zk::accent(*app_theme::currentTheme()), 60), 10);
      api->finish();
    }
    {
      Window w;
      auto* dialog = new ChannelProfileDialog(w.get(), channel.name, channel.about);
      dialog->open();
      settle();
      const QImage shot = save(w.get(), "name_dialog", dark);
      const QRect field = probes::rectIn(w.get(), dialog->nameField());
      EXPECT_GT(probes::distinctColours(shot, field), 4) << "the name is drawn";
      // Dimmed around the card.
      EXPECT_TRUE(probes::looksDark(probes::at(shot, QPoint(4, 4))));
      // The dialog is closed and its closing worked off before the window it belongs to is
      // destroyed.
      dialog->pop();
      settle();
    }
  }
}

}  // namespace
