#pragma once

#include <functional>

#include <QImage>

#include "kit/zk_style_views.h"

class QLineEdit;
class PinMeter;
namespace conversation_parts {
class IconButton;
class CenterText;
}  // namespace conversation_parts

// The bars above the message list: the pinned messages, the group notice
// and, in place of the header, the in-chat search.
namespace chat_bars {

// The pin bar: the meter, the title with the counter, the pin's line and,
// with the right to unpin, a close button.
class PinBar : public ZkWidget {
  Q_OBJECT

 public:
  struct Handlers {
    std::function<void()> onTap;
    // A long press or a right click.
    std::function<void()> onHold;
    std::function<void()> onClose;  // none hides the button
  };
  explicit PinBar(QWidget* parent = nullptr);
  void set(QString title, QString line, int count, int index, bool flash, Handlers handlers);
  const QString& title() const { return title_; }
  const QString& line() const { return line_; }
  bool closable() const { return bool(handlers_.onClose); }
  bool flashing() const { return flash_; }
  void tap();
  void hold();
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  bool event(QEvent*) override;

 private:
  QRectF closeRect() const;
  QString title_, line_;
  int count_ = 0, index_ = 0;
  bool flash_ = false;
  Handlers handlers_;
  PinMeter* meter_ = nullptr;
  bool held_ = false;
};

// The group notice bar: the tile, the title and the notice's first line,
// the first picture, a chevron.
class NoticeBar : public ZkWidget {
  Q_OBJECT

 public:
  explicit NoticeBar(QWidget* parent = nullptr);
  void set(QString line, QString pictureUrl, std::function<void()> onTap);
  const QString& line() const { return line_; }
  bool hasPicture() const { return !url_.isEmpty(); }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  QString line_, url_;
  QImage picture_;
  std::function<void()> onTap_;
};

// The search header: back, the query field, the result label and the two
// step arrows.
class SearchBar : public ZkWidget {
  Q_OBJECT

 public:
  struct Handlers {
    std::function<void()> onClose;
    std::function<void(const QString&)> onQuery;
    std::function<void()> onOlder;
    std::function<void()> onNewer;
    std::function<void()> onEscape;
  };
  explicit SearchBar(Handlers handlers, QWidget* parent = nullptr);
  // `label` "" hides it.
  void set(const QString& text, const QString& label, bool olderOn, bool newerOn);
  QLineEdit* field() const { return field_; }
  const QString& label() const { return label_; }
  bool olderEnabled() const { return olderOn_; }
  bool newerEnabled() const { return newerOn_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;
  void restyle() override;

 private:
  Handlers handlers_;
  QLineEdit* field_ = nullptr;
  conversation_parts::CenterText* result_ = nullptr;
  QWidget* older_ = nullptr;
  QWidget* newer_ = nullptr;
  QString label_;
  bool olderOn_ = false, newerOn_ = false;
};

}  // namespace chat_bars
