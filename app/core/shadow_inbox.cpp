#include "core/shadow_inbox.h"

#include <map>
#include <optional>

#include <QHash>
#include <QList>
#include <QSet>

#include "core/account_standing.h"
#include "core/clock.h"
#include "core/conversation_id.h"
#include "core/im_records.h"
#include "core/im_gateway.h"
#include "core/local_store.h"
#include "core/lock_slot.h"
#include "core/message_payload.h"
#include "core/native_channels.h"
#include "core/push_sync.h"
#include "core/serial_queue.h"
#include "core/with_timeout.h"
#include "kit/l10n.h"

using json_read::Json;
using l10n::L;

namespace {

constexpr qint64 kFriendApplicationNotice = 1203;
constexpr int kLineLimit = 80;

// One background account with a live session.
struct Watch {
  Session session;
  std::unique_ptr<ImGateway> gate;
  QList<QMetaObject::Connection> subs;
  // The generation whose events the subscriptions act on: a later start
  // that keeps the account moves it along, so a kept gateway stays live.
  int generation = 0;
  TimerHandle recheck;
  TimerHandle askSoon;
};

struct State {
  int generation = 0;
  QString active;
  TimerHandle timer;
  std::map<QString, Watch> watches;              // by e-mail
  QHash<QString, SavedAccount> accounts;         // the other accounts at the last start
  QHash<QString, QSet<QString>> asks;            // request keys at the last count
  QHash<QString, QSet<QString>> muted;           // muted thread keys
  QHash<QString, std::optional<Person>> people;  // "me:sender"
  SerialQueue signing;
  int recountsEnded = 0;
  int checksEnded = 0;
  TimerSource* timers = nullptr;
  std::function<std::unique_ptr<ImGateway>(const Session&)> gatewayFactory;
  ShadowInbox::Social social;
  ShadowInbox::CardLine cardLine;
  ShadowInbox::HiddenCall hiddenCall;
};

// Lives as long as the process: the watches hold gateways, which must never
// be torn down by static destruction after the application object is gone.
State& state() {
  static State* s = new State;
  return *s;
}

TimerSource& timers() { return state().timers ? *state().timers : systemClock(); }

void setCount(const QString& email, int count) {
  QMap<QString, int> next = ShadowInbox::unread().value();
  if (count < 1) {
    next.remove(email);
  } else {
    next.insert(email, count);
  }
  ShadowInbox::unread().set(std::move(next));
}

QCoro::Task<void> storeCount(QString email, int count) {
  if (state().accounts.contains(email)) state().accounts[email].unread = std::max(count, 0);
  try {
    co_await LocalStore::setUnread(email, count);
  } catch (...) {
  }
}

QString threadOf(const TextMessage& m, const QString& me) { return conversation_id::threadKeyOf(m, me); }

bool isHiddenCall(const TextMessage& m) {
  const ShadowInbox::HiddenCall& hidden = state().hiddenCall;
  return hidden && hidden(m);
}

bool counts(const TextMessage& m, const QString& me) {
  if (m.sendID == me) return false;
  static const QSet<QString> quiet = {QStringLiteral("typing"),  QStringLiteral("presence"), QStringLiteral("react"),
                                      QStringLiteral("created"), QStringLiteral("edit"),     QStringLiteral("pin"),
                                      QStringLiteral("hide"),    QStringLiteral("group_join")};
  if (quiet.contains(m.serviceKind)) return false;
  if (isHiddenCall(m)) return false;
  return m.sendID != im_records::kAnnounceID;
}

QString askKey(const FriendRequest& r) { return r.fromUserID + QLatin1Char('|') + QString::number(r.createTime); }

bool passcodeSet() { return lock_slot::passcodeSet(); }

QString lineOf(const TextMessage& m, const QString& me) {
  const ShadowInbox::CardLine& cardLine = state().cardLine;
  const std::optional<QString> card = cardLine ? cardLine(m, me) : std::nullopt;
  return card.value_or(m.text);
}

void deliver(const QString& title, const QString& body, const QString& icon, const QString& thread,
             const QString& faceName, const QString& replyAs) {
  if (ShadowInbox::onAlert) {
    ShadowInbox::onAlert(title, body, icon, thread, faceName, replyAs);
    return;
  }
  engine::MethodChannel* channel = native_channels::media();
  if (!channel) return;
  engine::EncodableMap args{{"title", title}, {"body", body}, {"sound", "default"}};
  if (!icon.isEmpty()) args.emplace_back("icon", icon);
  if (!faceName.isEmpty()) args.emplace_back("faceName", faceName);
  if (!thread.isEmpty()) args.emplace_back("thread", thread);
  if (!replyAs.isEmpty()) args.emplace_back("replyAs", replyAs);
  // Fire and forget: a host that cannot show it answers not-implemented.
  channel->invokeMethod("notify", engine::EncodableValue(std::move(args)));
}

bool hasSession(const QString& email) { return state().watches.count(email) != 0; }

// The account is still watched on this very session.
bool holds(const QString& email, const Session& session) {
  auto it = state().watches.find(email);
  return it != state().watches.end() && it->second.session == session;
}

QCoro::Task<std::optional<Person>> person(Session session, QString sender) {
  const QString key = session.userID + QLatin1Char(':') + sender;
  if (auto it = state().people.constFind(key); it != state().people.constEnd()) co_return *it;
  const ShadowInbox::Social api = state().social;
  if (!api.findUser) co_return std::nullopt;
  try {
    QCoro::Task<std::optional<Person>> lookup = api.findUser(session, sender);
    QCoro::Task<std::optional<Person>> limited =
        withTimeout(std::move(lookup), ShadowInbox::timings().personLookup, timers());
    std::optional<Person> found = co_await std::move(limited);
    state().people.insert(key, found);
    co_return found;
  } catch (...) {
    co_return std::nullopt;
  }
}

QCoro::Task<void> recount(QString email, Session session, bool alertFor);

void drop(const QString& email) {
  State& s = state();
  auto it = s.watches.find(email);
  s.asks.remove(email);
  if (it == s.watches.end()) return;
  Watch watch = std::move(it->second);
  s.watches.erase(it);
  for (const QMetaObject::Connection& c : watch.subs) QObject::disconnect(c);
  watch.recheck.cancel();
  watch.askSoon.cancel();
  if (watch.gate) {
    watch.gate->close();
    // Never deleted inside one of its own signals.
    watch.gate.release()->deleteLater();
  }
}

// Whether the server's refusal says the saved credentials are wrong, as
// opposed to the network, a busy server or a new-device check.
bool credentialsRefused(const ChatApiException& e) {
  return e.kind == ChatApiException::Kind::wrongPassword || e.kind == ChatApiException::Kind::unknownAddress;
}

QCoro::Task<void> checkGone(SavedAccount account, bool signInFailed, bool refused) {
  const QString email = account.email;
  struct Ended {
    ~Ended() { ++state().checksEnded; }
  } ended;
  std::optional<AccountStanding> standing = co_await account_standing::ofEmail(email);
  if (!(standing && standing->gone()) && signInFailed && !account.userID.isEmpty()) {
    if (std::optional<AccountStanding> byID = co_await account_standing::ofUser(account.userID)) standing = byID;
  }
  if (!standing) co_return;
  bool resetCounts = false;
  if (signInFailed && refused && standing->reset > 0) {
    // A reset only explains the refusal when it came after the password
    // last proved right here, which the stored session records.
    std::optional<StoredSession> stored;
    try {
      stored = co_await LocalStore::readSession(email);
    } catch (...) {
    }
    resetCounts = stored && standing->reset > stored->at;
  }
  if (!(standing->gone() || resetCounts) || email == state().active) co_return;
  drop(email);
  setCount(email, 0);
  state().accounts.remove(email);
  try {
    co_await LocalStore::forgetAccount(email);
  } catch (...) {
  }
  if (ShadowInbox::onGone) ShadowInbox::onGone(account, *standing);
}

QCoro::Task<void> bump(QString email, TextMessage m) {
  State& s = state();
  auto it = s.watches.find(email);
  if (it == s.watches.end()) co_return;
  const Session session = it->second.session;
  it->second.recheck = timers().singleShot(ShadowInbox::timings().recheck, [email] {
    auto w = state().watches.find(email);
    if (w != state().watches.end()) recount(email, w->second.session, false);
  });

  const SavedAccount account = s.accounts.value(email);
  const int n = ShadowInbox::unread().value().value(email, account.unread) + 1;
  setCount(email, n);
  storeCount(email, n);

  QString line = lineOf(m, session.userID);
  line.replace(QLatin1Char('\n'), QLatin1Char(' '));
  if (line.size() > kLineLimit) line = line.left(kLineLimit) + QStringLiteral("…");

  const int generation = s.generation;
  const std::optional<Person> sender = co_await person(session, m.sendID);
  if (state().generation != generation || email == state().active) co_return;

  QString name = m.senderName.trimmed();
  if (name.isEmpty() || name == m.sendID) name = sender ? sender->title() : m.sendID;
  const bool locked = passcodeSet();
  QString body;
  if (locked) {
    body = name.isEmpty() ? L(QStringLiteral("有新消息")) : name + QStringLiteral("：") + L(QStringLiteral("有新消息"));
  } else if (line.isEmpty()) {
    body = L(QStringLiteral("发来一条消息"));
  } else {
    body = name.isEmpty() ? line : name + QStringLiteral("：") + line;
  }
  const QString thread = QStringLiteral("account:") + email + QLatin1Char('|') + threadOf(m, session.userID);
  const QString icon = sender ? sender->faceURL : QString();
  const QString replyAs = locked || m.sendID == im_records::kAnnounceID ? QString() : session.userID;
  deliver(account.title(), body, icon, thread, name, replyAs);
}

void alertAsk(const QString& email, const FriendRequest& r) {
  const QString name = r.title();
  const QString body = passcodeSet() ? L(QStringLiteral("有人申请加您好友"))
                                     : name + QStringLiteral("：") + L(QStringLiteral("申请添加您为好友"));
  deliver(state().accounts.value(email).title(), body, r.fromFaceURL,
          QStringLiteral("account:") + email + QStringLiteral("|applies"), name, QString());
}

std::int64_t readSeqOf(const Json& thread) {
  const Json& value = json_read::field(thread, "readSeq");
  if (value.is_number_integer()) return value.get<std::int64_t>();
  std::int64_t parsed = 0;
  if (value.is_string() && json_read::parseInteger(value.get_ref<const std::string&>(), parsed)) return parsed;
  return 0;
}

QCoro::Task<void> recount(QString email, Session session, bool alertFor) {
  const QString me = session.userID;
  struct Ended {
    ~Ended() { ++state().recountsEnded; }
  } ended;
  try {
    QHash<QString, std::int64_t> readSeq;
    QSet<QString> muted;
    const QStringList wanted{QStringLiteral("readSeq"), QStringLiteral("muted")};
    const Json threads = co_await LocalStore::readThreads(me, wanted);
    // The account may have been dropped or signed in afresh meanwhile.
    if (!holds(email, session)) co_return;
    for (auto it = threads.begin(); it != threads.end(); ++it) {
      const QString key = QString::fromStdString(it.key());
      readSeq.insert(key, readSeqOf(it.value()));
      if (json_read::trueOnly(json_read::field(it.value(), "muted"))) muted.insert(key);
    }
    state().muted.insert(email, muted);

    const ShadowInbox::Social api = state().social;
    if (!api.readCursors || !api.recentMessages || !api.incomingRequests) co_return;
    try {
      const QHash<QString, ReadCursor> cursors = co_await api.readCursors(session);
      for (auto it = cursors.constBegin(); it != cursors.constEnd(); ++it) {
        const QString key = conversation_id::threadKey(it.key(), me);
        if (!key.isEmpty() && it->hasReadSeq > readSeq.value(key, 0)) readSeq.insert(key, it->hasReadSeq);
      }
    } catch (const ChatApiException&) {
    }

    const ChatHistory history = co_await api.recentMessages(session);
    int count = 0;
    for (const TextMessage& m : history.messages) {
      const QString key = threadOf(m, me);
      if (m.seq > readSeq.value(key, 0) && !muted.contains(key) && counts(m, me)) ++count;
    }

    QList<FriendRequest> requests;
    try {
      const QList<FriendRequest> incoming = co_await api.incomingRequests(session);
      for (const FriendRequest& r : incoming) {
        if (!r.fromChat()) requests << r;
      }
    } catch (const ChatApiException&) {
    }

    if (email == state().active || !hasSession(email)) co_return;
    State& s = state();
    const bool hadEarlier = s.asks.contains(email);
    const QSet<QString> earlier = s.asks.value(email);
    QSet<QString> current;
    for (const FriendRequest& r : requests) current.insert(askKey(r));
    s.asks.insert(email, current);
    if (alertFor && hadEarlier) {
      for (const FriendRequest& r : requests) {
        if (!earlier.contains(askKey(r))) alertAsk(email, r);
      }
    }
    const int total = count + static_cast<int>(requests.size());
    setCount(email, total);
    co_await storeCount(email, std::max(total, 0));
  } catch (...) {
    // The counts stay as they were.
  }
}

void subscribe(const QString& email, Watch& watch) {
  ImGateway* gate = watch.gate.get();
  const QString me = watch.session.userID;
  auto live = [email] {
    auto it = state().watches.find(email);
    return it != state().watches.end() && it->second.generation == state().generation && email != state().active;
  };
  watch.subs << QObject::connect(gate, &ImGateway::kicked, gate, [email] {
    if (!state().accounts.contains(email)) return;
    checkGone(state().accounts.value(email), false, false);
  });
  watch.subs << QObject::connect(gate, &ImGateway::noticed, gate, [email, live](qint64 type) {
    if (type != kFriendApplicationNotice || !live()) return;
    Watch& w = state().watches.at(email);
    w.askSoon = timers().singleShot(ShadowInbox::timings().askSoon, [email] {
      auto it = state().watches.find(email);
      if (it != state().watches.end()) recount(email, it->second.session, true);
    });
  });
  watch.subs << QObject::connect(gate, &ImGateway::messages, gate, [email, me, live](const TextMessage& m) {
    if (!live() || !counts(m, me)) return;
    const auto muted = state().muted.constFind(email);
    if (muted != state().muted.constEnd() && muted->contains(threadOf(m, me))) return;
    bump(email, m);
  });
}

// Signs a background account in; the active account's session value
// stays in force.
QCoro::Task<Session> resumeKeepingMarker(QString email, QString password) {
  const QString marker = LocalStore::sessionMarker();
  ChatApi api;
  try {
    Session signedIn = co_await api.resume(email, password);
    LocalStore::setSessionMarker(marker);
    co_return signedIn;
  } catch (...) {
    LocalStore::setSessionMarker(marker);
    throw;
  }
}

QCoro::Task<void> watch(SavedAccount account, int generation) {
  const QString email = account.email;
  if (hasSession(email)) co_return;
  Session session;
  std::optional<bool> refused;  // set when the server refused the sign-in
  try {
    auto signIn = [email, password = account.password]() { return resumeKeepingMarker(email, password); };
    QCoro::Task<Session> queued = state().signing.enqueue(std::move(signIn));
    session = co_await std::move(queued);
  } catch (const ChatApiException& e) {
    refused = credentialsRefused(e);
  } catch (...) {
    drop(email);
    co_return;
  }
  if (refused) {
    co_await checkGone(account, true, *refused);
    co_return;
  }
  State& s = state();
  if (s.generation != generation || email == s.active || hasSession(email)) co_return;

  try {
    Watch& w = s.watches[email];
    w.session = session;
    w.generation = generation;
    w.gate = s.gatewayFactory ? s.gatewayFactory(session) : std::make_unique<ImGateway>(session);
    subscribe(email, w);
    PushSync::registerDevice(session);
    ImGateway* gate = w.gate.get();
    co_await gate->connect();
    if (!holds(email, session)) co_return;
    co_await recount(email, session, false);
  } catch (...) {
    if (holds(email, session)) drop(email);
  }
}

}  // namespace

