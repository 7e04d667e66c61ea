/*
 * Opens, saves and copies the media of chat messages through three replaceable platform actions.
 * openMedia sends pictures, videos and files with a viewable name to the viewer together with the
 * open thread's other media; other files get a file page or, if the window declines it, the
 * platform's open action. Saving and copying wait on their action and turn its answer into a
 * toast. Since the account's state can change during a wait, the coroutines keep a pointer to the
 * hub and a guard bound to it.
 */
#include "home/families/home_media.h"

#include <utility>


#include "core/alive_guard.h"
#include "core/platform_bridge.h"
#include "home/ports/sending.h"
#include "home/session/home_keys.h"
#include "home/families/home_forward.h"
#include "home/families/home_open.h"
#include "home/ports/forwarding.h"
#include "home/session/hub_guard.h"
#include "home/views/row_preview.h"
#include "kit/l10n.h"
#include "media/files.h"
#include "channels/channel_records.h"
#include "core/text_message.h"
#include "media/media_opening.h"
#include "threads/thread.h"
#include "home/session/home_neighbours.h"
#include "home/session/home_ui_state.h"
#include "home/session/home_window.h"

using l10n::L;

namespace {

bool visual(const TextMessage& m) { return m.mediaKind == u"image" || m.mediaKind == u"video"; }
bool hasBytes(const TextMessage& m) { return m.localBytes && !m.localBytes->isEmpty(); }

QCoro::Task<void> openOutside(HomePageState* h, HomeMedia::Platform::Action open, TextMessage m) {
  const OwnerBound live = hub_guard::whileShown(*h);
  const std::optional<QString> failed = co_await live(open(m.mediaURL, m.mediaKind, m.mediaName));
  // Null means done and an empty text means there is nothing to say, so only a real error text
  // reaches the user.
  if (failed && !failed->isEmpty()) h->toast(*failed);
}

}  // namespace

// The actions capture the hub's address and not `this`, so a copy of one can still run after this
// object is gone. The hub itself must outlive them.
HomeMedia::HomeMedia(HomePageState& hub) : hub_(hub) {
  platform.save = [owner = &hub_](QString url, QString kind, QString name) {
    return platform_bridge::saveMedia(owner->hostMedia(), owner->line().endpoints(), std::move(url), std::move(kind),
                                      std::move(name), &owner->urls());
  };
  platform.copy = [owner = &hub_](QString url, QString kind, QString name) {
    return platform_bridge::copyMedia(owner->hostMedia(), owner->line().endpoints(), std::move(url), std::move(kind),
                                      std::move(name));
  };
  HomePageState* owner = &hub_;
  platform.open = [owner](QString url, QString kind, QString name) {
    return platform_bridge::openMedia(owner->hostMedia(), owner->line().endpoints(), std::move(url), std::move(kind),
                                      std::move(name), owner->scope());
  };
}

bool HomeMedia::saveable(const TextMessage& m) { return visual(m) && !m.mediaURL.isEmpty(); }

// Wider than saveable: a picture still uploading has no address yet but can be shown from its
// local bytes.
bool HomeMedia::viewable(const TextMessage& m) { return visual(m) && (!m.mediaURL.isEmpty() || hasBytes(m)); }

QString HomeMedia::viewableKind(const QString& name) { return files::viewableKind(name); }

QList<TextMessage> HomeMedia::albumSiblings(const TextMessage& message) const {
  const Thread* open = hub_.keys().active();
  if (!open || message.mediaAlbumID.isEmpty()) return {message};
  QList<TextMessage> out;
  for (const TextMessage& m : open->messages) {
    if (m.mediaAlbumID == message.mediaAlbumID && visual(m)) out << m;
  }
  return out;
}

QString HomeMedia::saveAlbumLabel(const QList<TextMessage>& items) {
  QList<TextMessage> kept;
  for (const TextMessage& m : items) {
    if (saveable(m)) kept << m;
  }
  // Counts what can be saved, not what the album holds: a video beside a picture still without an
  // address gives the label for one video. An empty list falls through to the picture label.
  if (kept.size() > 1) return L(QStringLiteral("保存合集"));
  if (!kept.isEmpty() && kept.first().mediaKind == u"video") return L(QStringLiteral("保存视频"));
  return L(QStringLiteral("保存图片"));
}

