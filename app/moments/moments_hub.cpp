/*
 * Holds one account's shared feed state and passes it to the pages: badge and settings are fetched
 * through the API client, kept here and read back without asking again. Calls that wait take a
 * scope token first and test it before they touch members, because the hub may be disposed of or
 * destroyed meanwhile. Changes to posts, including those the outbox has created, leave through
 * emitChange as queued signals. The rest reads and writes the feed cache and picks the name and
 * face to show for a person.
 */
#include "moments/moments_hub.h"

#include <algorithm>
#include <climits>

#include <QFuture>
#include <QMetaObject>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

#include "core/local_store.h"
#include "kit/l10n.h"
#include "moments/moment_share_bubble.h"
#include "kit/zk_style.h"

using json_read::Json;
using l10n::L;

MomentsHub::MomentsHub(MomentsCallbacks home, Session session, SocialApi& social, NetLine line,
                       const moments_hub::MomentUploadWork* work, QObject* parent)
    : HomeMoments(parent),
      session_(std::move(session)),
      home_(std::move(home)),
      social_(social) {
  // Without `work` the pointer keeps its default, the hub's own upload work.
  if (work) work_ = work;
  // The client comes before the outbox, which is given a reference to it.
  api_.emplace(session_, line, scope_.token());
  outbox_.emplace(*api_, social, line.timers(), *work_,
                  [this](Moment post) { emitChange(MomentChange::createdOf(std::move(post))); }, scope_.token());
  // The badge tells once per turn and only on a real change, which is what
  // the tab bar and the rail want to repaint on.
  connect(&badge_, &NotifierBase::changed, this, &HomeMoments::badgeChanged);
}

MomentsHub::~MomentsHub() = default;

QCoro::Task<void> MomentsHub::refreshBadge() {
  if (refreshing_ || disposed_) co_return;
  // Keeps a second fetch from starting while this one waits; it is cleared on success, on a
  // refusal and on other errors, or no later refresh would run.
  refreshing_ = true;
  const ScopeToken scope = scope_.token();
  try {
    MomentBadge fresh = co_await api_->badge();
    if (!scope) co_return;
    badge_.set(std::move(fresh));
  } catch (const ChatApiException&) {
    // The next refresh tries again; the badge keeps what it showed.
  } catch (...) {
    // With the scope gone the hub may be gone too, so the flag is left alone.
    if (scope) refreshing_ = false;
    throw;
  }
  if (scope) refreshing_ = false;
}

QCoro::Task<void> MomentsHub::clearNewPosts() {
  if (disposed_) co_return;
  // Works on a copy and sets it whole: the posts count and the person shown with it are cleared,
  // and `unread` stays.
  MomentBadge cleared = badge_.value();
  cleared.posts = 0;
  cleared.userID.clear();
  cleared.faceURL.clear();
  cleared.nickname.clear();
  badge_.set(std::move(cleared));
  const ScopeToken scope = scope_.token();
  try {
    co_await api_->seen();
  } catch (const ChatApiException&) {
    // The next refresh shows the service's count again.
    co_return;
  }
  if (!scope) co_return;
  co_await refreshBadge();
}

// The service's 64-bit count is brought into an int: -1 gives 0, and 3,000,000,000 gives INT_MAX.
int MomentsHub::badgeUnread() const { return static_cast<int>(std::clamp<qint64>(badge_.value().unread, 0, INT_MAX)); }

int MomentsHub::badgePosts() const { return static_cast<int>(std::clamp<qint64>(badge_.value().posts, 0, INT_MAX)); }

void MomentsHub::openUserMoments(const QString& userID, const QString& name, const QString& face) {
  if (openUser_ && !disposed_ && !userID.isEmpty()) openUser_(userID, name, face, false);
}

void MomentsHub::openUserMomentsFromProfile(const QString& userID, const QString& name, const QString& face) {
  if (openUser_ && !disposed_ && !userID.isEmpty()) openUser_(userID, name, face, true);
}

void MomentsHub::clearUnread() {
  MomentBadge read = badge_.value();
  read.unread = 0;
  badge_.set(std::move(read));
}

