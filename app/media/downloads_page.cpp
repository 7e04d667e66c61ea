/*
 * Shows a scrolling page with two storage actions and a row for each download the centre lists.
 * The centre's `changed` signal leads to follow(), which repaints the rows in place while items
 * and states are the same and otherwise asks rebuildSoon() for a new column. rebuild() takes a
 * fresh list into shown_ and makes rows_ in the same order, so the two pair up by index. The
 * clearing actions are coroutines that ask the user first and then call the centre; the page may
 * be closed during any wait, so they test a QPointer to it before using members.
 */
#include "media/downloads_page.h"

#include <algorithm>

#include <QEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/page_stack.h"
#include "kit/zk_app_bar.h"
#include "kit/zk_label.h"
#include "kit/zk_overlays.h"
#include "media/files.h"

using l10n::L;

namespace {
// Twenty transfers starting and ending in their own turns would otherwise
// make the rows anew several times in one frame.
constexpr qint64 kFrameMs = 17;  // a coarse timer may fire a little early
}  // namespace

DownloadsPage::DownloadsPage(DownloadCenter& center, DownloadRow::Opener open, QWidget* parent, TimerSource* frames)
    : ZkWidget(parent), center_(&center), open_(std::move(open)), frames_(frames ? frames : &systemClock()) {
  setObjectName(QStringLiteral("downloadsPage"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  // Its back arrow closes it on whichever stack holds it: pushed, or in
  // the pane beside the list.
  auto* bar = new ZkAppBar([] { return L(QStringLiteral("下载管理")); }, [this] { PageStack::closePage(this); }, {},
                           this);
  bar->setObjectName(QStringLiteral("bar"));
  outer->addWidget(bar);
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Leaves the viewport unpainted so that the page colour from paintEvent shows through.
  scroll_->viewport()->setAutoFillBackground(false);
  outer->addWidget(scroll_, 1);
  connect(&center, &DownloadCenter::changed, this, &DownloadsPage::follow);
  rebuild();
  // Not awaited: the cache row gets its size once a worker has measured the folder.
  refreshCache();
  // A finished file deleted from outside leaves the list once it is found gone.
  center.recheckFiles();
}

QList<DownloadRow*> DownloadsPage::rows() const {
  QList<DownloadRow*> out;
  for (const QPointer<DownloadRow>& row : rows_) {
    // The pointers are weak, so a row destroyed since the last rebuild is skipped.
    if (row) out << row.data();
  }
  return out;
}

void DownloadsPage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Zk::page(*theme()));
}

// The labels of an empty list take their colour when they are built, so a change of style needs
// new ones.
void DownloadsPage::restyle() { rebuildSoon(); }

// At most one rebuild a frame: the first after a quiet spell comes on the
// next turn, later ones wait for the frame to end.
void DownloadsPage::rebuildSoon() {
  if (rebuildQueued_) return;
  rebuildQueued_ = true;
  // After a rebuild at 1000 ms, a request at 1005 waits the remaining 12 ms, while one at 1030
  // runs on the next turn. Further requests before then are covered by the one already queued.
  const qint64 since = frames_->monotonicMs() - rebuiltAt_;
  if (since >= kFrameMs) {
    QMetaObject::invokeMethod(
        this,
        [this] {
          // rebuild() clears the flag, so if one ran in the meantime this queued call does
          // nothing.
          if (std::exchange(rebuildQueued_, false)) rebuild();
        },
        Qt::QueuedConnection);
    return;
  }
  const QPointer<DownloadsPage> self(this);
  // The handle is kept so that rebuild() can cancel a wait it has made needless.
  rebuildTimer_ = frames_->singleShot(std::chrono::milliseconds(kFrameMs - since), [self] {
    if (self && std::exchange(self->rebuildQueued_, false)) self->rebuild();
  });
}

