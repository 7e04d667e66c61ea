#pragma once

#include <functional>

#include <QString>
#include <QUrl>

// The one door through which an address leaves the program: to the
// user's browser, or to the network layer that fetches it. Only web
// addresses pass (http or https, in any case, with a host). Anything else
// a peer can write (file:, smb:, sftp:, data:, a scheme some program
// registered for itself) would have the desktop read a local file, mount a
// share or start a program on one click, so it never reaches the launcher.
// Media and files are not handed out as addresses at all: they are
// downloaded into the private folder and opened as that file by the host.
namespace url_gate {

// http or https (any case), valid, absolute, with a host.
bool isWebAddress(const QUrl& url);
// The same for text, read strictly.
bool isWebAddress(const QString& url);

// Hands a web address to the launcher (the system's: the user's browser);
// anything else is refused before the launcher hears of it. False when
// refused or when the launcher could not open it.
bool openWebAddress(const QUrl& url);
bool openWebAddress(const QString& url);

// The program's own mail address (support) in the user's mail program:
// a mailto: address carrying at most a subject. Parameters beyond it
// ("attach", "body", extra recipients) are refused, since some mail
// programs act on them.
bool openMail(const QUrl& mailto);

// What opens the addresses that pass. Tests put a fake in; an empty
// function restores the system's.
using Launcher = std::function<bool(const QUrl& url)>;
void setLauncher(Launcher launcher);

}  // namespace url_gate
