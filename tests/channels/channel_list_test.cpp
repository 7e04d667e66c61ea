// The channel list and the creation page in a real window: order, search
// and the empty texts; the name's limit, the kind chosen at the start, a
// face that fails to upload, and a page left while the service works.
#include <QTest>
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QPointer>

#include "../home/held_channel_api.h"
#include "../social/info_pages_support.h"
#include "channels/channel_list_page.h"
#include "channels/create_channel_page.h"
#include "core/clock.h"
#include "kit/zk_text_field.h"
#include "social_support.h"

using json_read::Json;
using namespace info_pages_test;

namespace {

ChannelInfo channel(const char* id, const char* name, const char* role) {
  ChannelInfo c;
  c.id = QString::fromLatin1(id);
  c.name = QString::fromUtf8(name);
  c.role = QString::fromLatin1(role);
  return c;
}

// Collects the shown titles and not the raw names, so a blank name appears as "频道" in the
// expectations.
QStringList titles(const QList<ChannelInfo>& channels) {
  QStringList out;
  for (const ChannelInfo& c : channels) out << c.title();
  return out;
}

Json createdJson(const QString& id, const QString& name, bool isPublic, const QString& face = QString()) {
  return Json{{"id", id.toStdString()}, {"name", name.toStdString()}, {"public", isPublic},
              {"face", face.toStdString()}, {"role", "owner"}};
}

// Each test gets its own window with a toast host driven by a fake clock, so a toast's time passes
// when the test advances the clock.
class ChannelPages : public ::testing::Test {
 protected:
  void SetUp() override {
    useLightChinese();
    ZkToastHost::install(window->get(), clock);
  }
  void TearDown() override {
    // The window goes first with its pages, then settle() runs the deletions still pending, and
    // after that the language is reset.
    window.reset();
    settle();
    l10n::qvApplyLang(std::nullopt);
  }
  // The creation page pushed over the window; its result lands in `closed`.
  CreateChannelPage* pushCreate(channel_pages::FaceUpload upload = {}) {
    auto held = std::make_unique<HeldChannelApi>();
    // The page owns the client, so this pointer is valid for as long as the page lives. Tests must
    // not use it once the page has closed.
    api = held.get();
    auto* page = new CreateChannelPage(std::move(held), std::move(upload));
    closed = social_test::track(window->stack->push(page));
    settle();
    return page;
  }
  std::optional<QString> toast() const { return zk_style::testing::toastShown(window->get()); }

