#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/chat_api.h"
#include "core/clock.h"
#include "core/im_records.h"
#include "core/notifier.h"
#include "core/owner_scope.h"
#include "core/ports/url_opener.h"
#include "core/text_message.h"
#include "moments/home_moments.h"
#include "moments/moment_media_layout.h"
#include "moments/moment_outbox.h"
#include "moments/moment_records.h"
#include "moments/moment_upload.h"
#include "moments/moments_api.h"

class SocialApi;

// The account's centre of the feed: its client, the badge, the outbox, the
// change stream, the settings cache and the feed cache, and the naming of
// the feed's people. Made and disposed by the account's home state, which
// outlives it with the social client it lends; its requests end with it.
// UI thread only.
class MomentsHub : public HomeMoments {
  Q_OBJECT

 public:
  using Outbox = MomentOutbox::List;
  static constexpr int kCachedPosts = 50;

  // The feed's requests go through `line`, whose timers run its time
  // limits; `work` (which outlives the hub) does the host's part of
  // uploads, else the hub's own through the home's media channel.
  MomentsHub(MomentsCallbacks home, Session session, SocialApi& social, NetLine line,
             const moments_hub::MomentUploadWork* work = nullptr, QObject* parent = nullptr);
  ~MomentsHub() override;

  MomentsApi& api() { return *api_; }
  // The account's line, for the feed's pages and their own clients.
  NetLine line() const { return api_->line(); }
  const Session& session() const { return session_; }
  SocialApi& social() { return social_; }
  platform_bridge_io::HostMedia media() const { return home_.media; }
  const moments_hub::MomentUploadWork& uploadWork() const { return *work_; }
  // The home state's answers; an answer it did not give is empty.
  const MomentsCallbacks& home() const { return home_; }
  // Where the feed's links open: the home state's opener, else one that
  // lets nothing out.
  const UrlOpener& urls() const { return home_.urls ? *home_.urls : noUrls_; }
  // The pictures the feed's tiles showed last, for the viewer to start from.
  const std::shared_ptr<moment_media::ShownPictures>& shownPictures() const { return shown_; }

  // Starts as the empty badge.
  Notifier<MomentBadge>& badge() { return badge_; }
  // Newest first; replaced as a whole, never changed in place.
  Notifier<Outbox>& outbox() { return outbox_->list(); }
  // Puts the post first in the outbox and starts sending it.
  void publish(std::shared_ptr<MomentDraft> entry) { outbox_->publish(std::move(entry)); }
  // Sends a failed post again, keeping what it had uploaded.
  void retry(const std::shared_ptr<MomentDraft>& entry) { outbox_->retry(entry); }
  // Drops the post from the outbox; the service never hears of it.
  void discard(const std::shared_ptr<MomentDraft>& entry) { outbox_->discard(entry); }

  // Fetches the badge. While one runs another call returns at once without
  // waiting. A service refusal keeps the badge as it was.
  QCoro::Task<void> refreshBadge() override;
  int badgeUnread() const override;
  int badgePosts() const override;
  // Shows a person's moments page: user ID, name, face URL (as the opener
  // knows them) and whether it was opened from their profile.
  using UserMomentsOpener =
      std::function<void(const QString& userID, const QString& name, const QString& face, bool fromProfile)>;
  // The window that shows the account's pages sets it; until then nothing
  // opens.
  void setUserMomentsOpener(UserMomentsOpener open) { openUser_ = std::move(open); }
  void openUserMoments(const QString& userID, const QString& name, const QString& face) override;
  void openUserMomentsFromProfile(const QString& userID, const QString& name, const QString& face) override;
  bool opensUserMoments() const override { return static_cast<bool>(openUser_) && !disposed_; }
  std::unique_ptr<ForeignBubbles> shareBubbles(std::function<QString(const MomentShare&)> nameOf) override;
  // The user looked at the friends' feed: new posts clear at once, the
  // inbox count stays; the service is told, then the badge refreshed.
  QCoro::Task<void> clearNewPosts();
  // The inbox was opened; the inbox page tells the service itself.
  void clearUnread();

  // The cached settings unless `force`; a failure leaves the cache as it was.
  QCoro::Task<MomentPrefs> prefs(bool force = false);
  QCoro::Task<MomentPrefs> setPrefs(json_read::Json changes);
  // The settings as last fetched or saved, without asking.
  const std::optional<MomentPrefs>& cachedPrefs() const { return prefs_; }

  void updated(Moment moment);
  void removed(QString postID);

  // Stores the first 50 posts as the feed cache; an empty list empties it.
  void saveCache(const QList<Moment>& posts);
  // The cached post objects; none when the cache is missing or unreadable.
  // Parsed on a worker: the cache holds up to 50 posts with their comments.
  QCoro::Task<QList<json_read::Json>> readCache() const;

  QString name(const MomentPerson& person) const;
  QString face(const MomentPerson& person) const;
  // The own face and name, "" for either the home state leaves out.
  std::pair<QString, QString> me() const;

  // Ends the change stream and the requests; nothing is delivered after.
  void dispose();
  bool disposed() const { return disposed_; }

 signals:
  // Each event arrives after the call that raised it has returned, in the
  // order raised.
  void change(const MomentChange& event);

 private:
  // Posts `event` to the listeners from the event loop.
  void emitChange(MomentChange event);

  Session session_;
  MomentsCallbacks home_;
  NoLauncher noLauncher_;
  UrlOpener noUrls_{noLauncher_};
  std::shared_ptr<moment_media::ShownPictures> shown_ = std::make_shared<moment_media::ShownPictures>();
  SocialApi& social_;
  moments_hub::MomentUploadWork ownWork_{home_.media};
  const moments_hub::MomentUploadWork* work_ = &ownWork_;
  Notifier<MomentBadge> badge_;
  std::optional<MomentPrefs> prefs_;
  UserMomentsOpener openUser_;
  bool refreshing_ = false;
  bool disposed_ = false;
  // Made once the scope exists, since they take its token.
  std::optional<MomentsApi> api_;
  std::optional<MomentOutbox> outbox_;
  // Last: the requests end before the members they may touch go.
  OwnerScope scope_;
};
