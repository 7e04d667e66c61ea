#pragma once

#include <optional>

#include <QImage>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "core/owner_scope.h"
#include "social/qr_matrix.h"
#include "social/qr_sheet.h"
#include "social/social_api.h"

class QPainter;
class ZkLabel;

namespace qr_card {

// The code painted into `area` (its quiet margin inside): finder patterns
// in the brand blue, data modules in navy, module edges on whole device
// pixels so neighbours meet without seams, `icon` over the centre.
void paintQrCode(QPainter& p, const QRectF& area, const qr_matrix::QrModules& modules, const QImage& icon);

// The saved picture's name: "Pavlor-channel.png" for channel and group
// cards; else "Pavlor-" + the shown ID + ".png", the ID kept to ASCII
// letters, digits, "-" and "_" (the user ID's safe form when nothing is
// left), so no answer of the service names a file outside the folder.
QString fileNameFor(bool channel, const QString& shown, const QString& userID);

// Writes the PNG into `folder` (made when missing) under `name`, or the
// first free "name (2).png", "name (3).png" ...; the path, or none.
// Blocking.
std::optional<QString> writeFree(const QByteArray& png, const QString& folder, const QString& name);

}  // namespace qr_card

// The QR card sheet: the card with the code, and the button that saves the
// card alone into the photo library.
class QrCardSheet : public QrSheet {
  Q_OBJECT

 public:
  struct Card {
    std::optional<SocialApi> social;
    QString userID;
    QString publicID;
    QString title;
    QString link;       // a channel's or group's; empty for a user card
    QString kindLabel;  // under a channel's or group's code
  };
  QrCardSheet(QWidget* context, Card card);
  ~QrCardSheet() override;

  const std::optional<QString>& qrText() const { return qrText_; }
  const QString& shown() const { return shown_; }
  bool saving() const { return saving_; }
  QAbstractButton* saveButton() const { return save_; }
  // The card as it is saved.
  QWidget* face() const { return face_; }
  QImage capture() const;

  void load();
  void save();

 private:
  QCoro::Task<void> loading();
  QCoro::Task<void> savingNow();
  void refresh();

  Card card_;
  std::optional<QString> qrText_;
  std::optional<QString> error_;
  bool saving_ = false;
  QString shown_;
  QWidget* face_ = nullptr;
  class QrArea* area_ = nullptr;
  ZkLabel* idLine_ = nullptr;
  QAbstractButton* save_ = nullptr;
  // Last: the load's request ends before the rest goes.
  OwnerScope scope_;
};

// The sheets for a user and for a channel or public group; each completes
// when its sheet closes.
QCoro::Task<void> showUserQr(QWidget* context, std::optional<SocialApi> social, QString title, QString publicID,
                             QString userID);
QCoro::Task<void> showChannelQr(QWidget* context, QString kindLabel, QString link, QString title);
