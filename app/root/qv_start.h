#pragma once

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

// The first page: the splash until the forced update check has answered,
// then the forced-update page or the sign-in page as its own content.
class QvStart : public QWidget {
 public:
  explicit QvStart(QWidget* parent = nullptr);
  bool booted() const { return booted_; }
  // The splash, the forced-update page or the sign-in page.
  QWidget* content() const { return content_; }

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  static QCoro::Task<void> boot(QPointer<QvStart> self);
  void setContent(QWidget* content);
  void showBooted();
  bool booted_ = false;
  QPointer<QWidget> content_;
};
