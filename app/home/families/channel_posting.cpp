/*
 * Builds the menu of a channel post and carries out what is chosen on it, along with sending new
 * posts. Each action checks its own rules, waits for the service, then writes the answer into the
 * channel's thread or the book and has the home redraw and save. Threads come from the home as
 * copies, so a change counts only once setThread has put the copy back. After a wait the owner may
 * be gone or the home closed, so the alive token is tested before any member is touched, and
 * live() after it. Text and media posts and edits all end in placeChannelPost.
 */
#include "home/families/channel_posting.h"

#include <algorithm>
#include <utility>

#include "home/families/home_send.h"
#include "kit/l10n.h"
#include "channels/channel_records.h"
#include "core/alive_guard.h"
#include "core/chat_api.h"
#include "core/clock.h"
#include "core/text_message.h"
#include "home/session/home_window.h"

using l10n::L;

namespace {

HomeMenuEntry entry(const char* word, const QString& label, const char* icon, bool danger = false) {
  return HomeMenuEntry{QString::fromLatin1(word), label, QString::fromLatin1(icon), danger, false};
}

void sortBySendTime(QList<TextMessage>& messages) {
  std::stable_sort(messages.begin(), messages.end(),
                   [](const TextMessage& a, const TextMessage& b) { return a.sendTime < b.sendTime; });
}

}  // namespace

namespace channel_menu {

// An echo with no seq yet gets neither reactions nor the entries that need a delivered post, but
// its owner can still copy, save or delete it. A joined subscriber on a delivered text post, with
// reactions on and forwarding off, sees the reaction row and "report" alone, because copying and
// saving follow the forwarding right.
MessageMenuContent content(const ChannelMenuFacts& f, const QStringList& reactionSet) {
  MessageMenuContent out;
  const bool delivered = f.seq > 0;
  const bool mayForward = f.owner || f.forwards;
  if (f.reactions && f.joined && delivered) out.reactions = reactionSet;
  QList<HomeMenuEntry>& e = out.entries;
  if (mayForward && delivered) e << entry("forward", L(QStringLiteral("转发")), "forward");
  if (mayForward && f.hasText) e << entry("copy", L(QStringLiteral("复制")), "copy");
  if (mayForward && !f.saveLabel.isEmpty()) e << entry("save", f.saveLabel, "save");
  if (mayForward && !f.copyMediaKind.isEmpty()) {
    e << entry("copyMedia",
               f.copyMediaKind == u"video" ? L(QStringLiteral("复制视频")) : L(QStringLiteral("复制图片")), "copy");
  }
  if (f.owner && f.editable) e << entry("edit", L(QStringLiteral("修改")), "edit");
  if (f.owner && delivered) {
    if (f.pinned) e << entry("unpin", L(QStringLiteral("取消置顶")), "unpin");
    else e << entry("pin", L(QStringLiteral("置顶")), "pin");
    e << entry("select", L(QStringLiteral("选择")), "select");
  }
  if (!f.owner && delivered) e << entry("report", L(QStringLiteral("举报")), "report");
  if (f.owner) {
    HomeMenuEntry del = entry("delete", L(QStringLiteral("删除")), "delete", true);
    del.dividerBefore = true;
    e << del;
  }
  return out;
}

}  // namespace channel_menu

ChannelPosting::ChannelPosting(ChannelApi& api, ChannelFamily& family, ChannelHome& home, ChannelDesk& desk,
                               TimerSource& timers)
    : api_(api), family_(family), home_(home), desk_(desk), timers_(timers) {}

// Looks at joined records only, so a channel that is merely previewed, or unknown, is not owned.
bool ChannelPosting::owns(const QString& channelID) const {
  const auto found = family_.book().joined.constFind(channelID);
  return found != family_.book().joined.constEnd() && found->mine();
}

// Returns straight after the first match has been written back. When the thread or the ID is gone,
// nothing is stored or redrawn.
void ChannelPosting::markFailed(const QString& channelID, const QString& id) {
  std::optional<ChannelThread> thread = home_.findThread(channelID);
  if (!thread) return;
  for (TextMessage& m : thread->messages) {
    if (m.id != id) continue;
    m.localStatus = QStringLiteral("failed");
    home_.setThread(channelID, *thread);
    home_.changed();
    return;
  }
}

