#pragma once

#include <functional>

#include <QHash>
#include <QList>
#include <QRect>
#include <QSet>

#include "core/clock.h"
#include "kit/zk_static_text.h"
#include "kit/zk_style_views.h"
#include "social/group_member_rules.h"
#include "social/group_room.h"


// The painted list of a group's members: one card over the member model,
// rows laid out when they first come into view and kept until their words,
// the width or the style change. One timer serves every muted row on
// screen, so a row drops its badge when its mute ends.
class MemberListView : public ZkWidget {
  Q_OBJECT

 public:
  struct Rows {
    std::function<group_members::RowText(const GroupMember&, qint64 nowMs)> textOf;
    std::function<void(const GroupMember&)> onTap;
    // At a 1 × 1 rectangle, in global coordinates.
    std::function<void(const GroupMember&, QRect anchor)> onMenu;
  };
  explicit MemberListView(Rows rows, TimerSource& timers = systemClock(), QWidget* parent = nullptr);
  ~MemberListView() override;

  // Takes the members to show, in order; the scroll stays where it can.
  void setMembers(QList<GroupMember> members);
  const QList<GroupMember>& members() const { return members_; }
  // The row menu at a global point (a long press or a secondary click).
  void menuAt(QPointF global);

  // ---- for tests and the benchmark
  static constexpr double kRow = 64;
  int layouts() const { return layouts_; }
  int paintedRows() const { return painted_; }
  double scrollY() const { return scroll_; }
  void scrollTo(double y);
  double contentHeight() const;
  int focusRow() const { return focus_; }
  // In the view's own coordinates.
  QRect rowRect(int row) const;
  // What the row shows at the clock's time.
  group_members::RowText shown(int row) const;
  bool ticking() const { return tick_.active(); }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void wheelEvent(QWheelEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void restyle() override;

 private:
  struct Layout {
    group_members::RowText text;
    double width = 0;
    quint64 style = 0;
    ZkStaticText title, subtitle, role, badge;
  };
  int rowAt(QPointF logical) const;
  Layout& layoutOf(int row, const group_members::RowText& text, double width);
  void paintRow(QPainter& p, const QvTheme& t, int row, const QRectF& slot, qint64 now);
  void armTick(qint64 now, int first, int last);
  void moveFocus(int to);
  double maxScroll() const;

  Rows rows_;
  TimerSource& timers_;
  QList<GroupMember> members_;
  QHash<QString, Layout> cache_;
  QSet<QString> asked_;  // pictures requested
  quint64 style_ = 1;
  double scroll_ = 0;
  int focus_ = -1;
  int pressed_ = -1;
  int layouts_ = 0;
  int painted_ = 0;
  qint64 tickDue_ = 0;
  TimerHandle tick_;
};
