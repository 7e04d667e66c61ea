// Every sticker operation against the local service: the bodies sent, the
// time-outs handed to the transport, the readers of the replies and the
// service's refusals.
#include <map>

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include "../core/run_task.h"
#include "core/endpoints.h"
#include "kit/l10n.h"
#include "local_service.h"
#include "object_storage.h"
#include "sticker_files.h"
#include "sticker_state.h"
#include "stickers/sticker_client.h"
#include "test_support.h"
#include "test_line.h"

using namespace std::chrono_literals;
using json_read::Json;

namespace {

// The real client, noting what each operation hands the transport.
class NotingStickerApi : public StickerApi {
 public:
  using StickerApi::StickerApi;
  std::map<QString, std::chrono::milliseconds> timeouts;
  std::optional<Json> cannedPack;

 protected:
  // The time-out is noted before the canned branch, so a canned "pack" is recorded too. A repeated
  // operation overwrites its entry, which leaves the map with the last time-out of each name.
  QCoro::Task<Json> call(QString op, Json body, std::chrono::milliseconds timeout) override {
    timeouts[op] = timeout;
    if (cannedPack && op == u"pack") return cannedReply(*cannedPack);
    return StickerApi::call(std::move(op), std::move(body), timeout);
  }

 private:
  // A coroutine of its own, because `call` is a plain function that returns a task on both paths.
  // Taking the Json by value keeps the reply in the coroutine's frame.
  static QCoro::Task<Json> cannedReply(Json data) { co_return data; }
};

QByteArray encoded(const QImage& image, const char* format) {
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return out;
}

class StickerService : public ::testing::Test {
 protected:
  void SetUp() override {
    // The refusal texts below are compared in Chinese, so the language is pinned here and handed
    // back in TearDown.
    l10n::qvApplyLang(l10n::QvLang::zh);
    ASSERT_NE(service.listen(0), 0);
    // The port is known only after `listen`, so the address is filled in here. `net` was already
    // built on this same member, which is why it is assigned in place.
    endpoints = Endpoints({service.baseUrl(), QStringLiteral("127.0.0.1"), QString()});
  }
  void TearDown() override {
    test_support::drainEvents();
    l10n::qvApplyLang(std::nullopt);
  }

  // Creates the account directly in the service's state and issues its token there, so no login
  // request appears in the log.
  Session account(const QString& name) {
    auto& state = service.state();
    const localservice::Account& a = state.createAccount(name + QStringLiteral("@example.com"), QStringLiteral("pw"), name);
    return Session{a.userID, state.issueToken(a.userID, 5, localservice::TokenInfo::Kind::Im), QString(), a.email};
  }
  // Searches the log from its newest entry and matches the whole path, so "import" does not pick
  // up "import/state". With no match it returns a null Json, which makes a comparison fail.
  Json lastBody(const QString& op) const {
    for (auto it = service.requestLog().crbegin(); it != service.requestLog().crend(); ++it) {
      if (it->path == QStringLiteral("/svc/sticker/") + op) return it->json();
    }
    return Json();
  }
  // The service's own records, for checking what arrived when the reply alone does not show it.
  localservice::StickerState& stickers() { return localservice::StickerState::of(service.state()); }

