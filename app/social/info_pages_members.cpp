/*
 * Shows a group's members under a title bar, with a search field that narrows the loaded list as
 * the user types. The constructor builds the possible contents once, stacked in one column, and
 * refresh() decides from the loading flag, the opener's settings and the search text which of them
 * show. reload() fetches through the opener's load function, stores the result and ends in
 * refresh(), while typing goes straight to refresh() without a new fetch. Since a load or a row's
 * action can finish after the page has closed, what follows a wait first checks that the page is
 * still there.
 */
#include "social/info_pages_members.h"

#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include "core/chat_api.h"
#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/page_stack.h"
#include "kit/zk_app_bar.h"
#include "kit/zk_menus.h"
#include "kit/zk_overlays_parts.h"
#include "kit/zk_style.h"
#include "kit/zk_text_field.h"
#include "social/member_list_view.h"
#include "social/social_pages_base.h"

using l10n::L;
using overlay_parts::ZkText;

namespace {

// One part of stretch above and two below put the text about a third of the way down the free
// space.
QWidget* centredBox(const QString& text, const char* name) {
  auto* label = new ZkText(text, 14, 400, [] { return Zk::sub(*app_theme::currentTheme()); }, 0, Qt::AlignHCenter);
  auto* holder = new QWidget;
  holder->setObjectName(QString::fromLatin1(name));
  auto* lay = new QVBoxLayout(holder);
  lay->setContentsMargins(24, 24, 24, 24);
  lay->addStretch(1);
  lay->addWidget(label);
  lay->addStretch(2);
  return holder;
}

// The pointer is taken by value so that it lives in the coroutine itself. It is tested before the
// call; from there reload() does its own checks.
QCoro::Task<void> reloadIfThere(QPointer<MemberBrowser> browser) {
  if (browser) co_await browser->reload();
}

}  // namespace

