#pragma once

#include <functional>
#include <optional>

#include <QString>

#include "conversation/chat_lines.h"
#include "kit/zk_style_views.h"

// Sizes of the conversation's chrome, in logical pixels.
namespace conv_metrics {

struct Header {
  double height = 56, avatarRadius = 20, titleSize = 16, subtitleSize = 13, iconButton = 40, icon = 22;
  double badgeHeight = 16, badgeSize = 10, markSize = 16, gap = 10, side = 6;
};
inline constexpr Header header{};

struct Bottom {
  double barHeight = 48, labelSize = 15, buttonIcon = 22, fieldHeight = 38, fieldRadius = 19, hintSize = 15;
  double noteSize = 13, padding = 10;
};
inline constexpr Bottom bottom{};

struct Lines {
  double chipSize = 12, chipRadius = 10, chipPadH = 10, chipPadV = 3, serviceSize = 12.5, serviceRadius = 10;
  double servicePadH = 12, servicePadV = 6, serviceMaxWidth = 320, margin = 6, linkSize = 13, linkIcon = 14;
};
inline constexpr Lines lines{};

}  // namespace conv_metrics

// The conversation's own line icons, drawn as vectors into `box`.
namespace conv_icons {

enum class Icon { folder, star, megaphone, search, more, close, refresh, at, arrowDown, bin, forward, back };
void paint(QPainter& p, Icon icon, const QRectF& box, const QColor& color);

}  // namespace conv_icons

// The chip above the first message of each day.
class DateChip : public ZkWidget {
  Q_OBJECT

 public:
  explicit DateChip(qint64 time, QWidget* parent = nullptr);
  QString label() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  qint64 time_;
};

// A centred notice between the bubbles.
class ServiceLine : public ZkWidget {
  Q_OBJECT

 public:
  explicit ServiceLine(QString text, QWidget* parent = nullptr);
  const QString& text() const { return text_; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  // The notices' own face, so a line reads the same in every language.
  static QFont lineFont();

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QRectF plate(double width) const;
  QString text_;
};

// The header's second row by the link state: `builder` gets the link
// line's label while the link has failed, and none otherwise, so
// connecting and catching up keep the subtitle.
template <typename Builder>
auto linkGrace(LinkState state, Builder builder) {
  const QString label = chat_lines::linkLabel(state);
  return label.isEmpty() ? builder(std::optional<QString>()) : builder(std::optional<QString>(label));
}

// The header's red line while the link to the service is down; a tap
// anywhere on it asks to reconnect.
class LinkLine : public ZkWidget {
  Q_OBJECT

 public:
  LinkLine(QString text, bool failed, std::function<void()> onRetry, QWidget* parent = nullptr);
  const QString& text() const { return text_; }
  void setRetry(std::function<void()> onRetry) { onRetry_ = std::move(onRetry); }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  QString text_;
  bool failed_;
  std::function<void()> onRetry_;
};
