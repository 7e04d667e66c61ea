/*
 * Turns Simplified-Chinese source texts into the interface language, and reads finished texts back
 * into a pattern and its values. Lookups go through `find`, and `translated` adds the fallbacks on
 * top of it. One `LangState`, filled on first use or by `qvApplyLang`, decides the language for
 * texts, dates and locales alike. Notices run the other way: `languageForms` lists the wordings of
 * a pattern, `takeForm` pulls the values out of a text, and `relocalizeService` fills them into
 * the current wording.
 */
#include "kit/l10n.h"

#include <array>

#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>

#include "core/json_read.h"

// The resource's initialiser lives in an object file of this static library
// that nothing else references; naming it here keeps the linker from
// dropping the tables. It must be called outside any namespace.
static void initTableResource() { Q_INIT_RESOURCE(l10n_tables); }

namespace l10n {

namespace {

QString placeholder() { return QStringLiteral("%s"); }

// `known` tells whether `lang` has been determined at all, `chosen` whether it was set explicitly.
// A followed language is known but not chosen, and `qvResolveLocale` may still replace it.
struct LangState {
  bool known = false;
  QvLang lang = QvLang::en;
  bool chosen = false;
};

LangState& state() {
  static LangState s;
  return s;
}

// A file that can't be opened or doesn't hold a JSON object gives an empty table, so its lookups
// fall through to the next fallback. A value that is not a string is stored as an empty text,
// which `find` takes for missing.
Table loadTable(const QString& path) {
  Table table;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return table;
  const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
  table.reserve(object.size());
  for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
    table.insert(it.key(), it.value().toString());
  }
  return table;
}

// Simplified Chinese has no table, since the key is already the text; callers must handle the
// null.
const Table* tableOf(const Tables& tables, QvLang lang) {
  switch (lang) {
    case QvLang::en:
      return &tables.en;
    case QvLang::zhHant:
      return &tables.hant;
    case QvLang::ja:
      return &tables.ja;
    case QvLang::zh:
      break;
  }
  return nullptr;
}

// An empty translation counts as none, so an unfinished entry never blanks a label. The pointer
// leads into the table itself and holds only while that table is alive and unmodified.
const QString* find(const Tables& tables, QvLang lang, const QString& source) {
  const Table* t = tableOf(tables, lang);
  if (t == nullptr) return nullptr;
  auto it = t->constFind(source);
  return it == t->constEnd() || it->isEmpty() ? nullptr : &*it;
}

const QString* find(QvLang lang, const QString& source) { return find(builtInTables(), lang, source); }

QString translate(const QString& source) { return translated(builtInTables(), qvLang(), source); }

void fillOne(QString& text, const QString& value) {
  // Always the first "%s" of the text as it now stands: a value that itself
  // holds "%s" hands that placeholder to the next value.
  const qsizetype at = text.indexOf(placeholder());
  // With no placeholder left the value is dropped; a placeholder that gets no value stays visible
  // as "%s".
  if (at >= 0) text.replace(at, placeholder().size(), value);
}

QString fill(QString text, std::initializer_list<const Arg*> args) {
  for (const Arg* arg : args) {
    // Skipping an absent value instead would shift the later ones into the wrong placeholders.
    if (!arg->present()) break;
    fillOne(text, arg->text());
  }
  return text;
}

}  // namespace

// Built once, on first use, and never changed: every later lookup reads the
// same three maps.
const Tables& builtInTables() {
  static const Tables t = [] {
    // The resource has to be registered before the three files are opened, or the ":/l10n" paths
    // would not be found.
    initTableResource();
    return Tables{loadTable(QStringLiteral(":/l10n/en.json")),
                  loadTable(QStringLiteral(":/l10n/zh_Hant.json")),
                  loadTable(QStringLiteral(":/l10n/ja.json"))};
  }();
  return t;
}

