#pragma once

#include <QList>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include "core/clock.h"
#include "kit/zk_style_views.h"
#include "media/file_views.h"

class QScrollArea;
class QVBoxLayout;

// The downloads list with the storage actions: clearing the media cache
// and removing the finished downloads. Follows the centre; the cache size
// is measured on a worker when the page opens and after a clearing.
class DownloadsPage : public ZkWidget {
  Q_OBJECT

 public:
  // `frames` paces the rows' rebuilds (the system's clock when null).
  explicit DownloadsPage(DownloadCenter& center, DownloadRow::Opener open = {}, QWidget* parent = nullptr,
                         TimerSource* frames = nullptr);

  qint64 cacheBytes() const { return cacheBytes_; }
  bool clearing() const { return clearing_; }
  ZkRow* cacheRow() const { return cacheRow_; }
  ZkRow* clearRow() const { return clearRow_; }
  QList<DownloadRow*> rows() const;

  // The two storage actions, as their rows run them.
  QCoro::Task<void> clearCache();
  QCoro::Task<void> clearDownloads();
  // Measures the cache again.
  QCoro::Task<void> refreshCache();

 protected:
  void paintEvent(QPaintEvent*) override;
  void restyle() override;

 private:
  void follow();
  void rebuildSoon();
  void rebuild();
  ZkRow::Options cacheOptions() const;
  ZkRow::Options clearOptions() const;

  QPointer<DownloadCenter> center_;
  DownloadRow::Opener open_;
  QScrollArea* scroll_ = nullptr;
  QPointer<ZkRow> cacheRow_;
  QPointer<ZkRow> clearRow_;
  QList<QPointer<DownloadRow>> rows_;
  QList<DownloadRef> shown_;
  qint64 cacheBytes_ = 0;
  bool clearing_ = false;
  bool rebuildQueued_ = false;
  TimerSource* frames_;
  TimerHandle rebuildTimer_;
  qint64 rebuiltAt_ = 0;  // monotonic ms of the last rebuild
};
