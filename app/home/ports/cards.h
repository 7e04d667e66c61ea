#pragma once

#include <optional>
#include <utility>

#include <QString>

#include <qcoro/qcorotask.h>

#include "core/text_message.h"

struct Sticker;

// What goes out as a card or rides on an earlier upload: pasted media with
// the text as caption, pasted invitation links sent as cards, stickers.
class Cards {
 public:
  virtual ~Cards() = default;
  virtual QCoro::Task<void> sendPasted(QString key, TextMessage pasted, QString caption) = 0;
  // The code and kind of the invitation the text is; none for other text.
  virtual std::optional<std::pair<QString, QString>> pastedInvite(const QString& text) = 0;
  // True when dealt with (sent as a card, or a failure shown); false when
  // the text is to go as plain text.
  virtual QCoro::Task<bool> sendPastedInvite(QString key, QString code, QString kind) = 0;
  virtual QCoro::Task<void> sendSticker(Sticker sticker) = 0;
};
