#pragma once

// What the group page tests share: a real window on the offscreen platform
// for the pages and their questions, animations on a stepped driver, the
// toast on the fake clock, and ways to press what a user presses.
#include <functional>
#include <memory>

#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/page_stack.h"
#include "kit/zk_overlays.h"
#include "stepped_driver.h"
#include "test_support.h"

namespace info_pages_test {

// Posted events, animations and the pages closed meanwhile, which go by
// deferred deletion.
inline void settle() {
  test_support::drainEvents();
  SteppedDriver::instance().step(400);
  test_support::drainEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  test_support::drainEvents();
}

// The topmost visible button of `within` with the label, or none.
inline QAbstractButton* button(QWidget* within, const QString& label) {
  QAbstractButton* found = nullptr;
  for (auto* b : within->findChildren<QAbstractButton*>()) {
    if (b->text() == label && b->isVisible()) found = b;
  }
  return found;
}

inline void click(QWidget* w) {
  QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
  settle();
}

// Answers the open question by pressing its button `label`.
inline bool answer(QWidget* window, const QString& label) {
  QAbstractButton* b = button(window, label);
  if (!b) return false;
  click(b);
  return true;
}

// A question is open over the window when one of its direct children is a
// route still up.
inline bool asking(QWidget* window) {
  for (QWidget* w : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (auto* r = dynamic_cast<ZkRoute*>(w); r && !r->popped()) return true;
  }
  return false;
}

// A window whose root stack holds a first page, so a page pushed over it
// can be left.
struct Window {
  Window() {
    widget = std::make_unique<QWidget>();
    widget->resize(420, 760);
    stack = new PageStack(widget.get());
    stack->setRoot(true);
    stack->setGeometry(0, 0, 420, 760);
    stack->show(new QWidget, {QStringLiteral("first")});
    widget->show();
    settle();
  }
  QWidget* get() const { return widget.get(); }
  std::unique_ptr<QWidget> widget;
  PageStack* stack = nullptr;
};

// Starts a void task and tells whether it has ended.
inline std::shared_ptr<bool> started(QCoro::Task<void> task) {
  auto done = std::make_shared<bool>(false);
  [](QCoro::Task<void> t, std::shared_ptr<bool> d) -> QCoro::Task<void> {
    co_await std::move(t);
    *d = true;
  }(std::move(task), done);
  return done;
}

inline void useLightChinese() {
  SteppedDriver::instance();
  app_theme::appThemeMode().set(QvThemeMode::light);
  app_theme::appDeskScale().set(1.0);
  l10n::qvApplyLang(l10n::QvLang::zh);
  app_theme::rebuildThemes();
  test_support::drainEvents();
}

}  // namespace info_pages_test
