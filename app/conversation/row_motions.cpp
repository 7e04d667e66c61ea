/*
 * Keeps the animated values that the message list reads while painting. Callers start a motion by
 * row ID or chip key, the animations emit `changed` as they run, and the painter then asks for the
 * current scale, rise, bounce or height. The press shares one value and one animation among all
 * rows, while the other motions hold one animation per ID or key. Sets remember which motions have
 * been played or which rows are closed, and `clear` resets everything.
 */
#include "conversation/row_motions.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <QVariantAnimation>

#include "kit/zk_overlays.h"

using namespace std::chrono_literals;
using zk_style::ZkCurve;

namespace {

constexpr int kArmMs = 180;
constexpr int kSinkMs = 220;
constexpr int kSpringMs = 460;
constexpr double kSunk = 0.95;
// The spring's overshoot stays within these.
constexpr double kScaleLow = 0.84, kScaleHigh = 1.14;
constexpr int kArriveMs = 280;
constexpr int kPopMs = 650;
constexpr int kCollapseMs = 320;

// The parent owns the result. Without a curve the value runs linearly, which `popIn` uses because
// `popScale` and `popLift` shape the raw value themselves.
QVariantAnimation* animation(QObject* parent, double from, double to, int ms, std::optional<ZkCurve> curve) {
  auto* a = new QVariantAnimation(parent);
  a->setStartValue(from);
  a->setEndValue(to);
  a->setDuration(ms);
  if (curve) a->setEasingCurve(zk_style::zkCurve(*curve));
  return a;
}

double valueOf(const QVariantAnimation* a) { return a->currentValue().toDouble(); }

}  // namespace

RowMotions::RowMotions(TimerSource& timers, QObject* parent) : QObject(parent), timers_(timers) {}

RowMotions::~RowMotions() = default;

// ------------------------------------------------------------------ press

void RowMotions::arm(const QString& id) {
  // Cancelled first, so that the delay of an earlier press cannot sink the row armed now.
  armTimer_.cancel();
  // Pressing the same row again keeps its present scale, so a sink that interrupts the spring goes
  // on from there.
  if (id != pressedID_) {
    // Another row: the old one is let go at once.
    if (press_) press_->stop();
    pressValue_ = 1.0;
    pressedID_ = id;
    emit changed();
  }
  armTimer_ = timers_.singleShot(std::chrono::milliseconds(kArmMs), [this] { sinkNow(); });
}

void RowMotions::sinkNow() {
  if (pressedID_.isEmpty()) return;
  if (press_) press_->stop();
  // Deleting the old animation also drops its connections, so a spring's `finished` handler cannot
  // reset the scale during the sink.
  delete press_;
  press_ = animation(this, pressValue_, kSunk, kSinkMs, ZkCurve::easeOut);
  connect(press_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    pressValue_ = std::clamp(v.toDouble(), kScaleLow, kScaleHigh);
    emit changed();
  });
  press_->start();
}

void RowMotions::release() {
  armTimer_.cancel();
  const bool running = press_ && press_->state() == QAbstractAnimation::Running;
  // A press let go before the delay ran out has not moved the row, so there is nothing to spring
  // back. The exact comparison works because rest is stored as exactly 1.0.
  if (pressValue_ == 1.0 && !running) return;
  if (press_) press_->stop();
  delete press_;
  press_ = animation(this, pressValue_, 1.0, kSpringMs, ZkCurve::elasticOut);
  connect(press_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    pressValue_ = std::clamp(v.toDouble(), kScaleLow, kScaleHigh);
    emit changed();
  });
  // Ends on exactly 1.0, which `release` and `moving` compare against.
  connect(press_, &QVariantAnimation::finished, this, [this] { pressValue_ = 1.0; });
  press_->start();
}

double RowMotions::pressScale(const QString& id) const { return id == pressedID_ ? pressValue_ : 1.0; }

// ----------------------------------------------------------------- arrive

void RowMotions::arrive(const QString& id) {
  // `arrived_` outlasts the animation, so a row that is shown again does not rise a second time
  // before `clear`.
  if (arrived_.contains(id)) return;
  arrived_.insert(id);
  auto* a = animation(this, 0.0, 1.0, kArriveMs, ZkCurve::easeOutCubic);
  arriving_.insert(id, a);
  connect(a, &QVariantAnimation::valueChanged, this, &RowMotions::changed);
  // The entry goes first, so `arriveValue` stops finding the animation. Deletion is deferred
  // because the animation is still emitting its signal.
  connect(a, &QVariantAnimation::finished, this, [this, id, a] {
    arriving_.remove(id);
    a->deleteLater();
    emit changed();
  });
  a->start();
}

