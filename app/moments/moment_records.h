#pragma once

#include <optional>

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include "core/clock.h"
#include "core/json_read.h"
#include "core/picked_file.h"

// The feed's value records, read leniently from the feed API's replies and
// written back in the same shape for the feed cache. Nothing here throws: a
// missing or malformed field reads as its default.

// The readers every feed record uses: thin names over json_read, so the
// feed reads exactly as the rest of the client does.
namespace moments_read {
using Json = json_read::Json;
// The value when it is an object, else an empty object.
Json map(const Json& value);
// The elements of a list that are objects; anything else gives none.
QList<Json> maps(const Json& value);
// "" for null, else the value's text form.
QString text(const Json& value);
// An integer, a number truncated toward zero, else the text parsed as a
// decimal integer, else 0.
qint64 integer(const Json& value);
// A number, else the text parsed as a real number, else 0.
double real(const Json& value);
// The text forms of a list's elements (null as ""); none for a non-list.
QStringList texts(const Json& value);
}  // namespace moments_read

struct MomentPerson {
  QString userID;
  QString nickname;
  QString faceURL;
  bool gone = false;  // the account was deleted

  static MomentPerson from(const json_read::Json& value);
  json_read::Json toJson() const;
  bool operator==(const MomentPerson&) const = default;
};

struct MomentImage {
  QString url;
  // 0 (or below, from an odd reply) when the size was not measured.
  qint64 w = 0;
  qint64 h = 0;

  static MomentImage from(const json_read::Json& value);
  json_read::Json toJson() const;
  // Both sizes known: a layout may trust the aspect ratio.
  bool measured() const { return w > 0 && h > 0; }
  bool operator==(const MomentImage&) const = default;
};

struct MomentVideo {
  QString url;
  QString cover;
  double seconds = 0;
  qint64 w = 0;
  qint64 h = 0;

  // None when "url" reads as "".
  static std::optional<MomentVideo> from(const json_read::Json& value);
  json_read::Json toJson() const;
  bool measured() const { return w > 0 && h > 0; }
  bool operator==(const MomentVideo&) const = default;
};

struct MomentLink {
  QString url;
  QString title;
  QString image;
  QString site;

  // None when "url" reads as "".
  static std::optional<MomentLink> from(const json_read::Json& value);
  json_read::Json toJson() const;
  bool operator==(const MomentLink&) const = default;
};

struct MomentComment {
  QString id;
  MomentPerson user;
  std::optional<MomentPerson> reply;  // whom the comment answers
  QString text;
  qint64 at = 0;  // ms
  bool mine = false;
  bool canDelete = false;

  static MomentComment from(const json_read::Json& value);
  json_read::Json toJson() const;
  bool operator==(const MomentComment&) const = default;
};

struct Moment {
  QString id;
  MomentPerson author;
  QString text;
  QList<MomentImage> images;
  std::optional<MomentVideo> video;
  std::optional<MomentLink> link;
  qint64 at = 0;  // ms
  bool mine = false;
  bool liked = false;
  QList<MomentPerson> likes;
  QList<MomentComment> comments;
  bool canInteract = false;
  QString visibility = QStringLiteral("public");
  QList<MomentPerson> users;
  QStringList tags;
  QList<MomentPerson> mentions;

  static Moment from(const json_read::Json& value);
  json_read::Json toJson() const;
  // The first picture, else the video's cover, else "".
  QString thumb() const;
  bool operator==(const Moment&) const = default;
};

struct MomentProfile {
  QString nickname;
  QString faceURL;
  QString cover;
  QString range = QStringLiteral("all");
  bool limited = false;  // a stranger's view: at most the ten latest posts

  static MomentProfile from(const json_read::Json& value);
  bool operator==(const MomentProfile&) const = default;
};

struct MomentPage {
  MomentProfile profile;
  QList<Moment> items;
  QString cursor;  // "" when there is no further page

  static MomentPage from(const json_read::Json& value);
  bool operator==(const MomentPage&) const = default;
};

struct MomentBadge {
  qint64 posts = 0;  // friends' posts since the feed was last seen
  QString userID;    // the latest poster among them
  QString faceURL;
  QString nickname;
  qint64 unread = 0;  // unread inbox notices

  static MomentBadge from(const json_read::Json& value);
  bool operator==(const MomentBadge&) const = default;
};

struct MomentNotice {
  QString kind;
  MomentPerson from;
  QString postID;
  QString text;
  QString postText;
  QString thumb;
  bool postGone = false;
  qint64 at = 0;
  bool read = false;

  // Named apart from the usual `from`, which is a field here.
  static MomentNotice parse(const json_read::Json& value);
  bool operator==(const MomentNotice&) const = default;
};

struct MomentTag {
  QString id;
  QString name;
  QList<MomentPerson> members;

  static MomentTag from(const json_read::Json& value);
  bool operator==(const MomentTag&) const = default;
};

struct MomentPrefs {
  QString cover;
  QString range = QStringLiteral("all");
  bool strangers = true;
  QList<MomentPerson> block;  // who may not see the user's posts
  QList<MomentPerson> mute;   // whose posts the user does not see

  static MomentPrefs from(const json_read::Json& value);
  bool blocks(const QString& userID) const;
  bool mutes(const QString& userID) const;
  bool operator==(const MomentPrefs&) const = default;
};

// One event of the hub's change stream: a post created, updated or removed.
struct MomentChange {
  bool created = false;
  std::optional<Moment> moment;  // none for a removal
  QString removedID;

  static MomentChange createdOf(Moment moment);
  static MomentChange updatedOf(Moment moment);
  static MomentChange removedOf(QString postID);
  bool operator==(const MomentChange&) const = default;
};

// A post the composer handed to the outbox, not yet accepted by the
// service. The outbox that holds it is the only one to change it.
struct MomentDraft {
  explicit MomentDraft(const Clock& clock);

  QString clientID;  // "d" and the microseconds at construction
  QString text;
  QList<PickedFile> pictures;
  std::optional<PickedFile> video;
  qint64 seconds = 0;
  qint64 width = 0;
  qint64 height = 0;
  std::optional<QByteArray> thumb;
  std::optional<MomentLink> link;
  QString visibility = QStringLiteral("public");
  QStringList users;
  QStringList tags;
  QStringList mentions;

  QMap<int, MomentImage> uploaded;
  std::optional<MomentVideo> uploadedVideo;
  QString videoUrl;
  bool failed = false;
  QString error;
};

// The relative time of a post, comment or notice at `ms`, read on `clock`
// in the zone's local time: "" below 1 ms. Days count calendar days, so
// 23:50 yesterday read at 00:10 is minutes ago and 22:00 read at 01:00 is
// yesterday, and a day of 23 or 25 hours is still one day.
QString momentTime(qint64 ms, const Clock& clock, const QTimeZone& zone = QTimeZone::systemTimeZone());
QString momentRangeLabel(const QString& range);
QString momentVisibilityLabel(const QString& visibility);
