#include "home/families/home_channel_family.h"

#include "channels/channel_api.h"
#include "core/platform_bridge_io.h"
#include "home/ports/alerts.h"
#include "home/ports/reads.h"
#include "home/ports/unread.h"
#include "home/session/home_cache.h"
#include "home/session/home_keys.h"
#include "home/session/home_page_state.h"
#include "home/session/people_store.h"
#include "home/session/reads_store.h"
#include "home/session/startup_store.h"
#include "home/session/threads_store.h"

namespace {

QString keyOf(const QString& channelID) { return HomeKeys::key(channelID, false); }

}  // namespace

HomeChannelFamily::HomeChannelFamily(HomePageState& hub)
    : hub_(hub), api_(hub.session(), hub.scope()), family_(api_, *this, hub.timers()) {}

// ------------------------------------------------------------ what the home asks

bool HomeChannelFamily::joined(const QString& channelID) const { return family_.book().isJoined(channelID); }

bool HomeChannelFamily::anyJoined() const { return family_.book().anyJoined(); }

bool HomeChannelFamily::banned(const QString& channelID) const { return family_.book().banned(channelID); }

std::optional<ChannelInfo> HomeChannelFamily::channelOf(const QString& channelID) const {
  return family_.book().channelOf(channelID);
}

void HomeChannelFamily::restoreChannels() { family_.restoreChannels(); }

void HomeChannelFamily::saveChannels() { family_.saveChannels(); }

QCoro::Task<void> HomeChannelFamily::syncChannels() { return family_.syncChannels(); }

void HomeChannelFamily::dropPreview(const QString& channelID) { family_.dropPreview(channelID); }

std::optional<ChannelInfo> HomeChannelFamily::channelOfThread(const Thread& thread) const {
  if (thread.isGroup || !channel_api::isChannelID(thread.id)) return std::nullopt;
  return family_.book().channelOf(thread.id);
}

std::optional<QString> HomeChannelFamily::channelRole(const Thread& thread) const {
  const std::optional<ChannelInfo> channel = channelOfThread(thread);
  if (!channel) return std::nullopt;
  return channel->role;
}

bool HomeChannelFamily::channelForwards(const Thread& thread) const {
  const std::optional<ChannelInfo> channel = channelOfThread(thread);
  return !channel || channel->forward;
}

std::optional<ChannelInfo> HomeChannelFamily::channelSource(const TextMessage& message) const {
  const Thread* open = hub_.keys().active();
  if (!open) return std::nullopt;
  const std::optional<ChannelInfo> channel = channelOfThread(*open);
  if (!channel) return std::nullopt;
  for (const TextMessage& m : open->messages) {
    if (m.id == message.id) return channel;
  }
  return std::nullopt;
}

// ------------------------------------------------------------ the hub under the family

bool HomeChannelFamily::live() const { return hub_.shown() && !hub_.startup().ending(); }

QString HomeChannelFamily::me() const { return hub_.session().userID; }

QString HomeChannelFamily::openKey() const { return hub_.ui().activeKey.value_or(QString()); }

ChannelThread HomeChannelFamily::thread(const QString& channelID, const QString& title) {
  const Thread& t = hub_.threads().insert(keyOf(channelID), Thread(channelID, false, title));
  ChannelThread out;
  out.title = t.title;
  out.face = t.face;
  out.baseTime = t.baseTime;
  out.muted = t.muted;
  out.hidden = t.hidden;
  out.dismissedAt = t.dismissedAt;
  out.unread = t.unread;
  out.readSeq = t.readSeq;
  out.messages = t.messages;
  return out;
}

void HomeChannelFamily::setThread(const QString& channelID, const ChannelThread& thread) {
  Thread* t = hub_.threads().edit(keyOf(channelID));
  if (!t) return;
  t->title = thread.title;
  t->face = thread.face;
  t->baseTime = thread.baseTime;
  t->muted = thread.muted;
  t->hidden = thread.hidden;
  t->dismissedAt = thread.dismissedAt;
  t->unread = thread.unread;
  t->readSeq = thread.readSeq;
  t->messages = thread.messages;
}

bool HomeChannelFamily::watching(const QString& channelID) const {
  const Thread* t = hub_.threads().find(keyOf(channelID));
  return t && hub_.keys().watching(*t);
}

void HomeChannelFamily::nameChannel(const QString& channelID, const QString& title) {
  hub_.people().noteName(channelID, title);
}

void HomeChannelFamily::forgetThread(const QString& channelID) {
  const QString key = keyOf(channelID);
  hub_.update([&] {
    hub_.threads().drop(key);
    if (hub_.ui().closeChatIf(key)) hub_.ui().dropMessageHolds();
    hub_.reads().dropBannerOf(key);
  });
  platform_bridge_io::bridgeClearAlerts(key);
}

void HomeChannelFamily::dropThread(const QString& channelID) {
  hub_.update([&] { hub_.threads().drop(keyOf(channelID)); });
}

void HomeChannelFamily::remember() {
  hub_.cache().remember();
  hub_.families().unread().syncBadge();
}

void HomeChannelFamily::toast(const QString& text) { hub_.toast(text); }

void HomeChannelFamily::markSeen(const QString& channelID) {
  if (Thread* t = hub_.threads().edit(keyOf(channelID))) hub_.families().reads().markSeen(*t);
}

void HomeChannelFamily::fireAlert(const QString& body, const QString& threadKey, const QString& title,
                                  const QString& faceName, const QString& iconURL) {
  hub_.families().alerts().fireAlert(body, threadKey, title, faceName, iconURL, QString(), false);
}

void HomeChannelFamily::changed() { hub_.update(); }