std::optional<double> RowMotions::arriveValue(const QString& id) const {
  const QVariantAnimation* a = arriving_.value(id);
  if (!a) return std::nullopt;
  return valueOf(a);
}

// ------------------------------------------------------------------ pop in

void RowMotions::popIn(const QString& key) {
  // As with arrivals, a finished key stays in the set and does not bounce again.
  if (popped_.contains(key)) return;
  popped_.insert(key);
  auto* a = animation(this, 0.0, 1.0, kPopMs, std::nullopt);
  popping_.insert(key, a);
  connect(a, &QVariantAnimation::valueChanged, this, &RowMotions::changed);
  connect(a, &QVariantAnimation::finished, this, [this, key, a] {
    popping_.remove(key);
    a->deleteLater();
    emit changed();
  });
  a->start();
}

std::optional<double> RowMotions::popValue(const QString& key) const {
  const QVariantAnimation* a = popping_.value(key);
  if (!a) return std::nullopt;
  return valueOf(a);
}

double RowMotions::popScale(double v) {
  // Maps the curve's 0 to 1 onto 0.2 to 1, so a chip starts at a fifth of its size; the elastic
  // overshoot may carry it past full size.
  return zk_style::zkCurve(ZkCurve::elasticOut).valueForProgress(std::clamp(v, 0.0, 1.0)) * 0.8 + 0.2;
}

// Zero at both ends and highest in the first half: 0.25 gives about 5.3, 0.5 gives 5.
double RowMotions::popLift(double v) { return std::sin(std::numbers::pi * v) * 10 * (1 - v); }

// --------------------------------------------------------------- collapse

void RowMotions::setCollapsed(const QString& id, bool collapsed) {
  if (collapsed == closed_.contains(id)) return;
  // Read before the set and the running animation change, since both feed `heightFactor`. A row
  // given back when closed to 0.4 therefore opens from 0.4 instead of jumping.
  const double from = heightFactor(id);
  if (collapsed) closed_.insert(id);
  else closed_.remove(id);
  if (QVariantAnimation* old = collapse_.take(id)) {
    old->stop();
    old->deleteLater();
  }
  auto* a = animation(this, from, collapsed ? 0.0 : 1.0, kCollapseMs, ZkCurve::easeOutCubic);
  collapse_.insert(id, a);
  connect(a, &QVariantAnimation::valueChanged, this, [this] {
    emit heightsChanged();
    emit changed();
  });
  connect(a, &QVariantAnimation::finished, this, [this, id, a] {
    // Removes the entry only if it is still this animation, not one that has replaced it.
    if (collapse_.value(id) == a) collapse_.remove(id);
    a->deleteLater();
    emit heightsChanged();
    emit changed();
  });
  a->start();
}

// A running animation has the say; once it is gone, the closed set gives the resting value.
double RowMotions::heightFactor(const QString& id) const {
  if (const QVariantAnimation* a = collapse_.value(id)) return std::clamp(valueOf(a), 0.0, 1.0);
  return closed_.contains(id) ? 0.0 : 1.0;
}

// ------------------------------------------------------------------- all

bool RowMotions::moving(const QString& id) const {
  // A row resting closed does not count as moving, and chip bounces are not seen here because they
  // are kept by chip key.
  return pressScale(id) != 1.0 || arriving_.contains(id) || collapse_.contains(id);
}

void RowMotions::clear() {
  armTimer_.cancel();
  // Deleted directly, so no `finished` handler runs later and touches the emptied tables.
  delete press_;
  press_ = nullptr;
  pressedID_.clear();
  pressValue_ = 1.0;
  for (QVariantAnimation* a : arriving_) delete a;
  for (QVariantAnimation* a : popping_) delete a;
  for (QVariantAnimation* a : collapse_) delete a;
  arriving_.clear();
  popping_.clear();
  collapse_.clear();
  arrived_.clear();
  popped_.clear();
  closed_.clear();
  emit changed();
}
