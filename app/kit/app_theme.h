#pragma once

#include <memory>
#include <optional>

#include <QColor>
#include <QEvent>
#include <QString>

#include "core/notifier.h"
#include "kit/chat_skin.h"

// The theme extension through which the palette finds the own-bubble colour.
struct QvBubbleSkin {
  std::optional<QColor> mine;

  // Interpolates the colour; a skin without colour on either side keeps ours.
  QvBubbleSkin lerp(const QvBubbleSkin* other, double t) const;
  bool operator==(const QvBubbleSkin&) const = default;
};

// One appearance of the application: the colour roles of the root's theme
// and its bubble skin. Views read colours through `Zk`, which only asks
// `dark` and the skin.
struct QvTheme {
  bool dark = false;
  QColor surface, onSurface, onSurfaceVariant, primary, divider, dialog, menu, navIndicator, navSelected,
      fieldFill;
  QvBubbleSkin bubbleSkin;
};
using QvThemeRef = std::shared_ptr<const QvTheme>;

enum class QvThemeMode { system, light, dark };

namespace app_theme {

// The theme for a brightness and a chat style.
QvThemeRef buildTheme(bool dark, const PavlorStyle& style);
// A default theme of each brightness, with no bubble skin.
QvThemeRef defaultTheme(bool dark);

// The dark theme the root built last; none before the first build.
QvThemeRef appDarkTheme();
void setAppDarkTheme(QvThemeRef theme);

// The process-wide theme mode and interface scale the root listens to.
Notifier<QvThemeMode>& appThemeMode();
Notifier<double>& appDeskScale();
// The values the interface scale may take.
const QList<double>& deskScales();
// The stored names of the theme modes ("system", "light", "dark").
QString themeModeName(QvThemeMode mode);
std::optional<QvThemeMode> themeModeFromName(const QString& name);

// Whether the system asks for a dark appearance; tests may override.
bool systemDark();
void setSystemDarkOverride(std::optional<bool> dark);
// The brightness the theme mode resolves to now.
bool resolvedDark();

// The theme currently shown by the root: rebuilt on every change of theme
// mode, chat style or language.
QvThemeRef currentTheme();
// Rebuilds both themes from the current mode and style; the root calls it.
void rebuildThemes();

// The theme own-bubble content paints under: in light appearance on the
// two deep bubble tones, the dark theme (so texts and icons are light)
// carrying the tone's light colour as its bubble colour; else `ambient`.
// Built once per tone and base dark theme, never per bubble.
QvThemeRef mineSkin(const QvThemeRef& ambient);

// The event the root sends through the tree when the interface scale
// changes, so every view re-applies its metrics.
QEvent::Type scaleChangeEvent();
// A length in logical pixels at the current interface scale.
double scaled(double logical);

}  // namespace app_theme
