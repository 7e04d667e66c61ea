#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>

// Keeps the process receiving messages for the whole run without keeping the
// machine awake: a logind "delay" lock on sleep. Linux does not throttle a
// background process, and a blocking lock would stop idle suspend, so the
// lock only gives the process its moment before the machine sleeps. It is
// let go as soon as logind announces the sleep and taken again on wake, so
// suspend is never held up. Where logind does not answer on the bus, the
// activity is skipped.
class ProcessActivity : public QObject {
  Q_OBJECT
 public:
  static inline constexpr const char* kService = "org.freedesktop.login1";
  static inline constexpr const char* kPath = "/org/freedesktop/login1";
  static inline constexpr const char* kInterface = "org.freedesktop.login1.Manager";
  static inline constexpr const char* kWhat = "sleep";
  static inline constexpr const char* kMode = "delay";
  static inline constexpr const char* kWho = "Pavlor";

  // Begins at once on `bus` (the system bus in the program).
  ProcessActivity(const QDBusConnection& bus, QString reason, QObject* parent = nullptr);
  ~ProcessActivity() override;

  // True while logind's lock is held.
  bool holding() const { return lock_.isValid(); }
  // True while logind has not yet answered a request for the lock.
  bool asking() const { return asking_; }

 signals:
  void holdingChanged(bool holding);

 private slots:
  void onPrepareForSleep(bool start);

 private:
  void take();
  void release();

  QDBusConnection bus_;
  QString reason_;
  QDBusUnixFileDescriptor lock_;
  bool asking_ = false;
  bool sleeping_ = false;
};