// A missing Traditional-Chinese or Japanese entry falls back to English,
// not to the Simplified-Chinese source.
QString translated(const Tables& tables, QvLang lang, const QString& source) {
  if (source.isEmpty() || lang == QvLang::zh) return source;
  if (lang != QvLang::en) {
    if (const QString* v = find(tables, lang, source)) return *v;
  }
  if (const QString* v = find(tables, QvLang::en, source)) return *v;
  return source;
}

Arg::Arg(double value) : present_(true), text_(QString::fromStdString(json_read::doubleText(value))) {}

QString L(const QString& source, const Arg& a, const Arg& b, const Arg& c, const Arg& d) {
  return fill(translate(source), {&a, &b, &c, &d});
}

QString storeL(const QString& source, const Arg& a, const Arg& b) { return fill(source, {&a, &b}); }

QString fillL(QString text, const QList<QString>& values) {
  for (const QString& value : values) fillOne(text, value);
  return text;
}

bool hasL(const QString& text, const QString& source) {
  return text.contains(source) || text.contains(translate(source));
}

bool isL(const QString& text, const QString& source) { return text == source || text == translate(source); }

// The current wording is tried first, through `hasL`; after that each table is searched directly,
// without the English fallback.
bool matchesL(const QString& text, const QString& source) {
  if (hasL(text, source)) return true;
  for (QvLang lang : {QvLang::en, QvLang::ja, QvLang::zhHant}) {
    if (const QString* v = find(lang, source); v && text.contains(*v)) return true;
  }
  return false;
}

std::optional<QString> tableEntry(QvLang lang, const QString& source) { return tableEntry(builtInTables(), lang, source); }

std::optional<QString> tableEntry(const Tables& tables, QvLang lang, const QString& source) {
  if (const QString* v = find(tables, lang, source)) return *v;
  return std::nullopt;
}

// The source comes first and repeated wordings are left out, so readers such as `takeL` try each
// distinct form once and prefer the source wording.
QStringList languageForms(const QString& source) {
  QStringList forms{source};
  for (QvLang lang : {QvLang::en, QvLang::ja, QvLang::zhHant}) {
    if (const QString* v = find(lang, source); v && !forms.contains(*v)) forms.append(*v);
  }
  return forms;
}

// Languages other than Japanese and Chinese end as English. For Chinese, the script, the region
// and the tag are asked in turn, and one sign of Traditional is enough: "zh" with no script and
// region "HK" gives `zhHant`, while "zh" with nothing else gives `zh`.
QvLang qvLangFromParts(const QString& language, const QString& script, const QString& region,
                       const QString& tag) {
  const QString code = language.toLower();
  if (code == u"ja") return QvLang::ja;
  if (code != u"zh") return QvLang::en;
  static const std::array<QString, 3> kTraditionalRegions = {
      QStringLiteral("tw"), QStringLiteral("hk"), QStringLiteral("mo")};
  if (script.toLower() == u"hant") return QvLang::zhHant;
  const QString regionCode = region.toLower();
  for (const QString& r : kTraditionalRegions) {
    if (regionCode == r) return QvLang::zhHant;
  }
  if (tag.toLower().contains(u"hant")) return QvLang::zhHant;
  return QvLang::zh;
}

QvLang qvLangFrom(const QLocale& locale) {
  const QString script =
      locale.script() == QLocale::AnyScript ? QString() : QLocale::scriptToCode(locale.script());
  const QString region = locale.territory() == QLocale::AnyTerritory
                             ? QString()
                             : QLocale::territoryToCode(locale.territory());
  return qvLangFromParts(QLocale::languageToCode(locale.language()), script, region,
                         locale.bcp47Name());
}

// Matching is case-sensitive after trimming. The spelling `qvLangName` writes must stay among
// those accepted here, or a stored preference would no longer be read back.
std::optional<QvLang> qvLangFromName(const QString& name) {
  const QString t = name.trimmed();
  if (t == u"en") return QvLang::en;
  if (t == u"zh") return QvLang::zh;
  if (t == u"zhHant" || t == u"zh-Hant" || t == u"zh_Hant") return QvLang::zhHant;
  if (t == u"ja") return QvLang::ja;
  return std::nullopt;
}

