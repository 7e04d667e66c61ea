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

  enum class Role {
    First,    // listening: later launches come to this one
    Handed,   // the arguments went to the running first launch
    Alone,    // no socket could be made; runs without one
  };

  // Hands `arguments` to a running first launch, or else becomes it. Launches
  // at the same moment take turns, so exactly one becomes the first.
  Role start(const QStringList& arguments);

  // Hands `arguments` to a running first launch. True once it has taken
  // them; false when none runs (or it does not answer in time).
  bool sendToPrimary(const QStringList& arguments);

  // Listens as the first launch, replacing a socket left by a crashed one.
  // Only safe while no first launch answers: start() makes sure of that.
  bool listen();
  bool isListening() const { return server_.isListening(); }

  // The lock that start() takes turns on, beside the socket.
  QString lockPath() const;

 signals:
  // The arguments of a later launch.
  void received(const QStringList& arguments);

 private:
  void onNewConnection();

  QString name_;
  QLocalServer server_;
};
