#include "root/qv_start.h"

#include "gates/app_update.h"
#include "gates/update_views.h"
#include "kit/qv_logo.h"

QvStart::QvStart(const UrlOpener& urls, AuthPage::HomeEntry home, NetLine line, QWidget* parent)
    : QWidget(parent), urls_(urls), home_(std::move(home)), line_(line) {
  setObjectName(QStringLiteral("start"));
  auto* splash = new QvSplash;
  splash->setObjectName(QStringLiteral("splash"));
  setContent(splash);
  boot(this);
}

QCoro::Task<void> QvStart::boot(QPointer<QvStart> self) {
  // The check swallows its own failures and ends within its time-out.
  auto checking = AppUpdate::check(true);
  co_await std::move(checking);
  if (self) self->showBooted();
}

void QvStart::showBooted() {
  booted_ = true;
  // Read once: a forced version announced later does not take the page away.
  const auto& info = AppUpdate::info().value();
  if (info && info->forced) {
    setContent(new ForceUpdatePage);
    return;
  }
  auto* page = new AuthPage(urls_, home_, line_);
  setContent(page);
  page->boot();
}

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
