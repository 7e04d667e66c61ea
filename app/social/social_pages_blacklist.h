#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/alive_guard.h"
#include "core/im_records.h"
#include "core/notifier.h"
#include "core/owner_scope.h"
#include "kit/zk_style_views.h"
#include "social/social_api.h"

class QScrollArea;

// The people in the signed-in user's blacklist. A row opens the person's
// peer page, from where they are unblocked or their chat is opened; what
// leaves the page goes through `onOpenHiddenChat`.
class BlacklistPage : public ZkWidget {
  Q_OBJECT

 public:
  BlacklistPage(SocialApi social, QString myUserID, std::function<void(const QString& userID)> onOpenHiddenChat,
                QWidget* parent = nullptr);
  ~BlacklistPage() override;

  bool loading() const { return loading_; }
  const QList<Person>& people() const { return people_; }
  const std::optional<QString>& error() const { return error_; }

  // Reads the list again; the rows shown stay until the answer comes.
  QCoro::Task<void> load();
  // Pushes the peer page of `person` and reloads after an unblock there.
  QCoro::Task<void> open(Person person);

 protected:
  void paintEvent(QPaintEvent*) override;
  void restyle() override;

 private:
  void rebuild();

  SocialApi social_;
  QString myUserID_;
  std::function<void(const QString&)> onOpenHiddenChat_;
  bool loading_ = true;
  QList<Person> people_;
  std::optional<QString> error_;
  OncePerTurn rebuildTurn_;
  QScrollArea* scroll_ = nullptr;
  OwnerScope scope_;
  AliveGuard alive_;
};
