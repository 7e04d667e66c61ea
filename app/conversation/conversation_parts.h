#pragma once

#include <functional>
#include <optional>

#include "conversation/conversation_inputs.h"
#include "kit/zk_style_views.h"

class ZkAvatar;
class AutoDeleteBadge;
class LinkLine;

// The pieces of the conversation's header and bottom bars.
namespace conversation_parts {

// A round button with one of the conversation's icons.
class IconButton : public ZkWidget {
  Q_OBJECT

 public:
  IconButton(int icon, QString tip, std::function<void()> onTap, QWidget* parent = nullptr);
  void setTone(std::function<QColor(const QvTheme&)> tone);
  void setTap(std::function<void()> onTap) { onTap_ = std::move(onTap); }
  QSize sizeHint() const override;
  void tap();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void restyle() override;

 private:
  int icon_;
  QString tip_;
  std::function<void()> onTap_;
  std::function<QColor(const QvTheme&)> tone_;
};

// The back arrow of the one-pane layout, with the other chats' unread
// count on a red pill.
class BackButton : public IconButton {
  Q_OBJECT

 public:
  BackButton(std::function<void()> onTap, QWidget* parent = nullptr);
  void setCount(int count);
  QString badge() const;
  // "" for none, the number up to 99, "99+" from 100 on.
  static QString badgeText(int count);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  int count_ = 0;
};

// The header's avatar: saved messages and the announcements on a blue
// disc, everyone else by name, face and colour; the auto-delete badge on
// its corner.
class HeaderAvatar : public ZkWidget {
  Q_OBJECT

 public:
  enum class Kind { saved, announcements, person };
  explicit HeaderAvatar(QWidget* parent = nullptr);
  void set(Kind kind, const QString& name, const QString& face, int colorIndex, int autoDeleteDays);
  void setTaps(std::function<void()> onInfo, std::function<void()> onAutoDelete);
  Kind kind() const { return kind_; }
  // The colour given to the avatar; none lets it pick by name.
  std::optional<QColor> color() const { return color_; }
  AutoDeleteBadge* badge() const { return badge_; }
  QSize sizeHint() const override;
  // The colour at a thread's index, none outside the seven.
  static std::optional<QColor> indexColor(int index);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void restyle() override;

 private:
  void place();
  Kind kind_ = Kind::person;
  QString name_, face_;
  std::optional<QColor> color_;
  int days_ = 0;
  ZkAvatar* avatar_ = nullptr;
  AutoDeleteBadge* badge_ = nullptr;
  std::function<void()> onInfo_, onAutoDelete_;
};

// The title and the second row of the normal header.
class TitleColumn : public ZkWidget {
  Q_OBJECT

 public:
  enum class Mark { none, star, channel };
  enum class Row { link, typing, subtitle };
  explicit TitleColumn(QWidget* parent = nullptr);
  void set(const ConversationInputs& in);
  const QString& title() const { return title_; }
  Mark mark() const { return mark_; }
  Row row() const { return row_; }
  // The second row's text as shown.
  QString rowText() const;
  QColor rowColor() const;
  int rowWeight() const;
  bool titleGrey() const;
  LinkLine* linkLine() const { return link_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  QString title_, subtitle_;
  QStringList typers_;
  bool online_ = false;
  Mark mark_ = Mark::none;
  Row row_ = Row::subtitle;
  LinkLine* link_ = nullptr;
  std::function<void()> onInfo_;
};

// A full-width tappable row with a centred label (the read-only bar).
class TextBar : public ZkWidget {
  Q_OBJECT

 public:
  explicit TextBar(QWidget* parent = nullptr);
  void set(QString label, std::function<void()> onTap);
  const QString& label() const { return label_; }
  bool active() const { return bool(onTap_); }
  void tap();
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  QString label_;
  std::function<void()> onTap_;
};

// One centred line of text.
class CenterText : public ZkWidget {
  Q_OBJECT

 public:
  CenterText(double size, int weight, QWidget* parent = nullptr);
  void setText(QString text);
  const QString& text() const { return text_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return QSize(0, sizeHint().height()); }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  double size_;
  int weight_;
  QString text_;
};

// A line under the header and above the bottom bars.
class Divider : public ZkWidget {
  Q_OBJECT

 public:
  explicit Divider(QWidget* parent = nullptr);
  QSize sizeHint() const override { return QSize(1, 1); }

 protected:
  void paintEvent(QPaintEvent*) override;
};

}  // namespace conversation_parts