QCoro::Task<MomentPrefs> MomentsHub::prefs(bool force) {
  if (prefs_ && !force) {
    // A copy: the task's promise moves from any non-const lvalue it is given.
    MomentPrefs cached = *prefs_;
    co_return cached;
  }
  const ScopeToken scope = scope_.token();
  MomentPrefs fresh = co_await api_->prefs();
  // Stands before the write, so an answer that comes after the hub has gone does not reach
  // `prefs_`.
  scope.check();
  prefs_ = fresh;
  co_return fresh;
}

QCoro::Task<MomentPrefs> MomentsHub::setPrefs(Json changes) {
  const ScopeToken scope = scope_.token();
  MomentPrefs fresh = co_await api_->setPrefs(std::move(changes));
  scope.check();
  // The service's answer replaces the cached settings, so a later prefs() returns the change
  // without a request.
  prefs_ = fresh;
  co_return fresh;
}

void MomentsHub::updated(Moment moment) { emitChange(MomentChange::updatedOf(std::move(moment))); }

void MomentsHub::removed(QString postID) { emitChange(MomentChange::removedOf(std::move(postID))); }

void MomentsHub::emitChange(MomentChange event) {
  if (disposed_) return;
  // Queued to this object: listeners hear it after the caller returns, in
  // the order raised, and a hub that goes drops what it had not delivered.
  QMetaObject::invokeMethod(
      this,
      [this, event = std::move(event)] {
        // Tested again at delivery, since the hub may have been disposed of while the event was
        // queued.
        if (!disposed_) emit change(event);
      },
      Qt::QueuedConnection);
}

void MomentsHub::saveCache(const QList<Moment>& posts) {
  Json list = Json::array();
  for (const Moment& post : posts.mid(0, kCachedPosts)) list.push_back(post.toJson());
  LocalStore::saveMomentsFeed(session_.userID, list);
}

QCoro::Task<QList<Json>> MomentsHub::readCache() const {
  // The text is read here, on the calling thread; the worker gets its own copy to parse and does
  // not touch the hub.
  QFuture<QList<Json>> parsing = QtConcurrent::run([text = LocalStore::readMomentsFeedText(session_.userID)] {
    QList<Json> out;
    for (const Json& post : LocalStore::momentsFeedOf(text)) out.append(post);
    return out;
  });
  QList<Json> read = co_await parsing;
  co_return read;
}

// A closed account comes first, even for the own ID. Then the own name is taken from the home
// state, other names from its `nameOf`, and without that the nickname, or the user ID when the
// nickname is blank.
QString MomentsHub::name(const MomentPerson& person) const {
  if (person.gone || zk_style::isDeletedName(person.nickname)) return L(QStringLiteral("该账号已注销"));
  if (person.userID == session_.userID) {
    const QString own = me().second.trimmed();
    return own.isEmpty() ? im_records::shownNickname(person.nickname) : own;
  }
  if (home_.nameOf) return home_.nameOf(person.userID, person.nickname);
  return im_records::shownNickname(person.nickname.trimmed().isEmpty() ? person.userID : person.nickname);
}

std::pair<QString, QString> MomentsHub::me() const { return home_.me ? home_.me() : std::pair<QString, QString>(); }

QString MomentsHub::face(const MomentPerson& person) const {
  // The home state's own face wins over the one in the record, which is used only when the former
  // is empty.
  if (person.userID == session_.userID) {
    const QString own = me().first;
    if (!own.isEmpty()) return own;
  }
  return person.faceURL;
}

void MomentsHub::dispose() {
  if (disposed_) return;
  // Set before the cancel, so that code run by the cancel already finds the hub disposed. A second
  // call does nothing.
  disposed_ = true;
  scope_.cancel();
}

std::unique_ptr<ForeignBubbles> MomentsHub::shareBubbles(std::function<QString(const MomentShare&)> nameOf) {
  auto bubbles = std::make_unique<MomentShareBubbles>();
  bubbles->setNameOf(std::move(nameOf));
  return bubbles;
}
