#pragma once

#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include "kit/zk_style_views.h"

class AppUpdate;
class QScrollArea;
class TermsGate;
class UrlOpener;
class QVBoxLayout;
class AppUpdateBar;

// The settings' about page: which build runs against which service, the
// update check on request, the web site and support, the terms this
// device accepted, the legal pages and the change log.
class VersionPage : public ZkWidget {
 public:
  // Its addresses open through `urls`; the terms rows read `terms`; the
  // update rows check and open `update`. All outlive the page.
  VersionPage(const UrlOpener& urls, const TermsGate& terms, AppUpdate& update, QString userID, QString nickname,
              QWidget* parent = nullptr);
  bool checking() const { return checking_; }
  // Runs the update check the "检查更新" row runs.
  void check();
  // Every row of the page, for tests.
  QList<ZkRow*> rows() const;
  AppUpdateBar* updateBar() const { return bar_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  bool event(QEvent* e) override;

 private:
  static QCoro::Task<void> runCheck(QPointer<VersionPage> self);
  void rebuild();

  const UrlOpener& urls_;
  const TermsGate& terms_;
  AppUpdate& update_;
  QString userID_;
  QString nickname_;
  bool checking_ = false;
  bool rebuildPending_ = false;
  QScrollArea* scroll_ = nullptr;
  QPointer<AppUpdateBar> bar_;
  QList<QPointer<ZkRow>> rows_;
};
