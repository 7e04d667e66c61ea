#pragma once

#include <memory>

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "moments/moment_card_layout.h"
#include "moments/moment_records.h"

class MomentsHub;
class MomentMedia;
class MomentLinkCard;
class MomentText;
class ZkAvatar;

// A post on its way to the service, shown where it will appear: the own
// avatar and name, its text, its pictures or video from the bytes in
// hand, its link, and how the send goes. A failed one offers to try again
// or to be dropped.
class MomentPendingCard : public QWidget {
  Q_OBJECT

 public:
  MomentPendingCard(MomentsHub* hub, std::shared_ptr<MomentDraft> entry, QWidget* parent = nullptr);

  // A list keys its pending cards by this.
  QString clientID() const { return entry_->clientID; }
  const std::shared_ptr<MomentDraft>& entry() const { return entry_; }
  // The outbox published anew: the status may have changed.
  void refresh();
  const moment_card::Layout& cardLayout() const { return layout_; }

  void retry();
  // Asks first; true once the post was dropped.
  QCoro::Task<bool> discard();

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  moment_card::Inputs inputs() const;
  void relayout();

  QPointer<MomentsHub> hub_;
  std::shared_ptr<MomentDraft> entry_;
  moment_card::Layout layout_;
  ZkAvatar* avatar_ = nullptr;
  MomentText* text_ = nullptr;
  MomentMedia* media_ = nullptr;
  MomentLinkCard* link_ = nullptr;
};