  FakeClock clock;
  std::unique_ptr<Window> window = std::make_unique<Window>();
  HeldChannelApi* api = nullptr;
  std::shared_ptr<social_test::Ended<std::any>> closed;
};

TEST_F(ChannelPages, TheListOrdersSearchesAndSaysWhenThereIsNothing) {
  int creates = 0;
  ChannelListPage::Inputs none;
  // Without an onClose callback the page has no way back to offer, which is why hasBack() is false
  // here and true for the second list.
  none.onCreate = [&creates] { ++creates; };
  auto* empty = new ChannelListPage(none);
  window->stack->show(empty, {QStringLiteral("empty")});
  settle();
  EXPECT_EQ(empty->centredText(), l10n::L(QStringLiteral("还没有频道。点右上角加号可以新建频道。")));
  EXPECT_FALSE(empty->searchShown());
  EXPECT_FALSE(empty->hasBack());
  // The plus the empty text points at stands in the bar and creates.
  ASSERT_TRUE(empty->addButton());
  EXPECT_TRUE(empty->addButton()->isVisible());
  // Being visible is not enough: the button's whole rectangle must lie inside its bar, or it could
  // be cut off.
  EXPECT_TRUE(empty->addButton()->parentWidget()->rect().contains(empty->addButton()->geometry()));
  QTest::mouseClick(empty->addButton(), Qt::LeftButton);
  EXPECT_EQ(creates, 1);

  ChannelListPage::Inputs in;
  // Given out of order, with owned and joined channels mixed and one name of blanks.
  in.channels = {channel("ch-000000000001", "beta", "sub"), channel("ch-000000000002", "  ", "sub"),
                 channel("ch-000000000003", "Zulu", "owner"), channel("ch-000000000004", "Alpha News", "sub"),
                 channel("ch-000000000005", "news desk", "owner")};
  in.onClose = [] {};
  auto* page = new ChannelListPage(in);
  window->stack->show(page, {QStringLiteral("list")});
  settle();
  EXPECT_TRUE(page->hasBack());
  EXPECT_TRUE(page->searchShown());
  // Owned first even when their titles sort later; code-unit order within.
  EXPECT_EQ(titles(page->listed()), (QStringList{"Zulu", "news desk", "Alpha News", "beta", "频道"}));
  struct Case {
    const char* query;
    QStringList found;
    const char* centred;
  };
  // The query is trimmed and compared without regard to case, and the results keep the list's
  // order. A search for "频道" finds the channel with the blank name, so the shown title is what is
  // searched.
  const Case cases[] = {
      {"  NEWS ", {"news desk", "Alpha News"}, ""},
      {"频道", {"频道"}, ""},
      {"nothing like it", {}, "没有找到"},
  };
  for (const Case& c : cases) {
    page->setQuery(QString::fromUtf8(c.query));
    EXPECT_EQ(titles(page->listed()), c.found) << c.query;
    EXPECT_EQ(page->centredText(), *c.centred ? l10n::L(QString::fromUtf8(c.centred)) : QString()) << c.query;
  }
  EXPECT_EQ(in.channels.first().name, QStringLiteral("beta")) << "the given list stays as it was";
}

TEST_F(ChannelPages, WithoutAnOpenCallbackATapClosesWithTheChannel) {
  // The list is given channels and three empty callbacks. With nobody to take the pick, it becomes
  // the result of the push.
  auto* page = new ChannelListPage({{channel("ch-000000000001", "beta", "sub")}, {}, {}, {}});
  auto ended = social_test::track(window->stack->push(page));
  settle();
  page->pick(page->listed().first());
  settle();
  ASSERT_TRUE(ended->done);
  // The pointer form of any_cast gives null for another type, so a wrong result fails the
  // assertion instead of throwing.
  const auto* picked = std::any_cast<ChannelInfo>(&*ended->value);
  ASSERT_TRUE(picked);
  EXPECT_EQ(picked->id, QStringLiteral("ch-000000000001"));
}

TEST_F(ChannelPages, TheNameIsNeededAndHeldToFortyCharacters) {
  CreateChannelPage* page = pushCreate();
  // Blanks count as no name: the user is told so, no request leaves and the page stays ready for
  // another try.
  page->nameField()->setText(QStringLiteral("   "));
  started(page->create());
  settle();
  EXPECT_EQ(toast(), l10n::L(QStringLiteral("请填写频道名称")));
  EXPECT_TRUE(api->calls.isEmpty());
  EXPECT_FALSE(page->busy());

  // One character that takes two UTF-16 units in a QString, so it tells a limit in characters from
  // one in units.
  const QString emoji = QString::fromUtf8("\xF0\x9F\x93\xA2");
  struct Case {
    QString typed;
    QString kept;
  };
  // Forty emoji are 80 units and must stay whole. An "a" followed by forty emoji is 41 characters,
  // so the last emoji goes and 79 units remain, with no pair split in half.
  const Case cases[] = {
      {QString(40, u'a'), QString(40, u'a')},
      {QString(41, u'a'), QString(40, u'a')},
      {emoji.repeated(40), emoji.repeated(40)},
      {emoji.repeated(41), emoji.repeated(40)},
      {QStringLiteral("a") + emoji.repeated(40), QStringLiteral("a") + emoji.repeated(39)},
  };
  for (const Case& c : cases) {
    page->nameField()->setText(c.typed);
    EXPECT_EQ(page->nameField()->text(), c.kept) << c.typed.size();
  }
  // The about text follows the same rule with 255, and its counter shows characters too: 255, not
  // the 510 units stored.
  page->aboutField()->setPlainText(emoji.repeated(256));
  EXPECT_EQ(page->aboutField()->toPlainText(), emoji.repeated(255));
  EXPECT_EQ(page->aboutCount(), QStringLiteral("255/255"));
}

TEST_F(ChannelPages, ANewChannelIsPrivateUnlessPickedAndAFailedFaceStillYieldsIt) {
  int uploads = 0;
  CreateChannelPage* page = pushCreate([&uploads](QString, QByteArray) -> QCoro::Task<QString> {
    ++uploads;
    throw ChatApiException(QStringLiteral("storage down"));
    // Never reached, but it makes the lambda a coroutine, so the exception ends up in the returned
    // task and not at the call itself.
    co_return QString();
  });
  EXPECT_FALSE(page->isPublic());
  page->nameField()->setText(QStringLiteral("  Weekly  "));
  page->aboutField()->setPlainText(QStringLiteral(" notes "));
  page->setFace(QByteArray("png"));
  auto creating = started(page->create());
  // No settle() is needed before this: create() runs up to its request at once, and the page is
  // busy until the answer comes.
  ASSERT_EQ(api->count(QStringLiteral("create")), 1);
  EXPECT_TRUE(page->busy());
  const Json body = api->calls[0].body;
  EXPECT_EQ(body["name"], "Weekly");
  EXPECT_EQ(body["about"], "notes");
  EXPECT_EQ(body["public"], false);
  api->answer(0, createdJson(QStringLiteral("ch-0000000000aa"), QStringLiteral("Weekly"), false));
  settle();
  EXPECT_TRUE(*creating);
  EXPECT_EQ(uploads, 1);
  // The page closed with its client: `api` is gone from here on.
  EXPECT_EQ(toast(), l10n::L(QStringLiteral("头像没有上传成功，可以在频道资料里再换")));
  ASSERT_TRUE(closed->done);
  const auto* made = std::any_cast<ChannelInfo>(&*closed->value);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->id, QStringLiteral("ch-0000000000aa"));
}

