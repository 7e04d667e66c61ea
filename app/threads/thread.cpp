#include "threads/thread.h"

#include <algorithm>

#include "core/call_signal.h"
#include "core/message_reading.h"

// ------------------------------------------------------------ Thread

QString Thread::key() const { return thread_order::key(id, isGroup); }

namespace {

// The call messages of a thread by call ID, each decoded once. Only
// messages of the same call decide whether an end record is redundant, so
// handing the rule a message's own call instead of the whole thread gives
// the same answer without decoding every call record for every other.
QHash<QString, QList<TextMessage>> callsOf(const QList<TextMessage>& messages) {
  QHash<QString, QList<TextMessage>> calls;
  for (const TextMessage& m : messages) {
    if (!call_signal::isCallSignal(m)) continue;
    const auto reading = message_reading::of(m);
    if (const CallSignal* signal = reading->call()) calls[signal->callID].append(m);
  }
  return calls;
}

const QList<TextMessage>& sameCall(const QHash<QString, QList<TextMessage>>& calls, const TextMessage& m) {
  static const QList<TextMessage> none;
  if (!call_signal::isCallSignal(m)) return none;
  const auto reading = message_reading::of(m);
  const CallSignal* signal = reading->call();
  const auto it = signal ? calls.constFind(signal->callID) : calls.cend();
  return it == calls.cend() ? none : *it;
}

}  // namespace

QList<TextMessage> Thread::shown() const {
  const bool hasCreate =
      std::any_of(messages.cbegin(), messages.cend(), [](const TextMessage& m) { return m.serviceKind == u"create"; });
  const auto calls = callsOf(messages);
  QList<TextMessage> out;
  out.reserve(messages.size());
  for (const TextMessage& m : messages) {
    if (home_page::shownInChat(m, sameCall(calls, m), hasCreate)) out.append(m);
  }
  return out;
}

// ------------------------------------------------------------ ThreadMap

Thread* ThreadMap::find(const QString& key) {
  const auto it = at_.constFind(key);
  return it == at_.cend() ? nullptr : list_[*it].thread.get();
}

const Thread* ThreadMap::find(const QString& key) const {
  const auto it = at_.constFind(key);
  return it == at_.cend() ? nullptr : list_[*it].thread.get();
}

Thread& ThreadMap::insert(const QString& key, Thread thread) {
  if (Thread* existing = find(key)) return *existing;
  at_.insert(key, list_.size());
  list_.push_back({key, std::make_unique<Thread>(std::move(thread))});
  return *list_.back().thread;
}

bool ThreadMap::remove(const QString& key) {
  const auto it = at_.constFind(key);
  if (it == at_.cend()) return false;
  const std::size_t index = *it;
  at_.erase(it);
  list_.erase(list_.begin() + static_cast<std::ptrdiff_t>(index));
  for (std::size_t i = index; i < list_.size(); ++i) at_[list_[i].key] = i;
  return true;
}

void ThreadMap::clear() {
  list_.clear();
  at_.clear();
}

QStringList ThreadMap::keys() const {
  QStringList out;
  out.reserve(size());
  for (const Entry& e : list_) out.append(e.key);
  return out;
}

// ------------------------------------------------------------ helpers

namespace thread_order {

QString key(const QString& id, bool isGroup) { return (isGroup ? QStringLiteral("g:") : QStringLiteral("u:")) + id; }

bool earlier(const TextMessage& a, const TextMessage& b) { return a.sendTime < b.sendTime; }

void sortMessages(QList<TextMessage>& messages) { std::stable_sort(messages.begin(), messages.end(), earlier); }

qsizetype insertInOrder(QList<TextMessage>& messages, const TextMessage& message) {
  const auto at = std::upper_bound(messages.cbegin(), messages.cend(), message, earlier);
  const qsizetype index = at - messages.cbegin();
  messages.insert(index, message);
  return index;
}

int countUnread(const Thread& thread, const QString& me) {
  const auto calls = callsOf(thread.messages);
  int count = 0;
  for (const TextMessage& m : thread.messages) {
    if (m.sendID == me || m.seq <= thread.readSeq) continue;
    const auto reading = message_reading::of(m);
    if (reading->isCarrier() || m.serviceKind == u"created") continue;
    if (const CallSignal* signal = reading->call(); signal && !signal->isTerminal()) continue;
    if (call_signal::isRedundantCall(m, sameCall(calls, m))) continue;
    ++count;
  }
  return count;
}

}  // namespace thread_order

// ------------------------------------------------------------ visibility

namespace home_page {

bool shownInChat(const TextMessage& message, const QList<TextMessage>& threadMessages, bool threadHasCreate) {
  const QString& kind = message.serviceKind;
  if (kind == u"react" || kind == u"typing" || kind == u"edit" || kind == u"pin" || kind == u"wipe") return false;
  if (kind == u"group_join") return false;
  if (isHideNote(message)) return false;
  if (call_signal::isHiddenCall(message)) return false;
  if (call_signal::isRedundantCall(message, threadMessages)) return false;
  if (kind == u"created" && threadHasCreate) return false;
  return true;
}

bool isHideNote(const TextMessage& message) {
  // Only the service kind marks a note: a text that merely reads like one
  // is somebody's message and must not remove anything.
  return message.serviceKind == u"hide";
}

bool friendHelloText(const QString& text) { return message_reading::isFriendHelloText(text); }

}  // namespace home_page
