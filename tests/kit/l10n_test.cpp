/*
 * Exercises the translation layer: choosing a language, looking up a source text with its
 * fallbacks, filling the `%s` places, and reading back notices that were stored as finished text.
 * Lookup runs both on small hand-made tables, which pin the fallback rules, and on the built-in
 * ones, which pin the wording. The later tests go round the full path: storeL or fillL writes a
 * notice, then takeL recovers its values or relocalizeService puts it into the current language.
 * That language has to be applied before a call that depends on it.
 */
#include <gtest/gtest.h>

#include <QDate>

#include "kit/auto_delete_wording.h"
#include "kit/l10n.h"
#include "test_support.h"

// Readable failure output for Qt texts.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
// gtest finds these through argument-dependent lookup, so they have to stay in the global
// namespace beside Qt's types; inside the unnamed namespace they would be passed over.
inline void PrintTo(const QStringList& list, std::ostream* os) {
  *os << '[' << list.join(" | ").toStdString() << ']';
}

using namespace l10n;

namespace {

// Every test states the language it runs in; the language is global state.
class L10n : public ::testing::Test {
 protected:
  void TearDown() override { qvApplyLang(QvLang::en); }
};

QString ja(const QString& source) { return tableEntry(QvLang::ja, source).value_or(QString()); }

}  // namespace