QString qvLangName(QvLang lang) {
  switch (lang) {
    case QvLang::en:
      return QStringLiteral("en");
    case QvLang::zh:
      return QStringLiteral("zh");
    case QvLang::zhHant:
      return QStringLiteral("zhHant");
    case QvLang::ja:
      return QStringLiteral("ja");
  }
  return QStringLiteral("en");
}

QString qvLangDisplayName(QvLang lang) {
  switch (lang) {
    case QvLang::en:
      return QStringLiteral("English");
    case QvLang::zh:
      return QStringLiteral("简体中文");
    case QvLang::zhHant:
      return QStringLiteral("繁體中文");
    case QvLang::ja:
      return QStringLiteral("日本語");
  }
  return QStringLiteral("English");
}

QvLang qvLang() {
  LangState& s = state();
  if (!s.known) {
    s.known = true;
    s.lang = qvLangFrom(QLocale::system());
  }
  return s.lang;
}

bool qvLangChosen() { return state().chosen; }

// Passing none drops an earlier choice and reads the system locale afresh. The state is complete
// before the tick changes, so whoever reacts to the tick reads the new language. The tick goes up
// even when the language stays the same.
void qvApplyLang(std::optional<QvLang> lang) {
  LangState& s = state();
  s.known = true;
  s.chosen = lang.has_value();
  s.lang = lang ? *lang : qvLangFrom(QLocale::system());
  Notifier<int>& tick = qvLangTick();
  tick.set(tick.value() + 1);
}

// The two Chinese locales differ by script, which `qvLangFromParts` checks before the region, so
// each maps back to its own language.
QLocale qvLocaleOf(QvLang lang) {
  switch (lang) {
    case QvLang::en:
      return QLocale(QLocale::English);
    case QvLang::zh:
      return QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::AnyTerritory);
    case QvLang::zhHant:
      return QLocale(QLocale::Chinese, QLocale::TraditionalHanScript, QLocale::AnyTerritory);
    case QvLang::ja:
      return QLocale(QLocale::Japanese);
  }
  return QLocale(QLocale::English);
}

QLocale qvAppLocale() { return qvLocaleOf(qvLang()); }

QList<QLocale> qvSupportedLocales() {
  return {qvLocaleOf(QvLang::en), qvLocaleOf(QvLang::zh), qvLocaleOf(QvLang::zhHant),
          qvLocaleOf(QvLang::ja)};
}

// An explicit choice wins over the given locale. Otherwise the language is replaced here without
// raising the tick.
QLocale qvResolveLocale(const std::optional<QLocale>& locale, const QList<QLocale>& supported) {
  // The answer is always one of the four supported locales, whatever the
  // toolkit offers.
  (void)supported;
  LangState& s = state();
  if (!s.chosen) {
    s.known = true;
    s.lang = qvLangFrom(locale ? *locale : QLocale(QLocale::English));
  }
  return qvAppLocale();
}

LangTick& qvLangTick() {
  static Notifier<int> tick{0};
  return tick;
}

// ---- dates

namespace {

const std::array<const char*, 12> kMonthNames = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

// An invalid `QDate` reports month 0; the bound turns that into 1, hence "January", instead of an
// index before the array.
QString monthName(int month) {
  return QString::fromLatin1(kMonthNames[static_cast<std::size_t>(qBound(1, month, 12) - 1)]);
}

}  // namespace

// English gives "March 5, 2024", the other three languages share "2024年3月5日"; without the year
// these become "March 5" and "3月5日".
QString qvDate(const QDate& date, bool withYear) {
  if (qvLang() == QvLang::en) {
    QString text = monthName(date.month()) + u' ' + QString::number(date.day());
    if (withYear) text += QStringLiteral(", ") + QString::number(date.year());
    return text;
  }
  QString text = QString::number(date.month()) + u'月' + QString::number(date.day()) + u'日';
  if (withYear) text = QString::number(date.year()) + u'年' + text;
  return text;
}

