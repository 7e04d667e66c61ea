/*
 * Passes the home's channel calls to the helpers that read, open, post and show menus, and answers
 * those helpers' calls back from the hub's state. A call that names a thread key first has it
 * turned into a channel ID, and a key of another kind ends the call there. Helpers work on
 * ChannelThread copies and write them back through setThread, so the hub's store stays the one
 * holder of threads. Role, pin, joined state and marks are read from the family's book. Menus and
 * pages are awaited under a guard bound to the hub being shown.
 */
#include "home/families/home_channel_family.h"

#include <any>

#include "channels/channel_api.h"
#include "channels/channel_pages.h"
#include "conversation/conversation_inputs.h"
#include "core/platform_bridge_io.h"
#include "home/families/home_channel_share.h"
#include "home/families/home_message_menu.h"
#include "home/ports/alerts.h"
#include "home/ports/edits.h"
#include "home/ports/forwarding.h"
#include "home/ports/opening.h"
#include "home/ports/reads.h"
#include "home/ports/standing_rules.h"
#include "home/ports/unread.h"
#include "home/session/home_cache.h"
#include "home/session/home_keys.h"
#include "home/session/home_page_state.h"
#include "home/session/hub_guard.h"
#include "home/session/people_store.h"
#include "home/session/reads_store.h"
#include "home/session/startup_store.h"
#include "home/session/threads_store.h"
#include "home/session/traffic_store.h"
#include "kit/l10n.h"
#include "social/invite_api.h"
#include "channels/channel_card.h"
#include "channels/channel_records.h"
#include "core/text_message.h"
#include "home/session/home_window.h"
#include "threads/thread.h"
#include "home/session/home_ui_state.h"
#include "home/session/home_composer.h"

using l10n::L;