TEST_F(L10n, FallbackChainByLanguage) {
  // The maps stand in the order English, Traditional Chinese, Japanese. A language asks its own
  // map, then the English one, then shows the source: 乙 has no Traditional entry and comes out as
  // B, 丙 is nowhere and stays 丙. Plain zh shows the source at once.
  const Tables tables{{{"甲", "A"}, {"乙", "B"}}, {{"甲", "甲T"}}, {{"乙", "乙J"}}};
  struct Case {
    QvLang lang;
    const char* source;
    const char* shown;
  };
  const Case cases[] = {
      {QvLang::zh, "甲", "甲"},     {QvLang::en, "甲", "A"},     {QvLang::en, "丙", "丙"},
      {QvLang::zhHant, "甲", "甲T"}, {QvLang::zhHant, "乙", "B"},  {QvLang::zhHant, "丙", "丙"},
      {QvLang::ja, "乙", "乙J"},     {QvLang::ja, "甲", "A"},      {QvLang::ja, "丙", "丙"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(translated(tables, c.lang, QString::fromUtf8(c.source)), QString::fromUtf8(c.shown))
        << qvLangName(c.lang).toStdString() << " " << c.source;
  }
  for (QvLang lang : {QvLang::en, QvLang::zh, QvLang::zhHant, QvLang::ja}) {
    EXPECT_EQ(translated(tables, lang, QString()), QString());
    qvApplyLang(lang);
    EXPECT_EQ(L(QString()), QString());
  }
  // `L` reads the shipped tables in the current language.
  for (QvLang lang : {QvLang::en, QvLang::zh, QvLang::zhHant, QvLang::ja}) {
    qvApplyLang(lang);
    EXPECT_EQ(L(QStringLiteral("语言")), translated(builtInTables(), lang, QStringLiteral("语言")));
  }
  // Shows that the loop above compared a real Japanese entry and not two fallbacks.
  EXPECT_NE(translated(builtInTables(), QvLang::ja, QStringLiteral("语言")), QStringLiteral("语言"));
}

// Each value replaces the first `%s` left in the text as it then stands. With x%s and y, "[%s] %s"
// becomes "[x%s] %s" and then "[xy] %s". An absent value ends the filling, so later values are not
// used even though places remain; values beyond the last place are dropped.
TEST_F(L10n, FillingTakesValuesInOrderAndStopsAtTheFirstAbsentOne) {
  qvApplyLang(QvLang::zh);
  EXPECT_EQ(L("%s 和 %s", "甲"), "甲 和 %s");
  EXPECT_EQ(L("%s 和 %s", "甲", "乙", "丙"), "甲 和 乙");
  EXPECT_EQ(L("%s / %s / %s", "a", std::nullopt, "c"), "a / %s / %s");
  EXPECT_EQ(L("%s / %s", std::optional<QString>(), "b"), "%s / %s");
  // A value holding "%s" hands it to the next value.
  EXPECT_EQ(L("[%s] %s", "x%s", "y"), "[xy] %s");
  EXPECT_EQ(L("%s|%s|%s|%s", 12, 2.5, 2.0, qint64(-9000000000)), "12|2.5|2.0|-9000000000");
  EXPECT_EQ(L("没有占位", "ignored"), "没有占位");
  // zh shows the source even where the tables hold it.
  EXPECT_EQ(L("关闭"), "关闭");
}

TEST_F(L10n, TranslatesThenFills) {
  qvApplyLang(QvLang::en);
  EXPECT_EQ(L("%s 位订阅者", 12), "12 subscribers");
  EXPECT_EQ(L("%s 加入", "Ann"), "Joined Ann");
  // Already-translated text and near-miss keys pass through unchanged.
  EXPECT_EQ(L("Close"), "Close");
  EXPECT_EQ(L("关闭 "), "关闭 ");
  qvApplyLang(QvLang::ja);
  EXPECT_EQ(L("%s 创建了%s", "A", "B"), "AがBを作成しました");
}

TEST_F(L10n, StoreLFillsWithoutTranslating) {
  qvApplyLang(QvLang::en);
  EXPECT_EQ(storeL("%s 加入了群组", "张三"), "张三 加入了群组");
  // Values go in as given, so a duration phrased in English ends up inside a Chinese template.
  EXPECT_EQ(storeL("%s 设置了 %s后自动清理聊天记录", "A", "1 day"), "A 设置了 1 day后自动清理聊天记录");
}

// hasL looks for the form in the current language, so the Japanese word is not found under
// English. matchesL also takes the forms of other languages, anywhere in the text.
TEST_F(L10n, RecognisersAcrossLanguages) {
  qvApplyLang(QvLang::en);
  EXPECT_TRUE(hasL("Please Close", "关闭"));
  EXPECT_FALSE(hasL("閉じる", "关闭"));
  // A notice written by a client that ran in Japanese.
  EXPECT_TRUE(matchesL("今 " + ja("你们现在已经是好友了"), "你们现在已经是好友了"));
  EXPECT_TRUE(matchesL("x關閉", "关闭"));
  EXPECT_FALSE(matchesL("nothing here", "关闭"));
}

TEST_F(L10n, SystemLocaleRule) {
  struct Case {
    const char* language;
    const char* script;
    const char* region;
    const char* tag;
    QvLang lang;
  };
  // For zh, a Hant script, a region of TW, HK or MO, or a tag with hant in it leads to zhHant; the
  // script outweighs the region, as zh-Hant-SG shows. Other zh locales stay zh, and a language
  // that is neither Chinese nor Japanese goes to English.
  const Case cases[] = {
      {"ja", "", "JP", "ja-JP", QvLang::ja},           {"JA", "", "", "ja", QvLang::ja},
      {"zh", "", "TW", "zh-TW", QvLang::zhHant},       {"zh", "", "HK", "zh-HK", QvLang::zhHant},
      {"zh", "", "MO", "zh-MO", QvLang::zhHant},       {"zh", "Hant", "SG", "zh-Hant-SG", QvLang::zhHant},
      {"zh", "", "", "zh-hant", QvLang::zhHant},       {"zh", "", "CN", "zh-CN", QvLang::zh},
      {"zh", "", "SG", "zh-SG", QvLang::zh},           {"zh", "", "", "zh", QvLang::zh},
      {"ko", "", "KR", "ko-KR", QvLang::en},           {"en", "", "GB", "en-GB", QvLang::en},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qvLangFromParts(c.language, c.script, c.region, c.tag), c.lang) << c.tag;
  }
  EXPECT_EQ(qvLangFrom(QLocale("ja_JP")), QvLang::ja);
  EXPECT_EQ(qvLangFrom(QLocale("zh_TW")), QvLang::zhHant);
  EXPECT_EQ(qvLangFrom(QLocale("zh_HK")), QvLang::zhHant);
  EXPECT_EQ(qvLangFrom(QLocale("zh_CN")), QvLang::zh);
  EXPECT_EQ(qvLangFrom(QLocale("zh_SG")), QvLang::zh);
  EXPECT_EQ(qvLangFrom(QLocale("ko_KR")), QvLang::en);
}

