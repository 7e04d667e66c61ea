#pragma once

#include <memory>

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include "channels/channel_pages.h"
#include "core/alive_guard.h"
#include "kit/zk_style_views.h"

class ChannelApi;
class FilePicker;
class QAbstractButton;
class QPlainTextEdit;
class ZkTextField;

// The page that makes a new channel: its name, an optional about text,
// private or public, and a face picked and cropped here but stored only
// once the channel exists. It closes with the new `ChannelInfo`, or with
// nothing when left.
class CreateChannelPage : public ZkWidget {
  Q_OBJECT

 public:
  // The face is picked through `files`, which outlives the page; none
  // picks nothing.
  CreateChannelPage(std::unique_ptr<ChannelApi> api, channel_pages::FaceUpload upload, FilePicker* files = nullptr,
                    QWidget* parent = nullptr);
  ~CreateChannelPage() override;

  ZkTextField* nameField() const { return name_; }
  QPlainTextEdit* aboutField() const { return about_; }
  QAbstractButton* createButton() const { return create_; }
  QAbstractButton* faceButton() const { return faceButton_; }
  bool isPublic() const { return public_; }
  void setPublic(bool isPublic);
  bool busy() const { return busy_; }
  const QByteArray& face() const { return face_; }
  // The face to upload once the channel exists, as the crop page made it.
  void setFace(QByteArray png);
  // The about field's counter as shown: "12/255".
  QString aboutCount() const;

  // Each ends quietly once the page went.
  QCoro::Task<void> pickFace();
  QCoro::Task<void> create();

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;

 private:
  void sync();

  std::unique_ptr<ChannelApi> api_;
  channel_pages::FaceUpload upload_;
  FilePicker* files_;
  ZkTextField* name_ = nullptr;
  QPlainTextEdit* about_ = nullptr;
  QWidget* counter_ = nullptr;
  QAbstractButton* create_ = nullptr;
  QAbstractButton* faceButton_ = nullptr;
  QList<QAbstractButton*> kinds_;
  bool public_ = false;
  bool busy_ = false;
  bool focused_ = false;
  QByteArray face_;
  AliveGuard alive_;
};
