#pragma once

#include <optional>

#include <QString>

#include "channels/channel_records.h"

// A channel shared into a chat: carried as JSON text in a message's `card`,
// with the fallback as the message's text for clients that show no cards.
struct ChannelCard {
  QString channelID;
  QString name;
  QString face;
  qint64 subs = 0;
  bool isPublic = false;
  QString code;    // public cards only
  QString ticket;  // private cards only
  QString about;

  // The card in a message's `card` text; nothing for another card, a
  // missing or other "type", or an invalid channel ID. The about text is
  // cut as `of` cuts it.
  static std::optional<ChannelCard> from(const QString& text);
  // The card of `channel`; `ticket` counts only for a private channel. An
  // about text above 120 UTF-16 units keeps 120 and gains "…".
  static ChannelCard of(const ChannelInfo& channel, const QString& ticket = QString());

  QString toCard() const;
  // Filled without translating: the text is sent. A public card's carries
  // its link on `endpoints`' web site.
  QString fallback(const Endpoints& endpoints) const;
  QString link(const Endpoints& endpoints) const;
  // A card nobody can join by: public without code, private without ticket.
  bool legacy() const;

  bool operator==(const ChannelCard&) const = default;
};