// Shows each piece as a pending echo before asking the service to post it, and waits for that
// piece to finish before starting the next, so posts go out in reading order. A refused piece is
// marked failed by dispatchChannelText and does not stop the pieces after it. Text that splits
// into nothing leaves the composer as it was.
QCoro::Task<void> ChannelPosting::sendChannelText(QString channelID, QString text) {
  const AliveToken alive = alive_.token();
  if (!owns(channelID)) {
    home_.toast(L(QStringLiteral("只有博主可以发内容")));
    co_return;
  }
  const QStringList pieces = home_send::splitLongText(text);
  if (pieces.isEmpty()) co_return;
  desk_.clearComposer(channelID);
  const qint64 micros = timers_.nowUs();
  const qint64 now = timers_.nowMs();
  for (qsizetype i = 0; i < pieces.size(); ++i) {
    // The previous piece was awaited, so the thread is fetched anew on each pass; a copy kept from
    // before would overwrite the post just placed. The token comes first because live() reads a
    // member.
    if (!alive || !live()) co_return;
    std::optional<ChannelThread> thread = home_.findThread(channelID);
    if (!thread) co_return;
    TextMessage echo;
    // All pieces share one clock reading and differ by their index: with micros 5000 the IDs are
    // "m50000" and "m50001". Adding the index to the send time as well keeps the pieces in order
    // when the thread is sorted.
    echo.id = QStringLiteral("m") + QString::number(micros) + QString::number(i);
    echo.sendID = home_.me();
    echo.text = pieces.at(i);
    echo.sendTime = now + i;
    echo.localStatus = QStringLiteral("pending");
    thread->messages.append(echo);
    sortBySendTime(thread->messages);
    home_.setThread(channelID, *thread);
    home_.changed();
    desk_.refreshRail();
    home_.remember();
    co_await dispatchChannelText(channelID, std::move(echo));
  }
}

// Expects the echo to be in the thread already. Its ID travels as the draft's cid, which is how
// the answer finds the echo again and how markFailed finds it after a refusal. A restricted
// refusal also has the account's standing checked.
QCoro::Task<void> ChannelPosting::dispatchChannelText(QString channelID, TextMessage message) {
  const AliveToken alive = alive_.token();
  ChannelPostDraft draft;
  draft.channelID = channelID;
  draft.cid = message.id;
  draft.text = message.text;
  ChannelPost post;
  try {
    auto posting = api_.post(std::move(draft));
    post = co_await std::move(posting);
  } catch (const ChatApiException& e) {
    if (!alive || !live()) co_return;
    markFailed(channelID, message.id);
    home_.remember();
    home_.toast(e.message);
    if (e.kind == ChatApiException::Kind::restricted) desk_.checkStanding();
    co_return;
  }
  if (!alive || !live()) co_return;
  placeChannelPost(channelID, post);
  home_.remember();
}

// Unlike the text path, a refusal leaves the echo's status alone; the caller learns of it from
// false and has to deal with the echo. False also comes back when the owner or the home went away
// during the wait, even if the service took the post.
QCoro::Task<bool> ChannelPosting::postChannelMedia(QString channelID, TextMessage message, QString url, qint64 size) {
  const AliveToken alive = alive_.token();
  ChannelPostDraft draft;
  draft.channelID = channelID;
  draft.cid = message.id;
  draft.kind = message.mediaKind;
  draft.text = message.text;
  draft.url = url;
  draft.name = message.mediaName;
  draft.size = size;
  draft.seconds = message.mediaSeconds;
  draft.width = message.mediaWidth;
  draft.height = message.mediaHeight;
  // A single item carries no album fields, even if the message has an album ID.
  if (message.mediaAlbumCount > 1) {
    draft.albumID = message.mediaAlbumID;
    draft.albumIndex = message.mediaAlbumIndex;
    draft.albumCount = message.mediaAlbumCount;
  }
  ChannelPost post;
  try {
    auto posting = api_.post(std::move(draft));
    post = co_await std::move(posting);
  } catch (const ChatApiException& e) {
    if (alive && live()) {
      home_.toast(e.message);
      if (e.kind == ChatApiException::Kind::restricted) desk_.checkStanding();
    }
    co_return false;
  }
  if (!alive || !live()) co_return false;
  placeChannelPost(channelID, post);
  home_.remember();
  co_return true;
}

