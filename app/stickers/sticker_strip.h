#pragma once

#include <functional>

#include <QList>
#include <QWidget>

#include "kit/zk_style_views.h"
#include "stickers/sticker_api.h"

class QScrollArea;
class QHBoxLayout;

// The strip of stickers matching the single emoji in the composer: still
// views side by side on a rounded card; a tap hands the sticker on.
class StickerSuggestions : public ZkWidget {
  Q_OBJECT

 public:
  static constexpr double kHeight = 84, kInset = 8, kGapBelow = 6, kSide = 66, kPad = 3;

  explicit StickerSuggestions(QWidget* parent = nullptr);
  // Shows `stickers`, whose pictures come from `endpoints` (which outlive
  // the strip); an empty list or none hides the strip.
  void set(QList<Sticker> stickers, const Endpoints* endpoints, std::function<void(const Sticker&)> onPick);
  const QList<Sticker>& stickers() const { return stickers_; }
  void pick(int index);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void restyle() override;

 private:
  QList<Sticker> stickers_;
  std::function<void(const Sticker&)> onPick_;
  QScrollArea* scroll_ = nullptr;
  QWidget* row_ = nullptr;
};
