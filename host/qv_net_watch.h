#pragma once

#include <QObject>
#include <QString>

// Watches the machine's network and tells the application when it changes,
// so that it reconnects at once instead of waiting for its own time-outs.
// One shared instance, made on first use; it lives for the whole process.
class QVNetWatch : public QObject {
  Q_OBJECT
 public:
  static QVNetWatch& shared();

  // Starts watching through the system's network information; a second call
  // does nothing. Without a network-information backend no reading ever
  // arrives and the network counts as reachable.
  void start();

  // Whether the last reading was usable; true before the first one.
  bool reachable() const { return reachable_; }

  // One reading: whether the network is usable and the kinds of link in use
  // ("wifi", "cellular", "wiredEthernet", "other", in that order, joined by
  // ","). The first reading only records the state; a later one that differs
  // in either part sends "netChanged". Public so that tests can feed
  // readings without a network manager.
  void observe(bool satisfied, const QString& kinds);

  // Back to the state at process start, for tests.
  void resetForTest();

 private:
  QVNetWatch() = default;
  void readSystem();

  bool started_ = false;
  QString last_;
  bool reachable_ = true;
};
