/*
 * Handles launches, reopen requests and deep links for the program. A launch is first searched for
 * links: the first valid one raises the main window and goes to QVNative as a thread target.
 * Without one it counts as a reopen, which raises the main windows only when none is visible.
 */
#include "app_delegate.h"

#include <QApplication>
#include <QUrl>

#include "host_log.h"
#include "main_window.h"
#include "qv_native.h"

#ifndef PAVLOR_LINK_SCHEME
#define PAVLOR_LINK_SCHEME "pavlor"
#endif

namespace {

// Compares with ASCII letters only, as URL schemes allow no others; QChar::isLetter() would let
// more through.
bool isSchemeStart(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

bool isSchemeChar(QChar c) {
  return isSchemeStart(c) || (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.';
}

void bringForward(QWidget* window) {
  qCDebug(lcHost) << "window brought forward";
  // Clears only the minimised bit, so a window that was maximised comes back maximised.
  if (window->isMinimized()) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
  window->show();
  window->raise();
  window->activateWindow();
}

}  // namespace

AppDelegate::AppDelegate(QObject* parent) : QObject(parent) {
  QApplication::setQuitOnLastWindowClosed(applicationShouldTerminateAfterLastWindowClosed());
}

const QString& AppDelegate::linkScheme() {
  static const QString scheme = QString::fromUtf8(PAVLOR_LINK_SCHEME);
  return scheme;
}

QString AppDelegate::schemeOf(const QString& text) {
  // QUrl lowers the scheme's letters, and the match is case-sensitive, so the
  // scheme is read from the text itself.
  if (text.isEmpty() || !isSchemeStart(text.front())) return {};
  qsizetype i = 1;
  while (i < text.size() && isSchemeChar(text.at(i))) ++i;
  if (i >= text.size() || text.at(i) != u':') return {};
  return text.left(i);
}

bool AppDelegate::hasVisibleMainWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (qobject_cast<MainWindow*>(widget) && widget->isVisible() && !widget->isMinimized()) return true;
  }
  return false;
}

bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows) {
  if (!hasVisibleWindows) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (auto* window = qobject_cast<MainWindow*>(widget)) bringForward(window);
    }
  }
  return true;
}

bool AppDelegate::openUrls(const QStringList& urls) {
  const QString& scheme = linkScheme();
  for (const QString& text : urls) {
    const QString found = schemeOf(text);
    // The empty check matters when the link scheme is itself empty: without it, any text that has
    // no scheme would match.
    if (found.isEmpty() || found != scheme) continue;
    if (!QUrl(text, QUrl::StrictMode).isValid()) continue;
    // The link is offered even when there is no main window to raise.
    if (MainWindow* window = QVNative::mainWindow()) bringForward(window);
    const QString target = QStringLiteral("link:") + text;
    qCDebug(lcHost).noquote() << "deep link ->" << target;
    QVNative::offerThread(target);
    return true;
  }
  return false;
}

void AppDelegate::handleLaunch(const QStringList& arguments) {
  if (!openUrls(arguments)) applicationShouldHandleReopen(hasVisibleMainWindow());
}
