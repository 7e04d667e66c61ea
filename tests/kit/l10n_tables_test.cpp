/*
 * Checks the translation tables against each other, against a list of pinned rows, and against the
 * texts that the C++ sources under app and host pass to `L` and `storeL`. One path reads the JSON
 * tables from the source tree; the other scans the sources with regular expressions and turns
 * literals into the text the compiler would see, kept with file and line. The texts found are then
 * looked up in the library's built-in tables, and those that some language lacks are reported with
 * their place.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include "kit/l10n.h"

using namespace l10n;

namespace {

const QString kSourceDir = QStringLiteral(PAVLOR_SOURCE_DIR);

// A file that cannot be opened gives an empty table without failing here; the caller's size checks
// catch it. A value that is not a string fails the test but is still stored, as an empty string.
QHash<QString, QString> readTable(const QString& name) {
  QFile file(kSourceDir + "/app/kit/l10n_tables/" + name + ".json");
  if (!file.open(QIODevice::ReadOnly)) return {};
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << name.toStdString();
  QHash<QString, QString> table;
  const QJsonObject object = doc.object();
  for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
    EXPECT_TRUE(it.value().isString()) << it.key().toStdString();
    table.insert(it.key(), it.value().toString());
  }
  return table;
}

// Undoes the escapes a C++ string literal may hold.
QString unescape(const QString& body) {
  QString out;
  for (qsizetype i = 0; i < body.size(); ++i) {
    const QChar c = body[i];
    if (c != u'\\' || i + 1 >= body.size()) {
      out += c;
      continue;
    }
    const QChar e = body[++i];
    switch (e.unicode()) {
      case u'n':
        out += u'\n';
        break;
      case u't':
        out += u'\t';
        break;
      case u'u':
        out += QChar(body.mid(i + 1, 4).toUShort(nullptr, 16));
        i += 4;
        break;
      default:
        out += e;
    }
  }
  return out;
}

struct Use {
  QString text;
  QString where;
};

// Every string literal `text` passes whole as the first argument of `L(` or
// `storeL(`; a literal that is only part of a longer expression is no key.
// Adjacent literals are one literal to the compiler, so they are one key here.
QList<Use> usesIn(const QString& text, const QString& where) {
  // An escaped character is taken as a pair, so \" does not end the literal.
  static const QString literal = QStringLiteral(R"re((?:u8?)?"(?:[^"\\\n]|\\.)*")re");
  static const QString literals = literal + QStringLiteral(R"re((?:\s*)re") + literal + QStringLiteral(")*");
  // Group 1 holds literals inside QStringLiteral, group 2 bare ones with an optional suffix. The
  // comma or bracket demanded at the end is what turns away `"a" + b` and `.arg(1)`, and the word
  // boundary keeps names such as `hasL(` out.
  static const QRegularExpression call(QStringLiteral(R"re(\b(?:L|storeL)\(\s*(?:QStringLiteral\(\s*()re") +
                                       literals + QStringLiteral(R"re()\s*\)|()re") + literals +
                                       QStringLiteral(R"re()(?:_s|_qs)?)\s*[,)])re"));
  static const QRegularExpression piece(QStringLiteral(R"re("((?:[^"\\\n]|\\.)*)")re"));
  QList<Use> uses;
  for (auto m = call.globalMatch(text); m.hasNext();) {
    const auto match = m.next();
    QString body;
    // Only one of the two groups takes part in a match, and the other comes back null. Prefixes
    // and the space between literals lie outside piece, so "one " and "two" join as "one two".
    for (auto p = piece.globalMatch(match.captured(1).isNull() ? match.captured(2) : match.captured(1)); p.hasNext();) {
      body += p.next().captured(1);
    }
    const qsizetype line = text.left(match.capturedStart()).count(u'\n') + 1;
    uses.append({unescape(body), where + ":" + QString::number(line)});
  }
  return uses;
}

// The scan works on plain text, so a call written in a comment counts as a use too.
QList<Use> literalUses() {
  QList<Use> uses;
  for (const char* dir : {"app", "host"}) {
    QDirIterator it(kSourceDir + "/" + dir, {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      QFile file(path);
      if (!file.open(QIODevice::ReadOnly)) continue;
      uses += usesIn(QString::fromUtf8(file.readAll()), QDir(kSourceDir).relativeFilePath(path));
    }
  }
  return uses;
}

}  // namespace

TEST(L10nTables, HoldTheSameKeysWithFullTranslations) {
  const QHash<QString, QString> en = readTable("en");
  const QHash<QString, QString> hant = readTable("zh_Hant");
  const QHash<QString, QString> ja = readTable("ja");
  ASSERT_FALSE(en.isEmpty());
  // Equal sizes, together with the check below that each table holds every English key, mean that
  // the three key sets are the same.
  EXPECT_EQ(en.size(), hant.size());
  EXPECT_EQ(en.size(), ja.size());
  const QString ph = QStringLiteral("%s");
  for (auto it = en.constBegin(); it != en.constEnd(); ++it) {
    const QString& key = it.key();
    EXPECT_FALSE(key.isEmpty());
    EXPECT_LE(key.count(ph), 4) << key.toStdString();
    for (const auto* table : {&en, &hant, &ja}) {
      ASSERT_TRUE(table->contains(key)) << key.toStdString();
      const QString value = table->value(key);
      EXPECT_FALSE(value.isEmpty()) << key.toStdString();
      // A translation with fewer or more places than its key would lose a value or show a bare %s.
      EXPECT_EQ(value.count(ph), key.count(ph)) << key.toStdString() << " -> " << value.toStdString();
    }
  }
}

TEST(L10nTables, KeepTheFixedRows) {
  struct Row {
    const char* source;
    const char* en;
    const char* hant;
    const char* ja;
  };
  const Row rows[] = {
      {"%s 加入", "Joined %s", "%s 加入", "%s に参加"},
      {"%s 创建了%s", "%s created %s", "%s 創建了%s", "%sが%sを作成しました"},
      {"%s年%s月%s日", "%s/%s/%s", "%s年%s月%s日", "%s年%s月%s日"},
      {"%s月%s日 %s", "%s/%s %s", "%s月%s日 %s", "%s月%s日 %s"},
      {"最后上线 %s月%s日 %s", "last seen %s/%s at %s", "最後上線 %s月%s日 %s", "最終オンライン %s月%s日 %s"},
      {"已转发 %s 个，%s 个没发出去：%s", "Forwarded to %s; %s not sent: %s", "已轉發 %s 個，%s 個沒發出去：%s",
       "%s 件に転送しました。%s 件は送信できませんでした：%s"},
      {"昵称 %s · ID %s", "%s · ID %s", "暱稱 %s · ID %s", "名前 %s · ID %s"},
      {"%s 已同意 %s 版", "Agreed on %s to version %s", "%s 已同意 %s 版", "%s に %s 版に同意"},
      {"你们现在成为了好友", "你们现在成为了好友", "你們現在成爲了好友", "你们现在成为了好友"},
      {"关闭", "Close", "關閉", "閉じる"},
      {"群组", "Groups", "羣組", "グループ"},
      {"蓝色", "Blue", "藍色", "ブルー"},
  };
  for (const Row& r : rows) {
    const QString source = QString::fromUtf8(r.source);
    // tableEntry gives an optional, so the row whose text stays Chinese under English passes only
    // if the tables really hold it.
    EXPECT_EQ(tableEntry(QvLang::en, source), QString::fromUtf8(r.en)) << r.source;
    EXPECT_EQ(tableEntry(QvLang::zhHant, source), QString::fromUtf8(r.hant)) << r.source;
    EXPECT_EQ(tableEntry(QvLang::ja, source), QString::fromUtf8(r.ja)) << r.source;
  }
}

TEST(L10nTables, ScanFindsWholeLiteralsOnly) {
  struct Case {
    const char* source;
    QStringList texts;
  };
  const Case cases[] = {
      {R"(L(QStringLiteral("a\"b")))", {R"(a"b)"}},
      {R"(storeL("x", 1))", {"x"}},
      {"L(QStringLiteral(\"one \"\n     \"two\"))", {"one two"}},
      {"L(u8\"one\" \"two\"_s)", {"onetwo"}},
      {R"(L(QStringLiteral("a").arg(1)))", {}},
      {R"(L("a" + b))", {}},
  };
  for (const Case& c : cases) {
    QStringList texts;
    for (const Use& use : usesIn(QString::fromUtf8(c.source), "x")) texts.append(use.text);
    EXPECT_EQ(texts, c.texts) << c.source;
  }
}

// Uses of source texts that some table lacks, one line each.
static QStringList missingTexts(const QList<Use>& uses, const l10n::Tables& tables = l10n::builtInTables()) {
  QStringList missing;
  for (const Use& use : uses) {
    if (use.text.isEmpty()) continue;
    for (QvLang lang : {QvLang::en, QvLang::zhHant, QvLang::ja}) {
      if (!tableEntry(tables, lang, use.text)) {
        missing.append(use.where + "  \"" + use.text + "\" (" + qvLangName(lang) + ")");
        // One line per use is enough, even when several languages lack the text; the count check
        // at the end relies on this.
        break;
      }
    }
  }
  return missing;
}

// A text added to the code without its translations fails here.
TEST(L10nTables, CoverEveryTextTheSourcesTranslate) {
  const QList<Use> uses = literalUses();
  // With no uses found, the check below would pass without having tested anything.
  ASSERT_FALSE(uses.isEmpty());
  const QStringList missing = missingTexts(uses);
  EXPECT_TRUE(missing.isEmpty()) << missing.size() << " texts without translations:\n"
                                 << missing.join('\n').toStdString();
  // The check does see a lacking table.
  const auto nonEmpty = std::count_if(uses.begin(), uses.end(), [](const Use& u) { return !u.text.isEmpty(); });
  // With empty tables each non-empty use is missing exactly once: three uses of which one is empty
  // give 2.
  EXPECT_EQ(missingTexts(uses, l10n::Tables{}).size(), nonEmpty);
}
