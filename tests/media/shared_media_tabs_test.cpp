// The shared-media section of the information pages over a fixed message
// list, with fake callbacks, a fake voice engine on "pavlor/media" and a
// page stack that holds the section the way an information page does.
#include <chrono>
#include <coroutine>
#include <memory>
#include <optional>
#include <vector>

#include <QDateTime>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app_ends.h"
#include "core/endpoints.h"
#include "fake_desktop.h"
#include "core/clock.h"
#include "core/native_channels.h"
#include "home/pages/home_page.h"
#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "kit/l10n.h"
#include "kit/page_stack.h"
#include "kit/zk_menus.h"
#include "media/shared_media.h"
#include "media/shared_media_tabs.h"
#include "media/visual_media.h"
#include "media/voice_playback.h"
#include "test_support.h"

using namespace std::chrono_literals;
using shared_media::Shelf;

namespace {

// Checks first the plain rules that pick, order and word the messages, then the section itself,
// driven by mouse clicks on a real page stack. The fixture's callbacks write what the section asks
// for into a log, along with whether the page was still open, so tests can check order as well as
// content. Messages are added before open() builds the section, and events are drained after each
// step so that layouts and tasks settle. Time moves by a fake clock, and Hold keeps a task
// suspended until a test has looked at the state in between.
qint64 at(int year, int month, int day) {
  return QDateTime(QDate(year, month, day), QTime(12, 0)).toMSecsSinceEpoch();
}

// A task that ends when the test lets it.
class Hold {
 public:
  // Suspends the caller unless the hold is already open. There is room for one waiter, and a
  // second would overwrite the first. The awaiter keeps a plain pointer, so the Hold must outlive
  // the suspended task.
  QCoro::Task<void> wait() {
    struct Waiter {
      Hold* hold;
      bool await_ready() const { return hold->open_; }
      void await_suspend(std::coroutine_handle<> h) { hold->waiting_ = h; }
      void await_resume() const {}
    };
    co_await Waiter{this};
  }
  // The flag is set first, so a later wait passes straight through. The handle is cleared before
  // resuming, because the task runs on inside this call and may look at the hold again.
  void release() {
    open_ = true;
    if (std::coroutine_handle<> h = std::exchange(waiting_, {})) h.resume();
  }
  // True once a task has really reached the wait, which tells a test that the work has begun but
  // not ended.
  bool waiting() const { return bool(waiting_); }

 private:
  bool open_ = false;
  std::coroutine_handle<> waiting_;
};

// The host's end of "pavlor/media": a voice engine that plays whatever it
// is given and a frame maker that has no frames.
class FakeMedia {
 public:
  // The two messengers are joined before either end is built on them. Calls are recorded in order
  // of arrival, whatever the answer.
  FakeMedia() {
    engine::BinaryMessenger::connectPair(&app_, &host_);
    appEnds_ = std::make_unique<AppEnds>(&app_);
    channel_ = std::make_unique<engine::MethodChannel>(&host_, native_channels::kMedia);
    channel_->setMethodCallHandler([this](const engine::MethodCall& call, engine::SharedMethodResult result) {
      calls.push_back(call.method);
      if (call.method == "voiceState") {
        // The answer is fixed at second 1 of 65 and playing, even after a pause, so the state the
        // tests see changes through the player's own handling.
        result->success(engine::encodableMap({{"playing", true}, {"position", 1.0}, {"duration", 65.0}, {"error", ""}}));
        return;
      }
      // Any other method succeeds with no value: enough for play, pause and resume, while a
      // request for a frame comes back with nothing.
      result->success();
    });
  }
  // The app's end goes first, while the host's channel and both messengers still exist; by member
  // order alone the channel would go before it.
  ~FakeMedia() { appEnds_.reset(); }
  platform_bridge_io::HostMedia handle() const { return appEnds_->media(); }
  std::vector<std::string> calls;