ShadowInbox::AlertCallback ShadowInbox::onAlert;
ShadowInbox::GoneCallback ShadowInbox::onGone;

Notifier<QMap<QString, int>>& ShadowInbox::unread() {
  static auto* value = new Notifier<QMap<QString, int>>();
  return *value;
}

ShadowInbox::Timings& ShadowInbox::timings() {
  static Timings value;
  return value;
}

void ShadowInbox::setTimers(TimerSource* source) { state().timers = source; }

void ShadowInbox::setGatewayFactory(std::function<std::unique_ptr<ImGateway>(const Session&)> factory) {
  state().gatewayFactory = std::move(factory);
}

void ShadowInbox::setSocial(Social social) { state().social = std::move(social); }
void ShadowInbox::setHiddenCall(HiddenCall hidden) { state().hiddenCall = std::move(hidden); }
void ShadowInbox::setCardLine(CardLine line) { state().cardLine = std::move(line); }

QString ShadowInbox::activeEmail() { return state().active; }
bool ShadowInbox::watching(const QString& email) { return hasSession(email); }
int ShadowInbox::generation() { return state().generation; }
int ShadowInbox::recountsEnded() { return state().recountsEnded; }
int ShadowInbox::checksEnded() { return state().checksEnded; }

QCoro::Task<void> ShadowInbox::start(QString activeEmail) {
  State& s = state();
  const int generation = ++s.generation;
  s.active = activeEmail;
  QList<SavedAccount> accounts;
  try {
    accounts = co_await LocalStore::readAccounts();
  } catch (...) {
    co_return;
  }
  if (state().generation != generation) co_return;

  QMap<QString, int> counts;
  s.accounts.clear();
  QList<SavedAccount> others;
  for (const SavedAccount& a : accounts) {
    if (a.email == activeEmail) continue;
    others << a;
    s.accounts.insert(a.email, a);
    if (a.unread > 0) counts.insert(a.email, a.unread);
  }
  unread().set(counts);

  QStringList gone;
  for (const auto& [email, w] : s.watches) {
    if (!s.accounts.contains(email)) gone << email;
  }
  for (const QString& email : gone) drop(email);
  for (auto& [email, w] : s.watches) w.generation = generation;

  for (const SavedAccount& a : others) {
    if (!a.password.isEmpty()) watch(a, generation);
  }
  s.timer = timers().repeating(timings().recount, [] { refresh(); });
}

QCoro::Task<void> ShadowInbox::stop() {
  State& s = state();
  ++s.generation;
  s.active.clear();
  s.timer.cancel();
  QStringList all;
  for (const auto& [email, w] : s.watches) all << email;
  for (const QString& email : all) drop(email);
  co_return;
}

QCoro::Task<void> ShadowInbox::stopFor(QString email) {
  if (!state().active.isEmpty() && state().active == email) co_await stop();
}

void ShadowInbox::wake() {
  for (auto& [email, w] : state().watches) {
    if (w.gate) w.gate->wake();
  }
}

QCoro::Task<void> ShadowInbox::refresh(QString userID) {
  QList<QPair<QString, Session>> sessions;
  for (const auto& [email, w] : state().watches) sessions.append({email, w.session});
  for (const auto& [email, session] : sessions) {
    if (userID.isEmpty() || userID == session.userID) co_await recount(email, session, false);
  }
}

QCoro::Task<void> ShadowInbox::clear(QString email) {
  setCount(email, 0);
  co_await storeCount(email, 0);
}

int ShadowInbox::total() {
  int sum = 0;
  for (int n : unread().value()) sum += n;
  return sum;
}