namespace {

// Channels are kept as one-to-one threads, hence the false; thread() builds its Thread with the
// same flag, and channelOfThread turns groups away.
QString keyOf(const QString& channelID) { return HomeKeys::key(channelID, false); }

// The channel ID of a channel thread's key, "" for another key.
QString channelOfKey(const QString& key) {
  // The inverse of keyOf. Callers treat the empty result as "not a channel" and stop, so a key
  // from any other thread is harmless to pass in.
  if (!key.startsWith(u"u:")) return QString();
  const QString id = key.mid(2);
  // The prefix alone is not proof, since a thread with a person has a one-to-one key as well; the
  // ID's own form decides.
  return channel_api::isChannelID(id) ? id : QString();
}

// A snapshot of the fields the channel helpers work with. setThread writes the same nine back, so
// a field added to one must be added to the other or its changes are lost on the way.
ChannelThread fieldsOf(const Thread& t) {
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

}  // namespace

// Each helper takes references to ones built before it, so this order has to follow the members'
// declaration order. Those given *this get it while later members are still unbuilt: their
// constructors may keep the reference but must not call back through it.
HomeChannelFamily::HomeChannelFamily(HomePageState& hub)
    : hub_(hub),
      api_(hub.line(), hub.session(), hub.scope()),
      family_(api_, *this, hub.timers()),
      reading_(api_, family_, *this, hub.timers()),
      opening_(api_, family_, *this, *this),
      posting_(api_, family_, *this, *this, hub.timers()),
      media_(hub),
      announce_(hub),
      menu_(hub, api_, family_, opening_) {}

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

void HomeChannelFamily::dropPreview(const QString& channelID) {
  // A joined channel is no preview: its thread and view counts have to survive a look at it being
  // closed.
  if (family_.book().isJoined(channelID)) return;
  reading_.forgetViews(channelID);
  family_.dropPreview(channelID);
}

std::optional<ChannelInfo> HomeChannelFamily::channelOfThread(const Thread& thread) const {
  // Both tests are needed: a group is never a channel whatever its ID looks like, and a one-to-one
  // thread may be with a person. Even then the result is none when the book does not know the
  // channel.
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
  // Forwarding is refused only by a known channel that has it switched off. Threads that are no
  // channel, and channels the book does not know, answer true.
  return !channel || channel->forward;
}

// Tells which channel a message belongs to by looking in the open thread only, matching on the
// message's ID. With no chat open, another kind of thread open, or the message not among its
// loaded ones, there is no source.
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

// Empty when no chat is open, which equals no channel's key, so callers can compare without a
// separate check.
QString HomeChannelFamily::openKey() const { return hub_.ui().activeKey.value_or(QString()); }

ChannelThread HomeChannelFamily::thread(const QString& channelID, const QString& title) {
  // The thread is put into the store under its key, and the caller gets a copy of what the store
  // hands back. Changing that copy has no effect until it goes through setThread.
  return fieldsOf(hub_.threads().insert(keyOf(channelID), Thread(channelID, false, title)));
}

// Unlike thread(), this does not add anything to the store; an unknown channel gives none.
std::optional<ChannelThread> HomeChannelFamily::findThread(const QString& channelID) const {
  const Thread* t = hub_.threads().find(keyOf(channelID));
  if (!t) return std::nullopt;
  return fieldsOf(*t);
}

void HomeChannelFamily::tellRead(const QString& threadKey, qint64 seq) { hub_.families().reads().tellRead(threadKey, seq); }

void HomeChannelFamily::setThread(const QString& channelID, const ChannelThread& thread) {
  // A thread dropped in the meantime is not brought back by a late write. Only the copied fields
  // are replaced, so what else the Thread holds, such as its draft, stays as it is.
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
  // The title goes into the store of people's names under the channel's ID, as channels share the
  // one-to-one form.
  hub_.people().noteName(channelID, title);
}

// The full removal: view counts, thread, open chat, banner and the platform's alerts. dropThread
// takes away the thread alone and leaves the rest standing.
void HomeChannelFamily::forgetThread(const QString& channelID) {
  reading_.forgetViews(channelID);
  const QString key = keyOf(channelID);
  // Thread, open chat and banner change in one update, so that no chat is left open on a thread
  // the store no longer has.
  hub_.update([&] {
    hub_.threads().drop(key);
    // Holds on messages belong to the open chat, so they are dropped only if this channel's chat
    // was the one closed.
    if (hub_.ui().closeChatIf(key)) hub_.ui().dropMessageHolds();
    hub_.reads().dropBannerOf(key);
  });
  platform_bridge_io::bridgeClearAlerts(hub_.hostMedia(), key);
}

void HomeChannelFamily::dropThread(const QString& channelID) {
  hub_.update([&] { hub_.threads().drop(keyOf(channelID)); });
}

// Saving and the unread badge go together: a change to a channel's thread may have moved its
// unread count too.
void HomeChannelFamily::remember() {
  hub_.cache().remember();
  hub_.families().unread().syncBadge();
}

void HomeChannelFamily::toast(const QString& text) { hub_.toast(text); }

void HomeChannelFamily::markSeen(const QString& channelID) {
  // Goes to the hub's general read handling with the stored thread itself, not a copy.
  // markChannelSeen is the other way round: the home asking the channel reading.
  if (Thread* t = hub_.threads().edit(keyOf(channelID))) hub_.families().reads().markSeen(*t);
}

void HomeChannelFamily::fireAlert(const QString& body, const QString& threadKey, const QString& title,
                                  const QString& faceName, const QString& iconURL) {
  hub_.families().alerts().fireAlert(body, threadKey, title, faceName, iconURL, QString(), false);
}

void HomeChannelFamily::changed() { hub_.update(); }

// ------------------------------------------------------------ reading, opening, posting

QCoro::Task<int> HomeChannelFamily::loadChannelNeighbor(QString channelID, qint64 anchorSeq, bool older) {
  return reading_.loadChannelNeighbor(std::move(channelID), anchorSeq, older);
}

void HomeChannelFamily::markChannelSeen(const QString& channelID) { reading_.markChannelSeen(channelID); }

void HomeChannelFamily::refreshViews(const QString& channelID, bool force) { reading_.refreshViews(channelID, force); }

void HomeChannelFamily::openChannelRef(const QString& channelID) {
  // The opening takes an ID or an invitation code, with the other left empty. Here the ID is
  // known; openChannelInvite passes only the code.
  opening_.openChannelRef(channelID, QString());
}

QList<ChannelInfo> HomeChannelFamily::listedChannels() const {
  QList<ChannelInfo> out;
  // Joined channels with any role other than owner or sub are left out. The list keeps the order
  // in which the book yields them; nothing is sorted here.
  for (const ChannelInfo& c : family_.book().joined) {
    if (c.role == u"owner" || c.role == u"sub") out.append(c);
  }
  return out;
}

void HomeChannelFamily::openListedChannel(const ChannelInfo& channel) {
  if (!hub_.shown()) return;
  // The record passed in was taken when the list was drawn and may be behind. The book's present
  // one wins, and the passed one serves only if the channel has left the book since.
  const ChannelInfo chosen = family_.book().joined.value(channel.id, channel);
  // The channel's thread is seen to before the chat is opened, because openThread is given nothing
  // but the key.
  hub_.update([&] { family_.channelThread(chosen); });
  hub_.families().opening().openThread(keyOf(chosen.id), true);
}

// The return route and the tab are set before the chat opens, so that going back leads to the
// groups layer the channel was picked from.
void HomeChannelFamily::pickChannelInLayer(const ChannelInfo& channel) {
  if (!hub_.shown()) return;
  hub_.update([&] {
    hub_.ui().routes.setReturnTo(QStringLiteral("groups"));
    hub_.ui().routes.setTab(1);
  });
  openListedChannel(channel);
}

// The work is in createBound, which may be cut short at its await once the hub is gone; the
// wrapper lets that pass without troubling the caller.
QCoro::Task<void> HomeChannelFamily::createChannel() { return owner_bound::quietly(createBound()); }

QCoro::Task<void> HomeChannelFamily::createBound() {
  HomePageState* h = &hub_;
  const OwnerBound live = hub_guard::whileShown(*h);
  const std::optional<std::any> result =
      co_await live(h->window().pushPage(QStringLiteral("createChannel"), QString()));
  // The pointer form of any_cast gives null for a result of another type instead of throwing, so a
  // page closed without a channel and an unexpected result both end here.
  const ChannelInfo* made = result ? std::any_cast<ChannelInfo>(&*result) : nullptr;
  if (!made) co_return;
  const ChannelInfo channel = *made;
  // The new channel is adopted before it is shown, so that opening it finds it already known and
  // does not wait for the sync below.
  opening_.adoptChannel(channel);
  h->toast(L(QStringLiteral("频道已创建")));
  opening_.showChannel(channel);
  // Not awaited: a QCoro task starts at once and runs on when its handle is dropped, so the sync
  // follows in the background while the new channel is on screen.
  family_.syncChannels();
}

void HomeChannelFamily::openChannelInvite(const QString& code) {
  // A scanned code no link could carry is not worth asking the service.
  if (!channel_api::isInviteCode(code)) {
    hub_.toast(L(QStringLiteral("该邀请已过期")));
    return;
  }
  opening_.openChannelRef(QString(), code);
}

// Key and text are taken by value because a coroutine's reference parameters could dangle after
// its first suspension. The other key-based calls below work the same way, and for a key that is
// no channel's they end without a message.
QCoro::Task<void> HomeChannelFamily::postToChannel(QString key, QString text) {
  const QString id = channelOfKey(key);
  if (id.isEmpty()) co_return;
  co_await posting_.sendChannelText(id, std::move(text));
}

QCoro::Task<void> HomeChannelFamily::deleteChannelPosts(QString key, QList<TextMessage> posts) {
  const QString id = channelOfKey(key);
  if (id.isEmpty()) co_return;
  co_await posting_.deleteChannelPosts(id, std::move(posts));
}

QCoro::Task<void> HomeChannelFamily::openChannelQuote(QString quote) { return opening_.openChannelQuote(std::move(quote)); }

QCoro::Task<void> HomeChannelFamily::openChannelCard(ChannelCard card) { return opening_.openChannelCard(std::move(card)); }

QCoro::Task<std::optional<ChannelInfo>> HomeChannelFamily::channelByCode(QString code) {
  // Asks the service by code alone, with the ID left empty. The answer only goes to the caller;
  // nothing is adopted or joined here.
  auto asking = api_.info(QString(), std::move(code));
  co_return co_await std::move(asking);
}

QCoro::Task<void> HomeChannelFamily::shareChannel(ChannelInfo channel) {
  return channel_share::shareChannel(hub_, std::move(channel));
}

void HomeChannelFamily::openChannelPin(const QString& channelID, qint64 seq) {
  opening_.jumpToChannelPost(channelID, seq);
}

bool HomeChannelFamily::canEditChannelPost(const Thread& thread, const TextMessage& message) const {
  // The thread has to be a channel the book knows before the posting is asked about the message;
  // for all other threads the answer is false.
  return channelOfThread(thread) && posting_.canEditChannelPost(thread.id, message);
}

QCoro::Task<void> HomeChannelFamily::commitChannelEdit(QString key, TextMessage message) {
  const QString id = channelOfKey(key);
  if (id.isEmpty()) co_return;
  co_await posting_.commitChannelEdit(id, std::move(message));
}

QCoro::Task<void> HomeChannelFamily::reactChannel(QString key, TextMessage message, QString emoji) {
  const QString id = channelOfKey(key);
  if (id.isEmpty()) co_return;
  co_await posting_.reactChannel(id, std::move(message), std::move(emoji));
}

QCoro::Task<void> HomeChannelFamily::unpinChannel(QString key) {
  const QString id = channelOfKey(key);
  if (id.isEmpty()) co_return;
  // Pinning sequence 0 takes the pin away, as the unpin word of the post's menu does too.
  co_await posting_.pinChannelPost(id, 0);
}

QCoro::Task<void> HomeChannelFamily::dispatchChannelText(QString key, TextMessage message) {
  const QString id = channelOfKey(key);
  if (id.isEmpty()) co_return;
  co_await posting_.dispatchChannelText(id, std::move(message));
}

QCoro::Task<bool> HomeChannelFamily::postChannelMedia(QString key, TextMessage message, QString url, qint64 size) {
  const QString id = channelOfKey(key);
  // False tells the caller that nothing was posted, the same answer it gets when the posting
  // itself reports no success.
  if (id.isEmpty()) co_return false;
  const bool posted = co_await posting_.postChannelMedia(id, std::move(message), std::move(url), size);
  co_return posted;
}

// Sets what the conversation view needs for a channel, and leaves the inputs untouched for any
// other thread. It runs on repaints, so the costly part is kept in marksDrawn_ between calls.
void HomeChannelFamily::fillChannelInputs(const Thread& thread, ConversationInputs& in) {
  const std::optional<ChannelInfo> channel = channelOfThread(thread);
  if (!channel) return;
  const QString id = thread.id;
  const bool owner = channel->mine();
  // The record's role and the book's joined list must agree; a channel that is only being looked
  // at fails this and gets the join action below.
  const bool joined = channel->joined() && family_.book().isJoined(id);
  in.readOnly = !owner;
  in.mayUnpin = owner;
  in.reactionsAllowed = channel->react;
  // Built again only when the marks moved, not on every repaint.
  const ChannelBook& book = family_.book();
  // The kept marks hold for one channel, one revision and one reaction setting. If the revision
  // goes from 7 to 8, or another channel is opened, they are rebuilt; a repaint with all three
  // unchanged reuses them.
  if (!marksDrawn_ || marksDrawn_->channelID != id || marksDrawn_->revision != book.marksRevision ||
      marksDrawn_->react != channel->react) {
    // Filled by position, so the values must stay in the order of DrawnMarks' fields. The views
    // start empty and are added below.
    DrawnMarks drawn{id, book.marksRevision, channel->react, reading_.channelChips(id), book.edited.value(id), {}};
    const QHash<QString, qint64> counts = book.views.value(id);
    drawn.views.reserve(counts.size());
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
      // The book counts in 64 bits and the view draws an int. A count of 3000000000 becomes
      // 2147483647 rather than wrapping to a negative number, and anything below zero becomes 0.
      drawn.views.insert(it.key(), int(std::clamp<qint64>(it.value(), 0, std::numeric_limits<int>::max())));
    }
    marksDrawn_ = std::move(drawn);
  }
  in.channelChips = marksDrawn_->chips;
  in.channelEdited = marksDrawn_->edited;
  in.channelViews = marksDrawn_->views;
  // The family lives as long as the hub the other callbacks reach.
  in.onSawPost = [this, id](qint64 seq) { reading_.sawChannelPost(id, seq); };
  // Pins are asked for on each call and are not part of the kept marks, so a moved pin shows
  // without a new marks revision.
  in.pins = reading_.channelPins(id);
  // Takes away an unpin action already placed in the inputs, so this has to run after the code
  // that sets it.
  if (!owner) in.onUnpin.reset();
  if (!joined) {
    in.onJoinChannel = [this, id] { opening_.joinPreview(id); };
  }
}

