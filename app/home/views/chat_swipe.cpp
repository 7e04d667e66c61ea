/*
 * Moves chat rows sideways under a finger and lets a damped spring finish the movement. A drag
 * claims the open row, which shuts the one open before, even in another ChatSwipe that shares the
 * record; the release then picks open or closed and glide starts a SpringMotion. Its moved signal
 * feeds the row's offset, and settled runs the action left for the end. setRows must list a key
 * before it can be dragged, and it drops the state of keys no longer listed.
 */
#include "home/views/chat_swipe.h"

#include <algorithm>
#include <cmath>
#include <utility>

// ---------------------------------------------------------------- SpringMotion

namespace {

constexpr double kRestDistance = 0.01;  // px
constexpr double kRestVelocity = 1;     // px/s

}  // namespace

SpringMotion::SpringMotion(double from, double to, double velocity, QObject* parent)
    : QAbstractAnimation(parent), to_(to), x0_(from - to), v0_(velocity), value_(from) {}

// x'' m + c x' + k x = 0, x relative to the target.
double SpringMotion::positionAt(double t) const {
  // Solves the equation in closed form, so a late or skipped frame adds no error. The sign of disc
  // picks critically damped, overdamped or underdamped motion. In all three, t = 0 gives to_ +
  // x0_, the starting position.
  const double m = ChatSwipe::kMass, k = ChatSwipe::kStiffness, c = ChatSwipe::kDamping;
  const double disc = c * c - 4 * m * k;
  const double r = -c / (2 * m);
  if (disc == 0) return to_ + (x0_ + (v0_ - r * x0_) * t) * std::exp(r * t);
  if (disc > 0) {
    const double s = std::sqrt(disc) / (2 * m);
    const double r1 = r + s, r2 = r - s;
    // c1 and c2 follow from the start: c1 + c2 = x0_ and c1 * r1 + c2 * r2 = v0_.
    const double c2 = (v0_ - r1 * x0_) / (r2 - r1);
    const double c1 = x0_ - c2;
    return to_ + c1 * std::exp(r1 * t) + c2 * std::exp(r2 * t);
  }
  const double w = std::sqrt(-disc) / (2 * m);
  const double a = x0_, b = (v0_ - r * x0_) / w;
  return to_ + std::exp(r * t) * (a * std::cos(w * t) + b * std::sin(w * t));
}

// The time derivative of positionAt, branch by branch; a change to one formula needs the same
// change in the other, or the rest test judges the wrong speed.
double SpringMotion::velocityAt(double t) const {
  const double m = ChatSwipe::kMass, k = ChatSwipe::kStiffness, c = ChatSwipe::kDamping;
  const double disc = c * c - 4 * m * k;
  const double r = -c / (2 * m);
  if (disc == 0) {
    const double b = v0_ - r * x0_;
    return std::exp(r * t) * (b + r * (x0_ + b * t));
  }
  if (disc > 0) {
    const double s = std::sqrt(disc) / (2 * m);
    const double r1 = r + s, r2 = r - s;
    const double c2 = (v0_ - r1 * x0_) / (r2 - r1);
    const double c1 = x0_ - c2;
    return c1 * r1 * std::exp(r1 * t) + c2 * r2 * std::exp(r2 * t);
  }
  const double w = std::sqrt(-disc) / (2 * m);
  const double a = x0_, b = (v0_ - r * x0_) / w;
  const double e = std::exp(r * t);
  return e * (r * (a * std::cos(w * t) + b * std::sin(w * t)) + w * (b * std::cos(w * t) - a * std::sin(w * t)));
}

void SpringMotion::updateCurrentTime(int ms) {
  if (done_) return;
  const double t = ms / 1000.0;
  const double x = positionAt(t);
  // Both tests are needed: a spring swinging through its target is close but still fast, and one
  // at its turning point is slow but still far.
  const bool rest = std::abs(x - to_) < kRestDistance && std::abs(velocityAt(t)) < kRestVelocity;
  value_ = rest ? to_ : x;
  emit moved(value_);
  if (!rest) return;
  // Marked before stop, so a further tick during it does nothing. Handlers of the stop may delete
  // this object, hence the guarded pointer before settled goes out.
  done_ = true;
  QPointer<SpringMotion> self(this);
  stop();
  if (self) emit settled();
}

