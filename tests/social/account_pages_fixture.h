#pragma once

// The own account's pages against the local service: a window with its
// page stack, toasts on the fake clock, and a page pushed over a plain root.
#include <functional>
#include <memory>

#include <QCoreApplication>
#include <QTest>
#include <QWidget>

#include "kit/app_theme.h"
#include "kit/page_stack.h"
#include "kit/zk_overlays.h"
#include "service_e2e.h"
#include "kit/zk_label.h"
#include "kit/zk_text_field.h"
#include "social/text_entry_dialog.h"
#include <QAbstractButton>

namespace account_pages_test {

class PagesTest : public social_test::ServiceE2E {
 protected:
  void SetUp() override {
    ServiceE2E::SetUp();
    app_theme::appDeskScale().set(1.0);
    window = std::make_unique<QWidget>();
    ZkToastHost::install(window.get(), clock);
    window->resize(480, 900);
    stack = new PageStack(window.get());
    stack->setRoot(true);
    stack->setGeometry(window->rect());
    stack->replaceAll(new QWidget, {QStringLiteral("/")});
    window->show();
  }
  void TearDown() override {
    window.reset();
    test_support::drainEvents();
    ServiceE2E::TearDown();
  }

  bool wait(const std::function<bool()>& done) { return test_support::spinUntil(done, 10000); }
  // Pushes `page`; the push's end tells its result.
  std::shared_ptr<social_test::Ended<std::any>> push(QWidget* page) {
    auto pushed = social_test::track(stack->push(page, {QStringLiteral("/page")}));
    test_support::drainEvents();
    return pushed;
  }
  std::optional<QString> toast() const { return zk_style::testing::toastShown(window.get()); }
  // The open text dialog, when one is shown.
  TextEntryDialog* dialog() const {
    for (TextEntryDialog* d : window->findChildren<TextEntryDialog*>()) {
      if (!d->popped()) return d;
    }
    return nullptr;
  }
  // Types into the open dialog and saves.
  void answer(const QString& text) {
    ASSERT_TRUE(wait([&] { return dialog() != nullptr; }));
    dialog()->field()->setText(text);
    dialog()->saveButton()->click();
    test_support::drainEvents();
  }
  // Ends the shown toast so that the next one is seen.
  void clearToast() {
    clock.advance(std::chrono::seconds(5));
    test_support::drainEvents();
  }
  void gone() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    test_support::drainEvents();
  }

  std::unique_ptr<QWidget> window;
  PageStack* stack = nullptr;
};

}  // namespace account_pages_test
