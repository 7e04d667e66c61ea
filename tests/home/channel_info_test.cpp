// A channel's information page and its lists of people over a channel
// client whose calls the test answers: what each viewer sees, what each
// row does, one action at a time, and pages that go while a call waits.
#include <gtest/gtest.h>

#include <any>
#include <memory>
#include <optional>

#include <QBuffer>
#include <QImage>
#include <QPlainTextEdit>
#include <QPointer>

#include "channels/channel_info_page.h"
#include "core/clock.h"
#include "core/platform_bridge.h"
#include "fake_picker.h"
#include "media/crop_page.h"
#include "held_channel_api.h"
#include "info_pages_support.h"
#include "kit/zk_app_bar.h"
#include "kit/zk_label.h"
#include "kit/zk_text_field.h"

using namespace info_pages_test;
using Json = json_read::Json;

namespace {

// One ID for all the records, so an answer counts as the same channel the page was opened with.
const QString kID = QStringLiteral("ch-0000000000aa");

// Takes the u"..." literals used below, so the tests ask for the translated text of the same
// source strings as the page.
QString L(const char16_t* s) { return l10n::L(QString::fromUtf16(s)); }

// Builds the JSON the service would answer. The entries of `extra` are written last and win:
// {{"name", "Fresh"}, {"subs", 9}} replaces "News" and 5 and leaves the rest.
Json record(const char* role, bool open, const char* invite = "", Json extra = Json::object()) {
  Json out{{"id", kID.toStdString()}, {"name", "News"}, {"role", role}, {"public", open},
           {"invite", invite}, {"subs", 5}};
  for (auto it = extra.begin(); it != extra.end(); ++it) out[it.key()] = it.value();
  return out;
}

// Gives `count` people with consecutive numbers starting at `from`: people(49, 3) is u49, u50 and
// u51. All share one time, and 0 is used for a row without a time.
Json people(int from, int count, qint64 at = 1'700'000'000'000) {
  Json list = Json::array();
  for (int i = from; i < from + count; ++i) {
    list.push_back({{"userID", "u" + std::to_string(i)}, {"nickname", "n" + std::to_string(i)}, {"at", at}});
  }
  return list;
}

// The page runs in a real window while its calls wait in `api` until the test answers or refuses
// them, so a test can look at the page in between. The page's callbacks append to the lists below,
// and the value it closes with ends up in `result`.
class ChannelInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    useLightChinese();
    window = std::make_unique<Window>();
    ZkToastHost::install(window->get(), clock);
    api = std::make_shared<HeldChannelApi>();
  }
  // The calls are finished while the window still stands. The settle afterwards lets queued work
  // run before the members are destroyed.
  void TearDown() override {
    api->finish();
    window.reset();
    settle();
  }

  // Pushes a new page and returns it while it is open. With `canShare` false, onShare stays empty.
  // Pages left open by an earlier call remain on the stack below.
  ChannelInfoPage* open(const Json& channel, bool canShare = true) {
    ChannelInfoPage::Inputs in;
    in.api = api;
    in.channel = ChannelInfo::fromJson(channel);
    in.onChanged = [this](ChannelInfo c) { changed << c; };
    if (canShare) {
      in.onShare = [this](ChannelInfo c) -> QCoro::Task<void> {
        shared << c;
        co_return;
      };
    }
    in.onOpenSubscriber = [this](ChannelSubscriber p) { opened << p; };
    in.upload = [this](QByteArray bytes, QString type, QString name) -> QCoro::Task<QString> {
      // Noted as type, name and whether there were any bytes, for example
      // "image/png|channel.png|1". The address returned is whatever `uploadURL` holds at the time
      // of the call.
      uploads << type + u'|' + name + u'|' + QString::number(!bytes.isEmpty());
      co_return uploadURL;
    };
    in.files = &files;
    auto* page = new ChannelInfoPage(std::move(in));
    // Cleared, so that ended() cannot report how an earlier page closed.
    result.reset();
    // The lambda captures nothing and gets all it needs as parameters, which are kept in the
    // coroutine's frame. It can therefore go on waiting for the page to close after this statement
    // has ended and the lambda itself is gone.
    [](QPointer<PageStack> stack, QWidget* p, std::optional<std::any>* out) -> QCoro::Task<void> {
      const std::any answer = co_await stack->push(p, {QStringLiteral("info")});
      *out = answer;
    }(window->stack, page, &result);
    // Lets the page come up and send its first info call, which a later answerLast or refuseLast
    // relies on.
    settle();
    return page;
  }

  template <typename T = ZkRow>
  T* find(QWidget* within, const QString& name) {
    return within->findChild<T*>(name);
  }
  // A missing widget fails the test but returns only from this helper, so the lines after a failed
  // tap still run.
  void tap(QWidget* within, const QString& name) {
    QWidget* r = find<QWidget>(within, name);
    ASSERT_NE(r, nullptr) << name.toStdString();
    click(r);
  }
  // Dialogs appear some event loop turns after the tap that asks for them, so the button is waited
  // for, with a settle on each try, before it is pressed.
  void press(const QString& label) {
    ASSERT_TRUE(test_support::spinUntil([&] {
      settle();
      return button(window->get(), label) != nullptr;
    })) << label.toStdString();
    ASSERT_TRUE(answer(window->get(), label));
  }
  // An empty string means that no toast is shown, which is what the silent cases compare with.
  QString toast() const { return zk_style::testing::toastShown(window->get()).value_or(QString()); }
  // Without a value as long as the page is open; afterwards the closing value read as a
  // ChannelPageResult.
  std::optional<ChannelPageResult> ended() const {
    if (!result) return std::nullopt;
    return zk_style::answerAs<ChannelPageResult>(*result);
  }

  // The toast host is given this clock, so it is declared ahead of the window and destroyed after
  // it.
  FakeClock clock;
  // What the user picks from the computer.
  test_support::FakePicker files;
  std::unique_ptr<Window> window;
  std::shared_ptr<HeldChannelApi> api;
  QList<ChannelInfo> changed;
  QList<ChannelInfo> shared;
  QList<ChannelSubscriber> opened;
  QStringList uploads;
  QString uploadURL;
  // Written through a pointer by the coroutine in open() when the page closes.
  std::optional<std::any> result;
};