void HomeChannelFamily::channelMenu(const TextMessage& message, const MessagePeek& peek) {
  const Thread* open = hub_.keys().active();
  if (!open || !channelOfThread(*open)) return;
  // No menu comes up if the window has none to offer at the peek. Otherwise the task runs on by
  // itself; it takes its arguments by value, so it does not depend on the open thread staying in
  // place.
  if (auto show = hub_.window().messageMenuAt(peek)) showChannelMenu(open->id, message, std::move(show));
}

QCoro::Task<void> HomeChannelFamily::showChannelMenu(QString channelID, TextMessage message,
                                                     std::function<QCoro::Task<MenuPick>(MessageMenuContent)> show) {
  const OwnerBound live = hub_guard::whileShown(hub_);
  // The channel is copied out of the book, so the facts below describe one moment even if a sync
  // changes the book while the menu is open.
  const std::optional<ChannelInfo> channel = family_.book().channelOf(channelID);
  if (!channel) co_return;
  ChannelMenuFacts facts;
  // Owner rights need the channel to be in the joined list as well, so a stale owner record alone
  // does not offer them.
  facts.owner = channel->mine() && family_.book().isJoined(channelID);
  facts.joined = family_.book().isJoined(channelID);
  facts.reactions = channel->react;
  facts.forwards = channel->forward;
  facts.seq = message.seq;
  facts.hasText = !message.text.trimmed().isEmpty();
  const QList<TextMessage> siblings = media_.albumSiblings(message);
  bool saveable = false;
  // One saveable item is enough to offer saving, and the label is then made for the whole album.
  for (const TextMessage& m : siblings) saveable = saveable || HomeMedia::saveable(m);
  if (saveable) facts.saveLabel = HomeMedia::saveAlbumLabel(siblings);
  // Only a HomeMessageMenu can tell which tile of an album is meant; with another implementation
  // behind the port, the message itself stands in. Copying media works on this one tile, while
  // saving works on all siblings.
  auto* menu = dynamic_cast<HomeMessageMenu*>(&hub_.families().messageMenu());
  const TextMessage tile = menu ? menu->tileOf(message) : message;
  // Offered only for media that has an address and is of a kind the platform can put on its
  // clipboard.
  if (!tile.mediaURL.isEmpty() && platform_bridge_io::bridgeCanCopyMedia(tile.mediaKind)) facts.copyMediaKind = tile.mediaKind;
  facts.editable = posting_.canEditChannelPost(channelID, message);
  // Sequence 0 means no pin, so without the first test a post that has no sequence yet would look
  // pinned in a channel without a pin.
  facts.pinned = message.seq > 0 && channel->pin == message.seq;
  const MessageMenuContent content = channel_menu::content(facts, HomeMessageMenu::reactionSet());
  const MenuPick pick = co_await live(show(content));
  // An empty word means the menu was closed without a choice.
  if (pick.word.isEmpty()) co_return;
  co_await actOnPost(channelID, pick.word, std::move(message));
}