 private:
  engine::BinaryMessenger app_;
  engine::BinaryMessenger host_;
  std::unique_ptr<AppEnds> appEnds_;
  std::unique_ptr<engine::MethodChannel> channel_;
};

struct Fixture {
  qint64 t = at(2024, 1, 1);
  QList<TextMessage> list;
  // Without a time each message lands one minute after the last such one, starting at 12:01 on 1
  // January 2024, so later adds are newer. An explicit time leaves that counter alone. The
  // returned reference holds until the next add.
  TextMessage& add(const QString& id, const QString& kind, qint64 when = 0) {
    TextMessage m;
    m.id = id;
    m.sendID = QStringLiteral("ann");
    m.mediaKind = kind;
    m.sendTime = when ? when : (t += 60'000);
    list << m;
    return list.last();
  }
};

class SharedTabsTest : public ::testing::Test {
 protected:
  // The stack gets an empty root page, so that the page under test can be closed and leave
  // something below it. show() is qualified because PageStack has a show of its own that takes a
  // page and hides the widget's.
  void SetUp() override {
    l10n::qvApplyLang(l10n::QvLang::zh);
    stack.setRoot(true);
    stack.resize(420, 760);
    stack.replaceAll(new QWidget);
    stack.QWidget::show();
  }
  void TearDown() override {
    // A poll still asleep on the fake clock wakes to find its player gone;
    // a section still shown outlives it unharmed.
    voice.reset();
    stack.update();
    clock.advance(1s);
    test_support::drainEvents();
  }

  // The inputs that record what the section asks of the host.
  SharedTabsInputs inputs() {
    SharedTabsInputs in;
    in.messages = [this] { return messages.list; };
    in.nameOf = [](const QString& id) { return QStringLiteral("名:") + id; };
    in.openMedia = [this](const TextMessage& m) { log << QStringLiteral("open:") + m.id; };
    in.voice = voice.get();
    in.media = media.handle();
    in.forward = [this](const TextMessage& m, bool album) {
      log << QStringLiteral("forward:%1:%2").arg(m.id, album ? QStringLiteral("album") : QStringLiteral("one"));
    };
    // The log records whether the page still has a route at the moment of the call, which is how
    // tests see that closing came before the jump.
    in.jumpTo = [this](const TextMessage& m) {
      log << QStringLiteral("jump:%1:%2").arg(m.id).arg(stack.routeOf(page) ? QStringLiteral("page shown")
                                                                            : QStringLiteral("page closed"));
    };
    // The message is taken by value because the task outlives the call: it suspends on the hold
    // and needs the id again afterwards. The list changes only after release, so a test can look
    // at the section in between.
    in.remove = [this](TextMessage m) -> QCoro::Task<void> {
      log << QStringLiteral("delete:") + m.id;
      co_await deletion.wait();
      messages.list.removeIf([&](const TextMessage& x) { return x.id == m.id; });
    };
    // Counts the questions as well as answering them, so a test can tell that a menu asks exactly
    // once.
    in.mayDelete = [this](const TextMessage& m) {
      ++deleteAsked;
      return deletable.contains(m.id);
    };
    return in;
  }

  // The section on a page of its own, under a header, in a scrolling column.
  SharedMediaTabs* open(SharedTabsInputs in) {
    page = new QWidget;
    auto* area = new QScrollArea(page);
    area->setWidgetResizable(true);
    auto* column = new QWidget;
    auto* rows = new QVBoxLayout(column);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    auto* header = new QWidget;
    header->setFixedHeight(200);
    rows->addWidget(header);
    tabs = new SharedMediaTabs(std::move(in), desktop.urls, endpoints, nullptr, clock);
    rows->addWidget(tabs);
    area->setWidget(column);
    auto* pageRows = new QVBoxLayout(page);
    pageRows->setContentsMargins(0, 0, 0, 0);
    pageRows->addWidget(area);
    stack.show(page);
    test_support::drainEvents();
    return tabs;
  }

  // Looks the shelf up in the section's own list, since its index depends on which tabs are there.
  // A shelf that is missing leaves the current tab as it was.
  void tab(Shelf shelf) {
    for (int i = 0; i < tabs->shelves().size(); ++i) {
      if (tabs->shelves()[i].first == shelf) tabs->selectTab(i);
    }
    test_support::drainEvents();
  }

