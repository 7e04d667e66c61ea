#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QStringList>

// One running program per user and link scheme. The first launch listens on
// a local socket only its user may open; a later launch hands its arguments
// to it and ends, so links always reach the window that is already open.
class SingleInstance : public QObject {
  Q_OBJECT
 public:
  // Bounds a later launch's wait on a first one that does not answer.
  static inline constexpr int kTimeoutMs = 3000;
  // A launch's arguments are a few links; more than this is not a launch.
  static inline constexpr qint64 kMaxMessageBytes = 64 * 1024;

  explicit SingleInstance(QString serverName, QObject* parent = nullptr);
  ~SingleInstance() override;

  // The socket's name for this user and scheme: in the user's runtime folder
  // when there is one, else a name in the temporary folder.
  static QString serverName(const QString& scheme);

  // Hands `arguments` to a running first launch. True once it has taken
  // them; false when none runs (or it does not answer in time).
  bool sendToPrimary(const QStringList& arguments);

  // Becomes the first launch. A socket left behind by a crashed launch is
  // cleared; false when the socket cannot be made.
  bool listen();
  bool isListening() const { return server_.isListening(); }

 signals:
  // The arguments of a later launch.
  void received(const QStringList& arguments);

 private:
  void onNewConnection();

  QString name_;
  QLocalServer server_;
};
