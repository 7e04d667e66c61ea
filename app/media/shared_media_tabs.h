#pragma once

#include <optional>

#include <QImage>
#include <QList>
#include <QPointer>
#include <QString>
#include <QVector>

#include <qcoro/qcorotask.h>

#include "core/clock.h"
#include "kit/zk_style_views.h"
#include "media/shared_media.h"

class MediaOriginAnchor;
class Endpoints;
class UrlOpener;
class QAbstractScrollArea;
class QvLongPress;
class VoicePlayback;

// One square tile of the media grid: the photo, or the video's first frame
// with its length plate, cut to fill the tile over a placeholder tone while
// nothing is there. The viewer flies out of the tile under the message's ID.
class Thumb : public ZkWidget {
  Q_OBJECT

 public:
  // A video's frame comes from the server of `endpoints`, which outlive
  // the tile, made by the host through `media`.
  Thumb(const Endpoints& endpoints, platform_bridge_io::HostMedia media, TextMessage message,
        std::function<void()> onTap, QWidget* parent = nullptr);
  const TextMessage& message() const { return message_; }
  // What is drawn now; null while the placeholder shows.
  const QImage& picture() const { return picture_; }
  MediaOriginAnchor* anchor() const { return anchor_; }
  static QColor placeholder(bool dark);

 protected:
  void mouseReleaseEvent(QMouseEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  friend class ThumbFace;
  void load();
  QCoro::Task<void> loadFrame();
  void paintFace(QPainter& p, const QSizeF& size) const;

  const Endpoints& endpoints_;
  platform_bridge_io::HostMedia media_;
  TextMessage message_;
  std::function<void()> onTap_;
  QImage picture_;
  MediaOriginAnchor* anchor_ = nullptr;
};

// The pinned header of the section, 48 high, around its tab strip.
class ShelfBar : public ZkWidget {
  Q_OBJECT

 public:
  static constexpr double kHeight = 48;
  explicit ShelfBar(QWidget* child, QWidget* parent = nullptr);
  QWidget* child() const { return child_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  QWidget* child_;
};

// The lower section of an information page: what the conversation's
// messages share, under tabs for media, files, voice notes, links and,
// in a person's chat, the groups shared with them. Every build reads the
// messages anew, so the section follows the conversation; nothing of it
// is copied. The tab bar stays at the top of the page's viewport while
// the page scrolls past the section.
class SharedMediaTabs : public ZkWidget {
  Q_OBJECT

 public:
  // Links leave through `urls`, moved onto the server of `endpoints`; both
  // outlive the section.
  SharedMediaTabs(SharedTabsInputs inputs, const UrlOpener& urls, const Endpoints& endpoints,
                  QWidget* parent = nullptr, const Clock& clock = systemClock());
  ~SharedMediaTabs() override;

  const QList<QPair<shared_media::Shelf, QString>>& shelves() const { return shelves_; }
  shared_media::Shelf current() const { return current_; }
  // A tap on the tab at `index`.
  void selectTab(int index);
  // Reads the messages again and lays the current tab out.
  void rebuild();

  ShelfBar* bar() const { return bar_; }
  QWidget* content() const { return content_; }
  // The tab's empty note; "" when it lists something.
  QString emptyNote() const { return emptyNote_; }
  // The month headers in order, and the wrappers of the current tab's items
  // that take the long press (tiles, rows), in order.
  QStringList headers() const { return headers_; }
  QList<QvLongPress*> pressables() const;
  // What the current tab's item `index` shows, before any shortening:
  // title, subtitle, then a link row's body and links; none for a tile.
  QStringList itemTexts(int index) const;
  // The current tab's group rows.
  QList<QWidget*> groupRows() const;
  // Whether the common groups have been asked for (once per section).
  bool groupsAsked() const { return groupsAsked_; }

  // The item menu of `message`, opened at `global` as a long press or
  // right click does.
  QCoro::Task<void> itemMenu(TextMessage message, QPointF global);

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent*) override;
  void showEvent(QShowEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void restyle() override;

 private:
  QCoro::Task<void> loadGroups();
  // Closes the page of the stack the section lies on, as leaving the
  // information page for the chat does.
  void closeHoldingPage();
  QWidget* pressable(QWidget* row, const TextMessage& message);
  void buildMedia(const QList<TextMessage>& items);
  void buildRows(const QList<TextMessage>& items);
  void buildGroups();
  void addNote(const QString& text);
  void follow();
  void place();
  int contentHeight(int width) const;
  double visibleHeight() const;

  SharedTabsInputs in_;
  const UrlOpener& urls_;
  const Endpoints& endpoints_;
  const Clock& clock_;
  // The account's player may end before a page still showing the section.
  QPointer<VoicePlayback> voice_;
  QList<QPair<shared_media::Shelf, QString>> shelves_;
  shared_media::Shelf current_ = shared_media::Shelf::media;
  ShelfBar* bar_ = nullptr;
  QWidget* strip_ = nullptr;
  QWidget* content_ = nullptr;
  QPointer<QAbstractScrollArea> scroller_;
  QString emptyNote_;
  QStringList headers_;
  QList<QPointer<QWidget>> items_;
  QList<QPointer<QWidget>> groupRows_;
  bool grid_ = false;
  bool building_ = false;
  bool groupsAsked_ = false;
  bool groupsDone_ = false;
  std::optional<QList<CommonGroup>> groups_;
};