// ---------------------------------------------------------------- ChatSwipe

double ChatSwipe::maxOffsetFor(bool special, double width) {
  // A row opens no further than 78 percent of its width: at 200 the cap is 156, and a negative
  // width gives 0.
  return std::max(0.0, std::min(special ? kShort : kFull, 0.78 * width));
}

ChatSwipe::ChatSwipe(QObject* parent) : QObject(parent) {}

ChatSwipe::~ChatSwipe() {
  // Springs are children: they go with the swipe and run nothing.
  for (Row& row : rows_) row.afterSettle = nullptr;
}

// special_ covers the listed keys, while rows_ holds only those with swipe state. A narrower width
// pulls an open row back to its new limit at once.
void ChatSwipe::setRows(const QList<RowInfo>& rows, double width) {
  width_ = width;
  special_.clear();
  for (const RowInfo& info : rows) {
    special_.insert(info.key, info.special);
    auto it = rows_.find(info.key);
    if (it == rows_.end()) continue;  // made on its first drag
    it->special = info.special;
    it->maxOffset = maxOffsetFor(info.special, width);
    if (it->offset > it->maxOffset) {
      it->offset = it->maxOffset;
      emit offsetChanged(info.key);
    }
  }
  for (auto it = rows_.begin(); it != rows_.end();) {
    if (special_.contains(it.key())) {
      ++it;
      continue;
    }
    const QString key = it.key();
    // The shared record is cleared and the spring stopped before the erase, so neither refers to a
    // row that is gone and its pending action does not run.
    if (openRow().holds(this, key)) openRow() = {};
    stopMotion(*it);
    it = rows_.erase(it);
  }
}

double ChatSwipe::offset(const QString& key) const {
  const auto it = rows_.constFind(key);
  return it == rows_.cend() ? 0 : it->offset;
}

double ChatSwipe::maxOffset(const QString& key) const {
  const auto it = rows_.constFind(key);
  return it == rows_.cend() ? maxOffsetFor(false, width_) : it->maxOffset;
}

bool ChatSwipe::isOpen(const QString& key) const {
  const auto it = rows_.constFind(key);
  return it != rows_.cend() && it->open;
}

bool ChatSwipe::moving(const QString& key) const {
  const auto it = rows_.constFind(key);
  return it != rows_.cend() && it->motion && it->motion->state() == QAbstractAnimation::Running;
}

void ChatSwipe::shareOpenRow(std::function<OpenRow*()> shared) { shared_ = std::move(shared); }

ChatSwipe::OpenRow& ChatSwipe::openRow() const {
  // Asked anew on each call; without a shared record, or when it is null, this object's own one
  // serves.
  OpenRow* shared = shared_ ? shared_() : nullptr;
  return shared ? *shared : ownOpenRow_;
}

QString ChatSwipe::openKey() const { return openRow().owner == this ? openRow().key : QString(); }

void ChatSwipe::setOpen(const QString& key, bool open) {
  Row& row = rowFor(key);
  if (row.open == open) return;
  row.open = open;
  emit openChanged(key);
}

void ChatSwipe::claim(const QString& key) {
  // Copied, because shutting the former row resets the record that openRow refers to. Claiming a
  // row already held shuts nothing, so dragUpdate can call this on each move.
  const OpenRow was = openRow();
  if (was.owner && !was.holds(this, key)) was.owner->shut(was.key);
  openRow() = {this, key};
  setOpen(key, true);
}

void ChatSwipe::release(const QString& key) {
  // A row that closes late must not wipe the claim another row has made since.
  if (openRow().holds(this, key)) openRow() = {};
}

void ChatSwipe::shut(const QString& key) {
  if (!rows_.contains(key)) return;
  release(key);
  setOpen(key, false);
  stopMotion(rows_[key]);
  glide(key, 0, -1800);
}

bool ChatSwipe::shutOpenRow() {
  const OpenRow was = openRow();
  if (!was.owner) return false;
  was.owner->shut(was.key);
  return true;
}

