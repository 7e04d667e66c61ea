#include "core/shadow_inbox.h"

#include <map>
#include <optional>

#include <QHash>
#include <QList>
#include <QSet>

#include "core/account_standing.h"
#include "core/alive_guard.h"
#include "core/clock.h"
#include "core/conversation_id.h"
#include "core/im_records.h"
#include "core/im_gateway.h"
#include "core/local_store.h"
#include "core/message_payload.h"
#include "core/net_client.h"
#include "engine/method_channel.h"
#include "core/ports/account_guard_port.h"
#include "core/ports/app_lock_port.h"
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

QString threadOf(const TextMessage& m, const QString& me) { return conversation_id::threadKeyOf(m, me); }

QString askKey(const FriendRequest& r) { return r.fromUserID + QLatin1Char('|') + QString::number(r.createTime); }

// Whether the server's refusal says the saved credentials are wrong, as
// opposed to the network, a busy server or a new-device check.
bool credentialsRefused(const ChatApiException& e) {
  return e.kind == ChatApiException::Kind::wrongPassword || e.kind == ChatApiException::Kind::unknownAddress;
}

std::int64_t readSeqOf(const Json& thread) {
  const Json& value = json_read::field(thread, "readSeq");
  if (value.is_number_integer()) return value.get<std::int64_t>();
  std::int64_t parsed = 0;
  if (value.is_string() && json_read::parseInteger(value.get_ref<const std::string&>(), parsed)) return parsed;
  return 0;
}

}  // namespace

// The inboxes' state and work. Its coroutines run on after a call
// returns, so each takes a token before its first wait and ends at the
// first wait after the inbox went.
class ShadowInbox::Impl {
 public:
  Impl(ShadowInbox& outer, Setup setup) : outer_(outer), setup_(std::move(setup)) {}
  ~Impl() {
    ++generation_;
    timer_.cancel();
    dropAll();
  }

  ShadowInbox& outer_;
  const Setup setup_;
  mutable net_client::Unreachable nowhere_;
  const Endpoints noService_{Endpoints::Config{}};
  Notifier<QMap<QString, int>> unread_;
  int generation_ = 0;
  QString active_;
  TimerHandle timer_;
  std::map<QString, Watch> watches_;              // by e-mail
  QHash<QString, SavedAccount> accounts_;         // the other accounts at the last start
  QHash<QString, QSet<QString>> asks_;            // request keys at the last count
  QHash<QString, QSet<QString>> muted_;           // muted thread keys
  QHash<QString, std::optional<Person>> people_;  // "me:sender"
  SerialQueue signing_;
  int recountsEnded_ = 0;
  int checksEnded_ = 0;

  TimerSource& timers() const { return setup_.timers ? *setup_.timers : systemClock(); }
  NetLine line() const { return setup_.line ? *setup_.line : NetLine(nowhere_, timers(), noService_); }
  bool passcodeSet() const { return setup_.lock && setup_.lock->passcodeSet(); }
  bool hasSession(const QString& email) const { return watches_.count(email) != 0; }

  // The account is still watched on this very session.
  bool holds(const QString& email, const Session& session) const {
    auto it = watches_.find(email);
    return it != watches_.end() && it->second.session == session;
  }

  void setCount(const QString& email, int count) {
    QMap<QString, int> next = unread_.value();
    if (count < 1) {
      next.remove(email);
    } else {
      next.insert(email, count);
    }
    unread_.set(std::move(next));
  }

  QCoro::Task<void> storeCount(QString email, int count) {
    if (accounts_.contains(email)) accounts_[email].unread = std::max(count, 0);
    try {
      co_await LocalStore::setUnread(email, count);
    } catch (...) {
    }
  }

  bool isHiddenCall(const TextMessage& m) const { return setup_.hiddenCall && setup_.hiddenCall(m); }

  bool counts(const TextMessage& m, const QString& me) const {
    if (m.sendID == me) return false;
    static const QSet<QString> quiet = {QStringLiteral("typing"),  QStringLiteral("presence"), QStringLiteral("react"),
                                        QStringLiteral("created"), QStringLiteral("edit"),     QStringLiteral("pin"),
                                        QStringLiteral("hide"),    QStringLiteral("group_join")};
    if (quiet.contains(m.serviceKind)) return false;
    if (isHiddenCall(m)) return false;
    return m.sendID != im_records::kAnnounceID;
  }

