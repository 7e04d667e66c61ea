#include "kit/app_theme_views.h"

#include <QApplication>
#include <QEvent>
#include <QPalette>

#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/zk_style.h"
#include "kit/zk_text_field.h"

QvThemeRoot::QvThemeRoot(QWidget* root) : QObject(root), root_(root) {
  app_theme::appThemeMode().subscribe(this, [this](const QvThemeMode&) { apply(); });
  app_theme::appDeskScale().subscribe(this, [this](const double&) { apply(); });
  chat_skin::pavlorStyle().subscribe(this, [this](const PavlorStyle&) { apply(); });
  l10n::qvLangTick().subscribe(this, [this](const int&) {
    app_theme::rebuildThemes();
    sendToTree(QEvent::LanguageChange);
  });
  if (qApp) qApp->installEventFilter(this);
  apply();
}

bool QvThemeRoot::eventFilter(QObject* watched, QEvent* e) {
  // Each widget of the window takes its component look as it is first
  // shown; menus count too, though they open as windows of their own.
  if (e->type() == QEvent::Polish && watched->isWidgetType() && root_) {
    auto* w = static_cast<QWidget*>(watched);
    for (QWidget* up = w; up; up = up->parentWidget()) {
      if (up == root_) {
        zk_style::applyComponentStyle(w, *app_theme::currentTheme(), app_theme::appDeskScale().value());
        break;
      }
    }
  }
  if (watched == qApp && e->type() == QEvent::ApplicationPaletteChange &&
      app_theme::appThemeMode().value() == QvThemeMode::system) {
    apply();
  }
  return QObject::eventFilter(watched, e);
}

void QvThemeRoot::sendToTree(QEvent::Type type) {
  if (!root_) return;
  QList<QWidget*> all = root_->findChildren<QWidget*>();
  all.prepend(root_);
  for (QWidget* w : all) {
    QEvent e(type);
    QCoreApplication::sendEvent(w, &e);
  }
}

void QvThemeRoot::apply() {
  if (!root_) return;
  ++applied_;
  app_theme::rebuildThemes();
  const QvThemeRef t = app_theme::currentTheme();
  QPalette pal = root_->palette();
  pal.setColor(QPalette::Window, t->surface);
  pal.setColor(QPalette::Base, t->surface);
  pal.setColor(QPalette::AlternateBase, t->fieldFill);
  pal.setColor(QPalette::WindowText, t->onSurface);
  pal.setColor(QPalette::Text, t->onSurface);
  pal.setColor(QPalette::ButtonText, t->onSurface);
  pal.setColor(QPalette::PlaceholderText, t->onSurfaceVariant);
  pal.setColor(QPalette::Highlight, t->primary);
  pal.setColor(QPalette::Button, t->fieldFill);
  pal.setColor(QPalette::ToolTipBase, t->menu);
  pal.setColor(QPalette::ToolTipText, t->onSurface);
  // Setting the palette sends PaletteChange through the tree, so every
  // kit view repaints in the new colours.
  root_->setPalette(pal);
  const double scale = app_theme::appDeskScale().value();
  QFont font = zk_style::font(15 * scale);
  root_->setFont(font);
  // Not one sheet on the window: a sheet there would cut the window's
  // palette off from every widget under it. Each styled widget carries
  // its own, rebuilt here for the new theme or scale.
  const QList<QWidget*> all = root_->findChildren<QWidget*>();
  for (QWidget* w : all) zk_style::applyComponentStyle(w, *t, scale);
  if (scale != scale_) {
    scale_ = scale;
    sendToTree(app_theme::scaleChangeEvent());
  }
  root_->update();
}
