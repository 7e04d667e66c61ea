/*
 * Sends drafted posts in the background and keeps them in an observable list until the service
 * takes them. publish() and retry() hand a draft to send(), which uploads what the draft still
 * lacks, builds the request with body() and creates the post. On success the draft leaves the
 * list; on failure fail() marks it and it stays for a retry. Progress is stored on the shared
 * draft itself, and changes to the list go through replace(). After an await the owner's scope is
 * checked before members are touched again.
 */
#include "moments/moment_outbox.h"

#include <optional>

#include "core/chat_api.h"
#include "core/endpoints.h"
#include "core/with_timeout.h"
#include "kit/l10n.h"

using json_read::Json;
using l10n::L;
using moments_hub::UploadedPicture;

// Members initialise in declaration order, so social_ takes its scoped copy before `scope` is
// moved away.
MomentOutbox::MomentOutbox(MomentsApi& api, SocialApi social, TimerSource& timers,
                           const moments_hub::MomentUploadWork& work, std::function<void(Moment)> created,
                           ScopeToken scope)
    : api_(api),
      social_(social.scopedTo(scope)),
      timers_(timers),
      work_(work),
      created_(std::move(created)),
      scope_(std::move(scope)) {}

void MomentOutbox::replace(QList<std::shared_ptr<MomentDraft>> entries) {
  // Entries compare by pointer, so a changed field alone would leave two lists equal; raising the
  // revision, say from 4 to 5, makes them differ.
  List next{std::move(entries), list_.value().revision + 1};
  list_.set(std::move(next));
}

void MomentOutbox::publish(std::shared_ptr<MomentDraft> entry) {
  if (!entry || !scope_) return;
  QList<std::shared_ptr<MomentDraft>> entries = list_.value().entries;
  entries.prepend(entry);
  replace(std::move(entries));
  // The returned task is dropped: a QCoro task starts at once and runs on by itself, and its own
  // shared pointer keeps the draft alive.
  send(std::move(entry));
}

void MomentOutbox::retry(const std::shared_ptr<MomentDraft>& entry) {
  if (!entry || !entry->failed || !list_.value().entries.contains(entry) || !scope_) return;
  // Cleared before sending, so a second tap fails the check above and one draft is not sent twice
  // at once.
  entry->failed = false;
  entry->error.clear();
  replace(list_.value().entries);
  send(entry);
}

void MomentOutbox::discard(const std::shared_ptr<MomentDraft>& entry) {
  QList<std::shared_ptr<MomentDraft>> entries = list_.value().entries;
  // Nothing removed means no new revision; this is the case when send() finishes a draft the user
  // has already discarded.
  if (entries.removeAll(entry) == 0) return;
  replace(std::move(entries));
}

void MomentOutbox::fail(const std::shared_ptr<MomentDraft>& entry, const QString& text) {
  entry->failed = true;
  entry->error = text;
  replace(list_.value().entries);
}

Json MomentOutbox::body(const MomentDraft& entry) {
  Json images = Json::array();
  for (int i = 0; i < entry.pictures.size(); ++i) {
    // send() has stored an upload for each index before it asks for the body, so the images keep
    // the picked order.
    const MomentImage image = entry.uploaded.value(i);
    images.push_back(Json{{"url", image.url.toStdString()}, {"w", image.w}, {"h", image.h}});
  }
  Json video = nullptr;
  if (entry.uploadedVideo) {
    const MomentVideo& v = *entry.uploadedVideo;
    video = Json{{"url", v.url.toStdString()},
                 {"cover", v.cover.toStdString()},
                 {"seconds", v.seconds},
                 {"w", v.w},
                 {"h", v.h}};
  }
  Json link = nullptr;
  if (entry.link) {
    link = Json{{"url", entry.link->url.toStdString()},
                {"title", entry.link->title.toStdString()},
                {"image", entry.link->image.toStdString()},
                {"site", entry.link->site.toStdString()}};
  }
  auto ids = [](const QStringList& list) {
    Json out = Json::array();
    for (const QString& id : list) out.push_back(id.toStdString());
    return out;
  };
  Json out = Json::object();
  out["clientID"] = entry.clientID.toStdString();
  out["text"] = entry.text.toStdString();
  out["images"] = std::move(images);
  out["video"] = std::move(video);
  out["link"] = std::move(link);
  out["visibility"] = entry.visibility.toStdString();
  out["users"] = ids(entry.users);
  out["tags"] = ids(entry.tags);
  out["mentions"] = ids(entry.mentions);
  return out;
}

