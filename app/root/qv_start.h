#pragma once

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

class UrlOpener;

// The first page: the splash until the forced update check has answered,
// then the forced-update page or the sign-in page as its own content.
class QvStart : public QWidget {
 public:
  // The sign-in page's legal pages open through `urls`, which outlives
  // the start screen.
  explicit QvStart(const UrlOpener& urls, QWidget* parent = nullptr);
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
  bool booted_ = false;
  QPointer<QWidget> content_;
};
