/*
 * Keeps the posts of one list in step with the service, the cache and the hub's changes. refresh
 * and more both go through fetch, which writes the posts, cursor and profile, while the callers
 * handle the flags, errors and signals. Changes from the hub arrive through apply once start has
 * connected it, and the merging itself is done by two free functions without state.
 */
#include "moments/moment_list.h"

#include <QPointer>
#include <QSet>

#include "moments/moments_hub.h"

using json_read::Json;

namespace moment_list {

QList<Moment> appended(const QList<Moment>& shown, const QList<Moment>& page) {
  QList<Moment> out = shown;
  QSet<QString> ids;
  for (const Moment& post : shown) ids.insert(post.id);
  for (const Moment& post : page) {
    // IDs are noted as they are added, so repeats inside the page go too: [a, b] with page [b, c,
    // c] gives [a, b, c].
    if (ids.contains(post.id)) continue;
    ids.insert(post.id);
    out.append(post);
  }
  return out;
}

QList<Moment> applied(QList<Moment> posts, const MomentChange& change, const MomentList::Accepts& accepts) {
  // A removal is settled first, then a creation; anything else replaces a listed post in place.
  if (!change.removedID.isEmpty()) {
    posts.removeIf([&](const Moment& post) { return post.id == change.removedID; });
    return posts;
  }
  if (!change.moment) return posts;
  const Moment& moment = *change.moment;
  if (change.created) {
    // A created post that is already listed is left as it stands and not put first again.
    const bool listed = std::any_of(posts.begin(), posts.end(), [&](const Moment& p) { return p.id == moment.id; });
    if (!listed && (!accepts || accepts(moment))) posts.prepend(moment);
    return posts;
  }
  for (Moment& post : posts) {
    if (post.id == moment.id) post = moment;
  }
  return posts;
}

}  // namespace moment_list

MomentList::MomentList(MomentsHub& hub, Fetch fetch, Accepts acceptsCreated, bool cachesFirstPage, QObject* parent)
    : QObject(parent),
      hub_(hub),
      fetch_(std::move(fetch)),
      accepts_(std::move(acceptsCreated)),
      caches_(cachesFirstPage),
      api_(hub.session(), hub.line(), scope_.token()) {}

MomentList::~MomentList() { stop(); }

void MomentList::start() {
  // A second connection would apply each change twice.
  if (subscription_) return;
  subscription_ = connect(&hub_, &MomentsHub::change, this, &MomentList::apply);
}

void MomentList::stop() {
  if (subscription_) disconnect(subscription_);
  subscription_ = {};
}

QCoro::Task<void> MomentList::fetch(bool more) {
  const ScopeToken scope = scope_.token();
  MomentPage page = co_await fetch_(api_, more ? cursor_ : QString());
  // Must come before the members are written, since the list may have gone during the await.
  scope.check();
  profile_ = page.profile;
  cursor_ = page.cursor;
  // The first page is also merged, into an empty list, to drop IDs repeated within it.
  posts_ = more ? moment_list::appended(posts_, page.items) : moment_list::appended({}, page.items);
  if (!more && caches_) hub_.saveCache(posts_);
}

QCoro::Task<void> MomentList::refresh() {
  const ScopeToken scope = scope_.token();
  try {
    co_await fetch(false);
    error_.reset();
  } catch (const ChatApiException& e) {
    if (!scope) co_return;
    error_ = e.message;
  } catch (const ScopeCancelled&) {
    co_return;
  } catch (...) {
    if (scope) {
      loading_ = false;
      emit changed();
    }
    throw;
  }
  if (!scope) co_return;
  loading_ = false;
  emit changed();
}

QCoro::Task<void> MomentList::more() {
  if (cursor_.isEmpty() || loadingMore_) co_return;
  const ScopeToken scope = scope_.token();
  loadingMore_ = true;
  emit changed();
  QString refusal;
  try {
    co_await fetch(true);
  } catch (const ChatApiException& e) {
    refusal = e.message;
  } catch (const ScopeCancelled&) {
    co_return;
  } catch (...) {
    if (scope) {
      loadingMore_ = false;
      emit changed();
    }
    throw;
  }
  if (!scope) co_return;
  loadingMore_ = false;
  emit changed();
  // Sent after loadingMore_ is cleared, so a slot may call more again at once.
  if (!refusal.isEmpty()) emit moreFailed(refusal);
}

void MomentList::nearEnd(int remaining) {
  if (cursor_.isEmpty() || loadingMore_ || loading_) return;
  if (std::max(0, remaining) < kNearEnd) more();
}

void MomentList::restore(const QList<Json>& cached) {
  // Once a refresh has ended or posts are present, a late cache is ignored and can't cover newer
  // posts.
  if (cached.isEmpty() || !posts_.isEmpty() || !loading_) return;
  QList<Moment> read;
  for (const Json& value : cached) read.append(Moment::from(value));
  posts_ = moment_list::appended({}, read);
  loading_ = false;
  emit changed();
}

void MomentList::apply(const MomentChange& change) {
  posts_ = moment_list::applied(std::move(posts_), change, accepts_);
  emit changed();
}

void MomentList::setProfile(MomentProfile profile) {
  profile_ = std::move(profile);
  emit changed();
}
