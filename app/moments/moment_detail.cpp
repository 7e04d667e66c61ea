/*
 * Keeps one post current from two sources: its own request in load() and the changes the hub
 * announces, which apply() filters by id. Both write post_ and error_ and then emit changed(), so
 * a page needs only that signal to redraw. Each coroutine takes a scope token before it waits and
 * tests it afterwards, because the object may be gone by then.
 */
#include "moments/moment_detail.h"

#include <QPointer>

#include "kit/l10n.h"
#include "moments/moments_hub.h"

using l10n::L;

// scope_ must stay declared before api_, which is built from its token.
MomentDetail::MomentDetail(MomentsHub& hub, QString postID, std::optional<Moment> initial, QObject* parent)
    : QObject(parent),
      hub_(hub),
      postID_(std::move(postID)),
      post_(std::move(initial)),
      api_(hub.session(), hub.line(), scope_.token()) {}

QCoro::Task<void> MomentDetail::start() {
  // Connected before the load, so a change announced while the request is under way is not missed.
  connect(&hub_, &MomentsHub::change, this, &MomentDetail::apply);
  co_await load();
}

void MomentDetail::apply(const MomentChange& change) {
  if (change.removedID == postID_) {
    post_.reset();
    error_ = L(QStringLiteral("这条朋友圈已经删除"));
  } else if (change.moment && change.moment->id == postID_) {
    post_ = change.moment;
  } else {
    return;
  }
  emit changed();
}

QCoro::Task<void> MomentDetail::load() {
  const ScopeToken scope = scope_.token();
  try {
    Moment fresh = co_await api_.post(postID_);
    // Nothing of this object may be touched once the scope has ended; the token is a local and can
    // still be read.
    if (!scope) co_return;
    post_ = std::move(fresh);
    error_.reset();
  } catch (const ChatApiException& e) {
    if (!scope) co_return;
    error_ = e.message;
    // The service's word for a post the user may no longer see takes the
    // post off the page; any other failure leaves it.
    if (post_ && e.message == L(QStringLiteral("这条朋友圈已经看不到了"))) post_.reset();
  } catch (const ScopeCancelled&) {
    co_return;
  }
  emit changed();
}

QCoro::Task<void> MomentDetail::comment(QString text) {
  text = text.trimmed();
  if (!post_ || text.isEmpty()) co_return;
  const ScopeToken scope = scope_.token();
  // The comment outlives the page: the lists below hear of it either way.
  MomentsApi feed = hub_.api();
  // The wait may outlast the hub as well as the page, so the hub is held weakly and the API object
  // is a local.
  QPointer<MomentsHub> hub(&hub_);
  try {
    Moment fresh = co_await feed.comment(post_->id, text);
    if (scope) {
      // Copied, not moved: the hub is handed the same post below.
      post_ = fresh;
      emit changed();
    }
    if (hub) hub->updated(std::move(fresh));
  } catch (const ChatApiException& e) {
    if (scope) emit failed(e.message);
  } catch (const ScopeCancelled&) {
  }
}

namespace moment_detail {

QStringList menuEntries(const Moment& post) {
  QStringList out{QStringLiteral("forward")};
  if (!post.text.trimmed().isEmpty()) out.append(QStringLiteral("copy"));
  out.append(post.mine ? QStringLiteral("delete") : QStringLiteral("report"));
  return out;
}

}  // namespace moment_detail
