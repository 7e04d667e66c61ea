#pragma once

#include <functional>

#include <QByteArray>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include "channels/channel_records.h"

class ChannelApi;

// The short texts the channel views share.
namespace channel_pages {

// "公开频道" or "私有频道", translated.
QString channelKindLabel(bool isPublic);
// The subscriber count as a line: none yet, or "%s 位订阅者".
QString channelSubsLine(qint64 subs);
// The kind and the subscribers: "公开频道 · 3 位订阅者".
QString channelSubtitle(const ChannelInfo& channel);
// A view count as posts show it: the number below 1000, then thousands
// ("K") below a million and millions ("M"), one decimal below 100 with a
// trailing ".0" dropped.
QString channelViewsLabel(qint64 views);

// The channel list's rows for a search text: the owned channels first,
// then the others, each part by title in code-unit order; a query
// (trimmed, lower-cased) keeps the channels whose shown title holds it.
QList<ChannelInfo> listedChannels(const QList<ChannelInfo>& channels, const QString& query);

// What a new channel is made of, as the creation page holds it.
struct ChannelDraft {
  QString name;
  QString about;
  bool isPublic = false;
  QByteArray face;  // a square PNG, empty for none
};
inline constexpr int kNameMax = 40;
inline constexpr int kAboutMax = 255;
// Characters, not UTF-16 units: an emoji counts once and is never cut in half.
qsizetype characters(const QString& text);
// `text` cut to at most `most` characters.
QString clipped(const QString& text, qsizetype most);

// The channel made, and whether its face could not be set: the channel
// stands all the same, and the owner may set one later.
struct ChannelMade {
  ChannelInfo channel;
  bool faceFailed = false;
};
// Stores a face of the channel ("image/png", "channel.png") and answers its URL.
using FaceUpload = std::function<QCoro::Task<QString>(QString channelID, QByteArray png)>;
// Creates the channel (the name and about trimmed), then uploads the face
// and sets it. A failed creation throws ChatApiException; nothing that
// fails after it does.
QCoro::Task<ChannelMade> createChannel(ChannelApi& api, FaceUpload upload, ChannelDraft draft);

}  // namespace channel_pages