QCoro::Task<void> MomentOutbox::send(std::shared_ptr<MomentDraft> entry) {
  // Everything the steps need is copied here: once the owner's scope ends
  // nothing after an await reaches this object.
  const ScopeToken scope = scope_;
  SocialApi social = social_;
  TimerSource& timers = timers_;
  const moments_hub::MomentUploadWork& work = work_;
  std::optional<QString> failure;
  try {
    for (int i = 0; i < entry->pictures.size(); ++i) {
      // With three pictures and a failure on the last, a retry skips 0 and 1 and uploads only 2.
      if (entry->uploaded.contains(i)) continue;
      const PickedFile picture = entry->pictures[i];
      const UploadedPicture up = co_await moment_outbox::twice<UploadedPicture>(
          [social, picture, &timers, &work] { return moments_hub::uploadPicture(social, picture, timers, work); });
      scope.check();
      entry->uploaded.insert(i, MomentImage{up.url, up.w, up.h});
    }
    if (entry->video && !entry->uploadedVideo) {
      const PickedFile video = *entry->video;
      MomentVideo uploaded = co_await uploadVideo(entry, video);
      scope.check();
      entry->uploadedVideo = std::move(uploaded);
    }
    const Json post = body(*entry);
    // Not run through twice(): a failure here goes to the entry at once, and a retry posts the
    // same clientID again.
    Moment made = co_await api_.create(post);
    scope.check();
    discard(entry);
    // A draft discarded during its send still gets here, so created_ hears of a post the list no
    // longer held.
    if (!made.id.isEmpty() && created_) created_(std::move(made));
    co_return;
  } catch (const ScopeCancelled&) {
    co_return;
  } catch (const ChatApiException& e) {
    failure = e.message;
  } catch (const std::exception&) {
    failure = L(QStringLiteral("发送失败，点一下重试"));
  }
  // The failure may have come after the owner ended, and fail() touches members.
  if (!scope) co_return;
  fail(entry, *failure);
}

QCoro::Task<MomentVideo> MomentOutbox::uploadVideo(std::shared_ptr<MomentDraft> entry, PickedFile file) {
  const ScopeToken scope = scope_;
  SocialApi social = social_;
  TimerSource& timers = timers_;
  const moments_hub::MomentUploadWork& work = work_;
  const QString name = moments_hub::videoName(file.name);
  // The address stays on the draft, so a retry after a later step failed does not upload the clip
  // again.
  if (entry->videoUrl.isEmpty()) {
    // From its file when it has one: a long clip is never held whole.
    const QByteArray bytes = file.path.isEmpty() ? file.bytes : QByteArray();
    const qint64 size = file.size < 1 ? file.bytes.size() : file.size;
    const QString url = co_await moment_outbox::twice<QString>([scope, social, &work, bytes, name, path = file.path,
                                                                 size] {
      scope.check();
      return work.upload(social, bytes, QStringLiteral("video/mp4"), name, path, size, kVideoLimit);
    });
    scope.check();
    entry->videoUrl = url;
  }
  std::optional<platform_bridge_io::VideoFrame> frame;
  if (entry->thumb && !entry->thumb->isEmpty()) {
    frame = platform_bridge_io::VideoFrame{*entry->thumb, static_cast<int>(entry->width),
                                          static_cast<int>(entry->height)};
  } else {
    try {
      if (!file.bytes.isEmpty() || !file.path.isEmpty()) {
        auto grabbing = within(work.videoFrame(file.bytes, file.path), scope);
        frame = co_await withTimeout(std::move(grabbing), kFrameLimit, timers);
      } else {
        // With neither bytes nor a path, the frame is taken from the clip just uploaded.
        auto grabbing = within(work.videoFrameAt(social.line().endpoints().media(entry->videoUrl)), scope);
        frame = co_await withTimeout(std::move(grabbing), kFrameLimit, timers);
      }
    } catch (const TimeoutError&) {
      // After 12 seconds without a frame the post goes on with no cover.
      frame.reset();
    }
    scope.check();
  }
  QString cover;
  if (frame && !frame->bytes.isEmpty()) {
    try {
      const QByteArray picture = frame->bytes;
      cover = co_await moment_outbox::twice<QString>([scope, social, &work, picture] {
        scope.check();
        return work.upload(social, picture, QStringLiteral("image/jpeg"), QStringLiteral("cover.jpg"), QString(),
                           picture.size(), kCoverLimit);
      });
    } catch (const ScopeCancelled&) {
      // An ended owner must stop the send, not pass for a missing cover.
      throw;
    } catch (const std::exception&) {
      // A post goes on without a cover rather than failing for one.
      cover.clear();
    }
    scope.check();
  }
  MomentVideo out;
  out.url = entry->videoUrl;
  out.cover = cover;
  out.seconds = static_cast<double>(entry->seconds);
  // The frame also gives the dimensions, even when uploading it as the cover failed; without one,
  // w and h keep their defaults.
  if (frame) {
    out.w = frame->width;
    out.h = frame->height;
  }
  co_return out;
}