ZkRow::Options DownloadsPage::cacheOptions() const {
  ZkRow::Options o;
  o.icon = zk_icons::Icon::sweep;
  o.tone = ZkTone::blue;
  o.title = L(QStringLiteral("清理缓存"));
  if (clearing_) {
    o.subtitle = L(QStringLiteral("正在清理…"));
  } else if (cacheBytes_ < 1) {
    o.subtitle = L(QStringLiteral("没有可清理的缓存"));
  } else {
    o.subtitle = L(QStringLiteral("图片和视频缓存 %s"), files::fileSizeLabel(cacheBytes_));
  }
  // The row can be tapped only when there is something to clear and no clearing is under way, so a
  // tap cannot start a second one.
  if (!clearing_ && cacheBytes_ >= 1) {
    // The method is const but the tap later calls a non-const one, hence the cast. The weak
    // pointer covers a tap handler that outlives the page.
    const QPointer<DownloadsPage> self(const_cast<DownloadsPage*>(this));
    o.onTap = [self] {
      if (self) self->clearCache();
    };
  } else {
    o.tone = ZkTone::grey;
  }
  return o;
}

ZkRow::Options DownloadsPage::clearOptions() const {
  ZkRow::Options o;
  o.icon = zk_icons::Icon::trash;
  o.title = L(QStringLiteral("清理已下载的文件"));
  // Failed downloads count too, as clearFinished() drops them as well. This reads shown_, which
  // must therefore be up to date before the options are made.
  const bool any = std::any_of(shown_.begin(), shown_.end(),
                               [](const DownloadRef& item) { return item->state != DownloadState::running; });
  if (any) {
    o.tone = ZkTone::red;
    o.subtitle = L(QStringLiteral("从手机删掉曾经下载的文件"));
    const QPointer<DownloadsPage> self(const_cast<DownloadsPage*>(this));
    o.onTap = [self] {
      if (self) self->clearDownloads();
    };
  } else {
    o.tone = ZkTone::grey;
    o.subtitle = L(QStringLiteral("还没有已完成的下载"));
  }
  return o;
}

void DownloadsPage::follow() {
  if (!center_) return;
  const QList<DownloadRef> now = center_->visible();
  // The same items in the same states: the rows repaint in place.
  bool same = now == shown_ && rows_.size() == now.size();
  for (qsizetype i = 0; same && i < rows_.size(); ++i) {
    // Items change in place, so `now` and shown_ hold the same pointers even after a download
    // finishes. The state saved on the row when it was built is what reveals the change. Equal
    // sizes were checked first, so now[i] is in range.
    same = rows_[i] && rows_[i]->property("state").toInt() == int(now[i]->state);
  }
  if (!same) {
    rebuildSoon();
    return;
  }
  // A row shows its item's current values when it repaints, so progress needs no new widgets.
  for (const QPointer<DownloadRow>& row : rows_) {
    if (row) row->update();
  }
  if (clearRow_) clearRow_->setOptions(clearOptions());
}

