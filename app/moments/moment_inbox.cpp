/*
 * Loads inbox notices page by page and turns each notice into what its row shows. load replaces or
 * extends items_, moves cursor_ on and emits changed; nearEnd calls it for the next page as the
 * list scrolls. The two functions at the end keep no state.
 */
#include "moments/moment_inbox.h"

#include <algorithm>

#include "kit/l10n.h"
#include "moments/moments_hub.h"

using l10n::L;

namespace {

// Best effort: the badge stays cleared until its next refresh shows the
// service's count.
QCoro::Task<void> tellRead(MomentsApi api) {
  try {
    co_await api.readInbox();
  } catch (const ChatApiException&) {
  } catch (const ScopeCancelled&) {
  }
}

}  // namespace

MomentInbox::MomentInbox(MomentsHub& hub, QObject* parent)
    : QObject(parent), hub_(hub), api_(hub.session(), hub.line(), scope_.token()) {}

QCoro::Task<void> MomentInbox::load(bool more) {
  if (more) {
    if (cursor_.isEmpty() || loadingMore_) co_return;
    loadingMore_ = true;
    emit changed();
  }
  // Kept in the coroutine itself, so it can still be asked after an await when the inbox is gone.
  const ScopeToken scope = scope_.token();
  try {
    auto [next, page] = co_await api_.inbox(more ? cursor_ : QString());
    scope.check();
    const bool unread = std::any_of(page.begin(), page.end(), [](const MomentNotice& n) { return !n.read; });
    if (more) items_.append(page);
    else items_ = page;
    cursor_ = next;
    error_.reset();
    if (!more && unread) {
      hub_.clearUnread();
      // Not awaited, and sent with the hub's api, so closing the inbox doesn't cancel it.
      tellRead(hub_.api());
    }
  } catch (const ChatApiException& e) {
    if (scope) error_ = e.message;
  } catch (const ScopeCancelled&) {
    co_return;
  } catch (...) {
    if (scope) {
      // The flags are reset even for unforeseen errors, or a failed next page would block later
      // ones.
      loading_ = loadingMore_ = false;
      emit changed();
    }
    throw;
  }
  if (!scope) co_return;
  loading_ = loadingMore_ = false;
  emit changed();
}

void MomentInbox::nearEnd(int remaining) {
  if (std::max(0, remaining) < kNearEnd) load(true);
}

namespace moment_inbox {

What what(const MomentNotice& notice) {
  if (notice.kind == u"like") return {true, QString()};
  if (notice.kind == u"reply") return {false, L(QStringLiteral("回复了你：%s"), notice.text)};
  if (notice.kind == u"mention") return {false, L(QStringLiteral("提到了你"))};
  // Other kinds show the notice's own text.
  return {false, notice.text};
}

Side side(const MomentNotice& notice) {
  if (notice.postGone) return Side::gone;
  if (notice.thumb.startsWith(QLatin1String("http"))) return Side::thumb;
  return Side::text;
}

}  // namespace moment_inbox
