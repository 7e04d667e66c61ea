#pragma once

#include <cstdint>
#include <optional>

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include "router.h"
#include "service_state.h"

namespace localservice {

// The feed API's store. What the client leaves to the service is decided
// here, as follows.
// - Lists are newest first, in pages of 10; the cursor is opaque (the
//   sequence of the page's last post or notice).
// - Who sees a post: its author always. Nobody the author blocks in the
//   feed's settings. A friend of the author sees a post inside the author's
//   `range` whose visibility lets them: "public" yes, "private" no,
//   "include" when named in the post's users or in one of its tags (the
//   author's tags), "exclude" unless so named. Anyone else sees the author's
//   ten latest public posts when the author's `strangers` is on (their page
//   says `limited`), else nothing. A deleted account's posts are seen by
//   nobody; as a liker or commenter it reads `gone`.
// - The friends' feed holds the caller's and their friends' posts they may
//   see, without the authors the caller mutes.
// - The author and the author's friends may like and comment; others get
//   "QvMomentNotFriend". A post the caller may not see, or that does not
//   exist, is "QvMomentGone".
// - Every comment and like is shown to whoever sees the post; the audience
//   (users, tags) only to the author.
// - The badge counts friends' posts the caller may see made after the
//   caller's last "/seen", with the newest poster; its unread counts the
//   caller's unread notices: "like", "comment" (on the caller's post),
//   "reply" and "mention".
// - "/link" answers from `links`, which tests fill: the stand-in never
//   fetches a page.
struct FeedComment {
  QString id;
  QString userID;
  QString replyUserID;  // "" when it answers nobody
  QString text;
  std::int64_t at = 0;
};

struct FeedPost {
  std::int64_t seq = 0;
  QString id;
  QString author;
  QString clientID;
  QString text;
  Json images = Json::array();
  Json video;  // null when none
  Json link;   // null when none
  std::int64_t at = 0;
  QString visibility;
  QStringList users;
  QStringList tags;
  QStringList mentions;
  QStringList likes;
  QList<FeedComment> comments;
  bool deleted = false;
};

struct FeedNotice {
  std::int64_t seq = 0;
  QString owner;  // who is told
  QString kind;
  QString from;
  QString postID;
  QString commentID;
  QString text;
  std::int64_t at = 0;
  bool read = false;
};

struct FeedPrefs {
  QString cover;
  QString range = QStringLiteral("all");
  bool strangers = true;
  QStringList block;
  QStringList mute;
};

struct FeedTag {
  QString id;
  QString name;
  QStringList members;
};

class MomentsFeed : public QObject {
  Q_OBJECT

 public:
  static MomentsFeed& of(ServiceState& state);
  static constexpr int kPage = 10;
  static constexpr int kStrangerPosts = 10;

  // Preview cards by URL, filled by tests.
  QHash<QString, Json> links;
  // (reporter, body) in the order they came.
  QList<QPair<QString, Json>> reports;

  QList<FeedPost> posts;  // oldest first
  QList<FeedNotice> notices;
  QHash<QString, FeedPrefs> prefs;
  QHash<QString, QList<FeedTag>> tags;
  QHash<QString, std::int64_t> seenAt;
  std::int64_t nextSeq = 1;

  FeedPost* find(const QString& postID);
  bool gone(const QString& userID) const;
  bool friends(const QString& a, const QString& b) const;
  bool canSee(const QString& viewer, const FeedPost& post) const;
  bool canInteract(const QString& viewer, const FeedPost& post) const;
  // The post as `viewer` reads it.
  Json view(const QString& viewer, const FeedPost& post) const;
  Json person(const QString& userID) const;
  Json prefsView(const QString& userID) const;
  Json tagsView(const QString& userID) const;
  void notify(const QString& owner, const QString& kind, const QString& from, const FeedPost& post,
              const QString& commentID = QString(), const QString& text = QString());

 private:
  explicit MomentsFeed(ServiceState& state);
  bool inRange(const FeedPost& post) const;
  bool named(const FeedPost& post, const QString& viewer) const;
  bool amongLatestPublic(const FeedPost& post) const;

  ServiceState& state_;
};

// The feed API under "/moments".
void installMomentsRoutes(Router& router, ServiceState& state);

}  // namespace localservice