TEST_F(ChannelPages, AFaceIsSetOnceTheChannelExists) {
  QStringList uploaded;
  CreateChannelPage* page = pushCreate([&uploaded](QString id, QByteArray png) -> QCoro::Task<QString> {
    uploaded << id + u'=' + QString::fromLatin1(png);
    co_return QStringLiteral("https://cdn.test/face.png");
  });
  page->setPublic(true);
  page->nameField()->setText(QStringLiteral("Open"));
  page->setFace(QByteArray("png"));
  auto creating = started(page->create());
  EXPECT_EQ(api->calls[0].body["public"], true);
  // The answer resumes create() directly: the face is uploaded under the new channel's id, and the
  // update with its address is already waiting when this call returns.
  api->answer(0, createdJson(QStringLiteral("ch-0000000000bb"), QStringLiteral("Open"), true));
  EXPECT_EQ(uploaded, QStringList{"ch-0000000000bb=png"});
  ASSERT_EQ(api->count(QStringLiteral("update")), 1);
  EXPECT_EQ(api->calls[1].body["face"], "https://cdn.test/face.png");
  // The first reply had an empty face, so the address expected in the page's result can come only
  // from the steps after creation.
  api->answer(1, createdJson(QStringLiteral("ch-0000000000bb"), QStringLiteral("Open"), true,
                             QStringLiteral("https://cdn.test/face.png")));
  settle();
  ASSERT_TRUE(closed->done);
  EXPECT_EQ(std::any_cast<ChannelInfo>(*closed->value).face, QStringLiteral("https://cdn.test/face.png"));
}

TEST_F(ChannelPages, ARefusedCreationKeepsThePageAndLeavingItMidwayIsQuiet) {
  CreateChannelPage* page = pushCreate();
  page->nameField()->setText(QStringLiteral("Twice"));
  started(page->create());
  api->refuse(0, QStringLiteral("频道太多了"));
  settle();
  EXPECT_EQ(toast(), QStringLiteral("频道太多了"));
  EXPECT_FALSE(closed->done);
  EXPECT_FALSE(page->busy());

  // Moves time past the first toast. Otherwise it could still be up at the end, where no toast may
  // be shown.
  clock.advance(std::chrono::seconds(3));
  settle();
  started(page->create());
  ASSERT_EQ(api->count(QStringLiteral("create")), 2);
  // A second press while it runs does nothing.
  started(page->create());
  EXPECT_EQ(api->count(QStringLiteral("create")), 2);
  // The reply is held separately because closing the page destroys the client and its list of
  // calls, and the request must still be failed after that.
  const auto pending = api->calls[1].reply;
  // Becomes null when the page is deleted, which proves that the late refusal below really arrives
  // after the page is gone.
  QPointer<CreateChannelPage> watched(page);
  PageStack::closePage(page);
  settle();
  ASSERT_FALSE(watched);
  // The refusal comes after the page went: nothing of it is touched.
  pending->fail(std::make_exception_ptr(ChatApiException(QStringLiteral("late"))));
  settle();
  EXPECT_FALSE(toast());
}

}  // namespace