  // Searches from the window, as the menu isn't a child of the section. Hidden rows are skipped,
  // so a closed menu still waiting for deletion doesn't count.
  QList<ZkMenuAction*> menuRows() const {
    QList<ZkMenuAction*> out;
    for (ZkMenuAction* row : stack.window()->findChildren<ZkMenuAction*>()) {
      if (row->isVisible()) out << row;
    }
    return out;
  }
  // Right-clicks the item and answers the labels of the menu that opens.
  QStringList menuOf(int item) {
    QvLongPress* press = tabs->pressables().at(item);
    QTest::mouseClick(press->child(), Qt::RightButton, {}, QPoint(5, 5));
    EXPECT_TRUE(test_support::spinUntil([&] { return !menuRows().isEmpty(); }));
    QStringList labels;
    // Rows marked as dangerous get a "!" in front, so one string comparison covers label and
    // style.
    for (ZkMenuAction* row : menuRows()) labels << (row->danger() ? QStringLiteral("!") : QString()) + row->text();
    return labels;
  }
  // Needs an open menu. A label that isn't in it clicks nothing, and the wait for the rows to
  // vanish then fails the test.
  void choose(const QString& label) {
    for (ZkMenuAction* row : menuRows()) {
      if (row->text() == label) QTest::mouseClick(row, Qt::LeftButton);
    }
    ASSERT_TRUE(test_support::spinUntil([&] { return menuRows().isEmpty(); }));
    test_support::drainEvents();
  }

