// The group notice page against the local service, with a group's owner
// who writes and a member who reads: the editor, the uploads one at a
// time, the save, the stamp, the back rule and a page closed mid-upload.
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include <QDateTime>
#include <QImage>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextEdit>

#include "core/shared_task.h"
#include "info_pages_support.h"
#include "kit/zk_label.h"
#include "moments/moments_compose.h"
#include "service_e2e.h"
#include "social/info_pages_notice.h"

using namespace info_pages_test;
using json_read::Json;
using test_support::spinUntil;

namespace {

// Drives a GroupNoticePage in a real window, with its requests going through a fake HTTP layer to
// the local service. The fixture makes the group and opens pages whose callbacks record what they
// are given. Tests press the page's actions and named child widgets, then compare those records,
// the toast, the widgets and the stored group. To stop a publish midway, a test sets holdUploads
// before publishing; the held request then goes on only once it is passed, answered or failed.
// Data written straight into the stored group must be in place before a page opens.
QString L(const char16_t* s) { return l10n::L(QString::fromUtf16(s)); }

// Each picture's upload is seen through one request to this path, so its count tells how many
// uploads have begun, and holding it stops an upload at its start.
const QString kInitiate = QStringLiteral("/object/initiate_form_data");

// One group with Amy as owner and Bob as a plain member, plus records of what the page reports.
// Anything open() reads, such as uploadInstead, has to be set before the page is opened.
class NoticePage : public social_test::ServiceE2E {
 protected:
  void SetUp() override {
    ServiceE2E::SetUp();
    useLightChinese();
    // A fixed moment in the middle of 2026, which makes 2026 "this year" for the stamps and keeps
    // the tests off the real date.
    clock.setNowMs(QDateTime(QDate(2026, 6, 15), QTime(10, 30)).toMSecsSinceEpoch());
    window = std::make_unique<Window>();
    // The toast host runs on the same clock, so a test gets past a toast by advancing the clock
    // instead of waiting.
    ZkToastHost::install(window->get(), clock);
    owner = account(QStringLiteral("amy"));
    member = account(QStringLiteral("bob"));
    room = runTask(SocialApi(clocked, owner).createGroup({member.userID}, QStringLiteral("team")));
    // The flag is read anew for each request, so a test can start and stop holding without
    // replacing the hook. Clearing it doesn't release a request already held.
    http.hold = [this](const net_client::HttpRequest& r) { return holdUploads && r.url.path().endsWith(kInitiate); };
  }
  // The window and its pages go first, while the service and HTTP layer they use are still there;
  // settle() then works off what was left for the event loop.
  void TearDown() override {
    window.reset();
    settle();
    ServiceE2E::TearDown();
  }

  // A reference into the service's own state: writing through it skips the API and its checks. The
  // group must exist, as the result of find is used unchecked.
  localservice::GroupRecord& stored() { return *service.state().groups().find(room.groupID); }

  // A picture file on disk, as the file panel hands it over.
  PickedFile png(const QString& name, QColor colour = Qt::red) {
    const QString path = dir.filePath(name);
    // The 40 by 30 size is what the published picture must report as its width and height. The
    // colour makes two files differ in content.
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(colour);
    EXPECT_TRUE(image.save(path, "PNG"));
    return PickedFile{name, QStringLiteral("image/png"), {}, 0, path, QFileInfo(path).size(), {}};
  }

  GroupNoticePage* open(const Session& who, bool canEdit) {
    GroupNoticePage::Inputs in{SocialApi(clocked, who), room, canEdit,
                               [this](const QString& id) { return id == owner.userID ? QStringLiteral("amy") : QString(); },
                               {}, {}, moments_compose::noticePictures(nullptr, systemClock(), {})};
    // Records the group, then waits for publishedGate. With the default gate, which has already
    // succeeded, that wait ends at once; a test puts in a fresh gate to keep the opener's part
    // unfinished.
    in.onPublished = [this](GroupRoom g) -> QCoro::Task<void> {
      published << g;
      co_await async_detail::OutcomeWaiter<void, false>(publishedGate);
    };
    in.onChanged = [this](GroupRoom g) { changed << g; };
    // Notes the limit it was asked for but hands back nextPick whole, even when that is more, so
    // the cut to the limit is left to the page.
    in.pictures.pick = [this](QWidget*, int limit) -> QCoro::Task<QList<PickedFile>> {
      limits << limit;
      co_return nextPick;
    };
    in.pictures.view = [this](NoticeViewing v) { viewed = std::move(v); };
    // Without a replacement, the upload from noticePictures stays in place and runs against the
    // service.
    if (uploadInstead) in.pictures.upload = uploadInstead;
    auto* page = new GroupNoticePage(in);
    window->stack->show(page, page->routeOptions());
    // Counted after show(), so the wait ends with a report that arrives through the event loop,
    // once the page has loaded. The test then starts from the stored notice, not from an
    // unfinished page.
    const qsizetype before = changed.size();
    EXPECT_TRUE(spinUntil([&] { return changed.size() > before; }));
    settle();
    return page;
  }