TEST_F(L10n, StoredNameRule) {
  EXPECT_EQ(qvLangFromName("en"), QvLang::en);
  EXPECT_EQ(qvLangFromName("zh"), QvLang::zh);
  EXPECT_EQ(qvLangFromName("  zhHant \n"), QvLang::zhHant);
  EXPECT_EQ(qvLangFromName("zh-Hant"), QvLang::zhHant);
  EXPECT_EQ(qvLangFromName("zh_Hant"), QvLang::zhHant);
  EXPECT_EQ(qvLangFromName("ja"), QvLang::ja);
  // Outer blanks are trimmed, but case counts: EN and zhhant name no language.
  for (const char* none : {"", "zh-Hans", "EN", "zhhant", "fr"}) {
    EXPECT_EQ(qvLangFromName(none), std::nullopt) << none;
  }
  for (QvLang lang : {QvLang::en, QvLang::zh, QvLang::zhHant, QvLang::ja}) {
    EXPECT_EQ(qvLangFromName(qvLangName(lang)), lang);
  }
}

TEST_F(L10n, ApplyRaisesTheTickAndResolveFollowsOnlyWhenNotChosen) {
  test_support::drainEvents();
  QObject listener;
  int heard = -1;
  qvLangTick().subscribe(&listener, [&heard](int tick) { heard = tick; });
  const int before = qvLangTick().value();
  qvApplyLang(QvLang::ja);
  EXPECT_TRUE(qvLangChosen());
  EXPECT_EQ(qvLangTick().value(), before + 1);
  test_support::drainEvents();
  EXPECT_EQ(heard, before + 1);
  // A chosen language ignores the locale the toolkit resolves.
  EXPECT_EQ(qvResolveLocale(QLocale("zh_TW"), qvSupportedLocales()).language(), QLocale::Japanese);
  EXPECT_EQ(qvLang(), QvLang::ja);

  // Passing nothing gives up the choice and raises the tick as well. From here on qvResolveLocale
  // sets the current language as a side effect of answering, and having no locale at all leads to
  // English.
  qvApplyLang(std::nullopt);
  EXPECT_FALSE(qvLangChosen());
  EXPECT_EQ(qvLangTick().value(), before + 2);
  const QLocale hant = qvResolveLocale(QLocale("zh_HK"), qvSupportedLocales());
  EXPECT_EQ(qvLang(), QvLang::zhHant);
  EXPECT_EQ(hant.script(), QLocale::TraditionalHanScript);
  qvResolveLocale(std::nullopt, qvSupportedLocales());
  EXPECT_EQ(qvLang(), QvLang::en);
  // Resolving never raises the tick.
  EXPECT_EQ(qvLangTick().value(), before + 2);

  const QList<QLocale> supported = qvSupportedLocales();
  ASSERT_EQ(supported.size(), 4);
  EXPECT_EQ(supported[1].script(), QLocale::SimplifiedHanScript);
  EXPECT_EQ(supported[2].script(), QLocale::TraditionalHanScript);
  EXPECT_EQ(supported[3].language(), QLocale::Japanese);
}

