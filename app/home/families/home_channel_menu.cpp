/*
 * Builds the header menu of a channel thread and carries out the word the user picks, with mute
 * and leave also callable on their own. The public methods wrap private coroutines that are bound
 * to the shown home and take a thread key, from which the channel ID is read. The joined record's
 * role decides both what the menu offers and whether the service is asked. Where it is asked, the
 * shared book and threads change only after it has agreed, and the result is then saved. Pointers
 * into the thread list are not kept across a wait; the thread is looked up again by key.
 */
#include "home/families/home_channel_menu.h"

#include <optional>

#include "channels/channel_api.h"
#include "channels/channel_client.h"
#include "home/families/home_channel_open.h"
#include "home/families/home_channels.h"
#include "home/ports/side_pages.h"
#include "home/session/home_cache.h"
#include "home/session/home_page_state.h"
#include "home/session/hub_guard.h"
#include "home/session/threads_store.h"
#include "kit/l10n.h"
#include "threads/thread.h"
#include "channels/channel_records.h"
#include "core/chat_api.h"
#include "home/session/home_window.h"
#include "home/session/home_neighbours.h"
#include "home/session/home_ui_state.h"

using l10n::L;

namespace {

// The channel ID of a channel thread's key, "" for another key.
QString channelOfKey(const QString& key) {
  if (!key.startsWith(u"u:")) return QString();
  const QString id = key.mid(2);
  return channel_api::isChannelID(id) ? id : QString();
}

// The word is what the menu hands back when the entry is picked, so it must match a branch in
// menuBound. The last field, the divider, starts off.
HomeMenuEntry item(const char* word, const QString& label, const char* icon, bool danger = false) {
  return {QLatin1String(word), label, QLatin1String(icon), danger, false};
}

QString muteToast(bool muted) { return muted ? L(QStringLiteral("已开启免打扰")) : L(QStringLiteral("已关闭免打扰")); }

}  // namespace

// Builds the list from the record, role and mute state alone. A subscriber of a private channel,
// not muted, gets search, info, mute and leave, in that order.
QList<HomeMenuEntry> HomeChannelMenu::entries(const ChannelInfo& channel, const QString& role, bool muted) {
  const bool owner = role == u"owner";
  const bool sub = role == u"sub";
  QList<HomeMenuEntry> out{item("search", L(QStringLiteral("搜索")), "search"),
                           item("info", L(QStringLiteral("频道资料")), "info")};
  // A public channel is offered for sharing only once it has an invite code; a private one only to
  // its owner.
  if (channel.isPublic && !channel.invite.isEmpty()) {
    out << item("share", L(QStringLiteral("分享频道")), "share");
  } else if (!channel.isPublic && owner) {
    out << item("share", L(QStringLiteral("邀请好友加入")), "person");
  }
  // The label names what a tap will do, not the present state, while the word stays "mute" both
  // ways.
  if (sub) {
    out << (muted ? item("mute", L(QStringLiteral("打开通知")), "notifications")
                  : item("mute", L(QStringLiteral("免打扰")), "notificationsOff"));
  }
  if (!owner && !sub) out << item("join", L(QStringLiteral("加入频道")), "add");
  if (owner || sub) {
    // Deleting and unsubscribing share one word; leaveBound tells them apart by the role it reads
    // itself.
    HomeMenuEntry leave = owner ? item("leave", L(QStringLiteral("删除频道")), "delete", true)
                                : item("leave", L(QStringLiteral("退订频道")), "logout", true);
    leave.dividerBefore = true;
    out << leave;
  }
  return out;
}

QString HomeChannelMenu::roleOf(const QString& channelID) const {
  const auto it = family_.book().joined.constFind(channelID);
  return it == family_.book().joined.cend() ? QString() : it->role;
}

QCoro::Task<void> HomeChannelMenu::channelHeaderMenu(QString key, QRect global) {
  return owner_bound::quietly(menuBound(std::move(key), global));
}

// Shows the menu, waits for a word and runs its action. A key that is no channel's, a missing
// thread or a channel the book does not know ends it before a menu appears.
QCoro::Task<void> HomeChannelMenu::menuBound(QString key, QRect global) {
  HomePageState* h = &hub_;
  const OwnerBound live = hub_guard::whileShown(*h);
  const QString id = channelOfKey(key);
  // Good only up to the wait below: the list may change while the menu is open.
  const Thread* t = id.isEmpty() ? nullptr : h->threads().find(key);
  const std::optional<ChannelInfo> channel = t ? family_.book().channelOf(id) : std::nullopt;
  if (!channel) co_return;
  const QString word = co_await live(h->window().menu(entries(*channel, roleOf(id), t->muted), global));
  // The menu has closed; the thread may have gone meanwhile.
  if (word.isEmpty() || !h->threads().find(key)) co_return;
  if (word == u"search") {
    h->update([&] { ++h->ui().searchSerial; });
  } else if (word == u"info") {
    h->families().side().openInfo(key);
  } else if (word == u"share") {
    // Read again, since the record may have changed or gone while the menu was open.
    if (const std::optional<ChannelInfo> now = family_.book().channelOf(id)) {
      co_await live(h->channelApi().shareChannel(*now));
    }
  } else if (word == u"mute") {
    co_await live(toggleChannelMute(key));
  } else if (word == u"join") {
    co_await live(opening_.joinPreview(id));
  } else if (word == u"leave") {
    co_await live(leaveChannelThread(key));
  }
}