  // Members are destroyed in reverse order, so the service declared first outlives the client and
  // the endpoints.
  localservice::LocalService service;
  // Where the service the test talks to lives.
  Endpoints endpoints{Endpoints::Config{}};
  // The real client; its limits on the system clock.
  test_line::Real net{systemClock(), endpoints};
};

// One long scenario on a single account: the versions, indexes and pack ids checked in later steps
// depend on the earlier ones, so steps can't be reordered or dropped alone.
TEST_F(StickerService, EveryOperationRoundTrips) {
  NotingStickerApi api(net.line, account(QStringLiteral("ann")));
  const auto [featured, official] = runTask(api.store());
  ASSERT_EQ(official.size(), 2);
  ASSERT_EQ(featured.size(), 1);
  EXPECT_EQ(official[0].credit.license, QStringLiteral("CC-BY-4.0"));
  EXPECT_EQ(official[0].titles.size(), 4);
  // Still WebP, animated WebP with a still thumbnail, and Lottie.
  QSet<QString> kinds;
  for (const Sticker& s : official[0].stickers + official[1].stickers) {
    const QByteArray bytes = [&] {
      // Reads the stored object from disk by its key, which checks that the catalogue's keys lead
      // to real files.
      QFile f(localservice::ObjectStorage::of(service.state()).pathOf(s.key));
      return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    ASSERT_FALSE(bytes.isEmpty()) << s.key.toStdString();
    if (s.fmt == u"tgs") {
      // A failed unzip becomes an empty text, which is not valid JSON, so it fails the same check
      // as bad content.
      EXPECT_TRUE(Json::accept(localservice::sticker_files::gunzip(bytes, 1 << 20).value_or("").toStdString()));
      kinds << QStringLiteral("tgs");
    } else {
      EXPECT_TRUE(localservice::sticker_files::isWebp(bytes));
      kinds << (s.anim ? QStringLiteral("animated") : QStringLiteral("still"));
    }
    // Holds both ways: an animated sticker must have a thumbnail and a still one must have none.
    EXPECT_EQ(s.anim, s.hasThumb());
  }
  EXPECT_EQ(kinds, (QSet<QString>{"tgs", "animated", "still"}));

  const QString officialID = official[0].id;
  StickerMine mine = runTask(api.install(officialID));
  EXPECT_EQ(mine.ver, 1);
  ASSERT_EQ(mine.packs.size(), 1);
  EXPECT_EQ(mine.packs[0], (StickerMine::Entry{officialID, official[0].ver}));
  mine = runTask(api.fav(official[0].stickers[1], true));
  EXPECT_EQ(mine.favs, (QList<Sticker>{official[0].stickers[1]}));
  EXPECT_EQ(lastBody("fav"), (Json{{"card", official[0].stickers[1].toJson()}, {"on", true}}));
  mine = runTask(api.install(official[1].id));
  mine = runTask(api.order({official[1].id, officialID}));
  EXPECT_EQ(mine.packs[0].id, official[1].id);
  // Each change to the collection raises the version by one: install 1, favourite 2, second
  // install 3, reorder 4.
  EXPECT_EQ(mine.ver, 4);
  mine = runTask(api.mine({officialID, QStringLiteral("sp-ffffffffffff")}));
  // An id the service doesn't know comes back in `gone`, while `packs` below just leaves it out
  // and returns one pack for two ids.
  EXPECT_EQ(mine.gone, (QStringList{"sp-ffffffffffff"}));
  EXPECT_EQ(runTask(api.packs({officialID, QStringLiteral("sp-ffffffffffff")})).size(), 1);
  // With an empty id the pack is looked up by its name.
  EXPECT_EQ(runTask(api.pack(QString(), official[0].name)).id, officialID);
  mine = runTask(api.uninstall(official[1].id));
  EXPECT_EQ(mine.packs.size(), 1);

  // An own pack, filled with a picture, a GIF and a Lottie file.
  StickerPack own = runTask(api.create(QStringLiteral("Mine")));
  EXPECT_TRUE(own.mine);
  EXPECT_EQ(runTask(api.mine({})).owned, (QStringList{own.id}));
  StickerSource png;
  png.data = encoded(localservice::sticker_files::drawn(3, 900), "PNG");
  png.emoji = QStringLiteral("😀");
  own = runTask(api.add(own.id, png));
  ASSERT_EQ(own.stickers.size(), 1);
  // The upload was a PNG; the service stores it as WebP.
  EXPECT_EQ(own.stickers[0].fmt, QStringLiteral("webp"));
  // Options that were not set still send an empty `params` object, and there is no `overlay` key
  // at all.
  EXPECT_EQ(lastBody("add"), (Json{{"packID", own.id.toStdString()}, {"data", png.data.toBase64().toStdString()},
                                   {"emoji", "😀"}, {"params", Json::object()}}));
  StickerSource tgs;
  tgs.data = localservice::sticker_files::lottieTgs(1);
  tgs.emoji = QStringLiteral("😂");
  tgs.crop = std::array<double, 4>{0, 0.25, 0.5, 0.5};
  tgs.start = 1.5;
  tgs.overlay = "overlay";
  own = runTask(api.add(own.id, tgs));
  EXPECT_EQ(own.stickers[1].fmt, QStringLiteral("tgs"));
  EXPECT_EQ(lastBody("add")["params"], (Json{{"crop", {0, 0.25, 0.5, 0.5}}, {"start", 1.5}}));
  // The overlay travels as Base64 of its raw bytes, beside `params` and not inside it.
  EXPECT_EQ(lastBody("add")["overlay"], "b3ZlcmxheQ==");
  EXPECT_EQ(stickers().adds.last()["params"], lastBody("add")["params"]);

  own = runTask(api.rename(own.id, QStringLiteral("Renamed")));
  EXPECT_EQ(own.title, QStringLiteral("Renamed"));
  own = runTask(api.setEmoji(own.id, own.stickers[0].id, QStringLiteral("🐱")));
  EXPECT_EQ(own.stickers[0].emoji, QStringLiteral("🐱"));
  own = runTask(api.move(own.id, own.stickers[0].id, 1));
  // The cat sticker moved from index 0 to 1, so the Lottie one is now first, and it is the one the
  // removal below takes out.
  EXPECT_EQ(own.stickers[1].emoji, QStringLiteral("🐱"));
  const qint64 before = own.ver;
  own = runTask(api.remove(own.id, own.stickers[0].id));
  EXPECT_EQ(own.stickers.size(), 1);
  EXPECT_GT(own.ver, before);
  runTask(api.report(officialID, QStringLiteral("spam")));
  EXPECT_EQ(stickers().reports.last()["reason"], "spam");

  QImage photo(64, 64, QImage::Format_RGB32);
  photo.fill(Qt::white);
  photo.setPixel(10, 10, qRgb(200, 0, 0));
  const QImage cut = QImage::fromData(runTask(api.cutout(encoded(photo, "JPEG"))));
  ASSERT_FALSE(cut.isNull());
  // The point lies in the plain white area, well away from the red pixel at 10,10, so it must have
  // become fully transparent.
  EXPECT_EQ(qAlpha(cut.pixel(40, 40)), 0);
  EXPECT_THROW(runTask(api.cutout(QByteArray())), ChatApiException);
  // For an empty picture the client drops the `data` key but still sends the request; the refusal
  // comes back as a ChatApiException.
  EXPECT_EQ(lastBody("cutout"), Json::object());

  StickerImport job = runTask(api.importTelegram(QStringLiteral("https://t.me/addstickers/Cats")));
  EXPECT_FALSE(job.finished);
  EXPECT_EQ(job.total, 0);
  job = runTask(api.importState(job.job));
  // Each poll moves the local service's job on: the first reports 12 of 40, the second reports it
  // finished with its pack.
  EXPECT_EQ(std::pair(job.done, job.total), std::pair(qint64{12}, qint64{40}));
  job = runTask(api.importState(job.job));
  EXPECT_TRUE(job.finished);
  // Must stop the test on failure, since the next lines dereference the optional.
  ASSERT_TRUE(job.pack);
  EXPECT_TRUE(job.pack->fromTelegram());
  EXPECT_EQ(job.pack->tg, QStringLiteral("Cats"));
  EXPECT_EQ(job.skipped, 2);

  runTask(api.deletePack(own.id));
  // A deleted pack is reported like an unknown one, even to its former owner.
  EXPECT_TRUE(runTask(api.mine({own.id})).gone.contains(own.id));

  const std::map<QString, std::chrono::milliseconds> want = {
      {"store", 20s}, {"install", 20s}, {"fav", 20s}, {"order", 20s}, {"mine", 20s}, {"packs", 20s},
      {"pack", 20s}, {"uninstall", 20s}, {"create", 20s}, {"add", 150s}, {"rename", 20s}, {"emoji", 20s},
      {"move", 20s}, {"remove", 20s}, {"report", 20s}, {"cutout", 120s}, {"import", 40s},
      {"import/state", 20s}, {"delete", 20s}};
  // Comparing whole maps also fails when an operation was never called or went out under another
  // name.
  EXPECT_EQ(api.timeouts, want);
}

TEST_F(StickerService, OwnershipLimitsAndRefusals) {
  const Session ann = account(QStringLiteral("ann"));
  const Session bob = account(QStringLiteral("bob"));
  NotingStickerApi mineApi(net.line, ann);
  NotingStickerApi other(net.line, bob);
  const StickerPack own = runTask(mineApi.create(QStringLiteral("Ann's")));

  // Turns a refusal into its message and a success into a marker text. It is generic because each
  // operation's task has its own result type; exceptions of other types pass through and fail the
  // test.
  const auto refusal = [](auto task) -> QString {
    try {
      runTask(std::move(task));
    } catch (const ChatApiException& e) {
      return e.message;
    }
    return QStringLiteral("no refusal");
  };
  EXPECT_NE(refusal(other.rename(own.id, QStringLiteral("Bob's"))), QStringLiteral("no refusal"));
  EXPECT_NE(refusal(other.deletePack(own.id)), QStringLiteral("no refusal"));
  EXPECT_NE(refusal(mineApi.install(QStringLiteral("sp-ffffffffffff"))), QStringLiteral("no refusal"));
  // The title limit is tested on both sides: 65 characters are refused and 64 accepted.
  EXPECT_NE(refusal(mineApi.rename(own.id, QString(65, QLatin1Char('a')))), QStringLiteral("no refusal"));
  EXPECT_EQ(runTask(mineApi.rename(own.id, QString(64, QLatin1Char('a')))).title.size(), 64);

  // The 121st sticker is refused.
  auto& pack = localservice::StickerState::of(service.state()).packs[own.id];
  // Fills the pack in the service's memory instead of uploading 120 times. The pack was created
  // empty, so it ends at exactly 120, with ids "1" to "120".
  for (int i = 0; i < 120; ++i) pack.stickers.append({QString::number(i + 1), QStringLiteral("k"), {}, "webp", false, 512, {}});
  StickerSource one;
  one.data = encoded(localservice::sticker_files::drawn(1, 64), "PNG");
  EXPECT_NE(refusal(mineApi.add(own.id, one)), QStringLiteral("no refusal"));

  // A token the service no longer takes: the server's own words.
  service.state().kickToken(ann.token);
  EXPECT_EQ(refusal(mineApi.mine({})), QStringLiteral("这个账号已在其他设备登录"));

  // A pack reply that is no pack.
  NotingStickerApi canned(net.line, bob);
  canned.cannedPack = Json::object();
  // An empty object has no pack id, so the client itself raises its general "request failed" text
  // without asking the service.
  EXPECT_EQ(refusal(canned.pack(own.id)), QStringLiteral("请求失败"));
}

TEST(StickerReplies, ReadLeniently) {
  const StickerMine mine = StickerMine::from(json_read::parse(
      R"({"ver":"9","packs":[{"id":7,"ver":"3"},{"ver":2.9},"x"],"favs":[{"key":"bad"}],"owned":[1,"a"],"gone":"x"})"));
  EXPECT_EQ(mine.ver, 9);
  // The number 7 is read as the text "7" and "3" as the number 3. A missing id becomes empty, 2.9
  // is cut to 2, and the entry that is no object is dropped.
  EXPECT_EQ(mine.packs, (QList<StickerMine::Entry>{{"7", 3}, {"", 2}}));
  EXPECT_TRUE(mine.favs.isEmpty());
  EXPECT_EQ(mine.owned, (QStringList{"1", "a"}));
  EXPECT_TRUE(mine.gone.isEmpty());
  EXPECT_EQ(StickerMine::from(Json::array()).ver, 0);

  // `done` can be a flag or a count: true means finished with a count of 0, while 12 is progress
  // only. A failed state also counts as finished, and a pack with a malformed id is left out.
  const struct {
    const char* json;
    bool finished;
    qint64 done;
    qint64 total;
    bool pack;
  } imports[] = {
      {R"({"state":"failed","error":"no such set"})", true, 0, 0, false},
      {R"({"done":true})", true, 0, 0, false},
      {R"({"done":12,"total":40,"state":"running"})", false, 12, 40, false},
      {R"({"done":"12","total":"40","state":"done","pack":{"id":"sp-0123456789ab"}})", true, 12, 40, true},
      {R"({"done":"x","pack":{"id":"bad"}})", false, 0, 0, false},
  };
  for (const auto& c : imports) {
    SCOPED_TRACE(c.json);
    const StickerImport i = StickerImport::from(json_read::parse(c.json));
    EXPECT_EQ(i.finished, c.finished);
    EXPECT_EQ(i.done, c.done);
    EXPECT_EQ(i.total, c.total);
    EXPECT_EQ(i.pack.has_value(), c.pack);
  }
}

}  // namespace