void DownloadsPage::rebuild() {
  // Restarts the frame's time and settles any queued request, since this rebuild already shows the
  // latest list.
  rebuiltAt_ = frames_->monotonicMs();
  rebuildTimer_.cancel();
  rebuildQueued_ = false;
  // Set before the rows are made, because clearOptions() reads it.
  shown_ = center_ ? center_->visible() : QList<DownloadRef>{};
  const int scrolled = scroll_->verticalScrollBar()->value();
  auto* column = new QWidget;
  column->setAutoFillBackground(false);
  auto* lay = new QVBoxLayout(column);
  lay->setContentsMargins(0, px(8), 0, px(24));
  lay->setSpacing(px(6));

  cacheRow_ = new ZkRow(cacheOptions());
  cacheRow_->setObjectName(QStringLiteral("clearCache"));
  clearRow_ = new ZkRow(clearOptions());
  clearRow_->setObjectName(QStringLiteral("clearDownloads"));
  lay->addWidget(new ZkGroup({cacheRow_.data(), clearRow_.data()}, L(QStringLiteral("存储"))));

  rows_.clear();
  if (!shown_.isEmpty() && center_) {
    QList<QWidget*> list;
    for (const DownloadRef& item : shown_) {
      auto* row = new DownloadRow(*center_, item, open_);
      // follow() compares this with the item's later state.
      row->setProperty("state", int(item->state));
      rows_ << row;
      list << row;
    }
    lay->addWidget(new ZkGroup(list, L(QStringLiteral("下载列表")), 70));
  } else {
    auto* heading = new ZkLabel(L(QStringLiteral("下载列表")));
    heading->setObjectName(QStringLiteral("listHeading"));
    heading->setFont(zk_style::font(13, 600));
    QPalette sub = heading->palette();
    sub.setColor(QPalette::WindowText, Zk::sub(*theme()));
    heading->setPalette(sub);
    heading->setContentsMargins(px(28), px(12), px(28), 0);
    lay->addWidget(heading);
    auto* empty = new ZkLabel(L(QStringLiteral("还没有下载的文件")));
    empty->setObjectName(QStringLiteral("emptyList"));
    empty->setAlignment(Qt::AlignHCenter);
    empty->setFont(zk_style::font(14));
    empty->setPalette(sub);
    empty->setContentsMargins(0, px(24), 0, px(24));
    lay->addWidget(empty);
  }
  lay->addStretch(1);
  // setWidget would delete the old column at once. Taking it out first hands it to this method,
  // and deleteLater puts the deletion off until control is back in the event loop, so no handler
  // still running loses its widget.
  QWidget* old = scroll_->takeWidget();
  scroll_->setWidget(column);
  if (old) old->deleteLater();
  // The scroll bar limits the value to its range, so a list that became shorter ends up at its
  // bottom.
  scroll_->verticalScrollBar()->setValue(scrolled);
}

QCoro::Task<void> DownloadsPage::refreshCache() {
  const QPointer<DownloadsPage> self(this);
  // A local copy, since the member goes with the page while the size is being measured.
  const QPointer<DownloadCenter> center = center_;
  if (!center) co_return;
  const qint64 bytes = co_await center->cacheBytes();
  if (!self) co_return;
  cacheBytes_ = bytes;
  if (cacheRow_) cacheRow_->setOptions(cacheOptions());
}

QCoro::Task<void> DownloadsPage::clearCache() {
  const QPointer<DownloadsPage> self(this);
  const bool sure = co_await zk_style::showZkConfirm(
      this, L(QStringLiteral("会清掉图片预览和后台缓存的视频，需要时会重新下载。")), L(QStringLiteral("清理")),
      L(QStringLiteral("清理缓存")));
  // `self` is tested first because center_ is a member and cannot be read once the page is gone.
  if (!self || !sure || !center_) co_return;
  // Set before the wait, so the new options show the clearing text and carry no tap handler.
  clearing_ = true;
  if (cacheRow_) cacheRow_->setOptions(cacheOptions());
  const QPointer<DownloadCenter> center = center_;
  co_await center->clearCache();
  if (!self) co_return;
  // Measured while clearing_ is still set, so the row goes straight from the clearing text to the
  // new size without showing the old one.
  co_await refreshCache();
  if (!self) co_return;
  clearing_ = false;
  if (cacheRow_) cacheRow_->setOptions(cacheOptions());
  zk_style::showCenterToast(this, L(QStringLiteral("缓存已清理")));
}

QCoro::Task<void> DownloadsPage::clearDownloads() {
  const QPointer<DownloadsPage> self(this);
  const bool sure = co_await zk_style::showZkConfirm(
      this, L(QStringLiteral("会从这台手机删掉已经下载的文件，聊天记录还在。")), L(QStringLiteral("清理")),
      L(QStringLiteral("清理已下载的文件")));
  if (!self || !sure || !center_) co_return;
  const QPointer<DownloadCenter> center = center_;
  // The centre sends `changed` after dropping the items, and follow() then updates the rows, so
  // only the toast is left to do here.
  co_await center->clearFinished();
  if (!self) co_return;
  zk_style::showCenterToast(this, L(QStringLiteral("已清理下载的文件")));
}
