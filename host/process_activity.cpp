/*
 * Asks logind for its sleep lock without blocking and keeps the descriptor that comes back in
 * lock_. PrepareForSleep drives the cycle: true leads to release(), false to take(). Since a reply
 * can arrive after the machine's state has changed, asking_ and sleeping_ decide whether to send a
 * request and whether to keep its result.
 */
#include "process_activity.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include "host_log.h"

ProcessActivity::ProcessActivity(const QDBusConnection& bus, QString reason, QObject* parent)
    : QObject(parent), bus_(bus), reason_(std::move(reason)) {
  if (!bus_.isConnected()) {
    qCDebug(lcHost) << "no system bus: keep-awake activity skipped";
    return;
  }
  // Subscribed before the first request, so that a sleep announced while the reply is pending sets
  // sleeping_.
  bus_.connect(QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
               QStringLiteral("PrepareForSleep"), this, SLOT(onPrepareForSleep(bool)));
  take();
}

ProcessActivity::~ProcessActivity() {
  if (bus_.isConnected()) {
    bus_.disconnect(QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                    QStringLiteral("PrepareForSleep"), this, SLOT(onPrepareForSleep(bool)));
  }
}

void ProcessActivity::take() {
  // At most one request is pending. If sleep and wake both pass before the reply, the wake's call
  // returns here and the first reply is kept, as sleeping_ is false again.
  if (asking_ || holding()) return;
  asking_ = true;
  QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                     QString::fromLatin1(kInterface), QStringLiteral("Inhibit"));
  call << QString::fromLatin1(kWhat) << QString::fromLatin1(kWho) << reason_ << QString::fromLatin1(kMode);
  // Being a child of this object, the watcher dies with it, and no late reply reaches a destroyed
  // object.
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    asking_ = false;
    QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
    if (reply.isError()) {
      qCDebug(lcHost) << "logind refused the keep-awake lock:" << reply.error().message();
      return;
    }
    // The machine went to sleep while we asked: holding the lock now would
    // only delay it.
    if (sleeping_) return;
    lock_ = reply.value();
    emit holdingChanged(holding());
  });
}

void ProcessActivity::release() {
  if (!holding()) return;
  // logind waits for this descriptor to close before it suspends.
  lock_ = QDBusUnixFileDescriptor();
  emit holdingChanged(false);
}

void ProcessActivity::onPrepareForSleep(bool start) {
  sleeping_ = start;
  if (start) {
    release();
  } else {
    take();
  }
}