QString qvDate(const QDateTime& time, bool withYear) { return qvDate(time.date(), withYear); }

QString qvMonth(const QDate& date) {
  if (qvLang() == QvLang::en) return monthName(date.month()) + u' ' + QString::number(date.year());
  return QString::number(date.year()) + u'年' + QString::number(date.month()) + u'月';
}

QString qvMonth(const QDateTime& time) { return qvMonth(time.date()); }

// ---- re-localised notices

namespace {

// Reads `text` against one language form of a pattern.
std::optional<QStringList> takeForm(const QString& text, const QString& form) {
  const QStringList pieces = form.split(placeholder());
  const qsizetype n = pieces.size() - 1;
  // Without placeholders the whole text must match. The empty list means a match with no values,
  // unlike none.
  if (n == 0) {
    if (text == form) return QStringList{};
    return std::nullopt;
  }
  if (!text.startsWith(pieces.front())) return std::nullopt;
  qsizetype pos = pieces.front().size();
  QStringList values;
  for (qsizetype i = 1; i < n; ++i) {
    const QString& piece = pieces[i];
    // The first occurrence after the previous piece ends the value, so each value before the last
    // is as short as possible.
    const qsizetype at = text.indexOf(piece, pos);
    if (at < 0) return std::nullopt;
    if (at == pos) return std::nullopt;
    values.append(text.mid(pos, at - pos));
    pos = at + piece.size();
  }
  const QString& last = pieces.back();
  // The closing piece must not overlap what is already consumed: for "a%sa" the text "a" both
  // starts and ends correctly, yet has nothing left after the opening piece.
  if (text.size() - pos < last.size()) return std::nullopt;
  if (!text.endsWith(last)) return std::nullopt;
  const qsizetype end = text.size() - last.size();
  if (end <= pos) return std::nullopt;
  values.append(text.mid(pos, end - pos));
  return values;
}

QString groupNamedPattern() { return QStringLiteral("群组「%s」"); }
QString groupWord() { return QStringLiteral("群组"); }
QString createdPattern() { return QStringLiteral("%s 创建了%s"); }
QString membersPattern() { return QStringLiteral("群成员：%s"); }
QString ttlOffPattern() { return QStringLiteral("%s 关闭了自动清理聊天记录"); }
QString ttlSetPattern() { return QStringLiteral("%s 设置了 %s后自动清理聊天记录"); }
QString nowFriends() { return QStringLiteral("你们现在已经是好友了"); }
QString becameFriends() { return QStringLiteral("你们现在成为了好友"); }

// The title inside a notice may itself be a localised phrase. A named group is rebuilt around its
// name, the bare word for a group is translated from any language, and anything else is returned
// unchanged.
QString groupTitle(const QString& value) {
  if (auto name = takeL(value, groupNamedPattern()); name && name->size() == 1) {
    return L(groupNamedPattern(), name->front());
  }
  if (value == groupWord() || value == L(groupWord())) return L(groupWord());
  for (QvLang lang : {QvLang::en, QvLang::ja, QvLang::zhHant}) {
    if (const QString* v = find(lang, groupWord()); v && value == *v) return L(groupWord());
  }
  return value;
}

// Only these five phrases are recognised, in any of their language forms; another duration keeps
// the wording it came with.
QString durationPhrase(const QString& value) {
  static const std::array<QString, 5> kPhrases = {
      QStringLiteral("1 天"), QStringLiteral("1 周"), QStringLiteral("15 天"),
      QStringLiteral("30 天"), QStringLiteral("关闭")};
  for (const QString& phrase : kPhrases) {
    if (value == L(phrase) || languageForms(phrase).contains(value)) return L(phrase);
  }
  return value;
}

// The rest lines of a notice: each one that reads as a member list is
// rebuilt, the others stay as written.
QStringList memberLines(const QStringList& rest) {
  QStringList lines;
  for (const QString& line : rest) {
    if (auto v = namedL(line, membersPattern())) {
      lines.append(*v);
    } else {
      lines.append(line);
    }
  }
  return lines;
}

}  // namespace