// Carries out the word picked in the menu. The words must match those the menu content gives out,
// since an unknown one falls through every branch and does nothing.
QCoro::Task<void> HomeChannelFamily::actOnPost(QString channelID, QString word, TextMessage message) {
  HomePageState* h = &hub_;
  if (word.startsWith(u"react:")) {
    // The emoji follows the six characters of the prefix, so "react:👍" passes on just the thumb.
    co_await posting_.reactChannel(channelID, std::move(message), word.mid(6));
  } else if (word == u"forward") {
    co_await h->families().forwarding().forward(std::move(message), true);
  } else if (word == u"copy") {
    h->window().copyText(message.text);
    h->toast(L(QStringLiteral("已复制")));
  } else if (word == u"save") {
    // The siblings are gathered anew, since the album may have changed while the menu was open.
    co_await media_.saveAlbum(media_.albumSiblings(message));
  } else if (word == u"copyMedia") {
    auto* menu = dynamic_cast<HomeMessageMenu*>(&h->families().messageMenu());
    co_await media_.copyMedia(menu ? menu->tileOf(message) : message);
  } else if (word == u"edit") {
    h->families().edits().beginEdit(message);
  } else if (word == u"pin") {
    co_await posting_.pinChannelPost(channelID, message.seq);
  } else if (word == u"unpin") {
    co_await posting_.pinChannelPost(channelID, 0);
  } else if (word == u"select") {
    // Starts a selection with this post alone, replacing whatever was selected before.
    h->update([&] { h->ui().selected = {message.id}; });
  } else if (word == u"report") {
    co_await posting_.reportChannelPost(channelID, std::move(message));
  } else if (word == u"delete") {
    // A single post goes through the same deletion as a selection of many, as a list of one.
    co_await posting_.deleteChannelPosts(channelID, {message});
  }
}