QCoro::Task<void> HomeMedia::openMedia(TextMessage message) {
  HomePageState* h = &hub_;
  if (!h->shown()) co_return;
  const bool sources = !message.mediaURL.isEmpty() || hasBytes(message);
  if (!sources) {
    h->toast(message.localStatus == u"pending" ? L(QStringLiteral("还在上传")) : L(QStringLiteral("打不开这个文件")));
    co_return;
  }
  const bool file = message.mediaKind == u"file";
  // A file is judged by its name, so a picture sent as a file also goes to the viewer.
  const QString showsAs = file ? viewableKind(message.mediaName) : message.mediaKind;
  const Thread* open = h->keys().active();
  MediaOpening opening;
  opening.channel = open && home_open::isChannelThread(*open);
  if (!file || !showsAs.isEmpty()) {
    if (open) {
      for (const TextMessage& m : open->messages) {
        if (viewable(m)) opening.items << m;
      }
    }
    qsizetype at = -1;
    for (qsizetype i = 0; i < opening.items.size(); ++i) {
      if (opening.items[i].id == message.id) at = i;
    }
    // A picture sent as a file is not in the list, because viewable() goes by the message's kind;
    // neither is a message from outside the open thread. It is put in front and the viewer starts
    // at 0. Otherwise, opening the second of three pictures starts at 1.
    if (at < 0) {
      opening.items.prepend(message);
      at = 0;
    }
    opening.start = static_cast<int>(at);
    const std::optional<ChannelInfo> source = h->channelApi().channelSource(message);
    // Blocks forwarding for a message from someone else's channel that has it turned off. The
    // forward callback below is then left unset.
    opening.forwardForbidden = source && !source->mine() && !source->forward;
    // The viewer may outlive the account's state (a switch while it is
    // open): its callbacks act only while the state is shown.
    const OwnerBound live = hub_guard::whileShown(*h);
    opening.nameOf = [h, live](const QString& userID) { return live ? h->keys().friendTitle(userID) : QString(); };
    opening.timeOf = [](qint64 ms) { return row_preview::when(ms); };
    if (!opening.forwardForbidden) {
      opening.forward = [h, live](const TextMessage& item) {
        if (live) h->families().forwarding().forward(item, false);
      };
    }
    if (!source) {
      opening.reply = [h, live](const TextMessage& item) {
        if (!live) return;
        h->update([&] {
          // A draft is either a reply or an edit, so starting a reply drops the edit in progress.
          h->ui().replyTo = item;
          h->ui().editing.reset();
        });
      };
    }
    h->window().openMediaPage(opening);
    co_return;
  }
  if (!message.mediaURL.isEmpty()) {
    opening.file = true;
    opening.items = {message};
    opening.url = message.mediaURL;
    opening.name = message.mediaName;
    opening.size = message.mediaSize;
    opening.sender = h->families().sending().senderLabel(message.sendID);
    opening.when = row_preview::when(message.sendTime);
    opening.text = message.text;
    // A false answer means the window did not take the page, and the file goes to the platform
    // instead.
    if (h->window().openMediaPage(opening)) co_return;
    co_await openOutside(h, platform.open, message);
    co_return;
  }
  h->toast(L(QStringLiteral("文件还在上传")));
}

QCoro::Task<void> HomeMedia::saveAlbum(QList<TextMessage> items) {
  HomePageState* h = &hub_;
  // Bound to the hub being alive, not shown, so the run can go on while the state is hidden. That
  // is why shown() is tested again before the closing toast.
  const OwnerBound held = hub_guard::whileAlive(*h);
  items.removeIf([](const TextMessage& m) { return !saveable(m); });
  if (items.isEmpty()) {
    h->toast(L(QStringLiteral("还不能保存")));
    co_return;
  }
  // A copy: the family may go while the panel is open.
  const auto save = platform.save;
  int saved = 0;
  bool dismissed = false;
  std::optional<QString> lastError;
  for (const TextMessage& m : std::as_const(items)) {
    const std::optional<QString> result = co_await held(save(m.mediaURL, m.mediaKind, m.mediaName));
    if (!result) {
      ++saved;
    } else if (result->isEmpty()) {
      dismissed = true;
      break;
    } else {
      // An error does not stop the run; the last one is kept in case nothing gets saved.
      lastError = *result;
    }
  }
  if (!h->shown()) co_return;
  // Successes hide failures: with three items and one error the toast reports 2 saved. A dismissal
  // before the first success stays silent, even if an earlier item failed.
  if (saved == 1) {
    h->toast(L(QStringLiteral("已保存")));
  } else if (saved > 1) {
    h->toast(L(QStringLiteral("已保存 %s 个"), QString::number(saved)));
  } else if (!dismissed) {
    h->toast(lastError.value_or(L(QStringLiteral("保存失败"))));
  }
}

QCoro::Task<void> HomeMedia::copyMedia(TextMessage tile) {
  HomePageState* h = &hub_;
  const OwnerBound live = hub_guard::whileShown(*h);
  const auto copy = platform.copy;
  // Waits under the shown guard, unlike saveAlbum, so no shown() test stands before the toasts.
  const std::optional<QString> result = co_await live(copy(tile.mediaURL, tile.mediaKind, tile.mediaName));
  if (!result) {
    h->toast(tile.mediaKind == u"video" ? L(QStringLiteral("视频已复制，可以粘贴到任何会话"))
                                        : L(QStringLiteral("图片已复制，可以粘贴到任何会话")));
  } else {
    h->toast(*result);
  }
}
