#pragma once

#include <QString>
#include <QUrl>

// What hands an address that passed the opener below to the desktop: the
// user's browser or mail program, or the application for a file this
// program wrote. Only the opener calls it.
class UrlLauncher {
 public:
  virtual ~UrlLauncher() = default;
  // True when the desktop took the address.
  virtual bool launch(const QUrl& url) = 0;
};

// The system's launcher: Qt's desktop services.
class SystemLauncher final : public UrlLauncher {
 public:
  bool launch(const QUrl& url) override;
};

// A desktop that takes nothing: where no opener was handed over, no
// address leaves.
class NoLauncher final : public UrlLauncher {
 public:
  bool launch(const QUrl&) override { return false; }
};

// The one door through which an address leaves the program: to the
// user's browser, or to the network layer that fetches it. Only web
// addresses pass (http or https, in any case, with a host). Anything else
// a peer can write (file:, smb:, sftp:, data:, a scheme some program
// registered for itself) would have the desktop read a local file, mount a
// share or start a program on one click, so it never reaches the launcher.
// Media and files are not handed out as addresses at all: they are
// downloaded into the private folder and opened as that file by the host.
class UrlOpener {
 public:
  explicit UrlOpener(UrlLauncher& launcher) : launcher_(launcher) {}
  UrlOpener(const UrlOpener&) = delete;
  UrlOpener& operator=(const UrlOpener&) = delete;

  // http or https (any case), valid, absolute, with a host.
  static bool isWebAddress(const QUrl& url);
  // The same for text, read strictly.
  static bool isWebAddress(const QString& url);

  // Hands a web address to the launcher; anything else is refused before
  // the launcher hears of it. False when refused or when the launcher
  // could not open it.
  bool openWebAddress(const QUrl& url) const;
  bool openWebAddress(const QString& url) const;

  // The program's own mail address (support) in the user's mail program:
  // a mailto: address carrying at most a subject. Parameters beyond it
  // ("attach", "body", extra recipients) are refused, since some mail
  // programs act on them.
  bool openMail(const QUrl& mailto) const;

  // A file this program wrote itself (a downloaded installer package) in
  // the desktop's application for it. Only an absolute path naming a
  // regular file goes, and as a file address: never text a peer wrote.
  // False when refused or when nothing could open it.
  bool openOwnFile(const QString& path) const;

 private:
  UrlLauncher& launcher_;
};
