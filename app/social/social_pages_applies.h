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

class QScrollArea;
class AppliesTabs;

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

// The bar of the two tabs: the chosen one in the accent, underlined.
class AppliesTabs : public ZkWidget {
  Q_OBJECT

 public:
  AppliesTabs(std::function<void(int)> onPick, QWidget* parent = nullptr);
  void setCurrent(int tab);
  int current() const { return current_; }
  // Where tab `index`'s label is drawn, in widget pixels.
  QRect tabRect(int index) const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  std::function<void(int)> onPick_;
  int current_ = 0;
};

// One request: the other side's face and name, then at most four lines
// (the ID, the greeting, where it stands), cut with an ellipsis beyond.
class ApplyRow : public ZkWidget {
  Q_OBJECT

 public:
  ApplyRow(QString name, QString face, QStringList lines, QWidget* trailing, QWidget* parent = nullptr);
  const QString& name() const { return name_; }
  const QStringList& lines() const { return lines_; }
  // The lines as drawn at the row's width.
  QStringList shownLines() const;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

  static constexpr int kMostLines = 4;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  double textRoom(double width) const;
  QStringList shown(double width) const;

  QString name_;
  QStringList lines_;
  QWidget* avatar_;
  QWidget* trailing_;
};