MemberBrowser::MemberBrowser(Inputs in, TimerSource& timers, QWidget* parent) : ZkWidget(parent), in_(std::move(in)) {
  setObjectName(QStringLiteral("memberBrowser"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* bar = new ZkAppBar([] { return L(QStringLiteral("成员")); },
                           [this] {
                             // Set before the page is taken off its stack, so shown() answers
                             // false from this moment even if the widget lives on for a while.
                             closed_ = true;
                             PageStack::closePage(this);
                           },
                           {}, this);
  bar->setObjectName(QStringLiteral("bar"));
  outer->addWidget(bar);

  spinner_ = account_page::spinner();
  outer->addWidget(spinner_, 1);
  hiddenText_ = centredBox(L(QStringLiteral("群主设置了不显示其他成员")), "membersHidden");
  outer->addWidget(hiddenText_, 1);

  searchRow_ = new QWidget(this);
  auto* searchBox = new QVBoxLayout(searchRow_);
  searchBox->setContentsMargins(px(12), px(6), px(12), px(2));
  search_ = new ZkTextField(L(QStringLiteral("搜索")), zk_icons::Icon::search, searchRow_);
  search_->setObjectName(QStringLiteral("memberSearch"));
  searchBox->addWidget(search_);
  auto* staff = new ZkText(L(QStringLiteral("群主设置了只显示群主和管理员")), 12.5, 400,
                           [] { return Zk::sub(*app_theme::currentTheme()); });
  staffLine_ = staff;
  staffLine_->setObjectName(QStringLiteral("membersStaffOnly"));
  staffLine_->setContentsMargins(px(8), px(4), px(8), 0);
  searchBox->addWidget(staffLine_);
  outer->addWidget(searchRow_);
  connect(search_, &QLineEdit::textChanged, this, [this] { refresh(); });

  MemberListView::Rows rows;
  rows.textOf = in_.textOf;
  rows.onTap = in_.onTap;
  // The menu and the action started from it can outlast this page, so both lambdas hold a guarded
  // pointer instead of this.
  const QPointer<MemberBrowser> self(this);
  // An action from a row reloads the browser after it, while it is there.
  rows.onMenu = [self](const GroupMember& m, QRect anchor) {
    if (!self || !self->in_.onMenu) return;
    self->in_.onMenu(m, anchor, [self] { return reloadIfThere(self); });
  };
  list_ = new MemberListView(std::move(rows), timers);
  // A touch held on a row, or a secondary click, opens its menu at the
  // pointer.
  auto at = std::make_shared<QPointF>();
  QvLongPress::Handlers press;
  // onLongPress brings no position, so the start handler leaves it in a point that both handlers
  // share.
  press.onLongPressStart = [at](QPointF global) { *at = global; };
  press.onLongPress = [this, at] { list_->menuAt(*at); };
  press.onRightClick = [this](QPointF global, QPointF) { list_->menuAt(global); };
  press_ = new QvLongPress(list_, std::move(press), this, timers);
  outer->addWidget(press_, 1);
  noMatch_ = centredBox(L(QStringLiteral("没有找到")), "membersNoMatch");
  outer->addWidget(noMatch_, 1);
  noMembers_ = centredBox(L(QStringLiteral("还没有其他成员")), "membersEmpty");
  outer->addWidget(noMembers_, 1);
  // refresh() runs first so that only the spinner shows during the load. Both calls stand last
  // because they touch the widgets built above; without a load function, reload() calls refresh()
  // again at once.
  refresh();
  reload();
}

MemberBrowser::~MemberBrowser() = default;

// Joins two conditions, the token of alive_ and shown(), so a page that is closed but not yet
// destroyed counts as gone too.
OwnerBound MemberBrowser::live() const {
  return OwnerBound(alive_.token(), [this] { return shown(); });
}

// loading_ is not set back to true, so a later reload keeps the old list on view until the new one
// arrives.
QCoro::Task<void> MemberBrowser::reload() {
  if (!in_.load) {
    loading_ = false;
    refresh();
    co_return;
  }
  // Made before the wait and kept in the coroutine, because afterwards this may no longer be valid
  // to ask.
  const OwnerBound live = this->live();
  try {
    auto loading = in_.load();
    // The result goes into a local first: if the wait throws, members_ keeps what it had.
    QList<GroupMember> list = co_await live(std::move(loading));
    members_ = std::move(list);
  } catch (const ChatApiException&) {
    if (!live) co_return;
  }
  loading_ = false;
  refresh();
}

void MemberBrowser::setQuery(const QString& text) { search_->setText(text); }

// Sets the visibility of the whole body from the current state. With three members loaded and
// "xyz" matching none, passing is empty and typed is true, so the no-match text shows. A query of
// blanks counts as nothing typed and leads to the other text.
void MemberBrowser::refresh() {
  const bool body = !loading_ && !in_.hidden;
  spinner_->setVisible(loading_);
  hiddenText_->setVisible(!loading_ && in_.hidden);
  searchRow_->setVisible(body);
  staffLine_->setVisible(body && in_.staffOnly);
  QList<GroupMember> passing;
  if (body) passing = group_members::filtered(members_, search_->text(), in_.staffOnly);
  list_->setMembers(passing);
  const bool empty = body && passing.isEmpty();
  const bool typed = !search_->text().trimmed().isEmpty();
  press_->setVisible(body && !empty);
  noMatch_->setVisible(empty && typed);
  noMembers_->setVisible(empty && !typed);
}

// isHidden() reads the widget's own flag, so the answer holds even when the page itself is not on
// screen, where isVisible() would be false.
QString MemberBrowser::centredText() const {
  if (!hiddenText_->isHidden()) return L(QStringLiteral("群主设置了不显示其他成员"));
  if (!noMatch_->isHidden()) return L(QStringLiteral("没有找到"));
  if (!noMembers_->isHidden()) return L(QStringLiteral("还没有其他成员"));
  return {};
}

bool MemberBrowser::shown() const {
  if (closed_) return false;
  // Closed by anyone else, its route ends before the page itself goes.
  const PageStack* stack = PageStack::holding(this);
  // A page on no stack has no route to ask and counts as shown until its own bar closes it.
  if (!stack) return true;
  const PageRouteRef route = stack->routeOf(this);
  return route && route->active();
}

bool MemberBrowser::staffLineShown() const { return !staffLine_->isHidden(); }

void MemberBrowser::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Zk::page(*theme()));
}