// The forms are tried in the order of `languageForms`, and the first that fits decides the values.
std::optional<QStringList> takeL(const QString& text, const QString& source) {
  const QString t = text.trimmed();
  if (t.isEmpty()) return std::nullopt;
  for (const QString& form : languageForms(source)) {
    if (auto values = takeForm(t, form)) return values;
  }
  return std::nullopt;
}

// Values move by position: the first one read fills the first placeholder of the current wording.
// Translations must therefore mention the values in the same order as the source.
std::optional<QString> namedL(const QString& text, const QString& source) {
  auto values = takeL(text, source);
  if (!values) return std::nullopt;
  return fillL(L(source), *values);
}

// The first line decides the kind of notice, and the first stage that recognises it answers: fixed
// texts, then patterns whose values may need translating themselves, then the general list.
// Further lines are trimmed and blank ones dropped before any stage runs.
QString relocalizeService(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return QString();
  const QStringList lines = trimmed.split(u'\n');
  const QString head = lines.front().trimmed();
  QStringList rest;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QString line = lines[i].trimmed();
    if (!line.isEmpty()) rest.append(line);
  }

  static const std::array<QString, 4> kFixed = {
      QStringLiteral("清空了聊天记录"), nowFriends(), becameFriends(),
      QStringLiteral("欢迎使用 Pavlor。官方公告会出现在这里。")};
  for (const QString& fixed : kFixed) {
    const bool matches = head == fixed || head == L(fixed) || matchesL(head, fixed) ||
                         [&] {
                           auto v = takeL(head, fixed);
                           return v && v->isEmpty();
                         }();
    if (!matches) continue;
    // A fixed text with further lines is no fixed notice: the pattern
    // stages below may still read its head.
    if (rest.isEmpty()) return L(fixed == becameFriends() ? nowFriends() : fixed);
  }

  // For "Ann 创建了群组「Tea」" the second value is "群组「Tea」", which `groupTitle` takes apart again so
  // that the word around the name is translated too.
  if (auto v = takeL(head, createdPattern()); v && v->size() == 2) {
    QStringList out{L(createdPattern(), (*v)[0], groupTitle((*v)[1]))};
    out.append(memberLines(rest));
    return out.join(u'\n');
  }
  if (auto v = takeL(head, ttlOffPattern()); v && v->size() == 1) return L(ttlOffPattern(), v->front());
  if (auto v = takeL(head, ttlSetPattern()); v && v->size() == 2) {
    return L(ttlSetPattern(), (*v)[0], durationPhrase((*v)[1]));
  }

  // Order matters: the invitation must precede the plain join, because "%s 加入了群组" would also match
  // "A 邀请 B 加入了群组" and take "A 邀请 B" for one name.
  static const std::array<QString, 10> kNamed = {
      QStringLiteral("%s 邀请 %s 加入了群组"), QStringLiteral("%s 加入了群组"),
      QStringLiteral("%s 清空了聊天记录"),     QStringLiteral("%s通过了您的好友申请"),
      QStringLiteral("%s 置顶了「%s」"),       QStringLiteral("%s 修改了群名称为「%s」"),
      QStringLiteral("%s 修改了群简介"),       QStringLiteral("%s 清空了群公告"),
      QStringLiteral("%s 修改了置顶消息「%s」"), QStringLiteral("%s 更换了群头像")};
  for (const QString& pattern : kNamed) {
    if (auto first = namedL(head, pattern)) {
      QStringList out{*first};
      out.append(memberLines(rest));
      return out.join(u'\n');
    }
  }

  // An unrecognised notice keeps its wording and loses only outer spaces and blank lines.
  if (rest.isEmpty()) return head;
  return (QStringList{head} + rest).join(u'\n');
}

}  // namespace l10n