  // Looks for a label first, then a text editor. A missing widget, a hidden one and an empty text
  // give the same empty string, so tests that care about absence use findChild themselves.
  static QString shown(QWidget* page, const QString& name) {
    if (auto* l = page->findChild<ZkLabel*>(name); l && l->isVisible()) return l->text();
    if (auto* t = page->findChild<QTextEdit*>(name); t && t->isVisible()) return t->toPlainText();
    return QString();
  }
  // Counts cell-0, cell-1 and so on up to the first missing number. That gives the right total
  // only while the page numbers its cells without gaps, also after one is removed.
  static int cells(QWidget* page) {
    int n = 0;
    while (page->findChild<QWidget*>(QStringLiteral("cell-%1").arg(n))) ++n;
    return n;
  }
  static bool addCell(QWidget* page) { return page->findChild<QWidget*>(QStringLiteral("addPicture")) != nullptr; }

  // The mark is the length of the request log taken before an action, so saves made by earlier
  // steps aren't counted.
  int noticeWrites(qsizetype mark) const { return requestsSince(mark, QStringLiteral("/group/set_group_info")); }

  // Replaces the editor's whole text rather than adding to it, so an empty string clears the
  // editor.
  void typeText(GroupNoticePage* page, const QString& text) {
    page->editor()->setPlainText(text);
    settle();
  }