// ------------------------------------------------------------ the window under the channels

void HomeChannelFamily::showThread(const QString& channelID) {
  const QString key = keyOf(channelID);
  // Without a stored thread there is nothing to show, so neither the route nor the tab is touched.
  if (!hub_.threads().find(key)) return;
  hub_.families().opening().pushNext(key);
  hub_.update([&] { hub_.ui().routes.setTab(0); });
  hub_.families().opening().openThread(key, false);
}

void HomeChannelFamily::jumpTo(const QString& messageID) {
  hub_.update([&] {
    hub_.ui().jumpId = messageID;
    // The serial moves with each jump, because a second jump to the same message would leave
    // jumpId unchanged and so could not be told from the first.
    ++hub_.ui().jumpSerial;
  });
}

QCoro::Task<InviteTarget> HomeChannelFamily::ticketInfo(QString ticket) {
  return InviteApi(hub_.line(), hub_.session(), hub_.scope()).ticketInfo(std::move(ticket));
}

QCoro::Task<InviteTarget> HomeChannelFamily::ticketAccept(QString ticket) {
  return InviteApi(hub_.line(), hub_.session(), hub_.scope()).ticketAccept(std::move(ticket));
}

QCoro::Task<bool> HomeChannelFamily::joinSheet(ChannelInfo channel, std::function<QCoro::Task<void>()> join) {
  JoinSheet sheet;
  sheet.title = channel.title();
  sheet.face = channel.face;
  sheet.subtitle = channel_pages::channelSubtitle(channel);
  sheet.about = channel.about;
  sheet.action = L(QStringLiteral("加入频道"));
  // The join is handed to the sheet as a callback and is not started here.
  sheet.join = std::move(join);
  return hub_.window().joinSheet(std::move(sheet));
}