QCoro::Task<void> HomeChannelMenu::toggleChannelMute(QString key) {
  return owner_bound::quietly(muteBound(std::move(key)));
}

// Flips the mute state. For a subscriber the service must accept it first; for other roles only
// the thread's own flag changes.
QCoro::Task<void> HomeChannelMenu::muteBound(QString key) {
  HomePageState* h = &hub_;
  const OwnerBound live = hub_guard::whileShown(*h);
  const QString id = channelOfKey(key);
  const Thread* t = id.isEmpty() ? nullptr : h->threads().find(key);
  if (!t) co_return;
  // Fixed before the wait, so the service, the thread, the record and the toast all get the same
  // value even if the flag changes meanwhile.
  const bool muted = !t->muted;
  const bool sub = roleOf(id) == u"sub";
  if (sub) {
    std::optional<QString> refused;
    try {
      co_await live(api_.mute(id, muted));
    } catch (const ChatApiException& e) {
      // Only kept here; it is shown after the check that the home is still there.
      refused = e.message;
    }
    // A refusal reaches here even when the home went meanwhile.
    if (!live) co_return;
    if (refused) {
      h->toast(*refused);
      co_return;
    }
  }
  h->update([&] {
    // The thread may have gone during the call, in which case there is nothing to edit.
    if (Thread* edited = h->threads().edit(key)) edited->muted = muted;
    ChannelBook& book = family_.book();
    // Left meanwhile: nothing is brought back.
    if (sub && book.joined.contains(id)) book.joined[id] = book.joined.value(id).copyWith({.muted = muted});
  });
  h->cache().remember();
  if (sub) family_.saveChannels();
  h->toast(muteToast(muted));
}

QCoro::Task<void> HomeChannelMenu::leaveChannelThread(QString key) {
  return owner_bound::quietly(leaveBound(std::move(key)));
}

// Asks for confirmation, calls the service, then forgets the channel and saves. A refusal or a
// declined prompt leaves the channel in place.
QCoro::Task<void> HomeChannelMenu::leaveBound(QString key) {
  HomePageState* h = &hub_;
  const OwnerBound live = hub_guard::whileShown(*h);
  const QString id = channelOfKey(key);
  if (id.isEmpty()) co_return;
  // Read once, before the prompts, so the question asked, the call made and the closing toast
  // agree.
  const QString role = roleOf(id);
  if (role.isEmpty()) {
    // A preview or a thread left behind: nothing to ask or tell.
    h->update([&] { family_.forgetChannel(id); });
    h->cache().remember();
    co_return;
  }
  const bool owner = role == u"owner";
  bool confirmed = false;
  if (owner) {
    // Deleting ends the channel for its subscribers too, so the owner confirms twice where a
    // subscriber confirms once.
    confirmed = co_await live(h->window().confirmTwice(
        L(QStringLiteral("删除频道")), L(QStringLiteral("删除后所有订阅者都看不到这个频道和里面的内容。")),
        L(QStringLiteral("删除"))));
  } else {
    const bool isPublic = family_.book().joined.value(id).isPublic;
    confirmed = co_await live(h->window().confirm(
        L(QStringLiteral("退订频道")),
        isPublic ? L(QStringLiteral("退订后不再收到这个频道的内容。"))
                 : L(QStringLiteral("这是私有频道，退订后需要博主重新邀请才能回来。")),
        L(QStringLiteral("退订"))));
  }
  if (!confirmed) co_return;
  // A sync answered across the leave would bring the channel back.
  ++family_.book().changes;
  std::optional<QString> refused;
  try {
    co_await live(owner ? api_.dismiss(id) : api_.leave(id));
  } catch (const ChatApiException& e) {
    refused = e.message;
  }
  if (!live) co_return;
  if (refused) {
    h->toast(*refused);
    co_return;
  }
  // Only after the service agreed: forgetting earlier would lose the channel here when the call is
  // refused.
  h->update([&] { family_.forgetChannel(id); });
  h->cache().remember();
  family_.saveChannels();
  h->toast(owner ? L(QStringLiteral("频道已删除")) : L(QStringLiteral("已退订")));
}