TEST_F(L10n, DatesInEveryLanguage) {
  const QDate day(2024, 1, 5);
  const QDateTime time(day, QTime(23, 59));
  qvApplyLang(QvLang::en);
  EXPECT_EQ(qvDate(time, true), "January 5, 2024");
  EXPECT_EQ(qvDate(time, false), "January 5");
  EXPECT_EQ(qvMonth(QDateTime(QDate(2023, 12, 31), QTime(0, 0))), "December 2023");
  for (QvLang lang : {QvLang::zh, QvLang::zhHant, QvLang::ja}) {
    qvApplyLang(lang);
    EXPECT_EQ(qvDate(time, true), "2024年1月5日");
    EXPECT_EQ(qvDate(time, false), "1月5日");
    EXPECT_EQ(qvMonth(QDate(2023, 12, 31)), "2023年12月");
  }
}

// takeL undoes a filling: it tries the template in its forms in several languages and returns the
// values in order. Outer blanks are trimmed, and an empty value means no match. A template without
// places that matches gives an empty list, which is not the same as nullopt.
TEST_F(L10n, TakeLReadsEveryLanguageForm) {
  qvApplyLang(QvLang::en);
  EXPECT_EQ(takeL("张三 加入了群组", "%s 加入了群组"), QStringList{"张三"});
  EXPECT_EQ(takeL("  Ann joined the group \n", "%s 加入了群组"), QStringList{"Ann"});
  EXPECT_EQ(takeL("A", "%s 加入了群组"), std::nullopt);
  EXPECT_EQ(takeL(" 加入了群组", "%s 加入了群组"), std::nullopt);
  EXPECT_EQ(takeL(" 邀请  加入了群组", "%s 邀请 %s 加入了群组"), std::nullopt);
  EXPECT_EQ(takeL("", "关闭"), std::nullopt);
  EXPECT_EQ(takeL("閉じる", "关闭"), QStringList{});
  // A middle piece is found at its first occurrence: the particle "が" in a
  // Japanese name cuts it; the last value takes the rest.
  const QString created = ja("%s 创建了%s");
  ASSERT_TRUE(created.contains(u'が'));
  // The filled text begins ながのが群. The first が is at index 1, inside the name, so the first value
  // ends there and comes back as な.
  const auto values = takeL(fillL(created, {"ながの", "群"}), "%s 创建了%s");
  ASSERT_TRUE(values);
  EXPECT_EQ(values->front(), "な");
}

// Lines are trimmed and blank ones dropped, and text that is not recognised is kept. Values that
// are themselves known texts are translated too, which is how 群组「周末」 inside a notice becomes Group
// “周末”.
TEST_F(L10n, RelocalisesNoticesWrittenInAnyLanguage) {
  qvApplyLang(QvLang::en);
  EXPECT_EQ(relocalizeService(storeL("%s 加入了群组", "张三")), "张三 joined the group");
  EXPECT_EQ(relocalizeService(fillL(ja("%s 邀请 %s 加入了群组"), {"甲", "乙"})),
            "甲 invited 乙 to the group");
  const QString created = storeL("%s 创建了%s", "张三", storeL("群组「%s」", "周末")) + "\n\n " +
                          storeL("群成员：%s", "李四、王五") + "\n";
  EXPECT_EQ(relocalizeService(created), "张三 created Group “周末”\nMembers: 李四、王五");
  EXPECT_EQ(relocalizeService(storeL("%s 创建了%s", "张三", "群组")), "张三 created Groups");
  EXPECT_EQ(relocalizeService(fillL(ja("%s 创建了%s"), {"A", ja("群组")})), "A created Groups");
  // The fixed-text stage tests containment and so runs before the patterns.
  EXPECT_EQ(relocalizeService("张三 清空了聊天记录"), L("清空了聊天记录"));
  for (QvLang writer : {QvLang::en, QvLang::zhHant, QvLang::ja}) {
    const QString written = tableEntry(writer, "你们现在成为了好友").value_or("你们现在成为了好友");
    EXPECT_EQ(relocalizeService(written), L("你们现在已经是好友了"));
  }
  // A fixed head with further lines is no fixed notice: both lines stay.
  EXPECT_EQ(relocalizeService("你们现在已经是好友了\n第二行"), "你们现在已经是好友了\n第二行");
  EXPECT_EQ(relocalizeService(storeL("%s 设置了 %s后自动清理聊天记录", "张三", "1 周")),
            "张三 set auto-delete after 1 week");
  EXPECT_EQ(relocalizeService(fillL(ja("%s 设置了 %s后自动清理聊天记录"), {"A", ja("30 天")})),
            "A set auto-delete after 30 days");
  // 9 天 is no known duration, so only the template around it is translated.
  EXPECT_EQ(relocalizeService(storeL("%s 设置了 %s后自动清理聊天记录", "张三", "9 天")),
            "张三 set auto-delete after 9 天");
  // Unlike the friend notice above, this one drops a further line.
  EXPECT_EQ(relocalizeService(storeL("%s 关闭了自动清理聊天记录", "A") + "\nextra"), "A turned off auto-delete");
  EXPECT_EQ(relocalizeService("  \n \n "), "");
  EXPECT_EQ(relocalizeService(" 未知 \n\n  第二 \n"), "未知\n第二");
  qvApplyLang(QvLang::ja);
  EXPECT_EQ(relocalizeService("Ann joined the group"), fillL(ja("%s 加入了群组"), {"Ann"}));
}

