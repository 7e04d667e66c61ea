#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include "engine/method_channel.h"

class QNetworkAccessManager;

// Desktop notifications over the freedesktop notification service and the
// launcher badge over the launcher-entry signal. The host uses one shared
// instance, made on first use. Notifications and the badge degrade quietly
// when the desktop offers neither. Every bus call is asynchronous and its
// answer comes back on the UI thread; an instance that goes first never
// hears the answers it was waiting for.
class QVNotes : public QObject {
  Q_OBJECT
 public:
  static inline constexpr const char* kService = "org.freedesktop.Notifications";
  static inline constexpr const char* kPath = "/org/freedesktop/Notifications";
  static inline constexpr const char* kLauncherUri = "application://pavlor.desktop";

  // On the session bus; tests make their own and choose another bus.
  explicit QVNotes(QObject* parent = nullptr);
  static QVNotes& shared();

  // The session bus unless a test chose another one.
  void useBus(const QDBusConnection& bus);

  // Posts a silent notification; one with a thread replaces the thread's
  // previous one. The sound is not the notification's own: the caller's ping
  // plays it, whatever the service does. The sender's picture comes from the
  // "http" address `icon`, else it is a letter avatar of `faceName`; the
  // notification waits for it at most as long as the download may take.
  // The body is a peer's text: where the service reads markup in bodies, it
  // goes escaped, so that a tag or a link in it shows as the text it is.
  void notify(const QString& title, const QString& body, const QString& icon, const QString& thread,
              const QString& faceName);
  // Closes the thread's notifications, or every one this run posted when the
  // thread is empty.
  void clearAlerts(const QString& thread);
  // Sends the launcher entry's count; 0 or less hides it.
  void setBadge(std::int64_t count);
  // Sends the launcher entry's "urgent" flag beside the last count: the
  // launcher draws attention to the program until it is cleared.
  void setUrgent(bool urgent);
  bool urgent() const { return urgent_; }
  // Hands `done` "granted" while the notification service is on the bus or
  // can be started by it, "denied" when it cannot: the desktop has no
  // per-program permission to ask for.
  void state(std::function<void(const QString&)> done);

  // `body` as a service that reads markup shows it literally.
  static QString escapeMarkup(const QString& body);

  // A 192-pixel square JPEG of the name's first character, uppercased, in
  // white on a colour chosen by the name; nothing for a blank name.
  static std::optional<QByteArray> letterJPEG(const QString& name);

  // The sender's picture as a JPEG file in the process's private folder,
  // handed to `done` on the UI thread; "" when there is none.
  void faceFile(const QString& icon, const QString& faceName, std::function<void(const QString&)> done);

  // How long a picture download may take, and how large it may be.
  void setFaceLimitsForTest(int timeMs, qint64 bytes);

  // What a click on notification `id` hands to the application, "" for none.
  QString targetOf(std::uint32_t id) const;

  // Forgets the notifications of this run and returns to the session bus.
  void resetForTest();

 private slots:
  void actionInvoked(uint id, const QString& action);
  void closed(uint id, uint reason);

 private:
  void sendLauncherEntry();

  std::int64_t badge_ = 0;
  bool urgent_ = false;

  struct Note {
    QString title;
    QString body;
    QString thread;
    QString image;
  };
  void listen();
  void enqueue(const Note& note);
  // Sends once the service said whether it reads markup.
  void post(const Note& note);
  void askCapabilities();
  void send(const Note& note, bool markup);
  void bake(const QByteArray& picture, const QString& faceName, std::function<void(const QString&)> done);

  struct Posted {
    QString thread;  // "" for a notification without one
    QString group;   // the thread, or the title when there is none
  };
  QDBusConnection bus_;
  // Counts the buses given: an answer from one given up since is stale.
  quint64 busTurn_ = 0;
  bool listening_ = false;
  std::map<std::uint32_t, Posted> posted_;
  // Threads whose notification is on its way to the service. A newer one for
  // such a thread waits for the id it must replace, so that two quick
  // messages never leave two notifications; only the newest waits.
  std::map<QString, std::optional<Note>> inFlight_;
  // Whether the service reads markup in bodies, once it said so.
  std::optional<bool> bodyMarkup_;
  bool askingCapabilities_ = false;
  // Notifications that wait for that answer, in order.
  std::vector<Note> awaitingCapabilities_;
  QNetworkAccessManager* net_ = nullptr;
  int faceTimeMs_;
  qint64 faceBytes_;
};