  std::unique_ptr<Window> window;
  QTemporaryDir dir;
  Session owner, member;
  GroupRoom room;
  bool holdUploads = false;
  QList<PickedFile> nextPick;
  QList<int> limits;
  QList<GroupRoom> published, changed;
  // Succeeded from the start, so a publish finishes without the test's help. The lambda is there
  // because the outcome has to be created and completed inside one initialiser.
  std::shared_ptr<async_detail::Outcome<void>> publishedGate = [] {
    auto gate = std::make_shared<async_detail::Outcome<void>>();
    gate->succeed();
    return gate;
  }();
  std::optional<NoticeViewing> viewed;
  std::function<QCoro::Task<NoticeImage>(SocialApi, PickedFile)> uploadInstead;
  // The notice's stamps are read off the test's clock.
  test_line::Routed onClock{http, clock, endpoints};
  // Taken from onClock, which must stay declared above it, since members are initialised in the
  // order of their declaration.
  NetLine clocked = onClock.line;
};

TEST_F(NoticePage, TheEmptyNoticeOffersStaffAnEditorWhoseEmptyPublishSendsNothing) {
  auto* reader = open(member, false);
  EXPECT_EQ(shown(reader, QStringLiteral("emptyTitle")), L(u"还没有群公告"));
  EXPECT_EQ(shown(reader, QStringLiteral("emptyHint")), L(u"群主和管理员发布后会显示在这里"));
  // For a reader the write button isn't merely hidden, it doesn't exist.
  EXPECT_EQ(reader->findChild<QWidget*>(QStringLiteral("noticeWrite")), nullptr);
  EXPECT_FALSE(reader->editAction()->isVisible());
  PageStack::closePage(reader);
  settle();

  auto* page = open(owner, true);
  EXPECT_EQ(shown(page, QStringLiteral("emptyHint")), L(u"写一条公告，发布后会在群里 @所有人"));
  // No notice, nothing to edit from the bar.
  EXPECT_FALSE(page->editAction()->isVisible());
  click(page->findChild<QWidget*>(QStringLiteral("noticeWrite")));
  ASSERT_TRUE(page->editing());
  EXPECT_EQ(page->editor()->toPlainText(), QString());
  EXPECT_TRUE(page->publishAction()->isVisible());
  EXPECT_EQ(shown(page, QStringLiteral("noticeStatus")),
            l10n::L(QStringLiteral("最多 %s 张图片。发布后会在群里 @所有人，免打扰的成员也会收到提醒。"), 9));
  EXPECT_TRUE(addCell(page));
  // Spaces alone are no notice either.
  typeText(page, QStringLiteral("   "));
  // Taken after the typing, so only what the publish sends can count.
  const qsizetype mark = service.requestLog().size();
  click(page->publishAction());
  // With no notice before and nothing in the editor, publishing just leaves the editor: no
  // question, no save. Emptying an existing notice is another matter and asks first.
  EXPECT_FALSE(page->editing());
  EXPECT_FALSE(asking(window->get()));
  EXPECT_EQ(noticeWrites(mark), 0);
  EXPECT_TRUE(published.isEmpty());
}

TEST_F(NoticePage, TextAndTwoPicturesUploadOneAtATimeThenEveryoneReadsThem) {
  auto* page = open(owner, true);
  page->edit();
  // The spaces at both ends are there to be cut: the published text must come out as "house
  // rules".
  typeText(page, QStringLiteral("  house rules  "));
  nextPick = {png(QStringLiteral("a.png")), png(QStringLiteral("b.png"), Qt::blue)};
  click(page->findChild<QWidget*>(QStringLiteral("addPicture")));
  // The picker is offered the full nine, since no picture is in the notice yet.
  EXPECT_EQ(limits, QList<int>{9});
  EXPECT_EQ(page->picked().size(), 2);
  EXPECT_EQ(cells(page), 2);

  holdUploads = true;
  // An open gate in place of the finished one. It must be there before the publish, or the
  // opener's part would be over at once and the wait before the toast couldn't be seen.
  publishedGate = std::make_shared<async_detail::Outcome<void>>();
  const qsizetype mark = service.requestLog().size();
  click(page->publishAction());
  ASSERT_TRUE(spinUntil([&] { return http.count(kInitiate) == 1; }));
  settle();
  EXPECT_TRUE(page->busy());
  EXPECT_EQ(shown(page, QStringLiteral("noticeStatus")), l10n::L(QStringLiteral("正在上传图片 %s/%s"), 1, 2));
  EXPECT_FALSE(page->publishAction()->isEnabled());
  EXPECT_FALSE(page->cancelAction()->isEnabled());
  EXPECT_FALSE(page->editor()->isEnabled());
  EXPECT_FALSE(page->findChild<QWidget*>(QStringLiteral("addPicture"))->isEnabled());
  EXPECT_FALSE(page->findChild<QWidget*>(QStringLiteral("remove-0"))->isEnabled());
  // A second press while it runs starts nothing.
  page->publish();
  settle();
  // Still one: neither the second press nor the second picture has started an upload while the
  // first is held.
  EXPECT_EQ(http.count(kInitiate), 1);
  // Letting the first upload through makes the page begin the second, which is held as well
  // because holdUploads is still set.
  http.pass(http.last(kInitiate));
  ASSERT_TRUE(spinUntil([&] { return http.count(kInitiate) == 2; }));
  settle();
  EXPECT_EQ(shown(page, QStringLiteral("noticeStatus")), l10n::L(QStringLiteral("正在上传图片 %s/%s"), 2, 2));
  // The text isn't saved ahead of the pictures: with the first upload done and the second waiting,
  // nothing has been written to the group.
  EXPECT_EQ(noticeWrites(mark), 0);
  http.pass(http.last(kInitiate));
  ASSERT_TRUE(spinUntil([&] { return !published.isEmpty(); }));
  settle();

  const GroupRoom& out = published.first();
  EXPECT_EQ(out.notification, QStringLiteral("house rules"));
  EXPECT_EQ(out.notificationBy, owner.userID);
  // Exact equality works because the test's clock stands still unless a test advances it, and the
  // stamp is taken from that clock.
  EXPECT_EQ(out.notificationAt, clock.nowMs());
  ASSERT_EQ(out.noticeImages.size(), 2);
  EXPECT_EQ(out.noticeImages[0].w, 40);
  EXPECT_EQ(out.noticeImages[0].h, 30);
  EXPECT_FALSE(page->editing());
  // The toast waits for the opener.
  EXPECT_EQ(zk_style::testing::toastShown(), std::nullopt);
  EXPECT_TRUE(page->busy());
  // Completes what onPublished was waiting for, which lets the page show its toast and stop being
  // busy.
  publishedGate->succeed();
  settle();
  EXPECT_EQ(zk_style::testing::toastShown(), L(u"已发布，群成员都会收到提醒"));
  EXPECT_FALSE(page->busy());
  EXPECT_EQ(stored().notification, QStringLiteral("house rules"));
  // The pictures live in the group's ex text, as a JSON array named noticeImages, beside the
  // notice's own field.
  const Json ex = json_read::parse(stored().ex);
  ASSERT_EQ(ex["noticeImages"].size(), 2u);
  EXPECT_EQ(QString::fromStdString(ex["noticeImages"][1]["url"].get<std::string>()), out.noticeImages[1].url);
  EXPECT_EQ(shown(page, QStringLiteral("noticeText")), QStringLiteral("house rules"));
  EXPECT_TRUE(page->editAction()->isVisible());

  holdUploads = false;
  auto* reader = open(member, false);
  // The last report comes from Bob's page, so this compares what a reader loads with what the
  // owner published, order included.
  EXPECT_EQ(changed.last().noticeImages, out.noticeImages);
  EXPECT_EQ(shown(reader, QStringLiteral("noticeText")), QStringLiteral("house rules"));
  EXPECT_EQ(cells(reader), 2);
  EXPECT_TRUE(shown(reader, QStringLiteral("noticeStamp")).startsWith(QStringLiteral("amy ")));
  EXPECT_FALSE(reader->editAction()->isVisible());
}

TEST_F(NoticePage, TheStampShowsTheYearOnlyWhenItIsAnotherOne) {
  struct Case {
    const char* name;
    QDateTime at;
    QString author;
    QString starts;
    bool year;
  };
  // The clock stands in June 2026, so only the 2023 date must show its year. Without an author,
  // the stamp has to start with the wording that is left when the time is filled in as empty.
  const Case cases[] = {
      {"this year", QDateTime(QDate(2026, 3, 2), QTime(9, 5)), owner.userID, "amy ", false},
      {"an earlier year", QDateTime(QDate(2023, 12, 31), QTime(23, 59)), owner.userID, "amy ", true},
      {"no author", QDateTime(QDate(2026, 1, 1), QTime(0, 0)), QString(), l10n::L(QStringLiteral("更新于 %s"), QString()),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written before the page opens, because the page takes its stamp from the group it loads.
    stored().notification = QStringLiteral("hello");
    stored().notificationUpdateTime = c.at.toMSecsSinceEpoch();
    stored().notificationUserID = c.author;
    auto* reader = open(member, false);
    const QString stamp = shown(reader, QStringLiteral("noticeStamp"));
    EXPECT_EQ(stamp, reader->stamp());
    EXPECT_TRUE(stamp.startsWith(c.starts)) << stamp.toStdString();
    // Hours and minutes have two digits and a space before them: 9:05 must end the stamp as "
    // 09:05".
    EXPECT_TRUE(stamp.endsWith(c.at.time().toString(QStringLiteral(" HH:mm")))) << stamp.toStdString();
    EXPECT_EQ(stamp.contains(QString::number(c.at.date().year())), c.year) << stamp.toStdString();
    PageStack::closePage(reader);
    settle();
  }
  // Without a time there is no stamp line.
  stored().notificationUpdateTime = 0;
  // The text from the last case is still stored, so this is a notice without a time, not an empty
  // page.
  auto* reader = open(member, false);
  EXPECT_EQ(reader->stamp(), QString());
  EXPECT_EQ(reader->findChild<QWidget*>(QStringLiteral("noticeStamp")), nullptr);
}

TEST_F(NoticePage, ClearingTextAndPicturesAsksThenSavesAnEmptyNotice) {
  // A notice with both text and a picture, so that emptying it takes two steps and the picture
  // comes from the stored group, not from a picker.
  stored().notification = QStringLiteral("old");
  stored().ex = QStringLiteral(R"({"noticeImages":[{"url":"https://pics.example/1.jpg","w":10,"h":10}]})");
  auto* page = open(owner, true);
  ASSERT_TRUE(page->group().hasNotice());
  click(page->editAction());
  ASSERT_TRUE(page->editing());
  EXPECT_EQ(page->editor()->toPlainText(), QStringLiteral("old"));
  EXPECT_EQ(cells(page), 1);
  typeText(page, QString());
  click(page->findChild<QWidget*>(QStringLiteral("remove-0")));
  EXPECT_EQ(cells(page), 0);
  const qsizetype mark = service.requestLog().size();
  click(page->publishAction());
  ASSERT_TRUE(asking(window->get()));
  ASSERT_NE(button(window->get(), L(u"清空")), nullptr);
  // Cancelling keeps the editor open in its emptied state, so the second press below can ask the
  // same question again.
  ASSERT_TRUE(answer(window->get(), L(u"取消")));
  EXPECT_TRUE(page->editing());
  EXPECT_EQ(noticeWrites(mark), 0);

  click(page->publishAction());
  ASSERT_TRUE(answer(window->get(), L(u"清空")));
  ASSERT_TRUE(spinUntil([&] { return !published.isEmpty(); }));
  settle();
  EXPECT_EQ(zk_style::testing::toastShown(), L(u"群公告已清空"));
  EXPECT_FALSE(published.first().hasNotice());
  // The service keeps an empty notice as a space.
  EXPECT_EQ(stored().notification.trimmed(), QString());
  // The key is removed, not left behind as an empty array.
  EXPECT_FALSE(json_read::parse(stored().ex).contains("noticeImages"));
  EXPECT_EQ(shown(page, QStringLiteral("emptyTitle")), L(u"还没有群公告"));
}

TEST_F(NoticePage, AFailedPublishToastsAndKeepsTheEditorAsItWas) {
  // end finishes the held upload request, whose index it is given. It stays empty for the case
  // that fails without sending a request.
  struct Case {
    const char* name;
    std::function<void(social_test::FakeHttp&, int)> end;
    QString toast;
    bool otherFailure = false;
  };
  const Case cases[] = {
      {"refused by the service",
       [](social_test::FakeHttp& h, int i) {
         h.reply(i, Json{{"errCode", 1004}, {"errMsg", "storage is full"}, {"errDlt", ""}});
       },
       ChatApiException::worded(QStringLiteral("storage is full")).message},
      {"no connection", [](social_test::FakeHttp& h, int i) { h.fail(i, QStringLiteral("connection refused")); },
       L(u"网络异常，请检查")},
      {"a failure of another kind", {}, L(u"暂时连不上"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset before open(), which is where it is read; otherwise the replacement from one case
    // would carry over into the next.
    uploadInstead = {};
    if (c.otherFailure) {
      uploadInstead = [](SocialApi, PickedFile) -> QCoro::Task<NoticeImage> {
        throw std::runtime_error("disk gone");
        // Not reached, but it makes the lambda a coroutine. The exception then travels in the
        // returned task and surfaces where the page awaits it, instead of being thrown by the call
        // itself.
        co_return NoticeImage{};
      };
    }
    auto* page = open(owner, true);
    page->edit();
    typeText(page, QStringLiteral("text"));
    nextPick = {png(QStringLiteral("a.png"))};
    page->addPictures();
    settle();
    holdUploads = true;
    const qsizetype mark = service.requestLog().size();
    // The count runs on across the cases, so each one waits for one more than it found.
    const int before = http.count(kInitiate);
    page->publish();
    if (c.end) {
      ASSERT_TRUE(spinUntil([&] { return http.count(kInitiate) == before + 1; }));
      c.end(http, http.last(kInitiate));
    }
    ASSERT_TRUE(spinUntil([&] { return !page->busy(); }));
    settle();
    EXPECT_EQ(zk_style::testing::toastShown(), c.toast);
    // After each kind of failure the text and the picture are still there and the editor can be
    // used, so the user can publish again without redoing anything.
    EXPECT_TRUE(page->editing());
    EXPECT_EQ(page->editor()->toPlainText(), QStringLiteral("text"));
    EXPECT_TRUE(page->editor()->isEnabled());
    EXPECT_EQ(page->picked().size(), 1);
    EXPECT_EQ(page->progress(), QString());
    EXPECT_EQ(shown(page, QStringLiteral("noticeStatus")),
              l10n::L(QStringLiteral("最多 %s 张图片。发布后会在群里 @所有人，免打扰的成员也会收到提醒。"), 9));
    EXPECT_EQ(noticeWrites(mark), 0);
    EXPECT_TRUE(published.isEmpty());
    holdUploads = false;
    // Moves past this case's toast, so that the next case can't mistake it for its own.
    clock.advance(std::chrono::seconds(2));
    PageStack::closePage(page);
    settle();
  }
}

TEST_F(NoticePage, APictureNothingCanReadEndsThePublishWithNothingSaved) {
  auto* page = open(owner, true);
  page->edit();
  const QString path = dir.filePath(QStringLiteral("IMG.HEIC"));
  QFile broken(path);
  ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
  broken.write("not a picture at all");
  broken.close();
  // The type is empty and the size of 20 is the length of the text written above. Only the file's
  // name speaks for a picture.
  nextPick = {PickedFile{QStringLiteral("IMG.HEIC"), QString(), {}, 0, path, 20, {}}};
  page->addPictures();
  settle();
  // Accepted by its name although its type says nothing.
  ASSERT_EQ(page->picked().size(), 1);
  EXPECT_EQ(zk_style::testing::toastShown(), std::nullopt);
  const qsizetype mark = service.requestLog().size();
  page->publish();
  ASSERT_TRUE(spinUntil([&] { return !page->busy(); }));
  settle();
  EXPECT_EQ(zk_style::testing::toastShown(), L(u"图片打不开"));
  EXPECT_TRUE(page->editing());
  EXPECT_EQ(page->picked().size(), 1);
  // The file fails before the first upload request, so the service hears nothing of this publish.
  EXPECT_EQ(http.count(kInitiate), 0);
  EXPECT_EQ(noticeWrites(mark), 0);
}

TEST_F(NoticePage, BackLeavesOnlyAnUnchangedIdleEditor) {
  enum class Then { nothing, keep, drop, busy };
  struct Case {
    const char* name;
    bool change;
    Then then;
    bool leaves;
    bool editingAfter;
  };
  // leaves is what the first back must return. In the third case that is still false: confirming
  // the question drops the draft and ends the editing, and it takes a second back to leave the
  // page.
  const Case cases[] = {
      {"no change", false, Then::nothing, true, false},
      {"change, question cancelled", true, Then::keep, false, true},
      {"change, question confirmed", true, Then::drop, false, false},
      {"publishing", true, Then::busy, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A guarded pointer, since some cases delete the page and the test has to see that rather than
    // touch it.
    QPointer<GroupNoticePage> page = open(owner, true);
    page->edit();
    if (c.change) typeText(page, QStringLiteral("draft"));
    if (c.then == Then::busy) {
      holdUploads = true;
      nextPick = {png(QStringLiteral("a.png"))};
      page->addPictures();
      settle();
      const int before = http.count(kInitiate);
      page->publish();
      ASSERT_TRUE(spinUntil([&] { return http.count(kInitiate) == before + 1; }));
    }
    const bool left = window->stack->maybePop();
    settle();
    EXPECT_EQ(left, c.leaves);
    // During a publish back is refused without a question, as there is no choice to offer while
    // the upload runs.
    if (c.then == Then::busy) {
      EXPECT_FALSE(asking(window->get()));
    } else if (c.change) {
      ASSERT_TRUE(asking(window->get()));
      EXPECT_NE(button(window->get(), L(u"不保存")), nullptr);
      ASSERT_TRUE(answer(window->get(), c.then == Then::drop ? L(u"不保存") : L(u"取消")));
    }
    if (c.leaves) {
      EXPECT_TRUE(page.isNull());
      continue;
    }
    ASSERT_FALSE(page.isNull());
    EXPECT_EQ(page->editing(), c.editingAfter);
    if (c.then == Then::keep) EXPECT_EQ(page->editor()->toPlainText(), QStringLiteral("draft"));
    if (c.then == Then::drop) {
      // The draft is gone; a further back leaves.
      EXPECT_TRUE(window->stack->maybePop());
      settle();
      EXPECT_TRUE(page.isNull());
      continue;
    }
    holdUploads = false;
    // The held upload is let through, so this publish completes and leaves a notice in the group.
    // A case added after it would start with that notice instead of an empty page.
    if (c.then == Then::busy) {
      http.pass(http.last(kInitiate));
      ASSERT_TRUE(spinUntil([&] { return !page->busy(); }));
      settle();
      clock.advance(std::chrono::seconds(2));
    }
    PageStack::closePage(page);
    settle();
  }
}

TEST_F(NoticePage, OnlyPicturesGoInAndNeverMoreThanNine) {
  stored().notification = QStringLiteral("n");
  stored().ex = QStringLiteral(R"({"noticeImages":[{"url":"https://pics.example/k.jpg","w":10,"h":10}]})");
  auto* page = open(owner, true);
  page->edit();
  // Opening the editor on a notice with a picture isn't a change in itself.
  EXPECT_FALSE(page->dirty());

  // Three files, one of them a PDF.
  nextPick = {png(QStringLiteral("a.png")), PickedFile{QStringLiteral("doc.pdf"), QStringLiteral("application/pdf")},
              png(QStringLiteral("b.png"))};
  page->addPictures();
  settle();
  // One picture is kept, so the picker is offered 9 - 1 = 8.
  EXPECT_EQ(limits.last(), 8);
  // The PDF is dropped and the two pictures on either side of it stay; one wrong file doesn't void
  // the choice.
  EXPECT_EQ(page->picked().size(), 2);
  EXPECT_EQ(zk_style::testing::toastShown(), L(u"群公告只能加图片"));
  clock.advance(std::chrono::seconds(2));

  // More than there is room for: the first ones that fit.
  nextPick.clear();
  for (int i = 0; i < 9; ++i) nextPick << png(QStringLiteral("p%1.png").arg(i));
  page->addPictures();
  settle();
  // One kept and two picked leave room for 9 - 3 = 6. The fake picker returns nine all the same,
  // so the page takes p0 to p5 and drops the other three.
  EXPECT_EQ(limits.last(), 6);
  EXPECT_EQ(page->kept().size() + page->picked().size(), 9);
  EXPECT_EQ(page->picked().last().name, QStringLiteral("p5.png"));
  EXPECT_EQ(cells(page), 9);
  EXPECT_FALSE(addCell(page));
  // With nine pictures in, the picker isn't opened at all, so no further limit is recorded; the
  // toast says why.
  const qsizetype asked = limits.size();
  page->addPictures();
  settle();
  EXPECT_EQ(limits.size(), asked);
  EXPECT_EQ(zk_style::testing::toastShown(), l10n::L(QStringLiteral("最多 %s 张图片"), 9));
  clock.advance(std::chrono::seconds(2));
  // Room for one more brings the add cell back, and the cells behind the removed one must close
  // the gap, or the count below would stop at four.
  click(page->findChild<QWidget*>(QStringLiteral("remove-4")));
  EXPECT_TRUE(addCell(page));
  EXPECT_EQ(cells(page), 8);

  // The kept picture swapped for a new one: the same count, yet a change.
  page->cancel();
  settle();
  ASSERT_TRUE(answer(window->get(), L(u"不保存")));
  page->edit();
  click(page->findChild<QWidget*>(QStringLiteral("remove-0")));
  nextPick = {png(QStringLiteral("c.png"))};
  page->addPictures();
  settle();
  // One picture before and one now, so comparing counts would find no change; the page has to
  // notice that it is a different one.
  EXPECT_EQ(page->kept().size() + page->picked().size(), 1);
  EXPECT_TRUE(page->dirty());
}

TEST_F(NoticePage, PastedTextIsCutAtTheLimitWhereItWentIn) {
  auto* page = open(owner, true);
  page->edit();
  typeText(page, QStringLiteral("ab"));
  // textCursor() returns a copy, so moving it has no effect until it is set back on the editor.
  QTextCursor cursor = page->editor()->textCursor();
  cursor.setPosition(1);
  page->editor()->setTextCursor(cursor);
  page->editor()->insertPlainText(QString(1200, u'x'));
  settle();
  const QString text = page->editor()->toPlainText();
  // "ab" with 1200 letters put between makes 1202, so 202 must go. They come out of the pasted
  // part: a, 998 times x, b. Cutting at the end instead would have lost the b.
  EXPECT_EQ(text.size(), 1000);
  EXPECT_TRUE(text.startsWith(u'a'));
  EXPECT_TRUE(text.endsWith(u'b'));
  EXPECT_EQ(shown(page, QStringLiteral("noticeCounter")), QStringLiteral("1000/1000"));
}

TEST_F(NoticePage, TheThirdPictureOpensTheViewerOnItself) {
  stored().notification = QStringLiteral("n");
  stored().notificationUpdateTime = clock.nowMs() - 1000;
  stored().notificationUserID = owner.userID;
  // Three sizes: a plain 10 by 10, one of 0 by -5 and one 99,999,999 wide. Only the first may
  // reach the viewer as it is.
  stored().ex = QStringLiteral(
      R"({"noticeImages":[{"url":"https://pics.example/1.jpg","w":10,"h":10},)"
      R"({"url":"https://pics.example/2.jpg","w":0,"h":-5},{"url":"https://pics.example/3.jpg","w":99999999,"h":20}]})");
  auto* page = open(member, false);
  ASSERT_EQ(cells(page), 3);
  // Cells count from 0, so cell-2 is the third picture.
  click(page->findChild<QWidget*>(QStringLiteral("cell-2")));
  ASSERT_TRUE(viewed.has_value());
  EXPECT_EQ(viewed->index, 2);
  ASSERT_EQ(viewed->items.size(), 3);
  const TextMessage& third = viewed->items[2];
  // The file name counts from 1 and the message ID from 0, so the same picture is 3 in one and 2
  // in the other.
  EXPECT_EQ(third.mediaName, QStringLiteral("notice-3.jpg"));
  EXPECT_EQ(third.id, QStringLiteral("notice-%1-2").arg(room.groupID));
  EXPECT_EQ(third.mediaURL, QStringLiteral("https://pics.example/3.jpg"));
  EXPECT_EQ(third.sendID, owner.userID);
  EXPECT_EQ(third.groupID, room.groupID);
  EXPECT_EQ(third.mediaKind, QStringLiteral("image"));
  // Sizes the document cannot mean reach the viewer as unknown.
  EXPECT_EQ(std::pair(third.mediaWidth, third.mediaHeight), std::pair(qint64(0), qint64(0)));
  EXPECT_EQ(std::pair(viewed->items[1].mediaWidth, viewed->items[1].mediaHeight), std::pair(qint64(0), qint64(0)));
  EXPECT_EQ(std::pair(viewed->items[0].mediaWidth, viewed->items[0].mediaHeight), std::pair(qint64(10), qint64(10)));
  EXPECT_EQ(viewed->nameOf(third), QStringLiteral("amy"));
  EXPECT_FALSE(viewed->timeOf(third).isEmpty());
  // There is no picture at index 7, so the viewer isn't called and the earlier record stays as it
  // was.
  page->view(7);
  EXPECT_EQ(viewed->index, 2);
}

TEST_F(NoticePage, APageClosedWhileAnUploadIsHeldTouchesNothingAfterwards) {
  QPointer<GroupNoticePage> page = open(owner, true);
  page->edit();
  typeText(page, QStringLiteral("text"));
  nextPick = {png(QStringLiteral("a.png"))};
  page->addPictures();
  settle();
  holdUploads = true;
  const qsizetype mark = service.requestLog().size();
  page->publish();
  ASSERT_TRUE(spinUntil([&] { return http.count(kInitiate) == 1; }));
  // Deletes the page directly instead of closing it through the stack, so the publish is cut off
  // at its held upload.
  page->deleteLater();
  settle();
  ASSERT_TRUE(page.isNull());
  // The answer arrives for a page that no longer exists; the rest of the publish must not run on
  // it.
  http.pass(http.last(kInitiate));
  settle();
  // Gives anything timed, such as a late toast, the chance to appear before the checks that
  // nothing did.
  clock.advance(std::chrono::seconds(5));
  settle();
  EXPECT_EQ(noticeWrites(mark), 0);
  EXPECT_TRUE(published.isEmpty());
  EXPECT_EQ(zk_style::testing::toastShown(), std::nullopt);
}

}  // namespace