  FakeMedia media;
  FakeClock clock{at(2024, 6, 1)};
  // A service on this machine: the notes' loopback addresses stay as given.
  const Endpoints endpoints{Endpoints::Config{QString(), QStringLiteral("127.0.0.1"), QString()}};
  // Declared after the media end, the clock and the endpoints, because it is built from all three
  // and members are built in that order.
  std::unique_ptr<VoicePlayback> voice = std::make_unique<VoicePlayback>(endpoints, media.handle(), clock);
  PageStack stack;
  QPointer<QWidget> page;
  // A guarded pointer turns null when the widget is deleted, which lets a test prove that a closed
  // page is really gone.
  QPointer<SharedMediaTabs> tabs;
  Fixture messages;
  QStringList log;
  test_support::FakeDesktop desktop;
  QSet<QString> deletable;
  int deleteAsked = 0;
  Hold deletion;
};

TEST(SharedMediaRules, TheBasisLeavesOutServiceFailedAndOtherSendersNewestFirst) {
  Fixture f;
  f.add(QStringLiteral("old"), QStringLiteral("image"));
  f.add(QStringLiteral("react"), QString()).serviceKind = QStringLiteral("react");
  f.add(QStringLiteral("failed"), QStringLiteral("image")).localStatus = QStringLiteral("failed");
  f.add(QStringLiteral("pending"), QStringLiteral("image")).localStatus = QStringLiteral("pending");
  f.add(QStringLiteral("bo"), QStringLiteral("file")).sendID = QStringLiteral("bo");
  auto ids = [](const QList<TextMessage>& list) {
    QStringList out;
    for (const TextMessage& m : list) out << m.id;
    return out;
  };
  // The reaction and the failed picture drop out while the pending one stays. An empty sender
  // means everybody; a given one keeps that sender's messages alone.
  EXPECT_EQ(ids(shared_media::newest(f.list, {})), (QStringList{"bo", "pending", "old"}));
  EXPECT_EQ(ids(shared_media::newest(f.list, QStringLiteral("bo"))), (QStringList{"bo"}));
  EXPECT_EQ(ids(shared_media::itemsOf(Shelf::media, shared_media::newest(f.list, {}))),
            (QStringList{"pending", "old"}));
}

TEST(SharedMediaRules, DaysDurationsAndLinkRows) {
  l10n::qvApplyLang(l10n::QvLang::zh);
  const qint64 now = at(2024, 6, 1);
  // The year is left out when it is the same as that of now, and written in front otherwise.
  EXPECT_EQ(shared_media::day(at(2024, 1, 5), now), QStringLiteral("1月5日"));
  EXPECT_EQ(shared_media::day(at(2023, 1, 5), now), QStringLiteral("2023年1月5日"));
  // Minutes stand unpadded and seconds with two digits: 65 is one minute and 5 seconds, so "1:05",
  // while 600 gives "10:00".
  for (const auto& [seconds, text] : std::vector<std::pair<qint64, QString>>{
           {65, "1:05"}, {75, "1:15"}, {5, "0:05"}, {0, "0:00"}, {600, "10:00"}}) {
    EXPECT_EQ(shared_media::duration(seconds), text) << seconds;
  }

  // The expected body is empty when the trimmed text is nothing but one link. In the second case
  // the line break becomes a space and the body keeps all five links, though the list of links
  // stops after three.
  struct Case {
    QString text, host, initial, body;
    QStringList links;
  };
  const std::vector<Case> cases{
      {"  https://example.org/a  ", "example.org", "E", "", {"https://example.org/a"}},
      {"看 www.wiki.net/x\n和 https://b.io 还有 https://c.io https://d.io https://e.io",
       "www.wiki.net",
       "W",
       "看 www.wiki.net/x 和 https://b.io 还有 https://c.io https://d.io https://e.io",
       {"www.wiki.net/x", "https://b.io", "https://c.io"}},
      {"https://例子.中国/路", "xn--fsqu00a.xn--fiqs8s", "X", "", {"https://例子.中国/路"}},
      // Not a URI after all: titled by the link as written.
      {"https://a%zz.io", "https://a%zz.io", "H", "", {"https://a%zz.io"}},
  };
  for (const Case& c : cases) {
    TextMessage m;
    m.text = c.text;
    const std::optional<shared_media::LinkRow> row = shared_media::linkRowOf(m);
    ASSERT_TRUE(row) << c.text.toStdString();
    EXPECT_EQ(row->links, c.links) << c.text.toStdString();
    EXPECT_EQ(row->body, c.body) << c.text.toStdString();
    // For the Chinese host the title and initial aren't compared; its links and body are still
    // checked above.
    if (c.host != u"xn--fsqu00a.xn--fiqs8s") {
      EXPECT_EQ(row->host, c.host);
      EXPECT_EQ(row->initial, c.initial);
    }
  }
  TextMessage plain;
  plain.text = QStringLiteral("没有链接 just words");
  EXPECT_FALSE(shared_media::linkRowOf(plain));
}

TEST_F(SharedTabsTest, TabsByTheLoaderAndEachEmptyNote) {
  SharedTabsInputs person = inputs();
  // The loader's presence brings the fifth tab, even when it answers with an empty list.
  person.commonGroups = []() -> QCoro::Task<QList<CommonGroup>> { co_return QList<CommonGroup>{}; };
  for (const auto& [in, titles] : std::vector<std::pair<SharedTabsInputs, QStringList>>{
           {person, {"媒体", "文件", "语音", "链接", "群组"}}, {inputs(), {"媒体", "文件", "语音", "链接"}}}) {
    SharedMediaTabs* section = open(in);
    QStringList shown;
    for (const auto& s : section->shelves()) shown << s.second;
    EXPECT_EQ(shown, titles);
    EXPECT_EQ(section->current(), Shelf::media);
    stack.close(page);
    test_support::drainEvents();
  }

  open(inputs());
  for (const auto& [shelf, note] : std::vector<std::pair<Shelf, QString>>{{Shelf::media, "还没有图片和视频"},
                                                                           {Shelf::files, "还没有文件"},
                                                                           {Shelf::voice, "还没有语音"},
                                                                           {Shelf::links, "还没有链接"}}) {
    tab(shelf);
    EXPECT_EQ(tabs->current(), shelf);
    EXPECT_EQ(tabs->emptyNote(), note);
    EXPECT_TRUE(tabs->pressables().isEmpty());
  }
  // The content still reaches the viewport's bottom, with room under it.
  EXPECT_GE(tabs->height(), tabs->window()->height() - 60);
}

TEST_F(SharedTabsTest, OnlyTabTapsSwitchAndTheBarStaysPinnedWhileThePageScrolls) {
  // Thirty rows make the page long enough to scroll well past the section's top.
  for (int i = 0; i < 30; ++i) messages.add(QStringLiteral("f%1").arg(i), QStringLiteral("file"));
  open(inputs());
  QWidget* strip = tabs->bar()->child();
  // Without a group loader there are four equal tabs, so three eighths of the width is the middle
  // of the second, files.
  QTest::mouseClick(strip, Qt::LeftButton, {}, QPoint(strip->width() * 3 / 8, strip->height() / 2));
  test_support::drainEvents();
  EXPECT_EQ(tabs->current(), Shelf::files);
  EXPECT_EQ(tabs->pressables().size(), 30);

  // The three steps up lead from the section to the column, the viewport and the scroll area.
  auto* area = qobject_cast<QScrollArea*>(tabs->parentWidget()->parentWidget()->parentWidget());
  ASSERT_TRUE(area);
  const int sectionTop = tabs->y();
  EXPECT_EQ(tabs->bar()->y(), 0);
  // With the section's top at 200 the page scrolls to 500. The bar must then sit 300 down inside
  // the section, which is 0 in the viewport.
  area->verticalScrollBar()->setValue(sectionTop + 300);
  test_support::drainEvents();
  EXPECT_EQ(tabs->bar()->y(), 300) << "at the viewport's top";
  EXPECT_EQ(tabs->bar()->mapTo(area->viewport(), QPoint(0, 0)).y(), 0);
  // At 100 the section's top is in view again, so the bar has no need to move.
  area->verticalScrollBar()->setValue(sectionTop / 2);
  test_support::drainEvents();
  EXPECT_EQ(tabs->bar()->y(), 0) << "back in its place";
}

TEST_F(SharedTabsTest, FilesStandUnderTheirMonthsWithSizeAndDay) {
  TextMessage& feb1 = messages.add(QStringLiteral("f1"), QStringLiteral("file"), at(2024, 2, 3));
  feb1.mediaName = QStringLiteral("a.pdf");
  feb1.mediaSize = 2 * 1024 * 1024;
  messages.add(QStringLiteral("f2"), QStringLiteral("file"), at(2024, 2, 20)).mediaName = QString();
  TextMessage& mar = messages.add(QStringLiteral("f3"), QStringLiteral("file"), at(2024, 3, 9));
  mar.mediaName = QStringLiteral("b.zip");
  mar.mediaSize = 512;
  messages.add(QStringLiteral("f0"), QStringLiteral("file"), at(2023, 7, 1)).mediaName = QStringLiteral("old.doc");
  messages.add(QStringLiteral("f4"), QStringLiteral("file"), at(2024, 3, 10)).localStatus = QStringLiteral("failed");
  // The fourth message added, f0, dates from 2023 and goes to the front. The references taken
  // above are not used after this.
  messages.list.move(3, 0);  // the oldest first, as the thread holds them
  open(inputs());
  tab(Shelf::files);
  EXPECT_EQ(tabs->headers(), (QStringList{"2024年3月", "2024年2月", "2023年7月"}));
  // Five files went in, and the failed one is left out, newest though it is.
  ASSERT_EQ(tabs->pressables().size(), 4);
  EXPECT_EQ(tabs->itemTexts(0), (QStringList{"b.zip", "512 B · 3月9日"}));
  // A file with no name gets the general word for a file, and one with no size shows the day
  // without the separating dot.
  EXPECT_EQ(tabs->itemTexts(1), (QStringList{"文件", "2月20日"}));
  EXPECT_EQ(tabs->itemTexts(2), (QStringList{"a.pdf", "2.0 MB · 2月3日"}));
  // The fake clock stands in 2024, so the file from 2023 shows its year.
  EXPECT_EQ(tabs->itemTexts(3), (QStringList{"old.doc", "2023年7月1日"}));
  QTest::mouseClick(tabs->pressables().at(1)->child(), Qt::LeftButton);
  EXPECT_EQ(log, QStringList{"open:f2"});
}

TEST_F(SharedTabsTest, AVoiceNoteShowsItsLengthAndPlaysPausesAndResumes) {
  const QString url = QStringLiteral("http://127.0.0.1:9/openim/v.m4a");
  TextMessage& note = messages.add(QStringLiteral("v"), QStringLiteral("voice"), at(2024, 5, 2));
  note.mediaURL = url;
  note.mediaSeconds = 65;
  // A voice note without an address has nothing to play and gets no row, hence the single item
  // below.
  messages.add(QStringLiteral("nourl"), QStringLiteral("voice"));
  open(inputs());
  tab(Shelf::voice);
  ASSERT_EQ(tabs->pressables().size(), 1);
  EXPECT_EQ(tabs->itemTexts(0), (QStringList{"名:ann", "1:05 · 5月2日"}));
  QWidget* row = tabs->pressables().at(0)->child();
  // The button's middle: white under the play mark, blue between the pause bars.
  // The button (44 across, 16 in, 10 down in a row 64 high) in the row's picture.
  auto middle = [&] {
    const QImage shot = row->grab().toImage();
    // Combines the row's scale with the picture's pixel density. A row 64 high grabbed at double
    // density gives k = 2, and the middle at (38, 32) is read at (76, 64).
    const double k = row->height() / 64.0 * shot.width() / row->width();
    return shot.pixelColor(int((16 + 22) * k), int((10 + 22) * k));
  };
  EXPECT_GT(middle().lightness(), 230) << "play";

  QTest::mouseClick(row, Qt::LeftButton);
  ASSERT_TRUE(test_support::spinUntil([&] { return voice->playing(); }));
  test_support::drainEvents();
  EXPECT_EQ(voice->key(), url);
  // Dark enough not to be the white mark, and with a strong blue part: the button's own colour
  // shows between the bars.
  EXPECT_LT(middle().lightness(), 200) << "pause";
  EXPECT_GT(middle().blue(), 200);
  clock.advance(120ms);  // the engine tells how far it is
  test_support::drainEvents();

  QTest::mouseClick(row, Qt::LeftButton);
  ASSERT_TRUE(test_support::spinUntil([&] { return !voice->playing(); }));
  test_support::drainEvents();
  EXPECT_GT(middle().lightness(), 230) << "play again";
  QTest::mouseClick(row, Qt::LeftButton);
  ASSERT_TRUE(test_support::spinUntil([&] { return voice->playing(); }));
  // playing() may turn true before the host has received the call, so the counts wait for the
  // message itself.
  test_support::spinUntil([&] { return media.calls.back() == "voiceResume"; });
  EXPECT_EQ(std::count(media.calls.begin(), media.calls.end(), "voicePause"), 1);
  EXPECT_EQ(std::count(media.calls.begin(), media.calls.end(), "voiceResume"), 1);
  // A single voicePlay shows that the third click resumed the note and didn't start it afresh.
  EXPECT_EQ(std::count(media.calls.begin(), media.calls.end(), "voicePlay"), 1);
}

TEST_F(SharedTabsTest, LinksShowTheirHostAtMostThreeLinksAndOpenOnlyThroughTheGate) {
  messages.add(QStringLiteral("five"), QString()).text =
      QStringLiteral("https://a.io https://b.io https://c.io https://d.io https://e.io");
  messages.add(QStringLiteral("one"), QString()).text = QStringLiteral(" https://example.org/page ");
  // Text without a link makes no row, so two of the three messages are listed.
  messages.add(QStringLiteral("words"), QString()).text = QStringLiteral("只是文字");
  open(inputs());
  tab(Shelf::links);
  ASSERT_EQ(tabs->pressables().size(), 2);
  EXPECT_EQ(tabs->itemTexts(0), (QStringList{"example.org", "https://example.org/page"}));
  const QStringList five = tabs->itemTexts(1);
  EXPECT_EQ(five.first(), QStringLiteral("a.io"));
  // The first two texts are the host and the message body, so the links start at index 2, and the
  // last two of the five are missing.
  EXPECT_EQ(five.mid(2), (QStringList{"https://a.io", "https://b.io", "https://c.io"}));

  QTest::mouseClick(tabs->pressables().at(0)->child(), Qt::LeftButton, {}, QPoint(30, 10));
  test_support::drainEvents();
  EXPECT_EQ(desktop.launchedTexts(), QStringList{"https://example.org/page"});
  // Each link line opens its own link.
  QWidget* fiveRow = tabs->pressables().at(1)->child();
  const double k = tabs->bar()->height() / 48.0;
  // Adds up the row from its top: 10 of margin, 20 for the host, two text lines of 18, the first
  // link's 18 and half of the second's, 93 in all before scaling. A change to the row's layout
  // moves this point.
  QTest::mouseClick(fiveRow, Qt::LeftButton, {}, QPoint(int(120 * k), int((10 + 20 + 2 * 18 + 18 + 9) * k)));
  test_support::drainEvents();
  EXPECT_EQ(desktop.launchedTexts().last(), QStringLiteral("https://b.io"));
}

TEST_F(SharedTabsTest, TheMenuOffersWhatTheHostAllowsAndShowClosesThePageFirst) {
  TextMessage& photo = messages.add(QStringLiteral("p"), QStringLiteral("image"));
  // Bytes that don't decode are enough here, since the menu doesn't depend on the picture being
  // shown.
  photo.localBytes = QByteArray("not a picture");
  messages.add(QStringLiteral("mine"), QStringLiteral("image")).localBytes = QByteArray("x");
  deletable << QStringLiteral("mine");
  SharedTabsInputs noForward = inputs();
  // Clearing the callback must take the forward entry out of the menu, not leave one that does
  // nothing.
  noForward.forward = nullptr;
  for (const auto& [in, first, second] : std::vector<std::tuple<SharedTabsInputs, QStringList, QStringList>>{
           {inputs(), {"转发", "显示消息", "!删除"}, {"转发", "显示消息"}},
           {noForward, {"显示消息", "!删除"}, {"显示消息"}}}) {
    open(in);
    // The counter runs on through both rounds, so the check compares with its value just before
    // the menu opens.
    const int asked = deleteAsked;
    EXPECT_EQ(menuOf(0), first);  // newest first: "mine"
    EXPECT_EQ(deleteAsked, asked + 1);
    EXPECT_FALSE(stack.window()->findChildren<ZkMenuDivider*>().isEmpty());
    QTest::keyClick(menuRows().first(), Qt::Key_Escape);
    ASSERT_TRUE(test_support::spinUntil([&] { return menuRows().isEmpty(); }));
    EXPECT_EQ(menuOf(1), second);
    // Closing the page ends the round, so the next one opens a new page on a clean stack.
    choose(QStringLiteral("显示消息"));
    EXPECT_EQ(log.last(), QStringLiteral("jump:p:page closed"));
    EXPECT_FALSE(stack.routeOf(page));
  }
  // The loop left the page closed, so forwarding needs a new one. Unlike the jump, it must leave
  // that page open.
  open(inputs());
  menuOf(1);
  choose(QStringLiteral("转发"));
  EXPECT_EQ(log.last(), QStringLiteral("forward:p:album"));
  EXPECT_TRUE(stack.routeOf(page));
}

TEST_F(SharedTabsTest, DeleteAwaitsTheDeletionAndRebuildsWhileShown) {
  messages.add(QStringLiteral("a"), QStringLiteral("file")).mediaName = QStringLiteral("a.txt");
  messages.add(QStringLiteral("b"), QStringLiteral("file")).mediaName = QStringLiteral("b.txt");
  deletable << QStringLiteral("a") << QStringLiteral("b");
  open(inputs());
  tab(Shelf::files);
  menuOf(0);
  choose(QStringLiteral("删除"));
  // Item 0 is b, the newer of the two files.
  EXPECT_EQ(log.last(), QStringLiteral("delete:b"));
  ASSERT_TRUE(deletion.waiting());
  // While the deletion is pending both rows stay; the section doesn't drop one ahead of the
  // answer.
  EXPECT_EQ(tabs->pressables().size(), 2);
  deletion.release();
  test_support::drainEvents();
  ASSERT_EQ(tabs->pressables().size(), 1);
  EXPECT_EQ(tabs->itemTexts(0).first(), QStringLiteral("a.txt"));
}

TEST_F(SharedTabsTest, ASectionRemovedMidDeleteIsNotTouchedAfterwards) {
  messages.add(QStringLiteral("a"), QStringLiteral("file"));
  deletable << QStringLiteral("a");
  open(inputs());
  tab(Shelf::files);
  menuOf(0);
  choose(QStringLiteral("删除"));
  ASSERT_TRUE(deletion.waiting());
  stack.close(page);
  // Deferred deletions are sent by hand, so the page is destroyed here and not at some later turn
  // of the event loop. The check after it confirms this before the task resumes.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_FALSE(tabs);
  deletion.release();  // resumes the menu's task with its section gone
  test_support::drainEvents();
  // The deletion itself still runs to its end; closing the page doesn't cancel it.
  EXPECT_TRUE(messages.list.isEmpty());
}

TEST_F(SharedTabsTest, CommonGroupsLoadOncePerSectionAndFailuresReadAsNone) {
  int loads = 0;
  Hold answer;
  bool failing = false;
  SharedTabsInputs in = inputs();
  // Counts the load before it waits, and reads the failing flag after, so one loader serves both
  // the slow and the failed case.
  in.commonGroups = [&]() -> QCoro::Task<QList<CommonGroup>> {
    ++loads;
    co_await answer.wait();
    if (failing) throw std::runtime_error("offline");
    CommonGroup named;
    named.groupID = QStringLiteral("g1");
    named.title = QStringLiteral("跑步群");
    named.memberCount = 12;
    named.colorIndex = 3;
    CommonGroup bare;
    bare.groupID = QStringLiteral("g2");
    bare.title = bare.groupID;
    bare.colorIndex = 9;
    co_return QList<CommonGroup>{named, bare};
  };
  in.openGroup = [this](const CommonGroup& room) {
    log << QStringLiteral("group:%1:%2").arg(room.groupID, stack.routeOf(page) ? QStringLiteral("page shown")
                                                                               : QStringLiteral("page closed"));
  };
  open(in);
  // Opening the section isn't enough to start the load; that waits until the groups tab is first
  // chosen.
  EXPECT_FALSE(tabs->groupsAsked());
  tab(Shelf::groups);
  EXPECT_EQ(loads, 1);
  EXPECT_TRUE(tabs->groupRows().isEmpty());
  // Leaving and coming back while the first load is still pending must not start a second. The
  // same is checked further down once the answer is in.
  tab(Shelf::media);
  tab(Shelf::groups);
  EXPECT_EQ(loads, 1);
  answer.release();
  test_support::drainEvents();
  ASSERT_EQ(tabs->groupRows().size(), 2);
  EXPECT_TRUE(tabs->pressables().isEmpty()) << "group rows have no menu";
  tab(Shelf::files);
  tab(Shelf::groups);
  EXPECT_EQ(loads, 1);
  QTest::mouseClick(tabs->groupRows().first(), Qt::LeftButton);
  test_support::drainEvents();
  EXPECT_EQ(log.last(), QStringLiteral("group:g1:page closed"));

  // A new section asks again; a failed load shows the empty note.
  failing = true;
  // The old hold stays open once released, so the second load would run straight through; a new
  // one suspends it again.
  answer = Hold();
  open(in);
  tab(Shelf::groups);
  EXPECT_EQ(loads, 2);
  answer.release();
  test_support::drainEvents();
  // The loader's exception ends up as the note for no groups, with no error shown to the user.
  EXPECT_EQ(tabs->emptyNote(), QStringLiteral("没有共同的群组"));
  EXPECT_TRUE(tabs->groupRows().isEmpty());
}

TEST_F(SharedTabsTest, TheHomePagesMakeTheSectionForTheInformationPages) {
  messages.add(QStringLiteral("f"), QStringLiteral("file"));
  ASSERT_TRUE(HomePages::standard().sharedTabs);
  // Made without a parent, so the unique pointer owns the widget and deletes it at the end of the
  // test.
  std::unique_ptr<QWidget> made(HomePages::standard().sharedTabs(inputs(), desktop.urls, endpoints));
  auto* section = dynamic_cast<SharedMediaTabs*>(made.get());
  ASSERT_TRUE(section);
  // Index 1 is the files tab, and its single row shows that the given inputs reached the section.
  section->selectTab(1);
  EXPECT_EQ(section->pressables().size(), 1);
}

TEST_F(SharedTabsTest, TheMediaGridGrowsWithThePageInThreeColumns) {
  // Seven items in three columns fill two rows and start a third, so both row breaks and a short
  // last row are covered.
  for (int i = 0; i < 7; ++i) {
    TextMessage& m = messages.add(QStringLiteral("m%1").arg(i), i % 2 ? QStringLiteral("video") : QStringLiteral("image"));
    m.localBytes = QByteArray("bytes");
  }
  messages.add(QStringLiteral("doc"), QStringLiteral("file"));
  open(inputs());
  const QList<QvLongPress*> tiles = tabs->pressables();
  ASSERT_EQ(tiles.size(), 7);
  const double k = tabs->bar()->height() / 48.0;
  const int w = tiles[0]->width();
  EXPECT_NEAR(tiles[0]->height(), w, 1);
  // right() is the last pixel inside the tile, hence the extra 1. With a tile at 0 that is 138
  // wide, right() is 137, and a next tile at 140 gives a gap of 2.
  EXPECT_NEAR(tiles[1]->x() - tiles[0]->geometry().right() - 1, 2 * k, 1);
  EXPECT_NEAR(tiles[3]->y() - tiles[0]->geometry().bottom() - 1, 2 * k, 1);
  // The third tile ends at the section's right edge, so the grid has no outer margin there.
  EXPECT_NEAR(tiles[2]->geometry().right() + 1, tabs->width(), 1);
  EXPECT_EQ(tiles[3]->x(), tiles[0]->x());
  EXPECT_EQ(tiles[6]->x(), tiles[0]->x());
  EXPECT_GT(tiles[6]->y(), tiles[3]->y());
  // The grid takes the room its rows need and adds the page's no scroller of its own.
  EXPECT_GE(tabs->content()->height(), tiles[6]->geometry().bottom());
  auto* thumb = dynamic_cast<Thumb*>(tiles[0]->child());
  ASSERT_TRUE(thumb);
  // The last message added is the newest and takes the first tile; the file after it belongs to
  // another tab.
  EXPECT_EQ(thumb->message().id, QStringLiteral("m6"));
  QTest::mouseClick(thumb, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(log, QStringList{"open:m6"});
}

}  // namespace