TEST_F(L10n, AutoDeleteWording) {
  using namespace zk_style;
  qvApplyLang(QvLang::en);
  struct Case {
    const char* content;
    std::optional<int> days;
    const char* line;
  };
  // days may be a number or a string of digits with blanks around it. A value that is not one of
  // the offered periods, such as 3, soon or 7.0, counts as 0 and reads as turned off. With no days
  // at all the line is translated, or the raw content is shown when there is no usable line. A
  // blank or missing name becomes Someone.
  const Case cases[] = {
      {R"({"days":7,"name":" Ann "})", 7, "Ann set auto-delete after 1 week"},
      {R"({"days":"15","name":"Bo"})", 15, "Bo set auto-delete after 15 days"},
      {R"({"days":" 30 "})", 30, "Someone set auto-delete after 30 days"},
      {R"({"days":0,"name":"Ann"})", 0, "Ann turned off auto-delete"},
      {R"({"days":3,"name":"  "})", 0, "Someone turned off auto-delete"},
      {R"({"days":"soon","name":"Ann"})", 0, "Ann turned off auto-delete"},
      {R"({"days":7.0,"name":"Ann"})", 0, "Ann turned off auto-delete"},
      {R"({"line":"张三 加入了群组"})", std::nullopt, "张三 joined the group"},
      {R"({"line":""})", std::nullopt, R"({"line":""})"},
      {R"([1,2])", std::nullopt, "[1,2]"},
      {"not json", std::nullopt, "not json"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ttlDays(c.content), c.days) << c.content;
    EXPECT_EQ(ttlLine(c.content), QString::fromUtf8(c.line)) << c.content;
  }
  for (int d : {0, 2, 31, -7}) {
    EXPECT_EQ(autoDeleteMark(d), "");
    EXPECT_EQ(autoDeletePhrase(d), "Close");
  }
  EXPECT_EQ(autoDeleteMark(7), "7d");
  EXPECT_EQ(autoDeletePhrase(1), "1 day");
  // The template stays in its source form; the phrase is the writer's.
  EXPECT_EQ(autoDeleteNotice("  Ann ", 7), "Ann 设置了 1 week后自动清理聊天记录");
  EXPECT_EQ(autoDeleteNotice(" ", 30), "Someone 设置了 30 days后自动清理聊天记录");
  EXPECT_EQ(autoDeleteNotice("Ann", 5), "Ann 关闭了自动清理聊天记录");
  // A reader in another language gets it back in its own words.
  const QString notice = autoDeleteNotice("Ann", 15);
  // The notice holds the English phrase 15 days inside a Chinese template; under zh both parts
  // come out Chinese.
  qvApplyLang(QvLang::zh);
  EXPECT_EQ(relocalizeService(notice), "Ann 设置了 15 天后自动清理聊天记录");
}
