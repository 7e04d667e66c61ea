#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "core/platform_bridge_media.h"
#include "core/text_message.h"

class VoicePlayback;

// A group both people are in, as the groups tab lists it: the title as the
// group shows it (its name, else its ID).
struct CommonGroup {
  QString groupID;
  QString title;
  QString faceURL;
  qint64 memberCount = 0;
  qint64 colorIndex = -1;  // into the avatar colours; none outside them
};

// What the shared-media section of an information page is fed with. The
// home state fills it per thread; every function but the optional ones is
// set.
struct SharedTabsInputs {
  // The thread's messages as they are now, oldest first; asked on every build.
  std::function<QList<TextMessage>()> messages;
  std::function<QString(const QString& userID)> nameOf;
  std::function<void(const TextMessage&)> openMedia;
  VoicePlayback* voice = nullptr;
  // Where the videos' frames are made.
  platform_bridge_io::HostMedia media;
  // A person's chat only: the groups shared with the peer, and opening one.
  std::function<QCoro::Task<QList<CommonGroup>>()> commonGroups;
  std::function<void(const CommonGroup&)> openGroup;
  // Absent where forwarding is not allowed.
  std::function<void(const TextMessage&, bool album)> forward;
  std::function<void(const TextMessage&)> jumpTo;
  std::function<QCoro::Task<void>(TextMessage)> remove;
  std::function<bool(const TextMessage&)> mayDelete;
  // Only this sender's messages; "" for everyone's.
  QString senderFilter;
};

// The rules of the shared-media section, apart from its views.
namespace shared_media {

enum class Shelf { media, files, voice, links, groups };

// The tabs shown, with their titles; the groups tab only with a loader.
QList<QPair<Shelf, QString>> shelves(bool withGroups);

// Newest first, without service messages, failed sends and, under a
// sender filter, other senders. Pending sends stay.
QList<TextMessage> newest(const QList<TextMessage>& messages, const QString& senderID);
// The items of a message tab, newest first.
QList<TextMessage> itemsOf(Shelf shelf, const QList<TextMessage>& newest);

// A list of messages with a header before each new month, newest first.
struct Entry {
  QString header;   // set for a month header
  int item = -1;    // the message's index otherwise
};
QList<Entry> byMonth(const QList<TextMessage>& items);

// The day of a send time in local time, with the year only when it is not
// the year of `nowMs`.
QString day(qint64 sendTime, qint64 nowMs);
// Whole minutes, ":", two-digit seconds.
QString duration(qint64 seconds);

// What a links row shows of a message.
struct LinkRow {
  QString host;         // the title
  QString initial;      // the tile's sign
  QString body;         // "" when left out
  QStringList links;    // at most three, as written
  QString first;        // the first link, as written
};
// None for a message whose trimmed text holds no web link.
std::optional<LinkRow> linkRowOf(const TextMessage& message);

}  // namespace shared_media