// Shown and hidden rows are looked up by object name for six kinds of viewer. The page's info call
// stays unanswered, so the rows follow from the record alone.
TEST_F(ChannelInfoTest, EachViewerSeesTheRowsOfTheirRole) {
  struct Case {
    const char* name;
    Json channel;
    QStringList shown;
    QStringList hidden;
    QString share;
  };
  // The rows an owner has whatever the channel's kind. Link and share are left out because they
  // depend on the kind and the code.
  const QStringList owner{"channelProfile", "channelPhoto", "channelKind", "channelReset", "channelForward",
                          "channelReact", "channelSubscribers", "channelDelete"};
  // Sharing follows two rules here: the owner of a private channel may invite without a link,
  // while a public channel needs its code, whoever looks at it. The owner of a public channel with
  // an empty invite therefore sees neither row.
  const Case cases[] = {
      {"a subscriber of a private channel: no link, no share",
       record("sub", false),
       {"channelMute", "channelLeave"},
       QStringList{"channelLink", "channelShare", "channelJoin", "channelBanned"} + owner,
       {}},
      {"the owner of a private channel invites, without a link",
       record("owner", false),
       owner + QStringList{"channelShare"},
       {"channelLink", "channelMute", "channelLeave", "channelJoin"},
       L(u"邀请好友加入")},
      {"the owner of a public channel without a code yet: neither",
       record("owner", true),
       owner,
       {"channelLink", "channelShare"},
       {}},
      {"a visitor of a public channel with a link may join and share",
       record("", true, "abcdefghij12"),
       {"channelLink", "channelShare", "channelJoin"},
       QStringList{"channelMute", "channelLeave"} + owner,
       L(u"分享频道")},
      {"a banned channel's owner is told",
       record("owner", true, "abcdefghij12", {{"banned", true}}),
       {"channelBanned", "channelLink", "channelShare"},
       {},
       L(u"分享频道")},
      {"a banned channel's subscriber is not",
       record("sub", true, "abcdefghij12", {{"banned", true}}),
       {"channelLink", "channelShare"},
       {"channelBanned"},
       L(u"分享频道")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChannelInfoPage* page = open(c.channel);
    for (const QString& name : c.shown) EXPECT_NE(find<QWidget>(page, name), nullptr) << name.toStdString();
    for (const QString& name : c.hidden) EXPECT_EQ(find<QWidget>(page, name), nullptr) << name.toStdString();
    // Cases without a share row skip this check; where the row is expected, the loop above has
    // already reported it missing.
    if (ZkRow* share = find(page, QStringLiteral("channelShare"))) EXPECT_EQ(share->options().title, c.share);
    PageStack::closePage(page);
    settle();
  }
}

TEST_F(ChannelInfoTest, TheFirstRefreshReplacesTheChannelAndItsFailureIsSilent) {
  ChannelInfoPage* page = open(record("sub", false));
  // Opening the page sends the info call by itself, without a tap.
  ASSERT_EQ(api->count(QStringLiteral("info")), 1);
  api->answerLast(record("sub", false, "", {{"name", "Fresh"}, {"subs", 9}}));
  settle();
  EXPECT_EQ(page->channel().name, QStringLiteral("Fresh"));
  ASSERT_EQ(changed.size(), 1);
  EXPECT_EQ(changed.last().subs, 9);

  // The second page gets a refusal to the same call. It keeps the record it was opened with, and
  // no toast appears, since the user asked for nothing.
  ChannelInfoPage* second = open(record("sub", false));
  api->refuseLast(QStringLiteral("无法连接"));
  settle();
  EXPECT_EQ(second->channel().name, QStringLiteral("News"));
  EXPECT_EQ(toast(), QString());
}

// One change at a time: while an update is waiting, taps on other rows neither send anything nor
// open a dialog.
TEST_F(ChannelInfoTest, ARowFlipsItsSwitchAndASecondTapWhileBusyDoesNothing) {
  ChannelInfoPage* page = open(record("owner", true));
  tap(page, QStringLiteral("channelForward"));
  ASSERT_EQ(api->count(QStringLiteral("update")), 1);
  // The fallback is the opposite of the expected value, so a request without the field fails the
  // check as well.
  EXPECT_EQ(api->of(QStringLiteral("update")).last().body.value("forward", true), false);
  EXPECT_TRUE(page->busy());
  // Every row waits, the face and the other switch too.
  tap(page, QStringLiteral("channelReact"));
  tap(page, QStringLiteral("channelKind"));
  EXPECT_EQ(api->count(QStringLiteral("update")), 1);
  EXPECT_FALSE(asking(window->get()));

  // The answer is addressed by operation, as the page's info call is also still waiting.
  api->answer(api->indexOfLast(QStringLiteral("update")), record("owner", true, "", {{"forward", false}}));
  settle();
  EXPECT_FALSE(page->busy());
  EXPECT_FALSE(page->channel().forward);
  ASSERT_FALSE(changed.isEmpty());
  EXPECT_FALSE(changed.last().forward);

  tap(page, QStringLiteral("channelReact"));
  EXPECT_EQ(api->of(QStringLiteral("update")).last().body.value("react", true), false);
  api->refuse(api->indexOfLast(QStringLiteral("update")), QStringLiteral("频道已被禁言"));
  settle();
  EXPECT_EQ(toast(), QStringLiteral("频道已被禁言"));
  // The switch follows the service's answer and not the tap, so a refused change leaves it as it
  // was.
  EXPECT_TRUE(page->channel().react) << "a refusal changes nothing";
  EXPECT_FALSE(page->busy());
}

TEST_F(ChannelInfoTest, TheKindAsksBeforeSwitchingAndNotForTheSameKind) {
  ChannelInfoPage* page = open(record("owner", false));
  // The choice is started directly and `same` turns true once it has finished. Choosing the kind
  // the channel already has ends there, with no question and no update.
  auto same = started(page->setKind());
  press(L(u"私有频道：没有链接，只能由你发邀请卡片"));
  EXPECT_TRUE(*same);
  EXPECT_FALSE(asking(window->get()));
  EXPECT_EQ(api->count(QStringLiteral("update")), 0);

  auto other = started(page->setKind());
  // Choosing the other kind only brings up the confirmation; the update goes out after "切换".
  press(L(u"公开频道：拿到链接或频道名片的人都能加入"));
  EXPECT_EQ(api->count(QStringLiteral("update")), 0) << "not before it is confirmed";
  press(L(u"切换"));
  ASSERT_EQ(api->count(QStringLiteral("update")), 1);
  EXPECT_EQ(api->of(QStringLiteral("update")).last().body.value("public", false), true);
  // The answer brings an invite code along, and that is what makes the link row appear on the open
  // page.
  api->answer(api->indexOfLast(QStringLiteral("update")), record("owner", true, "abcdefghij12"));
  ASSERT_TRUE(test_support::spinUntil([&] { return *other; }));
  settle();
  EXPECT_EQ(toast(), L(u"已改为公开频道"));
  EXPECT_NE(find<QWidget>(page, QStringLiteral("channelLink")), nullptr);
}

TEST_F(ChannelInfoTest, JoiningClosesThePageWithItsResult) {
  ChannelInfoPage* page = open(record("", true, "abcdefghij12"));
  auto* join = find<ZkActionRow>(page, QStringLiteral("channelJoin"));
  ASSERT_NE(join, nullptr);
  // The button is an area within the row and not a widget of its own, so the click is aimed at the
  // middle of its rectangle.
  QTest::mouseClick(join, Qt::LeftButton, {}, join->buttonRect(0).center().toPoint());
  settle();
  ASSERT_EQ(api->count(QStringLiteral("join")), 1);
  api->answer(api->indexOfLast(QStringLiteral("join")), record("sub", true, "abcdefghij12"));
  settle();
  // The page closes itself on success. The toast sits in the window and is still there afterwards,
  // and onChanged has passed on the record with the new role.
  EXPECT_EQ(ended(), ChannelPageResult::joined);
  EXPECT_EQ(toast(), L(u"已加入频道"));
  ASSERT_FALSE(changed.isEmpty());
  EXPECT_EQ(changed.last().role, QStringLiteral("sub"));
}

// Each case runs twice on the same page: a refusal leaves it open and usable, and the second try
// closes it with its result. Deleting needs two confirmations, hence "删除" twice in its presses.
TEST_F(ChannelInfoTest, LeavingAndDeletingCloseWithTheirResultsAndARefusalKeepsThePage) {
  struct Case {
    const char* name;
    const char* role;
    QString row;
    QStringList presses;
    QString op;
    ChannelPageResult result;
  };
  const Case cases[] = {
      {"a subscriber leaves", "sub", QStringLiteral("channelLeave"), {L(u"退订")}, QStringLiteral("leave"),
       ChannelPageResult::left},
      {"the owner deletes, asked twice", "owner", QStringLiteral("channelDelete"), {L(u"删除"), L(u"删除")},
       QStringLiteral("dismiss"), ChannelPageResult::dismissed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChannelInfoPage* page = open(record(c.role, false));
    tap(page, c.row);
    for (const QString& label : c.presses) press(label);
    ASSERT_EQ(api->count(c.op), 1);
    api->refuse(api->indexOfLast(c.op), QStringLiteral("不行"));
    settle();
    EXPECT_EQ(toast(), QStringLiteral("不行"));
    // No result means that the push is still waiting, so the refusal has not closed the page.
    EXPECT_FALSE(result.has_value());

    tap(page, c.row);
    for (const QString& label : c.presses) press(label);
    api->answer(api->indexOfLast(c.op), Json::object());
    settle();
    EXPECT_EQ(ended(), c.result);
  }
}

TEST_F(ChannelInfoTest, ThePageClosedWhileAChangeWaitsTakesNothing) {
  ChannelInfoPage* page = open(record("owner", true));
  tap(page, QStringLiteral("channelForward"));
  ASSERT_TRUE(page->busy());
  PageStack::closePage(page);
  settle();
  // The call outlives the page that made it. Its answer is a success, yet it must reach neither
  // onChanged nor the toasts.
  api->answer(api->indexOfLast(QStringLiteral("update")), record("owner", true, "", {{"forward", false}}));
  settle();
  EXPECT_TRUE(changed.isEmpty());
  EXPECT_EQ(toast(), QString());
}

TEST_F(ChannelInfoTest, TheNameDialogRefusesABlankNameAndSavesTrimmed) {
  ChannelInfoPage* page = open(record("owner", false));
  tap(page, QStringLiteral("channelProfile"));
  auto* dialog = window->get()->findChild<ChannelProfileDialog*>();
  ASSERT_NE(dialog, nullptr);
  // Spaces alone count as no name: the dialog stays open with a toast, and no update is sent.
  dialog->nameField()->setText(QStringLiteral("   "));
  click(dialog->saveButton());
  EXPECT_EQ(toast(), L(u"请填写频道名称"));
  EXPECT_TRUE(asking(window->get()));
  EXPECT_EQ(api->count(QStringLiteral("update")), 0);

  dialog->nameField()->setText(QStringLiteral("  Daily  "));
  dialog->aboutField()->setPlainText(QStringLiteral(" about "));
  click(dialog->saveButton());
  ASSERT_EQ(api->count(QStringLiteral("update")), 1);
  // Both fields are trimmed before sending, so "  Daily  " goes out as "Daily" and " about " as
  // "about".
  const Json body = api->of(QStringLiteral("update")).last().body;
  EXPECT_EQ(body.value("name", ""), "Daily");
  EXPECT_EQ(body.value("about", ""), "about");
}

TEST_F(ChannelInfoTest, TheSubscriberListPagesKeepsEachOnceAndItsCountReachesTheHeader) {
  ChannelInfoPage* page = open(record("owner", false));
  // The first refresh is answered at the start, so that the counts checked below come from the
  // list alone.
  api->answer(api->indexOfLast(QStringLiteral("info")), record("owner", false));
  tap(page, QStringLiteral("channelSubscribers"));
  auto* list = window->get()->findChild<ChannelSubscribersPage*>();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(api->count(QStringLiteral("subscribers")), 1);
  EXPECT_EQ(api->of(QStringLiteral("subscribers")).last().body.value("page", 0), 1);
  api->answer(api->indexOfLast(QStringLiteral("subscribers")), {{"people", people(0, 50)}, {"total", 80}});
  settle();
  EXPECT_EQ(list->title(), L(u"订阅者 %s").replace(QStringLiteral("%s"), QStringLiteral("80")));
  // The total travels from the list's answer to the page under it, which updates its own record,
  // row and header line and calls onChanged.
  EXPECT_EQ(page->channel().subs, 80);
  EXPECT_EQ(changed.last().subs, 80);
  EXPECT_EQ(find(page, QStringLiteral("channelSubscribers"))->options().value, QStringLiteral("80"));
  EXPECT_TRUE(find<ZkLabel>(page, QStringLiteral("channelLine"))->text().contains(QStringLiteral("80")));

  QWidget* more = find<QWidget>(list, QStringLiteral("channelMore"));
  ASSERT_NE(more, nullptr) << "a full page may have a next";
  click(more);
  EXPECT_EQ(api->of(QStringLiteral("subscribers")).last().body.value("page", 0), 2);
  // The second page starts with u49, which the first page already had: 50 + 3 - 1 = 52 people.
  // Three is less than a full page of 50, so the button for more goes away.
  api->answer(api->indexOfLast(QStringLiteral("subscribers")), {{"people", people(49, 3)}, {"total", 52}});
  settle();
  EXPECT_EQ(list->people().people().size(), 52);
  EXPECT_EQ(find<QWidget>(list, QStringLiteral("channelMore")), nullptr);
}

TEST_F(ChannelInfoTest, TheLastRemovalCountsDownToNothingAndARowWithoutATimeHasNoDate) {
  ChannelInfoPage* page = open(record("owner", true));
  tap(page, QStringLiteral("channelSubscribers"));
  auto* list = window->get()->findChild<ChannelSubscribersPage*>();
  ASSERT_NE(list, nullptr);
  // The answer lists one person but gives a total of 0, so taking one off must stop at 0 and not
  // show a negative count.
  api->answer(api->indexOfLast(QStringLiteral("subscribers")), {{"people", people(0, 1, 0)}, {"total", 0}});
  settle();
  QWidget* row = find<QWidget>(list, QStringLiteral("person:u0"));
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->findChildren<ZkLabel*>().size(), 1) << "the name alone";

  // Started without a tap on the row; the removal still asks first, and the call goes out after
  // "移出".
  auto removing = started(list->remove(list->people().people().first()));
  press(L(u"移出"));
  ASSERT_EQ(api->count(QStringLiteral("remove")), 1);
  api->answer(api->indexOfLast(QStringLiteral("remove")), Json::object());
  ASSERT_TRUE(test_support::spinUntil([&] { return *removing; }));
  settle();
  EXPECT_EQ(list->title(), L(u"订阅者 %s").replace(QStringLiteral("%s"), QStringLiteral("0")));
  EXPECT_EQ(toast(), L(u"已移出频道"));
  EXPECT_EQ(page->channel().subs, 0);
  EXPECT_NE(find<QWidget>(list, QStringLiteral("channelNobody")), nullptr);
}

// The page is shown alone, without an information page below it. The person let back comes from
// the second page, so the action must work on rows that were added later.
TEST_F(ChannelInfoTest, RemovedPeoplePastTheFirstPageCanBeLetBack) {
  ChannelInfo channel = ChannelInfo::fromJson(record("owner", true));
  auto* removed = new ChannelRemovedPage(api, channel);
  window->stack->show(removed, {QStringLiteral("removed")});
  settle();
  EXPECT_NE(find<QWidget>(removed, QStringLiteral("channelLoading")), nullptr);
  // This answer has no total, so the button for more rests on the full page of 50.
  api->answer(api->indexOfLast(QStringLiteral("removed")), {{"people", people(0, 50)}});
  settle();
  QWidget* more = find<QWidget>(removed, QStringLiteral("channelMore"));
  ASSERT_NE(more, nullptr);
  click(more);
  EXPECT_EQ(api->of(QStringLiteral("removed")).last().body.value("page", 0), 2);
  api->answer(api->indexOfLast(QStringLiteral("removed")), {{"people", people(50, 2)}});
  settle();
  ASSERT_EQ(removed->people().people().size(), 52);
  EXPECT_EQ(find<QWidget>(removed, QStringLiteral("channelMore")), nullptr);

  tap(removed, QStringLiteral("letBack:u51"));
  press(L(u"允许"));
  ASSERT_EQ(api->count(QStringLiteral("letback")), 1);
  EXPECT_EQ(api->of(QStringLiteral("letback")).last().body.value("userID", ""), "u51");
  api->answer(api->indexOfLast(QStringLiteral("letback")), Json::object());
  settle();
  // The row is taken off the loaded list, 52 - 1 = 51, without asking for the pages again.
  EXPECT_EQ(removed->people().people().size(), 51);
  EXPECT_EQ(find<QWidget>(removed, QStringLiteral("letBack:u51")), nullptr);
  EXPECT_EQ(toast(), L(u"已允许"));
}

TEST_F(ChannelInfoTest, AFaceIsPickedCroppedAndUploadedAndAnUploadWithoutAnAddressChangesNothing) {
  // The inner block ends the buffer's use of `png` before the picker copies the bytes.
  QByteArray png;
  {
    QImage image(60, 60, QImage::Format_RGB32);
    image.fill(Qt::red);
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
  }
  QStringList kinds;
  files.one = [&kinds, png](QString kind) -> QCoro::Task<std::optional<PickedFile>> {
                                kinds << kind;
                                co_return PickedFile{QStringLiteral("a.png"), QStringLiteral("image/png"), png, 0, {}, 0, {}};
                              };
  ChannelInfoPage* page = open(record("owner", false));
  // Two rounds on one page: the upload first returns an empty address, then a real one. The second
  // can only start if the first has left the page free again.
  for (const QString& url : {QString(), QStringLiteral("https://cdn.example/face.png")}) {
    SCOPED_TRACE(url.toStdString());
    uploadURL = url;
    tap(page, QStringLiteral("channelPhoto"));
    press(L(u"上传图片"));
    CropPage* crop = nullptr;
    // The crop page comes up and reads its picture over several turns; until then the cast gives
    // null or the page still reports loading.
    ASSERT_TRUE(test_support::spinUntil([&] {
      settle();
      crop = dynamic_cast<CropPage*>(window->stack->top());
      return crop && !crop->loading();
    }));
    // Closes the crop page with the bytes it would return for a finished crop, so no cropping is
    // done by hand.
    PageStack::closePage(crop, png);
    settle();
    // The upload is named channel.png whatever the picked file was called, here a.png.
    EXPECT_EQ(uploads.last(), QStringLiteral("image/png|channel.png|1"));
    if (url.isEmpty()) {
      EXPECT_EQ(toast(), L(u"上传没有返回地址"));
      EXPECT_FALSE(page->busy());
      EXPECT_EQ(api->count(QStringLiteral("update")), 0);
    }
  }
  EXPECT_EQ(kinds, (QStringList{QStringLiteral("image/*"), QStringLiteral("image/*")}));
  // The first answered no address: told, and nothing asked of the channel.
  ASSERT_EQ(api->count(QStringLiteral("update")), 1);
  EXPECT_EQ(api->of(QStringLiteral("update")).last().body.value("face", ""), "https://cdn.example/face.png");
  api->answer(api->indexOfLast(QStringLiteral("update")),
              record("owner", false, "", {{"face", "https://cdn.example/face.png"}}));
  settle();
  EXPECT_EQ(page->channel().face, QStringLiteral("https://cdn.example/face.png"));
  EXPECT_FALSE(page->busy());
}

TEST_F(ChannelInfoTest, ThePageLeftWhileItsFaceIsCroppedUploadsNothing) {
  QByteArray png;
  {
    QImage image(60, 60, QImage::Format_RGB32);
    image.fill(Qt::green);
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
  }
  files.one = [png](QString) -> QCoro::Task<std::optional<PickedFile>> {
                                co_return PickedFile{QStringLiteral("a.png"), QStringLiteral("image/png"), png, 0, {}, 0, {}};
                              };
  ChannelInfoPage* page = open(record("owner", false));
  tap(page, QStringLiteral("channelPhoto"));
  press(L(u"上传图片"));
  // A QPointer, because closing the information page below may take the crop page with it, and the
  // pointer then turns null.
  QPointer<CropPage> crop;
  ASSERT_TRUE(test_support::spinUntil([&] {
    settle();
    crop = dynamic_cast<CropPage*>(window->stack->top());
    return crop && !crop->loading();
  }));
  // The page that started the pick goes first, from under the crop page. If the crop page is still
  // there it then delivers its picture, which must lead to no upload, no update and no change.
  PageStack::closePage(page);
  settle();
  if (crop) PageStack::closePage(crop, png);
  settle();
  EXPECT_TRUE(uploads.isEmpty());
  EXPECT_EQ(api->count(QStringLiteral("update")), 0);
  EXPECT_TRUE(changed.isEmpty());
}

}  // namespace