void ChatSwipe::stopMotion(Row& row) {
  // Interrupting a glide also cancels its action, so grabbing a row during closeThen means the
  // action does not run.
  row.afterSettle = nullptr;
  if (!row.motion) return;
  row.motion->stop();
  // Deleted later, since this can be reached from one of the motion's own signals.
  row.motion->deleteLater();
  row.motion = nullptr;
}

ChatSwipe::Row& ChatSwipe::rowFor(const QString& key) {
  auto it = rows_.find(key);
  if (it != rows_.end()) return *it;
  Row row;
  row.special = special_.value(key);
  row.maxOffset = maxOffsetFor(row.special, width_);
  return *rows_.insert(key, std::move(row));
}

void ChatSwipe::dragStart(const QString& key) {
  if (!special_.contains(key)) return;
  rowFor(key);
  claim(key);
}

void ChatSwipe::dragUpdate(const QString& key, double dx) {
  if (!special_.contains(key)) return;
  rowFor(key);
  claim(key);
  // Looked up after claim, whose signals and shutting of another row may change rows_.
  Row& row = rows_[key];
  stopMotion(row);
  // Leftward movement is negative and opens: offset 20 with dx -15 gives 35, and with dx 30 it
  // stops at 0.
  const double to = std::clamp(row.offset - dx, 0.0, row.maxOffset);
  if (to == row.offset) return;
  row.offset = to;
  emit offsetChanged(key);
}

void ChatSwipe::dragEnd(const QString& key, double velocity) {
  if (!rows_.contains(key)) return;
  // Flipped so that positive means opening, like the offset.
  const double v = -velocity;
  const Row& row = rows_[key];
  // A fling faster than kOpenFling opens from wherever the row is; a slower one needs the offset
  // past the threshold share and a speed above kCloseFling.
  const bool opens = v > kOpenFling || (v > kCloseFling && row.offset > kThreshold * row.maxOffset);
  if (opens) {
    claim(key);
  } else {
    release(key);
    rows_[key].open = false;
    emit openChanged(key);
  }
  // Speed is limited both ways: 4000 enters the spring as 2800.
  glide(key, opens ? rows_[key].maxOffset : 0, std::clamp(v, -2800.0, 2800.0));
}

void ChatSwipe::tapCovered(const QString& key) {
  if (!rows_.contains(key)) return;
  release(key);
  setOpen(key, false);
  glide(key, 0, -900);
}

// The action waits for the spring to settle. A key without swipe state returns early, and its
// action is dropped.
void ChatSwipe::closeThen(const QString& key, std::function<void()> action) {
  if (!rows_.contains(key)) return;
  release(key);
  setOpen(key, false);
  glide(key, 0, -1400, std::move(action));
}

void ChatSwipe::glide(const QString& key, double target, double velocity, std::function<void()> after) {
  Row& row = rows_[key];
  stopMotion(row);
  const double to = std::clamp(target, 0.0, row.maxOffset);
  auto* motion = new SpringMotion(row.offset, to, velocity, this);
  row.motion = motion;
  row.afterSettle = std::move(after);
  // The captured pointer identifies this glide: signals from a replaced spring no longer match the
  // row's motion and are ignored.
  connect(motion, &SpringMotion::moved, this, [this, key, motion](double value) {
    auto it = rows_.find(key);
    if (it == rows_.end() || it->motion != motion) return;
    // The spring may overshoot, but the row stays between closed and its current limit.
    const double clamped = std::clamp(value, 0.0, it->maxOffset);
    if (clamped == it->offset) return;
    it->offset = clamped;
    emit offsetChanged(key);
  });
  connect(motion, &SpringMotion::settled, this, [this, key, motion] {
    auto it = rows_.find(key);
    if (it == rows_.end() || it->motion != motion) return;
    // Moved out first, so the function survives even if it removes the row that held it.
    std::function<void()> after = std::move(it->afterSettle);
    it->afterSettle = nullptr;
    it->motion = nullptr;
    motion->deleteLater();
    // Only a row still listed runs its action; the action may rebuild the
    // list, so nothing of this row is read after it.
    if (after) after();
  });
  // Started last, since starting can emit moved at once and the handlers need the row's fields
  // set.
  motion->start();
}
