// The feed's records: the lenient readers on odd server values, the cache
// form written back byte for byte, and the relative time on a fixed clock.
#include <functional>

#include <gtest/gtest.h>

#include <QTimeZone>

#include "core/clock.h"
#include "kit/l10n.h"
#include "moments/moment_records.h"

using json_read::Json;

namespace {

Moment postFrom(const char* text) { return Moment::from(json_read::parse(text)); }

class Records : public ::testing::Test {
 protected:
  void SetUp() override { l10n::qvApplyLang(l10n::QvLang::zh); }
  void TearDown() override { l10n::qvApplyLang(std::nullopt); }
};

TEST_F(Records, ReadersTakeOddValuesTheDocumentedWay) {
  struct Case {
    const char* name;
    const char* json;
    std::function<bool(const Moment&)> holds;
  };
  // Odd values give a default or are skipped instead of failing the whole post. Sizes are whole
  // numbers: "640" and 640.9 both give 640, but "12.5" gives 0. Seconds are a real number, and
  // there the same "12.5" gives 12.5.
  const Case cases[] = {
      {"size as text", R"({"images":[{"url":"a","w":"640","h":640.9}]})",
       [](const Moment& m) {
         // measured() wants both sides above zero, so 640 by 640 passes while -3 by 4 and 5 by 0
         // do not.
         return m.images.size() == 1 && m.images[0].w == 640 && m.images[0].h == 640 && m.images[0].measured();
       }},
      {"size null or not a number", R"({"images":[{"url":"a","w":null,"h":"abc"}]})",
       [](const Moment& m) { return m.images[0].w == 0 && m.images[0].h == 0 && !m.images[0].measured(); }},
      {"a negative size is unmeasured", R"({"images":[{"url":"a","w":-3,"h":4}],"video":{"url":"v","w":5,"h":0}})",
       [](const Moment& m) { return !m.images[0].measured() && !m.video->measured(); }},
      {"a size written as a real text is no integer", R"({"images":[{"url":"a","w":"12.5"}]})",
       [](const Moment& m) { return m.images[0].w == 0; }},
      {"seconds as text", R"({"video":{"url":"v","seconds":"12.5"}})",
       [](const Moment& m) { return m.video && m.video->seconds == 12.5; }},
      {"seconds unreadable", R"({"video":{"url":"v","seconds":"soon"}})",
       [](const Moment& m) { return m.video && m.video->seconds == 0; }},
      {"flags only for JSON true", R"({"mine":"true","liked":1,"canInteract":true})",
       [](const Moment& m) { return !m.mine && !m.liked && m.canInteract; }},
      {"tags by text form", R"({"tags":["a",null,3]})",
       [](const Moment& m) { return m.tags == QStringList{"a", "", "3"}; }},
      {"tags not a list", R"({"tags":"a"})", [](const Moment& m) { return m.tags.isEmpty(); }},
      {"a picture that is no object is skipped", R"({"images":["x",{"url":"b"},null]})",
       [](const Moment& m) { return m.images.size() == 1 && m.images[0].url == u"b"; }},
      {"empty video and link urls give none", R"({"video":{"url":""},"link":{"url":"","title":"t"}})",
       [](const Moment& m) { return !m.video && !m.link; }},
      {"missing video and link give none", R"({})", [](const Moment& m) { return !m.video && !m.link; }},
      {"empty visibility reads public", R"({"visibility":""})",
       [](const Moment& m) { return m.visibility == u"public"; }},
      {"numbers as text", R"({"id":12,"at":"1700000000000","author":{"userID":7,"gone":"true"}})",
       [](const Moment& m) {
         // gone is a flag, so the text "true" leaves it false, while the numbers 12 and 7 become
         // IDs and the text of digits becomes a time.
         return m.id == u"12" && m.at == 1'700'000'000'000 && m.author.userID == u"7" && !m.author.gone;
       }},
      {"a reply that is text names nobody", R"({"comments":[{"id":"c","reply":"someone"},{"reply":{"userID":"u"}}]})",
       [](const Moment& m) {
         // Only the unreadable reply is dropped, not its comment, and the second comment is kept
         // without an ID.
         return m.comments.size() == 2 && !m.comments[0].reply && m.comments[1].reply &&
                m.comments[1].reply->userID == u"u";
       }},
      {"not an object at all", R"([1,2])", [](const Moment& m) { return m == Moment(); }},
  };
  for (const Case& c : cases) EXPECT_TRUE(c.holds(postFrom(c.json))) << c.name;
}

TEST_F(Records, SettingsDefaultsAndQueries) {
  struct Case {
    const char* json;
    bool strangers;
  };
  // The default is on, and only JSON false turns it off: the text "false", 0 and null all leave it
  // on. mine and liked work the other way round and need JSON true.
  const Case cases[] = {{R"({})", true}, {R"({"strangers":false})", false}, {R"({"strangers":"false"})", true},
                        {R"({"strangers":0})", true}, {R"({"strangers":null})", true}};
  for (const Case& c : cases) EXPECT_EQ(MomentPrefs::from(json_read::parse(c.json)).strangers, c.strangers) << c.json;

  // The empty range becomes "all", and the entry "x", which is no object, does no harm to the one
  // beside it.
  const MomentPrefs prefs = MomentPrefs::from(
      json_read::parse(R"({"range":"","block":[{"userID":"b"},"x"],"mute":[{"userID":"m"}]})"));
  EXPECT_EQ(prefs.range, QStringLiteral("all"));
  EXPECT_TRUE(prefs.blocks(QStringLiteral("b")));
  EXPECT_FALSE(prefs.blocks(QStringLiteral("m")));
  EXPECT_TRUE(prefs.mutes(QStringLiteral("m")));
  EXPECT_EQ(MomentProfile::from(json_read::parse(R"({"range":"","limited":"true"})")),
            (MomentProfile{"", "", "", "all", false}));
}

// Key order, nulls and empty lists are all part of the form: a reordered or left-out key fails the
// test even if it would read back the same.
TEST_F(Records, WriterKeepsTheCacheFormByteForByte) {
  Moment m;
  m.id = QStringLiteral("p1");
  m.author = {QStringLiteral("u1"), QStringLiteral("Ann"), QStringLiteral("f"), false};
  m.text = QStringLiteral("hi");
  // seconds is a real number, so the 12 here is written as 12.0, while the sizes stay whole.
  m.video = MomentVideo{QStringLiteral("v"), QStringLiteral("c"), 12, 640, 360};
  m.at = 5;
  m.comments = {{QStringLiteral("c1"), {QStringLiteral("u2"), QString(), QString(), true}, std::nullopt,
                 QStringLiteral("ok"), 6, false, true}};
  m.tags = {QStringLiteral("t")};
  EXPECT_EQ(json_read::dump(m.toJson()),
            R"({"id":"p1","author":{"userID":"u1","nickname":"Ann","faceURL":"f","gone":false},"text":"hi",)"
            R"("images":[],"video":{"url":"v","cover":"c","seconds":12.0,"w":640,"h":360},"link":null,"at":5,)"
            R"("mine":false,"liked":false,"likes":[],"comments":[{"id":"c1","user":{"userID":"u2","nickname":"",)"
            R"("faceURL":"","gone":true},"reply":null,"text":"ok","at":6,"mine":false,"canDelete":true}],)"
            R"("canInteract":false,"visibility":"public","users":[],"tags":["t"],"mentions":[]})");
  // Without pictures the video's cover is the thumb.
  EXPECT_EQ(m.thumb(), QStringLiteral("c"));
}

TEST_F(Records, CacheFormReadsBackEqual) {
  Moment rich;
  rich.id = QStringLiteral("p");
  rich.author = {QStringLiteral("a"), QStringLiteral("A"), QStringLiteral("fa"), true};
  rich.text = QStringLiteral("多行\n文本 😀");
  rich.images = {{QStringLiteral("i1"), 1, 2}, {QStringLiteral("i2"), 0, 0}};
  rich.link = MomentLink{QStringLiteral("https://x"), QStringLiteral("T"), QStringLiteral("img"), QStringLiteral("S")};
  rich.at = 1'700'000'000'123;
  rich.mine = rich.liked = rich.canInteract = true;
  rich.likes = {{QStringLiteral("l"), QStringLiteral("L"), QString(), false}};
  rich.comments = {{QStringLiteral("c"), {QStringLiteral("u")}, MomentPerson{QStringLiteral("r")}, QStringLiteral("t"),
                    9, true, false}};
  rich.visibility = QStringLiteral("include");
  rich.users = {{QStringLiteral("x")}};
  // An empty tag must survive too; dropping it on the way would make the two sides differ.
  rich.tags = {QString(), QStringLiteral("t1")};
  rich.mentions = {{QStringLiteral("m")}};
  Moment withVideo;
  withVideo.video = MomentVideo{QStringLiteral("v"), QString(), 2.5, 0, 0};
  // rich carries a link and no video, so the video gets its own record; the plain Moment() shows
  // that the defaults come back as well.
  for (const Moment& m : {rich, Moment(), withVideo}) {
    EXPECT_EQ(Moment::from(json_read::parse(json_read::dump(m.toJson()))), m);
  }
  // The first picture is the thumb, not the link's image.
  EXPECT_EQ(rich.thumb(), QStringLiteral("i1"));
  EXPECT_EQ(Moment().thumb(), QString());
}

TEST_F(Records, DraftIdentifierIsTheClockInMicroseconds) {
  FakeClock clock(1'700'000'000'123);
  // 1700000000123 ms times 1000 gives 1700000000123000, written behind the letter d.
  EXPECT_EQ(MomentDraft(clock).clientID, QStringLiteral("d1700000000123000"));
  // Two drafts made within one millisecond on the real clock stay apart.
  const MomentDraft a(systemClock());
  const MomentDraft b(systemClock());
  EXPECT_TRUE(a.clientID.startsWith(u'd'));
  EXPECT_GE(b.clientID.mid(1).toLongLong(), a.clientID.mid(1).toLongLong());
}

// Turns a wall-clock time in the given zone into milliseconds since 1970, so that the cases can be
// read as dates.
qint64 at(const QTimeZone& zone, int y, int mo, int d, int h, int mi) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi), zone).toMSecsSinceEpoch();
}

