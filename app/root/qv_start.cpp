/*
 * Shows a splash while the update check runs, then swaps it for the forced-update page or the
 * sign-in page. The constructor starts the check, and the single content child always fills the
 * page.
 */
#include "root/qv_start.h"

#include "gates/app_update.h"
#include "gates/update_views.h"
#include "kit/qv_logo.h"
#include "root/app_context.h"

QvStart::QvStart(AppContext& context, AuthPage::HomeEntry home, QWidget* parent)
    : QWidget(parent), context_(context), home_(std::move(home)) {
  setObjectName(QStringLiteral("start"));
  auto* splash = new QvSplash;
  splash->setObjectName(QStringLiteral("splash"));
  setContent(splash);
  boot(this);
}

// The page may be destroyed while the check is awaited, so `self` is tested again before it is
// used.
QCoro::Task<void> QvStart::boot(QPointer<QvStart> self) {
  // The check swallows its own failures and ends within its time-out.
  auto checking = self->context_.update().check(true);
  co_await std::move(checking);
  if (self) self->showBooted();
}

void QvStart::showBooted() {
  booted_ = true;
  // Read once: a forced version announced later does not take the page away.
  const auto& info = context_.update().info().value();
  if (info && info->forced) {
    setContent(new ForceUpdatePage(context_.update()));
    return;
  }
  auto* page = new AuthPage(context_.urls(), context_.terms(), context_.update(), home_, context_.line());
  setContent(page);
  page->boot();
}

// The old content is hidden at once but deleted only from the event loop, so a swap never destroys
// a widget in the middle of its own call.
void QvStart::setContent(QWidget* content) {
  if (content_) {
    content_->hide();
    content_->deleteLater();
  }
  content_ = content;
  content->setParent(this);
  content->setGeometry(rect());
  content->show();
}

void QvStart::resizeEvent(QResizeEvent*) {
  if (content_) content_->setGeometry(rect());
}
