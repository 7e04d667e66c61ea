#pragma once

#include <memory>
#include <optional>
#include <type_traits>

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QLocale>
#include <QString>
#include <QStringBuilder>
#include <QStringList>
#include <QStringView>

#include "core/notifier.h"

// Every user-visible text is written in the code in Simplified Chinese, and
// that text is also the key of its translations. `L` turns such a source
// text into the interface language and fills its "%s" placeholders.
namespace l10n {

// One value for a "%s". Anything with a text form converts implicitly, so
// call sites read `L("%s 位订阅者", count)`. An absent value (std::nullopt or
// an empty optional) ends the filling even when later values are present.
class Arg {
 public:
  Arg() = default;
  Arg(std::nullopt_t) {}
  Arg(const QString& text) : present_(true), text_(text) {}
  Arg(QStringView text) : present_(true), text_(text.toString()) {}
  Arg(QLatin1StringView text) : present_(true), text_(text) {}
  Arg(const char* text) : present_(text != nullptr), text_(QString::fromUtf8(text)) {}
  Arg(const char16_t* text) : present_(text != nullptr), text_(QString::fromUtf16(text)) {}
  Arg(bool value) : present_(true), text_(value ? QStringLiteral("true") : QStringLiteral("false")) {}
  template <typename T,
            std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
  Arg(T value) : present_(true), text_(QString::number(value)) {}
  Arg(double value);
  Arg(float value) : Arg(static_cast<double>(value)) {}
  template <typename A, typename B>
  Arg(const QStringBuilder<A, B>& text) : present_(true), text_(text) {}
  template <typename T>
  Arg(const std::optional<T>& value) {
    if (value) *this = Arg(*value);
  }

  bool present() const { return present_; }
  const QString& text() const { return text_; }

 private:
  bool present_ = false;
  QString text_;
};

// The source in the current language with up to four values filled in.
QString L(const QString& source, const Arg& a = {}, const Arg& b = {}, const Arg& c = {},
          const Arg& d = {});
// Fills like `L` but never translates: for texts that are stored or sent to
// other clients, which show them in their own language.
QString storeL(const QString& source, const Arg& a = {}, const Arg& b = {});
// Fills `text` with any number of values, in order, the way `L` does.
QString fillL(QString text, const QList<QString>& values);

// `text` contains `source` or its current translation.
bool hasL(const QString& text, const QString& source);
// `text` is, whole, `source` or its current translation.
bool isL(const QString& text, const QString& source);
// `text` contains `source` in any language, so a text written by a client
// that ran in another language is recognised too.
bool matchesL(const QString& text, const QString& source);

// The interface languages, in the order the pickers show them.
enum class QvLang { en, zh, zhHant, ja };

// The translations of every source text, one table per language besides
// the Simplified-Chinese sources.
using Table = QHash<QString, QString>;
struct Tables {
  Table en;
  Table hant;
  Table ja;
};
// The tables the application ships, read once.
const Tables& builtInTables();
// `source` in `lang` as `L` shows it from `tables`, before any filling.
QString translated(const Tables& tables, QvLang lang, const QString& source);

// The translation of `source` in one table, or none; no fallback. The
// Simplified-Chinese "table" holds nothing: the source is the text.
std::optional<QString> tableEntry(QvLang table, const QString& source);
std::optional<QString> tableEntry(const Tables& tables, QvLang table, const QString& source);
// The source followed by its English, Japanese and Traditional-Chinese
// translations, each when present and different from the forms before it.
QStringList languageForms(const QString& source);

// The language the system locale asks for.
QvLang qvLangFrom(const QLocale& locale);
// The same rule over the parts of a locale.
QvLang qvLangFromParts(const QString& language, const QString& script, const QString& region,
                       const QString& tag);
// The language of a stored preference, or none when the text names none.
std::optional<QvLang> qvLangFromName(const QString& name);
// The name a language is stored under.
QString qvLangName(QvLang lang);
// The language's own name, shown untranslated wherever a language is picked.
QString qvLangDisplayName(QvLang lang);

// The current interface language (read lazily from the system locale).
QvLang qvLang();
// True while the language was chosen explicitly rather than followed.
bool qvLangChosen();
// Sets the language (none = follow the system) and raises the tick.
void qvApplyLang(std::optional<QvLang> lang);
// Locale of the current language.
QLocale qvAppLocale();
QLocale qvLocaleOf(QvLang lang);
// The four locales the application supports, in order.
QList<QLocale> qvSupportedLocales();
// Locale-resolution hook: follows the given locale (or English when none)
// while the language is not chosen, and answers the current locale.
QLocale qvResolveLocale(const std::optional<QLocale>& locale, const QList<QLocale>& supported = {});

// Raised by one on every apply. The application root rebuilds when it
// changes; views that must follow a language change at once subscribe too.
using LangTick = Notifier<int>;
LangTick& qvLangTick();

// The day of a date-time in the current language, with the year when asked.
QString qvDate(const QDateTime& time, bool withYear);
QString qvDate(const QDate& date, bool withYear);
// Month and year of a date-time in the current language.
QString qvMonth(const QDateTime& time);
QString qvMonth(const QDate& date);

// The values of `text` read against every language form of the pattern
// `source`; none when no form matches.
std::optional<QStringList> takeL(const QString& text, const QString& source);
// `takeL`, then the pattern in the current language filled with the values.
std::optional<QString> namedL(const QString& text, const QString& source);
// A service notice, written by a client in any language, rebuilt line by
// line in the current language.
QString relocalizeService(const QString& text);

}  // namespace l10n
