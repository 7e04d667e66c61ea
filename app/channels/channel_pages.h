#pragma once

#include <QString>

// The short texts the channel views share.
namespace channel_pages {

// "公开频道" or "私有频道", translated.
QString channelKindLabel(bool isPublic);
// The subscriber count as a line: none yet, or "%s 位订阅者".
QString channelSubsLine(qint64 subs);

}  // namespace channel_pages
