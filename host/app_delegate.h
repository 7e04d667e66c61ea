#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

// The program's answers to the desktop: it stays running without a window,
// shows the window again when launched again, and turns links of the link
// scheme into a thread target for the application.
class AppDelegate : public QObject {
  Q_OBJECT
 public:
  explicit AppDelegate(QObject* parent = nullptr);

  // The deep-link scheme of this build, fixed at build time; an empty
  // setting is kept as it is (and then no link ever matches).
  static const QString& linkScheme();

  // The scheme as written at the start of `text` (letter case kept), or an
  // empty text when the text does not begin with one.
  static QString schemeOf(const QString& text);

  // The process keeps running when its last window closes.
  static bool applicationShouldTerminateAfterLastWindowClosed() { return false; }

  // Brings every main window back when none is visible. Always true.
  bool applicationShouldHandleReopen(bool hasVisibleWindows);

  // Takes the first text that is a URL of the link scheme (exact,
  // case-sensitive), raises the main window and offers "link:" + the URL to
  // the application. True when such a URL was found.
  bool openUrls(const QStringList& urls);

  // The arguments of a later launch of the program: its links are opened,
  // and a launch without one is a reopen.
  void handleLaunch(const QStringList& arguments);

  // Whether a main window is on screen (shown and not minimised).
  static bool hasVisibleMainWindow();
};
