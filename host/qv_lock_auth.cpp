#include "qv_lock_auth.h"

#include <memory>
#include <utility>

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "host_log.h"
#include "main_window.h"
#include "qv_native.h"

namespace {

// fprintd is started on demand by the bus; a call still unanswered after
// this long counts as failed.
constexpr int kCallTimeoutMs = 5000;
constexpr int kDefaultVerifyLimitMs = 30000;
// An empty user name means the caller's own user to fprintd.
const QString kOwnUser;

struct Setup {
  std::unique_ptr<QDBusConnection> bus;
  int verifyLimitMs = kDefaultVerifyLimitMs;
};

Setup& setup() {
  static Setup instance;
  return instance;
}

QDBusConnection bus() {
  Setup& s = setup();
  if (!s.bus) s.bus = std::make_unique<QDBusConnection>(QDBusConnection::systemBus());
  return *s.bus;
}

// Sends one method call and hands its reply (or error) to `done` on the UI
// thread, unless `context` is gone by then.
void callAsync(QObject* context, const QString& path, const char* interface, const QString& method,
               const QVariantList& args, std::function<void(const QDBusMessage&)> done) {
  QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(QVLockAuth::kService), path,
                                                     QString::fromLatin1(interface), method);
  call.setArguments(args);
  if (!bus().isConnected()) {
    // No system bus at all: the same answer as a missing service, without a call.
    QMetaObject::invokeMethod(
        context, [done = std::move(done)] { done(QDBusMessage()); }, Qt::QueuedConnection);
    return;
  }
  auto* watcher = new QDBusPendingCallWatcher(bus().asyncCall(call, kCallTimeoutMs), context);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                   [done = std::move(done)](QDBusPendingCallWatcher* w) {
                     w->deleteLater();
                     done(w->reply());
                   });
}

bool failed(const QDBusMessage& reply) { return reply.type() != QDBusMessage::ReplyMessage; }

// The default reader's object path, or "" when there is none.
QString devicePathOf(const QDBusMessage& reply) {
  if (failed(reply) || reply.arguments().isEmpty()) return {};
  return qvariant_cast<QDBusObjectPath>(reply.arguments().constFirst()).path();
}

bool hasFingers(const QDBusMessage& reply) {
  // fprintd answers an error rather than an empty list when nothing is enrolled.
  return !failed(reply) && !reply.arguments().isEmpty() && !reply.arguments().constFirst().toStringList().isEmpty();
}

// Asks for the default reader and whether the user has fingers on it.
void findReader(QObject* context, std::function<void(const QString& devicePath)> done) {
  callAsync(context, QString::fromLatin1(QVLockAuth::kManagerPath), QVLockAuth::kManagerInterface,
            QStringLiteral("GetDefaultDevice"), {}, [context, done](const QDBusMessage& reply) {
              const QString path = devicePathOf(reply);
              if (path.isEmpty()) {
                done({});
                return;
              }
              callAsync(context, path, QVLockAuth::kDeviceInterface, QStringLiteral("ListEnrolledFingers"),
                        {kOwnUser}, [path, done](const QDBusMessage& fingers) {
                          done(hasFingers(fingers) ? path : QString());
                        });
            });
}

QString hintFor(const QString& status) {
  if (status == QLatin1String("verify-swipe-too-short")) return QStringLiteral("手指划得太快，请再试一次");
  if (status == QLatin1String("verify-finger-not-centered")) return QStringLiteral("手指没有放正，请再试一次");
  if (status == QLatin1String("verify-remove-and-retry")) return QStringLiteral("请抬起手指再试一次");
  return QStringLiteral("没有认出指纹，请再试一次");
}

