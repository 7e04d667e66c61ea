/*
 * Builds the light and dark themes from one colour table plus the bubble tone of the current
 * style, and picks between them by the chosen mode or the system's look. Both are kept built, so a
 * mode change shows on the next currentTheme call without a rebuild, while a style change needs
 * rebuildThemes. All state sits in function-local statics, created on first use.
 */
#include "kit/app_theme.h"

#include <QGuiApplication>
#include <QHash>
#include <QPalette>

QvBubbleSkin QvBubbleSkin::lerp(const QvBubbleSkin* other, double t) const {
  if (!other) return *this;
  // With a colour missing on either side there is nothing to mix, so the skin flips at the halfway
  // point.
  if (!mine || !other->mine) return t < 0.5 ? *this : *other;
  const QColor a = *mine;
  const QColor b = *other->mine;
  // Each channel, alpha included, is mixed and rounded by itself: from 100 to 200 at t = 0.25
  // gives 125.
  auto mix = [t](int x, int y) { return static_cast<int>(std::lround(x + (y - x) * t)); };
  return QvBubbleSkin{QColor(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue()),
                             mix(a.alpha(), b.alpha()))};
}

namespace app_theme {

namespace {

// fromRgba keeps the alpha byte, which QColor's plain QRgb constructor would drop; the dark
// divider, 0x14FFFFFF, relies on it.
QColor c(quint32 argb) { return QColor::fromRgba(argb); }

QvTheme baseTheme(bool dark) {
  QvTheme t;
  t.dark = dark;
  t.surface = c(dark ? 0xFF0F1623 : 0xFFFFFFFF);
  t.onSurface = c(dark ? 0xFFEEF3FA : 0xFF15202D);
  t.onSurfaceVariant = c(dark ? 0xFF8696AD : 0xFF687588);
  t.primary = c(0xFF1A7FFB);
  t.divider = c(dark ? 0x14FFFFFF : 0xFFE4E9F0);
  t.dialog = c(dark ? 0xFF18233A : 0xFFFFFFFF);
  t.menu = c(dark ? 0xFF213049 : 0xFFFFFFFF);
  t.navIndicator = c(dark ? 0xFF1F5BCE : 0xFFE5F0FF);
  t.navSelected = c(dark ? 0xFF5CB2FF : 0xFF1A7FFB);
  t.fieldFill = c(dark ? 0xFF1C2739 : 0xFFEEF2F7);
  return t;
}

QvThemeRef& darkThemeSlot() {
  static QvThemeRef theme;
  return theme;
}

struct Built {
  QvThemeRef light;
  QvThemeRef dark;
};

Built& built() {
  static Built b;
  return b;
}

std::optional<bool>& systemOverride() {
  static std::optional<bool> v;
  return v;
}

}  // namespace

// Returns a new object each time, so holders of an earlier theme keep it unchanged after a
// rebuild.
QvThemeRef buildTheme(bool dark, const PavlorStyle& style) {
  auto t = std::make_shared<QvTheme>(baseTheme(dark));
  const QvBubbleTone& tone = style.bubbleTone();
  t->bubbleSkin.mine = dark ? tone.dark : tone.light;
  return t;
}

QvThemeRef defaultTheme(bool dark) {
  static const QvThemeRef light = std::make_shared<QvTheme>(baseTheme(false));
  static const QvThemeRef darkTheme = std::make_shared<QvTheme>(baseTheme(true));
  return dark ? darkTheme : light;
}

// Null until rebuildThemes or setAppDarkTheme has run; mineSkin covers that case with the default
// dark theme.
QvThemeRef appDarkTheme() { return darkThemeSlot(); }
void setAppDarkTheme(QvThemeRef theme) { darkThemeSlot() = std::move(theme); }

Notifier<QvThemeMode>& appThemeMode() {
  static Notifier<QvThemeMode> mode{QvThemeMode::system};
  return mode;
}

Notifier<double>& appDeskScale() {
  static Notifier<double> scale{1.05};
  return scale;
}

const QList<double>& deskScales() {
  static const QList<double> values{1.0, 1.05, 1.1, 1.2, 1.3};
  return values;
}

QString themeModeName(QvThemeMode mode) {
  switch (mode) {
    case QvThemeMode::light: return QStringLiteral("light");
    case QvThemeMode::dark: return QStringLiteral("dark");
    case QvThemeMode::system: break;
  }
  return QStringLiteral("system");
}

// Exact, case-sensitive inverse of themeModeName; an unknown name gives none, leaving the fallback
// to the caller.
std::optional<QvThemeMode> themeModeFromName(const QString& name) {
  if (name == QLatin1String("system")) return QvThemeMode::system;
  if (name == QLatin1String("light")) return QvThemeMode::light;
  if (name == QLatin1String("dark")) return QvThemeMode::dark;
  return std::nullopt;
}

bool systemDark() {
  // The override is read first, so it holds even without an application object.
  if (systemOverride()) return *systemOverride();
  // Qt 6.4 has no colour-scheme hint; a dark desktop gives a dark window
  // colour in the platform palette.
  if (!qGuiApp) return false;
  return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

void setSystemDarkOverride(std::optional<bool> dark) { systemOverride() = dark; }

bool resolvedDark() {
  switch (appThemeMode().value()) {
    case QvThemeMode::light: return false;
    case QvThemeMode::dark: return true;
    case QvThemeMode::system: break;
  }
  return systemDark();
}

void rebuildThemes() {
  const PavlorStyle& style = chat_skin::pavlorStyle().value();
  built().light = buildTheme(false, style);
  built().dark = buildTheme(true, style);
  setAppDarkTheme(built().dark);
}

// Testing the light theme alone is enough, as rebuildThemes sets both.
QvThemeRef currentTheme() {
  if (!built().light) rebuildThemes();
  return resolvedDark() ? built().dark : built().light;
}

// Only a solid tone on a light ambient theme changes anything: the result is then the dark theme
// with the tone's light colour as its bubble.
QvThemeRef mineSkin(const QvThemeRef& ambient) {
  const QvBubbleTone& tone = chat_skin::pavlorStyle().value().bubbleTone();
  if (!ambient || ambient->dark || !tone.solid) return ambient;
  QvThemeRef base = appDarkTheme();
  if (!base) base = defaultTheme(true);
  // Keyed by the tone colour and the base theme's identity; a new base is
  // built on every theme rebuild, so entries only accumulate per pair.
  static QHash<quint64, QvThemeRef> solidThemes;
  const quint64 key = quint64(tone.light.rgba()) ^ quint64(reinterpret_cast<quintptr>(base.get()));
  auto it = solidThemes.find(key);
  if (it != solidThemes.end()) return *it;
  // Works on a copy because the base is shared with the rest of the app.
  auto skinned = std::make_shared<QvTheme>(*base);
  skinned->bubbleSkin.mine = tone.light;
  QvThemeRef ref = skinned;
  solidThemes.insert(key, ref);
  return ref;
}

QEvent::Type scaleChangeEvent() {
  // Registered once, so every caller compares against the same event type.
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

// The result isn't rounded: at the default 1.05, 40 becomes 42 and 10 becomes 10.5.
double scaled(double logical) { return logical * appDeskScale().value(); }

}  // namespace app_theme
