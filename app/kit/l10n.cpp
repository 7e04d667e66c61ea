#include "kit/l10n.h"

#include <QHash>

#include "core/json_read.h"

namespace l10n {

namespace {

struct LangState {
  bool known = false;
  QvLang lang = QvLang::en;
  bool chosen = false;
};

LangState& state() {
  static LangState s;
  return s;
}

using Table = QHash<QString, QString>;

// The tables are filled in later; an empty table makes every lookup fall
// back to the source text.
const Table& table(QvLang lang) {
  static const Table en;
  static const Table hant;
  static const Table ja;
  switch (lang) {
    case QvLang::zhHant:
      return hant;
    case QvLang::ja:
      return ja;
    default:
      return en;
  }
}

const QString* find(QvLang lang, const QString& source) {
  const Table& t = table(lang);
  auto it = t.constFind(source);
  return it == t.constEnd() || it->isEmpty() ? nullptr : &*it;
}

QString translate(const QString& source) {
  if (source.isEmpty()) return source;
  QvLang lang = qvLang();
  if (lang == QvLang::zh) return source;
  if (lang != QvLang::en) {
    if (const QString* v = find(lang, source)) return *v;
  }
  if (const QString* v = find(QvLang::en, source)) return *v;
  return source;
}

QString fill(QString text, std::initializer_list<const Arg*> args) {
  for (const Arg* arg : args) {
    if (!arg->present()) break;
    // Always the first "%s" of the text as it now stands: a value that
    // itself holds "%s" hands that placeholder to the next value.
    qsizetype at = text.indexOf(QStringLiteral("%s"));
    if (at < 0) continue;
    text.replace(at, 2, arg->text());
  }
  return text;
}

}  // namespace

Arg::Arg(double value) : present_(true), text_(QString::fromStdString(json_read::doubleText(value))) {}

QString L(const QString& source, const Arg& a, const Arg& b, const Arg& c, const Arg& d) {
  return fill(translate(source), {&a, &b, &c, &d});
}

QString storeL(const QString& source, const Arg& a, const Arg& b) { return fill(source, {&a, &b}); }

bool isL(const QString& text, const QString& source) {
  return text == source || text == translate(source);
}

bool hasL(const QString& text, const QString& source) {
  return text.contains(source) || text.contains(translate(source));
}

bool matchesL(const QString& text, const QString& source) {
  if (hasL(text, source)) return true;
  for (QvLang lang : {QvLang::en, QvLang::ja, QvLang::zhHant}) {
    if (const QString* v = find(lang, source); v && text.contains(*v)) return true;
  }
  return false;
}

std::optional<QString> tableEntry(QvLang lang, const QString& source) {
  if (lang == QvLang::zh) return std::nullopt;
  if (const QString* v = find(lang, source)) return *v;
  return std::nullopt;
}

QvLang qvLangFrom(const QLocale& locale) {
  (void)locale;
  return QvLang::en;
}

std::optional<QvLang> qvLangFromName(const QString& name) {
  (void)name;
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

void qvApplyLang(std::optional<QvLang> lang) {
  LangState& s = state();
  s.known = true;
  s.chosen = lang.has_value();
  s.lang = lang ? *lang : qvLangFrom(QLocale::system());
  qvLangTick().raise();
}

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

QLocale qvResolveLocale(const std::optional<QLocale>& locale, const QList<QLocale>& supported) {
  (void)supported;
  LangState& s = state();
  if (!s.chosen) {
    s.known = true;
    s.lang = qvLangFrom(locale ? *locale : QLocale(QLocale::English));
  }
  return qvAppLocale();
}

void LangTick::raise() {
  ++value_;
  emit changed(value_);
}

LangTick& qvLangTick() {
  static LangTick tick;
  return tick;
}

}  // namespace l10n
