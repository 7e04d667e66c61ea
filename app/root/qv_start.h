#pragma once

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "gates/auth_page.h"
#include "core/clock.h"
class AppContext;

// The first page: the splash until the forced update check has answered,
// then the forced-update page or the sign-in page as its own content.
class QvStart : public QWidget {
 public:
  // `home` opens the home screen once the sign-in page has signed in; the
  // sign-in page runs on the context's timers and takes its doors and
  // gates, which outlive the start screen.
  QvStart(AppContext& context, AuthPage::HomeEntry home, QWidget* parent = nullptr);
  bool booted() const { return booted_; }
  // The splash, the forced-update page or the sign-in page.
  QWidget* content() const { return content_; }

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  static QCoro::Task<void> boot(QPointer<QvStart> self);
  void setContent(QWidget* content);
  void showBooted();
  AppContext& context_;
  AuthPage::HomeEntry home_;
  bool booted_ = false;
  QPointer<QWidget> content_;
};