// The prompt that stands in for a system one: the reason, a line of hints
// from the reader, the fallback button when there is one, and cancel.
class BioPrompt : public QDialog {
 public:
  BioPrompt(QWidget* parent, const QString& reason, const QString& fallback) : QDialog(parent) {
    setObjectName(QString::fromLatin1(QVLockAuth::kPromptName));
    setWindowTitle(QStringLiteral("Pavlor"));
    setAttribute(Qt::WA_DeleteOnClose);
    auto* column = new QVBoxLayout(this);
    // The reason and the reader's words are shown as written, never as markup.
    auto* reasonLabel = new QLabel(reason, this);
    reasonLabel->setTextFormat(Qt::PlainText);
    reasonLabel->setWordWrap(true);
    QFont bold = reasonLabel->font();
    bold.setBold(true);
    reasonLabel->setFont(bold);
    column->addWidget(reasonLabel);
    hint_ = new QLabel(QStringLiteral("请触摸指纹传感器"), this);
    hint_->setTextFormat(Qt::PlainText);
    hint_->setWordWrap(true);
    column->addWidget(hint_);
    auto* row = new QHBoxLayout();
    row->addStretch();
    if (!fallback.isEmpty()) {
      auto* other = new QPushButton(fallback, this);
      other->setObjectName(QString::fromLatin1(QVLockAuth::kFallbackName));
      connect(other, &QPushButton::clicked, this, &QDialog::reject);
      row->addWidget(other);
    }
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setObjectName(QString::fromLatin1(QVLockAuth::kCancelName));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    row->addWidget(cancel);
    column->addLayout(row);
    setMinimumWidth(300);
  }

  void showHint(const QString& text) { hint_->setText(text); }

 private:
  QLabel* hint_ = nullptr;
};

}  // namespace

// One check from the first call to the reader's release. It answers once;
// the release goes on after the answer, and the next check waits for it, as
// fprintd refuses a claim while the last one is held.
class BioCheck : public QObject {
  Q_OBJECT
 public:
  BioCheck(QString reason, QString fallback, std::function<void(bool)> done)
      : reason_(std::move(reason)), fallback_(std::move(fallback)), done_(std::move(done)) {
    limit_.setSingleShot(true);
    connect(&limit_, &QTimer::timeout, this, [this] { finish(false, QStringLiteral("time limit")); });
  }
  ~BioCheck() override {
    if (prompt_) delete prompt_.data();
  }

  bool answered() const { return answered_; }
  std::function<void()> onReleased;

  void start() {
    findReader(this, [this](const QString& path) {
      if (path.isEmpty()) {
        finish(false, QStringLiteral("no reader or no finger"));
        return;
      }
      device_ = path;
      claim();
    });
  }

  void abandon() { finish(false, QStringLiteral("abandoned")); }

 private slots:
  void verifyStatus(const QString& result, bool done) {
    if (answered_) return;
    if (result == QLatin1String("verify-match")) {
      finish(true, QStringLiteral("match"));
    } else if (done || result == QLatin1String("verify-no-match")) {
      finish(false, result);
    } else if (prompt_) {
      prompt_->showHint(hintFor(result));
    }
  }

 private:
  void claim() {
    claimPending_ = true;
    callAsync(this, device_, QVLockAuth::kDeviceInterface, QStringLiteral("Claim"), {kOwnUser},
              [this](const QDBusMessage& reply) {
                claimPending_ = false;
                if (failed(reply)) {
                  if (answered_) {
                    released();
                  } else {
                    finish(false, reply.errorName());
                  }
                  return;
                }
                claimed_ = true;
                if (answered_) {
                  release();
                  return;
                }
                // Only the reader's own process may report a match: statuses
                // are taken from the sender that granted the claim.
                owner_ = reply.service().isEmpty() ? QString::fromLatin1(QVLockAuth::kService) : reply.service();
                watchService();
                bus().connect(owner_, device_, QString::fromLatin1(QVLockAuth::kDeviceInterface),
                              QStringLiteral("VerifyStatus"), this, SLOT(verifyStatus(QString, bool)));
                verifySent_ = true;
                callAsync(this, device_, QVLockAuth::kDeviceInterface, QStringLiteral("VerifyStart"),
                          {QStringLiteral("any")}, [this](const QDBusMessage& started) {
                            if (failed(started)) {
                              finish(false, started.errorName());
                              return;
                            }
                            if (answered_) return;
                            showPrompt();
                            limit_.start(setup().verifyLimitMs);
                          });
              });
  }

