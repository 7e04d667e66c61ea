#pragma once

#include <QList>
#include <QString>
#include <QStringList>

struct TextMessage;

// What the home does with each message, revoke, link change and
// notification the session hears.
class Events {
 public:
  virtual ~Events() = default;
  virtual void onMessages(const QList<TextMessage>& messages) = 0;
  virtual void onRevoked(const QStringList& clientMsgIDs) = 0;
  virtual void onLink(bool up) = 0;
  // Opens after the current task: never inside the native channel's call.
  virtual void openFromAlert(const QString& target) = 0;
};
