#pragma once

#include <optional>
#include <utility>

#include <QHash>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/im_gateway.h"
#include "core/text_message.h"
#include "home/ports/cards.h"
#include "home/session/home_page_state.h"
#include "stickers/sticker_api.h"
#include "threads/thread.h"

// What goes out as a card or rides on an earlier upload: pasted
// invitation links sent as invitation cards, pasted media from the in-app
// clip, and stickers.
class HomeCards : public Cards {
 public:
  explicit HomeCards(HomePageState& hub) : hub_(hub) {}

  // The code and kind of an invitation the text is, remembering the text
  // it was read from for a failed send to give back.
  std::optional<std::pair<QString, QString>> pastedInvite(const QString& text) override;
  // True when dealt with (sent as a card, or a failure shown); false when
  // the text is to go as plain text. Ends quietly when the hub goes.
  QCoro::Task<bool> sendPastedInvite(QString key, QString code, QString kind) override;
  QCoro::Task<void> sendPasted(QString key, TextMessage pasted, QString caption) override;
  QCoro::Task<void> sendSticker(Sticker sticker) override;
  // Whether the in-app clip is offered for pasting in the thread: nowhere yet.
  bool canPaste(const Thread& thread) const;

 private:
  // The send itself: it ends at the first await after the hub went.
  QCoro::Task<bool> sendPastedInviteBound(QString key, QString code, QString kind);
  // What a pasted invitation goes out as: the text and the send's options
  // but its receiver. None when the link is to go as plain text.
  struct Outgoing {
    QString text;
    ImGateway::TextOptions options;
  };
  QCoro::Task<std::optional<Outgoing>> groupCardOf(QString code);
  QCoro::Task<std::optional<Outgoing>> channelCardOf(QString code);
  // Files an acknowledged card into the thread of `key`.
  void file(const QString& key, const TextMessage& sent);
  // The typed text of a failed invitation back where the user finds it.
  void giveBack(const QString& key, const QString& text);
  QString nextMicros();

  HomePageState& hub_;
  QHash<QString, QString> pastedTexts_;  // by code and kind
  qint64 lastMicros_ = 0;
};
