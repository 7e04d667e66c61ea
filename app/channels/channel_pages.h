#pragma once

#include <QString>

struct ChannelInfo;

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

}  // namespace channel_pages