  QString lineOf(const TextMessage& m, const QString& me) const {
    const std::optional<QString> card = setup_.cardLine ? setup_.cardLine(m, me) : std::nullopt;
    return card.value_or(m.text);
  }

  void deliver(const QString& title, const QString& body, const QString& icon, const QString& thread,
               const QString& faceName, const QString& replyAs) {
    if (outer_.onAlert) {
      outer_.onAlert(title, body, icon, thread, faceName, replyAs);
      return;
    }
    engine::MethodChannel* channel = setup_.host;
    if (!channel) return;
    engine::EncodableMap args{{"title", title}, {"body", body}, {"sound", "default"}};
    if (!icon.isEmpty()) args.emplace_back("icon", icon);
    if (!faceName.isEmpty()) args.emplace_back("faceName", faceName);
    if (!thread.isEmpty()) args.emplace_back("thread", thread);
    if (!replyAs.isEmpty()) args.emplace_back("replyAs", replyAs);
    // Fire and forget: a host that cannot show it answers not-implemented.
    channel->invokeMethod("notify", engine::EncodableValue(std::move(args)));
  }

  QCoro::Task<std::optional<Person>> person(Session session, QString sender) {
    const AliveToken alive = alive_.token();
    const QString key = session.userID + QLatin1Char(':') + sender;
    if (auto it = people_.constFind(key); it != people_.constEnd()) co_return *it;
    const Social api = setup_.social;
    if (!api.findUser) co_return std::nullopt;
    try {
      QCoro::Task<std::optional<Person>> lookup = api.findUser(session, sender);
      QCoro::Task<std::optional<Person>> limited =
          withTimeout(std::move(lookup), setup_.timings.personLookup, timers());
      std::optional<Person> found = co_await std::move(limited);
      if (alive) people_.insert(key, found);
      co_return found;
    } catch (...) {
      co_return std::nullopt;
    }
  }

  void drop(const QString& email) {
    auto it = watches_.find(email);
    asks_.remove(email);
    if (it == watches_.end()) return;
    Watch watch = std::move(it->second);
    watches_.erase(it);
    for (const QMetaObject::Connection& c : watch.subs) QObject::disconnect(c);
    watch.recheck.cancel();
    watch.askSoon.cancel();
    if (watch.gate) {
      watch.gate->close();
      // Never deleted inside one of its own signals.
      watch.gate.release()->deleteLater();
    }
  }

  void dropAll() {
    QStringList all;
    for (const auto& [email, w] : watches_) all << email;
    for (const QString& email : all) drop(email);
  }

  // Counts a check once it ends, however it ends, while the inbox lives.
  struct Ended {
    AliveToken alive;
    int& count;
    ~Ended() {
      if (alive) ++count;
    }
  };

  QCoro::Task<void> checkGone(SavedAccount account, bool signInFailed, bool refused) {
    const AliveToken alive = alive_.token();
    const QString email = account.email;
    Ended ended{alive, checksEnded_};
    AccountGuardPort* guard = setup_.guard;
    if (!guard) co_return;
    std::optional<AccountStanding> standing = co_await guard->ofEmail(email);
    if (!alive) co_return;
    if (!(standing && standing->gone()) && signInFailed && !account.userID.isEmpty()) {
      std::optional<AccountStanding> byID = co_await guard->ofUser(account.userID);
      if (!alive) co_return;
      if (byID) standing = byID;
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
      if (!alive) co_return;
      resetCounts = stored && standing->reset > stored->at;
    }
    if (!(standing->gone() || resetCounts) || email == active_) co_return;
    drop(email);
    setCount(email, 0);
    accounts_.remove(email);
    try {
      co_await LocalStore::forgetAccount(email);
    } catch (...) {
    }
    if (!alive) co_return;
    if (outer_.onGone) outer_.onGone(account, *standing);
  }

