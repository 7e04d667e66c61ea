#include "qv_notes.h"

#include <QApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QVariantMap>

#include "host_log.h"
#include "main_window.h"
#include "qv_native.h"

namespace {

constexpr const char* kInterface = "org.freedesktop.Notifications";

QString threadOfGroup(const QString& group) {
  // A plain title is no target: only keys such as "u:42" lead somewhere.
  return group.contains(QLatin1Char(':')) ? group : QString();
}

}  // namespace

QVNotes& QVNotes::shared() {
  static QVNotes* instance = new QVNotes();  // lives as long as the process
  return *instance;
}

QVNotes::QVNotes() : bus_(QDBusConnection::sessionBus()) {}

void QVNotes::useBus(const QDBusConnection& bus) {
  bus_ = bus;
  listening_ = false;
  posted_.clear();
  inFlight_.clear();
}

void QVNotes::resetForTest() { useBus(QDBusConnection::sessionBus()); }

void QVNotes::listen() {
  if (listening_ || !bus_.isConnected()) return;
  listening_ = true;
  bus_.connect(QString(), QString::fromLatin1(kPath), QString::fromLatin1(kInterface), QStringLiteral("ActionInvoked"),
               this, SLOT(actionInvoked(uint, QString)));
  bus_.connect(QString(), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
               QStringLiteral("NotificationClosed"), this, SLOT(closed(uint, uint)));
}

void QVNotes::notify(const QString& title, const QString& body, const QString& thread) {
  if (!bus_.isConnected()) return;
  listen();
  if (!thread.isEmpty()) {
    const auto waiting = inFlight_.find(thread);
    if (waiting != inFlight_.end()) {
      waiting->second = Waiting{title, body};
      return;
    }
    inFlight_.emplace(thread, std::nullopt);
  }
  post(title, body, thread);
}

void QVNotes::post(const QString& title, const QString& body, const QString& thread) {
  std::uint32_t replaces = 0;
  if (!thread.isEmpty()) {
    for (const auto& [id, posted] : posted_) {
      if (posted.thread == thread) replaces = id;
    }
  }
  QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                     QString::fromLatin1(kInterface), QStringLiteral("Notify"));
  QVariantMap hints;
  hints.insert(QStringLiteral("suppress-sound"), true);
  hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("pavlor"));
  call << QStringLiteral("Pavlor") << static_cast<uint>(replaces) << QString() << title << body
       << QStringList{QStringLiteral("default"), QString()} << hints << static_cast<int>(-1);
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  const Posted posted{thread, thread.isEmpty() ? title : thread};
  const QDBusConnection sentOn = bus_;
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, posted, replaces, sentOn](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            // A reply from a bus given up since (tests switch buses) is stale.
            if (sentOn.name() != bus_.name()) return;
            QDBusPendingReply<uint> reply = *w;
            if (reply.isError()) {
              qCDebug(lcHost).noquote() << "notification not shown:" << reply.error().name();
            } else {
              if (replaces != 0) posted_.erase(replaces);
              posted_[reply.value()] = posted;
            }
            if (posted.thread.isEmpty()) return;
            const auto waiting = inFlight_.find(posted.thread);
            if (waiting == inFlight_.end()) return;
            const std::optional<Waiting> next = waiting->second;
            if (!next) {
              inFlight_.erase(waiting);
              return;
            }
            waiting->second.reset();
            post(next->title, next->body, posted.thread);
          });
}

void QVNotes::clearAlerts(const QString& thread) {
  if (!bus_.isConnected()) return;
  for (auto it = posted_.begin(); it != posted_.end();) {
    if (thread.isEmpty() || it->second.thread == thread || it->second.group == thread) {
      QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                         QString::fromLatin1(kInterface),
                                                         QStringLiteral("CloseNotification"));
      call << static_cast<uint>(it->first);
      bus_.asyncCall(call);
      it = posted_.erase(it);
    } else {
      ++it;
    }
  }
}

void QVNotes::setBadge(std::int64_t count) {
  if (!bus_.isConnected()) return;
  QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/com/pavlor/launcher"),
                                                   QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                                   QStringLiteral("Update"));
  QVariantMap props;
  // The launcher draws its own label; it is handed the count capped as the
  // label would be, so that "999+" never becomes a longer number.
  props.insert(QStringLiteral("count"), static_cast<qint64>(count > 999 ? 1000 : (count < 0 ? 0 : count)));
  props.insert(QStringLiteral("count-visible"), count > 0);
  signal << QString::fromLatin1(kLauncherUri) << props;
  bus_.send(signal);
}

QString QVNotes::state() const {
  if (!bus_.isConnected() || bus_.interface() == nullptr) return QStringLiteral("denied");
  const QDBusReply<bool> there = bus_.interface()->isServiceRegistered(QString::fromLatin1(kService));
  if (there.isValid() && there.value()) return QStringLiteral("granted");
  // A service that starts on demand counts as there.
  const QDBusReply<QStringList> activatable = bus_.interface()->activatableServiceNames();
  if (activatable.isValid() && activatable.value().contains(QString::fromLatin1(kService)))
    return QStringLiteral("granted");
  return QStringLiteral("denied");
}

QString QVNotes::targetOf(std::uint32_t id) const {
  const auto it = posted_.find(id);
  if (it == posted_.end()) return {};
  return it->second.thread.isEmpty() ? threadOfGroup(it->second.group) : it->second.thread;
}

void QVNotes::actionInvoked(uint id, const QString& action) {
  if (action != QLatin1String("default")) return;
  // Another program's notification has an id this run never posted.
  if (posted_.find(id) == posted_.end()) return;
  const QString target = targetOf(id);
  if (MainWindow* window = QVNative::mainWindow()) {
    if (window->isMinimized()) window->showNormal();
    window->show();
    window->raise();
    window->activateWindow();
  }
  if (!target.isEmpty()) QVNative::offerThread(target);
}

void QVNotes::closed(uint id, uint) { posted_.erase(id); }
