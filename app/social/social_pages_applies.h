#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/alive_guard.h"
#include "core/clock.h"
#include "core/im_records.h"
#include "core/notifier.h"
#include "core/owner_scope.h"
#include "kit/zk_style_views.h"
#include "social/social_api.h"
#include "social/social_pages_applies_parts.h"

class QScrollArea;

// The friend requests others sent me and those I sent, in two tabs, read
// again every 8 s while the page stands. Pending requests to me are
// answered here through the account's own answer, which shows its toasts;
// the page only shows where each request stands.
class FriendAppliesPage : public ZkWidget {
  Q_OBJECT

 public:
  // True when the answer was recorded. Named flags: accept, block, quiet.
  using Answer = std::function<QCoro::Task<bool>(FriendRequest request, bool accept, bool block, bool quiet)>;
  struct Inputs {
    SocialApi social;
    QString myUserID;
    Answer onAnswer;
    TimerSource* timers = nullptr;  // the system's when unset
  };
  explicit FriendAppliesPage(Inputs in, QWidget* parent = nullptr);
  ~FriendAppliesPage() override;

  static constexpr std::chrono::milliseconds kRefresh{8000};

  // One request among all: sender, receiver and when it was made.
  static QString keyOf(const FriendRequest& request);
  static QString statusLabel(const FriendRequest& request, bool incoming);

  bool loading() const { return loading_; }
  const QList<FriendRequest>& requests() const { return requests_; }
  const QHash<QString, QString>& faces() const { return faces_; }
  const std::optional<QString>& error() const { return error_; }
  bool answering(const FriendRequest& request) const { return answering_.contains(keyOf(request)); }
  // 0: requests to me, 1: requests I sent.
  int tab() const { return tab_; }
  void selectTab(int tab);

  // Reads the requests and the faces; a call while one runs makes one
  // more run after it.
  QCoro::Task<void> load();
  // Answers a pending request to me; a refusal asks first.
  QCoro::Task<void> answer(FriendRequest request, bool accept);

 protected:
  void paintEvent(QPaintEvent*) override;
  void restyle() override;

 private:
  void rebuild();
  QWidget* tile(const FriendRequest& request, bool incoming);

  Inputs in_;
  TimerSource& timers_;
  bool loading_ = true;
  bool inFlight_ = false;
  bool again_ = false;
  QList<FriendRequest> requests_;
  QSet<QString> answering_;
  QHash<QString, QString> faces_;
  std::optional<QString> error_;
  int tab_ = 0;
  OncePerTurn rebuildTurn_;
  AppliesTabs* tabs_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  TimerHandle refresh_;
  OwnerScope scope_;
  // Last: what resumes while the rest is torn down finds the page gone.
  AliveGuard alive_;
};
