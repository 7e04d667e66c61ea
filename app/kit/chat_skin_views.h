#pragma once

#include <optional>

#include <QImage>
#include <QPointer>
#include <QWidget>

#include "kit/chat_skin.h"
#include "kit/zk_style_views.h"

// The background behind a conversation's messages and the skin previews:
// the user's own picture (dimmed in dark appearance) or a wall tone.
class ChatBackdrop : public ZkWidget {
 public:
  // `style` none: the current chat style, read when painting.
  explicit ChatBackdrop(QWidget* child = nullptr, std::optional<PavlorStyle> style = {}, QWidget* parent = nullptr);
  QWidget* child() const { return child_; }
  // The decoded picture, null while it loads or when it cannot be read.
  const QImage& picture() const { return picture_; }
  int decodeWidth() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void showEvent(QShowEvent*) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void restyle() override;

 private:
  PavlorStyle style() const;
  // Decodes the style's picture for the current width off the UI thread.
  void loadPicture();

  struct Decoded {
    bool there = false;
    QImage image;
  };
  QWidget* child_;
  std::optional<PavlorStyle> style_;
  QImage picture_;
  QString picturePath_;
  // Whether the picture's file was there when last decoded: painting never
  // asks the file system.
  bool pictureThere_ = false;
  int pictureWidth_ = 0;
  int decodes_ = 0;  // only the newest decode lands
  QPointer<QWidget> watchedWindow_;
};

// The conversation's frame: its child in front of the chat backdrop.
class ZkWallpaper : public ChatBackdrop {
 public:
  explicit ZkWallpaper(QWidget* child, QWidget* parent = nullptr) : ChatBackdrop(child, std::nullopt, parent) {}
};