// Does nothing unless both a channel record and a thread exist, so marks are not recorded for a
// post that has nowhere to go. A post whose ID is not in the thread is appended. The sort follows
// because the service's send time may differ from the echo's. Saving is left to the caller.
void ChannelPosting::placeChannelPost(const QString& channelID, const ChannelPost& post) {
  const std::optional<ChannelInfo> channel = family_.book().channelOf(channelID);
  std::optional<ChannelThread> thread = home_.findThread(channelID);
  if (!channel || !thread) return;
  // The service answers with the echo's "cid" as the post's ID, so the
  // echo is replaced where it stands, its local bytes kept.
  TextMessage message = post.toMessage(home_.me());
  const auto same = std::find_if(thread->messages.begin(), thread->messages.end(),
                                 [&](const TextMessage& m) { return m.id == post.id; });
  if (same == thread->messages.end()) {
    thread->messages.append(std::move(message));
  } else {
    if (same->localBytes) message.localBytes = same->localBytes;
    *same = std::move(message);
  }
  sortBySendTime(thread->messages);
  family_.book().markPost(channelID, post);
  home_.setThread(channelID, *thread);
  home_.changed();
}

bool ChannelPosting::canEditChannelPost(const QString& channelID, const TextMessage& m) const {
  if (!owns(channelID)) return false;
  // Needs a delivered post with no local status left on it. The next test lets media through with
  // an empty caption, while a plain post must have some text.
  if (m.seq < 1 || !m.localStatus.isEmpty() || m.mediaKind == u"voice") return false;
  if (!m.isMedia() && m.text.trimmed().isEmpty()) return false;
  qint64 sent = m.sendTime;
  // Times below this bound are taken as seconds and brought to milliseconds, so 1'700'000'000
  // becomes 1'700'000'000'000 before it is compared with the clock.
  if (sent > 0 && sent < 1'000'000'000'000) sent *= 1000;
  // The limit is inclusive: a post 3'600'000 ms old can still be edited, one a millisecond older
  // cannot.
  return sent > 0 && timers_.nowMs() - sent <= kEditWindowMs;
}

// The text is read from the composer before the wait, so later typing does not change what is
// sent. Eligibility is tested again here because the hour may have run out while the edit was
// open. An unchanged text closes the edit without a request; a refusal by the service keeps it
// open with the text in place.
QCoro::Task<void> ChannelPosting::commitChannelEdit(QString channelID, TextMessage message) {
  const AliveToken alive = alive_.token();
  const QString text = desk_.composerText().trimmed();
  if (!canEditChannelPost(channelID, message)) {
    home_.toast(L(QStringLiteral("发出超过 1 小时，不能再修改")));
    desk_.leaveEdit();
    co_return;
  }
  if (text.isEmpty() && !message.isMedia()) {
    home_.toast(L(QStringLiteral("消息不能是空的")));
    co_return;
  }
  if (text == message.text) {
    desk_.leaveEdit();
    co_return;
  }
  desk_.setEditSaving(true);
  try {
    auto editing = api_.edit(channelID, message.seq, text);
    const ChannelPost post = co_await std::move(editing);
    if (!alive || !live()) co_return;
    placeChannelPost(channelID, post);
    desk_.editSaved(channelID);
    home_.remember();
  } catch (const ChatApiException& e) {
    if (!alive || !live()) co_return;
    home_.toast(e.message);
  }
  desk_.setEditSaving(false);
}

// Splits the choice into delivered posts, which the service must delete, and failed echoes, which
// exist only locally. Only delivered posts need ownership and a confirmation; echoes still pending
// are ignored. The dust plays over both kinds before the request, and delivered posts leave the
// threads only once the service has agreed.
QCoro::Task<void> ChannelPosting::deleteChannelPosts(QString channelID, QList<TextMessage> messages) {
  const AliveToken alive = alive_.token();
  QList<TextMessage> failed;
  QList<TextMessage> delivered;
  for (const TextMessage& m : messages) {
    if (m.seq > 0) delivered << m;
    else if (m.localStatus == u"failed") failed << m;
  }
  if (failed.isEmpty() && delivered.isEmpty()) co_return;
  if (!delivered.isEmpty() && !owns(channelID)) {
    home_.toast(L(QStringLiteral("只有博主可以删除频道里的内容")));
    co_return;
  }
  if (!delivered.isEmpty()) {
    const QString title = delivered.size() == 1
                              ? L(QStringLiteral("删除这条内容？"))
                              : L(QStringLiteral("删除这 %s 条内容？"), QString::number(delivered.size()));
    auto asking = desk_.confirmDanger(title, L(QStringLiteral("删除后所有订阅者都看不到。")), L(QStringLiteral("删除")));
    const bool yes = co_await std::move(asking);
    if (!yes || !alive || !live()) co_return;
  }
  QStringList ids;
  for (const TextMessage& m : delivered) ids << m.id;
  for (const TextMessage& m : failed) ids << m.id;
  co_await desk_.playDust(ids);
  if (!alive || !live()) co_return;
  if (!failed.isEmpty()) {
    if (std::optional<ChannelThread> thread = home_.findThread(channelID)) {
      QSet<QString> gone;
      for (const TextMessage& m : failed) gone.insert(m.id);
      // The seq test spares an echo that was retried and delivered during the question or the
      // dust: it keeps its ID but is now a real post.
      thread->messages.removeIf([&](const TextMessage& m) { return gone.contains(m.id) && m.seq < 1; });
      home_.setThread(channelID, *thread);
      home_.changed();
    }
  }
  if (delivered.isEmpty()) {
    desk_.clearSelection();
    home_.remember();
    co_return;
  }
  QList<qint64> seqs;
  for (const TextMessage& m : delivered) seqs << m.seq;
  try {
    auto deleting = api_.deletePosts(channelID, seqs);
    co_await std::move(deleting);
  } catch (const ChatApiException& e) {
    if (alive && live()) home_.toast(e.message);
    co_return;
  }
  if (!alive || !live()) co_return;
  for (const TextMessage& m : delivered) {
    desk_.dropMessage(m.id);
    family_.book().unmarkPost(channelID, m.id);
  }
  desk_.clearSelection();
  home_.changed();
  home_.remember();
}