  void watchService() {
    auto* watcher = new QDBusServiceWatcher(QString::fromLatin1(QVLockAuth::kService), bus(),
                                            QDBusServiceWatcher::WatchForUnregistration, this);
    connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
      // The claim went with the service: nothing is left to stop or release.
      gone_ = true;
      finish(false, QStringLiteral("service gone"));
    });
  }

  void showPrompt() {
    MainWindow* window = QVNative::mainWindow();
    prompt_ = new BioPrompt(window != nullptr && window->isVisible() ? window : nullptr,
                            reason_.isEmpty() ? QStringLiteral("Pavlor") : reason_, fallback_);
    connect(prompt_.data(), &QDialog::rejected, this, [this] { finish(false, QStringLiteral("dismissed")); });
    prompt_->open();
  }

  void finish(bool passed, const QString& why) {
    if (answered_) return;
    answered_ = true;
    qCDebug(lcHost).noquote() << "fingerprint check:" << why;
    limit_.stop();
    if (prompt_) {
      prompt_->disconnect(this);
      prompt_->close();
    }
    if (!owner_.isEmpty()) {
      bus().disconnect(owner_, device_, QString::fromLatin1(QVLockAuth::kDeviceInterface),
                       QStringLiteral("VerifyStatus"), this, SLOT(verifyStatus(QString, bool)));
    }
    auto done = std::move(done_);
    // The answer comes first; releasing may end this object.
    QPointer<BioCheck> self(this);
    if (done) done(passed);
    if (!self) return;
    if (claimPending_) return;  // the claim's reply releases
    if (gone_ || !claimed_) {
      released();
    } else if (verifySent_) {
      callAsync(this, device_, QVLockAuth::kDeviceInterface, QStringLiteral("VerifyStop"), {},
                [this](const QDBusMessage&) { release(); });
    } else {
      release();
    }
  }

  void release() {
    if (gone_) {
      released();
      return;
    }
    callAsync(this, device_, QVLockAuth::kDeviceInterface, QStringLiteral("Release"), {},
              [this](const QDBusMessage&) { released(); });
  }

  void released() {
    if (onReleased) {
      auto next = std::move(onReleased);
      onReleased = nullptr;
      next();
    }
  }

  QString reason_;
  QString fallback_;
  std::function<void(bool)> done_;
  QString device_;
  QTimer limit_;
  QPointer<BioPrompt> prompt_;
  bool answered_ = false;
  QString owner_;
  bool claimPending_ = false;
  bool claimed_ = false;
  bool verifySent_ = false;
  bool gone_ = false;
};

namespace {

// The check holding (or about to hold) the reader, and one that waits for
// it to be released.
struct Checks {
  BioCheck* active = nullptr;
  BioCheck* next = nullptr;
};

Checks& checks() {
  static Checks instance;
  return instance;
}

void begin(BioCheck* check) {
  checks().active = check;
  check->onReleased = [check] {
    Checks& c = checks();
    if (c.active == check) c.active = nullptr;
    check->deleteLater();
    if (c.next != nullptr && c.active == nullptr) {
      BioCheck* waiting = std::exchange(c.next, nullptr);
      begin(waiting);
    }
  };
  check->start();
}

}  // namespace

void QVLockAuth::kind(std::function<void(const QString&)> done) {
  auto* context = new QObject();
  findReader(context, [context, done = std::move(done)](const QString& path) {
    context->deleteLater();
    done(path.isEmpty() ? QString() : QStringLiteral("touch"));
  });
}

void QVLockAuth::unlock(const QString& reason, const QString& fallback, std::function<void(bool)> done) {
  Checks& c = checks();
  const bool busy = (c.active != nullptr && !c.active->answered()) || c.next != nullptr;
  if (busy) {
    done(false);
    return;
  }
  auto* check = new BioCheck(reason, fallback, std::move(done));
  if (c.active != nullptr) {
    c.next = check;
  } else {
    begin(check);
  }
}

void QVLockAuth::useBus(const QDBusConnection& connection) {
  setup().bus = std::make_unique<QDBusConnection>(connection);
}

void QVLockAuth::setVerifyLimitMs(int ms) { setup().verifyLimitMs = ms; }

void QVLockAuth::resetForTest() {
  Checks& c = checks();
  if (BioCheck* waiting = std::exchange(c.next, nullptr)) {
    waiting->abandon();
    delete waiting;
  }
  if (BioCheck* running = std::exchange(c.active, nullptr)) {
    running->onReleased = nullptr;
    running->abandon();
    delete running;
  }
  setup() = Setup{};
}

#include "qv_lock_auth.moc"
