#pragma once

#include <functional>

#include <QPointer>
#include <QString>

#include "kit/zk_style_views.h"
#include "media/download_center.h"

class QAbstractButton;

// What the file page shows of one file message.
struct FilePageInputs {
  QString url;
  QString name;
  qint64 size = 0;
  QString sender;
  QString time;
  QString text;
  // Leaves the page and opens the downloads list.
  std::function<void()> onDownloads;
};

// The page of a file message that is neither picture nor video: its badge,
// name, size and origin, and the button that downloads it into the
// downloads folder, following the centre.
class FilePage : public ZkWidget {
  Q_OBJECT

 public:
  FilePage(DownloadCenter& center, FilePageInputs in, QWidget* parent = nullptr);

  // The button's label and how far its bar is filled (none while idle).
  QString buttonLabel() const;
  std::optional<double> barFill() const;
  // The button's tap, as a click runs it.
  void tapButton();
  QAbstractButton* listLink() const { return link_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void restyle() override;

 private:
  void build();
  void follow();

  QPointer<DownloadCenter> center_;
  FilePageInputs in_;
  QWidget* button_ = nullptr;
  QAbstractButton* link_ = nullptr;
  bool rebuildQueued_ = false;
};
