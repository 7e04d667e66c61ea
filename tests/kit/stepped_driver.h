#pragma once
// Animation time that moves only when a test steps it, so tests of eased
// changes look at chosen moments instead of sleeping.
#include <QAnimationDriver>
#include <QVariantAnimation>

class SteppedDriver : public QAnimationDriver {
 public:
  static SteppedDriver& instance() {
    static SteppedDriver* d = [] {
      auto* made = new SteppedDriver;
      made->install();
      // Qt's animation timer restarts its clock whenever it falls idle,
      // while this driver's time runs on: one endless animation keeps it
      // from ever falling idle, so every animation starts at a true time.
      auto* keepAlive = new QVariantAnimation(made);
      keepAlive->setStartValue(0.0);
      keepAlive->setEndValue(1.0);
      keepAlive->setDuration(1000);
      keepAlive->setLoopCount(-1);
      keepAlive->start();
      return made;
    }();
    return *d;
  }
  qint64 elapsed() const override { return now_; }
  void step(int ms) {
    for (int i = 0; i < ms; i += 10) {
      now_ += std::min(10, ms - i);
      advance();
    }
  }

 protected:
  void start() override {
    now_ = 0;
    QAnimationDriver::start();
  }

 private:
  qint64 now_ = 0;
};
