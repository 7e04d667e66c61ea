#pragma once

#include <functional>
#include <optional>

#include <QVariantAnimation>

#include <QColor>
#include <QFontMetricsF>
#include <QPointer>
#include <QString>

#include "core/platform_bridge_media.h"
#include "kit/zk_style_views.h"
#include "media/download_center.h"

class QAbstractButton;

// The small views that show files: the coloured type badge, the one-line
// name shortened in the middle, the row of the downloads list and the
// header's downloads button.

// The badge's colour for a file's extension.
QColor fileBadgeColor(const QString& extension);
// The badge of `name` filling `circle`: the extension in capitals, or a
// file icon when there is none.
void paintFileBadge(QPainter& p, const QRectF& circle, const QString& name);

class FileBadge : public ZkWidget {
 public:
  FileBadge(QString name, double diameter, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString name_;
  double diameter_;
};

// `text` on one line within `maxWidth`: unchanged when it fits, else its
// beginning, "…", the end of its stem and its extension (a tail of at most
// 8 characters from the last dot, kept whole), the longest that fits;
// "…" and the tail when nothing does.
QString middleEllipsis(const QString& text, const QFontMetricsF& metrics, double maxWidth);

// One row of the downloads list: badge, name, a subtitle by state and, at
// the end, the percentage, "remove" or "download again". A tap on a
// finished row opens the file; an error the host answers is toasted.
class DownloadRow : public ZkWidget {
  Q_OBJECT

 public:
  using Opener = std::function<QCoro::Task<std::optional<QString>>(QString path)>;
  // `open` is the host's opener without a channel when empty: it opens
  // nothing and says so.
  DownloadRow(DownloadCenter& center, DownloadRef item, Opener open = {}, QWidget* parent = nullptr);
  // Opens a finished file through the host's `media` channel.
  static Opener hostOpener(platform_bridge_io::HostMedia media);
  const DownloadRef& item() const { return item_; }
  // The subtitle as shown (its lines joined by a line break).
  QString subtitle() const;
  QString trailingText() const;
  QAbstractButton* actionButton() const { return action_; }
  QSize sizeHint() const override;
  // The tap on the row itself.
  void activate();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  QCoro::Task<void> openFile(QString path);
  QPointer<DownloadCenter> center_;
  DownloadRef item_;
  Opener open_;
  QAbstractButton* action_ = nullptr;
};

// The header's way to the downloads list: hidden while the list is empty,
// a ring around the icon while a listed download runs.
class DownloadsButton : public ZkWidget {
  Q_OBJECT

 public:
  DownloadsButton(DownloadCenter& center, std::function<void()> onTap, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  // Whether a ring is drawn, and its fill (none while the size is unknown).
  bool ringShown() const { return running_; }
  std::optional<double> ringValue() const { return ring_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;

 private:
  void follow();
  QPointer<DownloadCenter> center_;
  std::function<void()> onTap_;
  bool running_ = false;
  std::optional<double> ring_;
  QVariantAnimation* spin_ = nullptr;
};
