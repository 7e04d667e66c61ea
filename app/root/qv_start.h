#pragma once

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "gates/auth_page.h"
#include "core/clock.h"
class UrlOpener;

// The first page: the splash until the forced update check has answered,
// then the forced-update page or the sign-in page as its own content.
class QvStart : public QWidget {
 public:
  // `home` opens the home screen once the sign-in page has signed in; the
  // sign-in page sends through `line` and its legal pages open through
  // `urls`, which outlives the start screen.
  QvStart(const UrlOpener& urls, AuthPage::HomeEntry home, NetLine line, QWidget* parent = nullptr);
  bool booted() const { return booted_; }
  // The splash, the forced-update page or the sign-in page.
  QWidget* content() const { return content_; }

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  static QCoro::Task<void> boot(QPointer<QvStart> self);
  void setContent(QWidget* content);
  void showBooted();
  const UrlOpener& urls_;
  AuthPage::HomeEntry home_;
  NetLine line_;
  bool booted_ = false;
  QPointer<QWidget> content_;
};
