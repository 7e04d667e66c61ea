#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/clock.h"
#include "core/notifier.h"
#include "core/owner_scope.h"
#include "moments/moment_records.h"
#include "moments/moment_upload.h"
#include "moments/moments_api.h"
#include "social/social_api.h"

// The posts handed over by the composer and not yet accepted by the
// service, kept in memory only. Each entry sends on its own: pictures one
// after another, then the video, then the post. What went up stays with
// the entry, so a retry after a failure resumes where it stopped. Every
// request belongs to the owner's scope and ends with it.
// UI thread only.
class MomentOutbox {
 public:
  // Newest first. A new revision for every change, so observers hear a
  // change of an entry's fields too.
  struct List {
    QList<std::shared_ptr<MomentDraft>> entries;
    quint64 revision = 0;
    bool operator==(const List&) const = default;
  };

  static constexpr std::chrono::milliseconds kVideoLimit{180000};
  static constexpr std::chrono::milliseconds kFrameLimit{12000};
  static constexpr std::chrono::milliseconds kCoverLimit{30000};

  // `created` hears each post the service created with an ID.
  MomentOutbox(MomentsApi& api, SocialApi social, TimerSource& timers, const moments_hub::MomentUploadWork& work,
               std::function<void(Moment)> created, ScopeToken scope);

  Notifier<List>& list() { return list_; }

  void publish(std::shared_ptr<MomentDraft> entry);
  // Only for a failed entry still in the list.
  void retry(const std::shared_ptr<MomentDraft>& entry);
  // Never reaches the service; a send under way is not stopped.
  void discard(const std::shared_ptr<MomentDraft>& entry);

  // The post as the service is asked to create it.
  static json_read::Json body(const MomentDraft& entry);

 private:
  QCoro::Task<void> send(std::shared_ptr<MomentDraft> entry);
  QCoro::Task<MomentVideo> uploadVideo(std::shared_ptr<MomentDraft> entry, PickedFile file);
  void fail(const std::shared_ptr<MomentDraft>& entry, const QString& text);
  void replace(QList<std::shared_ptr<MomentDraft>> entries);

  MomentsApi& api_;
  SocialApi social_;
  TimerSource& timers_;
  const moments_hub::MomentUploadWork& work_;
  std::function<void(Moment)> created_;
  ScopeToken scope_;
  Notifier<List> list_;
};

namespace moment_outbox {

// Runs `action`; a refusal of the service stands, any other failure (no
// connection, a time limit) runs it once more. An ended owner ends it.
template <typename T, typename Action>
QCoro::Task<T> twice(Action action) {
  try {
    T first = co_await action();
    co_return first;
  } catch (const ChatApiException&) {
    throw;
  } catch (const ScopeCancelled&) {
    throw;
  } catch (const std::exception&) {
  }
  T second = co_await action();
  co_return second;
}

}  // namespace moment_outbox