  QCoro::Task<void> bump(QString email, TextMessage m) {
    const AliveToken alive = alive_.token();
    auto it = watches_.find(email);
    if (it == watches_.end()) co_return;
    const Session session = it->second.session;
    it->second.recheck = timers().singleShot(setup_.timings.recheck, [this, email] {
      auto w = watches_.find(email);
      if (w != watches_.end()) recount(email, w->second.session, false);
    });

    const SavedAccount account = accounts_.value(email);
    const int n = unread_.value().value(email, account.unread) + 1;
    setCount(email, n);
    storeCount(email, n);

    QString line = lineOf(m, session.userID);
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (line.size() > kLineLimit) line = line.left(kLineLimit) + QStringLiteral("…");

    const int generation = generation_;
    const std::optional<Person> sender = co_await person(session, m.sendID);
    if (!alive || generation_ != generation || email == active_) co_return;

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
    deliver(accounts_.value(email).title(), body, r.fromFaceURL,
            QStringLiteral("account:") + email + QStringLiteral("|applies"), name, QString());
  }

  QCoro::Task<void> recount(QString email, Session session, bool alertFor) {
    const AliveToken alive = alive_.token();
    const QString me = session.userID;
    Ended ended{alive, recountsEnded_};
    try {
      QHash<QString, std::int64_t> readSeq;
      QSet<QString> muted;
      const QStringList wanted{QStringLiteral("readSeq"), QStringLiteral("muted")};
      const Json threads = co_await LocalStore::readThreads(me, wanted);
      // The account may have been dropped or signed in afresh meanwhile.
      if (!alive || !holds(email, session)) co_return;
      for (auto it = threads.begin(); it != threads.end(); ++it) {
        const QString key = QString::fromStdString(it.key());
        readSeq.insert(key, readSeqOf(it.value()));
        if (json_read::trueOnly(json_read::field(it.value(), "muted"))) muted.insert(key);
      }
      muted_.insert(email, muted);

      const Social api = setup_.social;
      if (!api.readCursors || !api.recentMessages || !api.incomingRequests) co_return;
      try {
        const QHash<QString, ReadCursor> cursors = co_await api.readCursors(session);
        for (auto it = cursors.constBegin(); it != cursors.constEnd(); ++it) {
          const QString key = conversation_id::threadKey(it.key(), me);
          if (!key.isEmpty() && it->hasReadSeq > readSeq.value(key, 0)) readSeq.insert(key, it->hasReadSeq);
        }
      } catch (const ChatApiException&) {
      }
      if (!alive) co_return;

      const ChatHistory history = co_await api.recentMessages(session);
      if (!alive) co_return;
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

      if (!alive || email == active_ || !hasSession(email)) co_return;
      const bool hadEarlier = asks_.contains(email);
      const QSet<QString> earlier = asks_.value(email);
      QSet<QString> current;
      for (const FriendRequest& r : requests) current.insert(askKey(r));
      asks_.insert(email, current);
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
    // The subscriptions go with the watch, and every watch goes with the
    // inbox, so `this` is alive whenever one of them runs.
    auto live = [this, email] {
      auto it = watches_.find(email);
      return it != watches_.end() && it->second.generation == generation_ && email != active_;
    };
    watch.subs << QObject::connect(gate, &ImGateway::kicked, gate, [this, email] {
      if (!accounts_.contains(email)) return;
      checkGone(accounts_.value(email), false, false);
    });
    watch.subs << QObject::connect(gate, &ImGateway::noticed, gate, [this, email, live](qint64 type) {
      if (type != kFriendApplicationNotice || !live()) return;
      Watch& w = watches_.at(email);
      w.askSoon = timers().singleShot(setup_.timings.askSoon, [this, email] {
        auto it = watches_.find(email);
        if (it != watches_.end()) recount(email, it->second.session, true);
      });
    });
    watch.subs << QObject::connect(gate, &ImGateway::messages, gate, [this, email, me, live](const TextMessage& m) {
      if (!live() || !counts(m, me)) return;
      const auto muted = muted_.constFind(email);
      if (muted != muted_.constEnd() && muted->contains(threadOf(m, me))) return;
      bump(email, m);
    });
  }

  QCoro::Task<void> watch(SavedAccount account, int generation) {
    const AliveToken alive = alive_.token();
    const QString email = account.email;
    if (hasSession(email)) co_return;
    Session session;
    std::optional<bool> refused;  // set when the server refused the sign-in
    try {
      auto signIn = [line = line(), email, password = account.password]() {
        return ChatApi(line).resume(email, password);
      };
      QCoro::Task<Session> queued = signing_.enqueue(std::move(signIn));
      session = co_await std::move(queued);
    } catch (const ChatApiException& e) {
      refused = credentialsRefused(e);
    } catch (...) {
      if (alive) drop(email);
      co_return;
    }
    if (!alive) co_return;
    if (refused) {
      co_await checkGone(account, true, *refused);
      co_return;
    }
    if (generation_ != generation || email == active_ || hasSession(email)) co_return;

    try {
      Watch& w = watches_[email];
      w.session = session;
      w.generation = generation;
      w.gate = setup_.gateways ? setup_.gateways(session) : std::make_unique<ImGateway>(session, line().endpoints());
      subscribe(email, w);
      PushSync::registerDevice(line(), session);
      ImGateway* gate = w.gate.get();
      co_await gate->connect();
      if (!alive || !holds(email, session)) co_return;
      co_await recount(email, session, false);
    } catch (...) {
      if (alive && holds(email, session)) drop(email);
    }
  }

  QCoro::Task<void> start(QString activeEmail) {
    const AliveToken alive = alive_.token();
    const int generation = ++generation_;
    active_ = activeEmail;
    QList<SavedAccount> accounts;
    try {
      accounts = co_await LocalStore::readAccounts();
    } catch (...) {
      co_return;
    }
    if (!alive || generation_ != generation) co_return;

    QMap<QString, int> counts;
    accounts_.clear();
    QList<SavedAccount> others;
    for (const SavedAccount& a : accounts) {
      if (a.email == activeEmail) continue;
      others << a;
      accounts_.insert(a.email, a);
      if (a.unread > 0) counts.insert(a.email, a.unread);
    }
    unread_.set(counts);

    QStringList gone;
    for (const auto& [email, w] : watches_) {
      if (!accounts_.contains(email)) gone << email;
    }
    for (const QString& email : gone) drop(email);
    for (auto& [email, w] : watches_) w.generation = generation;

    for (const SavedAccount& a : others) {
      if (!a.password.isEmpty()) watch(a, generation);
    }
    timer_ = timers().repeating(setup_.timings.recount, [this] { refresh(QString()); });
  }

  void stop() {
    ++generation_;
    active_.clear();
    timer_.cancel();
    dropAll();
  }

  QCoro::Task<void> refresh(QString userID) {
    const AliveToken alive = alive_.token();
    QList<QPair<QString, Session>> sessions;
    for (const auto& [email, w] : watches_) sessions.append({email, w.session});
    for (const auto& [email, session] : sessions) {
      if (!userID.isEmpty() && userID != session.userID) continue;
      co_await recount(email, session, false);
      if (!alive) co_return;
    }
  }

  // Last member, so it is destroyed first: nothing resumed while the
  // other members are torn down mistakes the inbox for alive.
  AliveGuard alive_;
};

ShadowInbox::ShadowInbox() : ShadowInbox(Setup{}) {}

ShadowInbox::ShadowInbox(Setup setup) : impl_(std::make_unique<Impl>(*this, std::move(setup))) {}

ShadowInbox::~ShadowInbox() = default;

Notifier<QMap<QString, int>>& ShadowInbox::unread() { return impl_->unread_; }

QString ShadowInbox::activeEmail() const { return impl_->active_; }
bool ShadowInbox::watching(const QString& email) const { return impl_->hasSession(email); }
int ShadowInbox::generation() const { return impl_->generation_; }
int ShadowInbox::recountsEnded() const { return impl_->recountsEnded_; }
int ShadowInbox::checksEnded() const { return impl_->checksEnded_; }

QCoro::Task<void> ShadowInbox::start(QString activeEmail) { return impl_->start(std::move(activeEmail)); }

QCoro::Task<void> ShadowInbox::stop() {
  impl_->stop();
  co_return;
}

QCoro::Task<void> ShadowInbox::stopFor(QString email) {
  if (!impl_->active_.isEmpty() && impl_->active_ == email) impl_->stop();
  co_return;
}

void ShadowInbox::wake() {
  for (auto& [email, w] : impl_->watches_) {
    if (w.gate) w.gate->wake();
  }
}

QCoro::Task<void> ShadowInbox::refresh(QString userID) { return impl_->refresh(std::move(userID)); }

QCoro::Task<void> ShadowInbox::clear(QString email) {
  impl_->setCount(email, 0);
  return impl_->storeCount(std::move(email), 0);
}

int ShadowInbox::total() const {
  int sum = 0;
  for (int n : impl_->unread_.value()) sum += n;
  return sum;
}