TEST_F(Records, RelativeTimeCountsCalendarDays) {
  // A fixed offset of 28800 seconds needs no time zone data and does not depend on the machine's
  // own zone.
  const QTimeZone zone(8 * 3600);
  struct Case {
    const char* name;
    qint64 now;
    qint64 then;
    const char* text;
  };
  const qint64 noon = at(zone, 2024, 3, 10, 12, 0);
  // Minutes come first, then the calendar day, then hours. 23:50 to 0:10 is 20 minutes and stays
  // so over midnight; 22:00 to 1:00 is three hours but reads as yesterday. March 4 at 23:00 to
  // March 10 at noon is five days and 13 hours, yet counts as six, by dates. A time ahead of the
  // clock reads as just now.
  const Case cases[] = {
      {"unknown time", noon, 0, ""},
      {"below zero", noon, -5, ""},
      {"under a minute", noon, noon - 59'000, "刚刚"},
      {"in the future", noon, noon + 3'600'000, "刚刚"},
      {"90 seconds", noon, noon - 90'000, "1 分钟前"},
      {"hours on the same day", noon, at(zone, 2024, 3, 10, 1, 30), "10 小时前"},
      {"three hours, but yesterday", at(zone, 2024, 3, 10, 1, 0), at(zone, 2024, 3, 9, 22, 0), "昨天"},
      {"twenty minutes over midnight", at(zone, 2024, 3, 10, 0, 10), at(zone, 2024, 3, 9, 23, 50), "20 分钟前"},
      {"six days", noon, at(zone, 2024, 3, 4, 23, 0), "6 天前"},
      {"eight days in this year", noon, at(zone, 2024, 3, 2, 12, 0), "3/2"},
      {"last year", noon, at(zone, 2023, 12, 25, 8, 0), "2023/12/25"},
  };
  for (const Case& c : cases) {
    FakeClock clock(c.now);
    EXPECT_EQ(momentTime(c.then, clock, zone), QString::fromUtf8(c.text)) << c.name;
  }

  // A 23-hour day (clocks go forward) between the two midnights is one day.
  const QTimeZone berlin("Europe/Berlin");
  // Named zones need time zone data, which may be missing. The skip ends the test here, after the
  // table above has been checked.
  if (!berlin.isValid()) GTEST_SKIP() << "no time zone data";
  FakeClock clock(at(berlin, 2024, 4, 1, 0, 30));
  // The clocks went forward on March 31, so only 24 hours have passed since March 30 at 23:30, and
  // dividing by 24 would give one day instead of two. The next line spans 23 hours, which dividing
  // would make zero, and still reads as yesterday.
  EXPECT_EQ(momentTime(at(berlin, 2024, 3, 30, 23, 30), clock, berlin), QStringLiteral("2 天前"));
  EXPECT_EQ(momentTime(at(berlin, 2024, 3, 31, 0, 30), clock, berlin), QStringLiteral("昨天"));
}

// An unknown range and an empty visibility get the labels of the defaults that the readers use,
// "all" and "public".
TEST_F(Records, Labels) {
  EXPECT_EQ(momentRangeLabel(QStringLiteral("3d")), QStringLiteral("最近三天"));
  EXPECT_EQ(momentRangeLabel(QStringLiteral("6m")), QStringLiteral("最近半年"));
  EXPECT_EQ(momentRangeLabel(QStringLiteral("x")), QStringLiteral("全部"));
  EXPECT_EQ(momentVisibilityLabel(QStringLiteral("exclude")), QStringLiteral("不给谁看"));
  EXPECT_EQ(momentVisibilityLabel(QString()), QStringLiteral("公开"));
}

}  // namespace