QString HomeChannelFamily::composerText() const { return hub_.ui().composer.draft.text(); }

void HomeChannelFamily::clearComposer(const QString& channelID) {
  const QString key = keyOf(channelID);
  hub_.update([&] {
    // The stored draft goes even if the user has moved to another chat, or the posted text would
    // be back when this channel is next opened.
    if (Thread* t = hub_.threads().edit(key)) t->draft.clear();
    // The composer and the reply belong to whichever chat is open, so they are cleared only if
    // that is still this channel; text being typed elsewhere stays.
    if (hub_.ui().isOpen(key)) {
      hub_.ui().composer.draft.setText(QString());
      hub_.ui().composer.smileOpen = false;
      hub_.ui().replyTo.reset();
    }
  });
}

void HomeChannelFamily::leaveEdit() { hub_.families().edits().cancelEdit(); }

void HomeChannelFamily::editSaved(const QString& channelID) {
  const QString key = keyOf(channelID);
  hub_.update([&] {
    hub_.ui().editing.reset();
    if (Thread* t = hub_.threads().edit(key)) t->draft.clear();
    hub_.ui().composer.draft.setText(QString());
  });
}

void HomeChannelFamily::setEditSaving(bool on) { hub_.update([&] { hub_.ui().composer.editSaving = on; }); }

void HomeChannelFamily::clearSelection() { hub_.update([&] { hub_.ui().selected.clear(); }); }

void HomeChannelFamily::dropMessage(const QString& clientMessageID) {
  hub_.update([&] { hub_.keys().drop(clientMessageID); });
}

QCoro::Task<void> HomeChannelFamily::playDust(QStringList clientMessageIDs) {
  return hub_.ui().composer.dust.play(std::move(clientMessageIDs));
}

QCoro::Task<bool> HomeChannelFamily::confirmDanger(QString title, QString text, QString action) {
  return hub_.window().confirm(std::move(title), std::move(text), std::move(action));
}

QCoro::Task<std::optional<QString>> HomeChannelFamily::reportReason(QString title) {
  return hub_.window().reportReason(std::move(title));
}

void HomeChannelFamily::checkStanding() { hub_.families().standingRules().checkStanding(); }

void HomeChannelFamily::noteOwnReaction(const QString& messageID, const QString& emoji, qint64 atMs) {
  // The own reaction is noted with its time in the traffic store before the repaint, so that the
  // repaint already finds it.
  hub_.traffic().noteReaction(messageID, emoji, atMs);
  hub_.update();
}

// Every repaint refreshes the rail.
void HomeChannelFamily::refreshRail() { hub_.update(); }
