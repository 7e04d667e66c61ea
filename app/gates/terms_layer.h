#pragma once

#include <functional>

#include <QPointer>
#include <QWidget>

#include "kit/zk_style_views.h"

namespace gate_parts {
class GateButton;
class GateLabel;
class LinkRow;
}  // namespace gate_parts
class QAbstractButton;
class TermsGate;
class UrlOpener;
class QScrollArea;

// The screen that asks for agreement to updated terms.
class TermsUpdateScreen : public ZkWidget {
 public:
  // The legal pages open through `urls`; agreeing accepts on `gate`. Both
  // outlive the screen.
  TermsUpdateScreen(const UrlOpener& urls, TermsGate& gate, std::function<void()> quit, QWidget* parent = nullptr);
  bool agreed() const { return agreed_; }
  bool busy() const { return busy_; }
  void setAgreed(bool on);
  void refresh();

  gate_parts::GateButton* agreeButton() const { return agree_; }
  gate_parts::GateButton* quitButton() const { return quit_; }
  QAbstractButton* agreementRow() const { return tickRow_; }
  gate_parts::LinkRow* termsLink() const { return termsLink_; }
  gate_parts::LinkRow* privacyLink() const { return privacyLink_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  static QCoro::Task<void> agree(QPointer<TermsUpdateScreen> self);
  TermsGate& gate_;
  bool agreed_ = false;
  bool busy_ = false;
  QAbstractButton* tickRow_ = nullptr;
  gate_parts::GateButton* agree_ = nullptr;
  gate_parts::GateButton* quit_ = nullptr;
  gate_parts::LinkRow* termsLink_ = nullptr;
  gate_parts::LinkRow* privacyLink_ = nullptr;
  gate_parts::GateLabel* text_ = nullptr;
};

// Wraps the application's pages and covers them with the terms screen while
// the gate is needed. The pages stay built underneath, but while covered
// they are disabled: no mouse, keyboard, focus or shortcut reaches them,
// and assistive tools see them as unavailable.
class TermsLayer : public QWidget {
 public:
  // `quit` ends the application (the screen's refusal); none quits the
  // application's event loop. The layer follows `gate`; the screen's legal
  // pages open through `urls`. Both outlive the layer.
  TermsLayer(const UrlOpener& urls, TermsGate& gate, QWidget* child, std::function<void()> quit = {},
             QWidget* parent = nullptr);
  QWidget* child() const { return child_; }
  // The screen while shown, else none.
  TermsUpdateScreen* screen() const { return screen_; }
  // Follows the gate now rather than on its next notification.
  void sync();

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  const UrlOpener& urls_;
  TermsGate& gate_;
  QPointer<QWidget> child_;
  QPointer<TermsUpdateScreen> screen_;
  std::function<void()> quit_;
};