// A seq below 1 is sent as 0 and unpins, which is also what picks the closing toast.
QCoro::Task<void> ChannelPosting::pinChannelPost(QString channelID, qint64 seq) {
  const AliveToken alive = alive_.token();
  if (!owns(channelID)) co_return;
  ChannelInfo fresh;
  try {
    auto pinning = api_.pin(channelID, std::max<qint64>(seq, 0));
    fresh = co_await std::move(pinning);
  } catch (const ChatApiException& e) {
    if (alive && live()) home_.toast(e.message);
    co_return;
  }
  if (!alive || !live()) co_return;
  // The answer replaces the record only if it is for this channel and still carries a joined role;
  // otherwise the book would break its rule that `joined` holds joined channels only.
  if (fresh.id == channelID && fresh.joined()) family_.book().joined.insert(channelID, fresh);
  home_.changed();
  home_.remember();
  home_.toast(seq < 1 ? L(QStringLiteral("已取消置顶")) : L(QStringLiteral("已置顶")));
}

QCoro::Task<void> ChannelPosting::reactChannel(QString channelID, TextMessage message, QString emoji) {
  const AliveToken alive = alive_.token();
  const std::optional<ChannelInfo> channel = family_.book().channelOf(channelID);
  if (!channel || message.seq < 1 || emoji.isEmpty()) co_return;
  if (!family_.book().isJoined(channelID)) {
    home_.toast(L(QStringLiteral("加入频道后才能这样做")));
    co_return;
  }
  if (!channel->react) {
    home_.toast(L(QStringLiteral("博主关闭了表情回应")));
    co_return;
  }
  // The desktop has no haptic engine: the medium tick is left out.
  const QString before = family_.book().reactions.value(channelID).value(message.id).mine;
  ChannelPost post;
  try {
    auto reacting = api_.react(channelID, message.seq, emoji);
    post = co_await std::move(reacting);
  } catch (const ChatApiException& e) {
    if (alive && live()) home_.toast(e.message);
    co_return;
  }
  if (!alive || !live()) co_return;
  family_.book().markPost(channelID, post);
  // Noted only when the service confirms the chosen emoji as the user's own and it was not so
  // before. Going from none to the chosen emoji is noted; an answer that clears it, or repeats the
  // earlier one, is not.
  if (post.my == emoji && post.my != before) desk_.noteOwnReaction(message.id, emoji, timers_.nowMs());
  home_.changed();
  family_.saveChannels();
}

// The owner cannot report their own channel, and a dismissed question or a blank reason ends
// without a request or a toast.
QCoro::Task<void> ChannelPosting::reportChannelPost(QString channelID, TextMessage message) {
  const AliveToken alive = alive_.token();
  if (message.seq < 1 || owns(channelID)) co_return;
  auto asking = desk_.reportReason(L(QStringLiteral("举报这条内容")));
  const std::optional<QString> reason = co_await std::move(asking);
  if (!alive || !live() || !reason || reason->trimmed().isEmpty()) co_return;
  try {
    auto reporting = api_.report(channelID, message.seq, reason->trimmed());
    co_await std::move(reporting);
  } catch (const ChatApiException& e) {
    if (alive && live()) home_.toast(e.message);
    co_return;
  }
  if (!alive || !live()) co_return;
  home_.toast(L(QStringLiteral("已提交举报，我们会尽快处理")));
}
