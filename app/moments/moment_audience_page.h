#pragma once

#include <optional>

#include <QList>

#include <qcoro/qcorotask.h>

#include "kit/zk_settings.h"
#include "moments/moment_audience.h"

class MomentsHub;
class QPushButton;

// Who may see a post: four options, and for "include" and "exclude" the
// tags and friends chosen. "完成" closes the page with the new
// `MomentAudience`; going back closes it with nothing.
class MomentAudiencePage : public SettingsPageBase {
  Q_OBJECT

 public:
  MomentAudiencePage(MomentsHub& hub, const MomentAudience& audience, QWidget* parent = nullptr);

  MomentAudienceEdit& edit() { return edit_; }
  QPushButton* doneButton() const { return done_; }
  // The tag chips shown now, in the tag list's order.
  const QList<QPushButton*>& chips() const { return chips_; }
  void done();
  QCoro::Task<void> pickFriends();
  QCoro::Task<void> manageTags();

 protected:
  void rebuild() override;

 private:
  QWidget* chooser();

  MomentsHub& hub_;
  MomentAudienceEdit edit_;
  QPushButton* done_ = nullptr;
  QList<QPushButton*> chips_;
};

namespace moment_pickers {
// Pushes the audience page on the stack `from` lies in; none when it was
// left by going back, or when there is no stack.
QCoro::Task<std::optional<MomentAudience>> pickAudience(QWidget* from, MomentsHub& hub, MomentAudience audience);
}  // namespace moment_pickers
