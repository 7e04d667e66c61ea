#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QHash>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "core/chat_api.h"
#include "core/json_read.h"

// The alert preferences the service last accepted for one account; the
// account's home keeps them, so a new home sends its preferences once and
// then only what changes.
struct PushPrefsSent {
  std::optional<QString> signature;
};

// This device as the push service knows it.
struct PushDevice {
  // The push identity the offline-push part supplies; this platform has
  // none, and then no device is registered.
  QString id;
  // Registrations hide message text (an app-lock passcode is set).
  bool hide = false;
};

// This device's push registration with the service: which accounts it
// receives offline pushes for, their alert preferences, reads and whether
// the desktop is in use. Static; every call leaves by the line it is
// handed; nothing here reports an error to its caller.
class PushSync {
 public:
  using Json = json_read::Json;

  static QCoro::Task<void> registerDevice(NetLine line, Session session, PushDevice device = {});
  static QCoro::Task<void> drop(NetLine line, Session session, QString deviceID);
  static QCoro::Task<void> keepOnly(NetLine line, QStringList userIDs, QString deviceID);
  // Sent only when they differ from what `sent` holds, which a success
  // updates.
  static QCoro::Task<void> prefs(NetLine line, Session session, bool alerts, QStringList muted, QString sound,
                                 std::shared_ptr<PushPrefsSent> sent);
  static QCoro::Task<void> read(NetLine line, Session session, QString thread, QString deviceID);
  static QCoro::Task<void> desk(NetLine line, Session session, bool active);

  // How long one registration call may take.
  static constexpr std::chrono::milliseconds kTimeout{10000};

  // The preference signature compared before sending.
  static QString signature(bool alerts, QStringList muted, const QString& sound);

 private:
  static QCoro::Task<bool> post(NetLine line, QString path, Json body, QString token, QString qvSession);
};
