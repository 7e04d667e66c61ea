/*
 * Builds the sign-in screen, the new-device code dialog and the account security pages as widgets
 * over the requests of auth_flow and ChatApi. A page is an AuthRoute: its opener shows it with
 * push, waits, and resumes with the one text the page gave to finish, where an empty text means
 * nothing came of it. On the sign-in page typed text goes into AuthFlow as it is edited, and the
 * flow's change signal runs sync, which brings the widgets in line with the flow. A change of
 * mode, language or theme replaces the widgets through build. A page can be destroyed while one of
 * its requests is waiting, so the coroutines test a QPointer before they touch it again.
 */
#include "gates/auth_page.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QCursor>

#include <qcoro/qcorosignal.h>

#include "core/friendly_error.h"
#include "core/local_store.h"
#include "gates/app_lock.h"
#include "gates/auth_parts.h"
#include "gates/gate_parts.h"
#include "gates/passcode_pages.h"
#include "gates/terms.h"
#include "gates/update_views.h"
#include "kit/app_theme.h"
#include "kit/input_limits.h"
#include "kit/l10n.h"
#include "kit/zk_label.h"
#include "kit/qv_logo.h"
#include "kit/zk_menus.h"
#include "kit/zk_overlays.h"
#include "kit/zk_app_bar.h"
#include "kit/zk_style.h"
#include "kit/page_stack.h"
#include "kit/zk_tip.h"

using gate_parts::px;
using l10n::L;

namespace {

// Alpha comes first in this form, as Qt style sheets read eight-digit colours: opaque white
// becomes #ffffffff, and a translucent colour keeps its alpha.
QString hex(const QColor& c) { return c.name(QColor::HexArgb); }

// A line edit wipes and frees its text's buffer when it goes, whether or
// not the buffer is shared: whatever outlives the field holds its own copy.
QString ownCopy(const QString& text) { return QString(text.constData(), text.size()); }

QLineEdit* makeField(const QString& name, const QString& hint, const QvInputLimits& limits, QWidget* parent,
                     std::optional<zk_icons::Icon> leading = std::nullopt) {
  return auth_parts::field(name, hint, limits, leading, parent);
}

using auth_parts::addEye;

auth_parts::AuthNotice* makeNotice(QWidget* parent) { return new auth_parts::AuthNotice(parent); }

// The notice box: the error when there is one, else the info.
void showNotice(auth_parts::AuthNotice* box, const QString& error, const QString& info) { box->show(error, info); }

// What a send action leaves in the notice: the failure, else where the
// code went. A failure that words as nothing still hides the info, so a
// failed send never reads as a sent one.
void showSendOutcome(auth_parts::AuthNotice* box, const std::optional<QString>& problem, const QString& email) {
  if (problem) {
    box->show(*problem, {});
  } else {
    box->show({}, L(QStringLiteral("验证码已发到 %s"), email));
  }
}

// The text is a function rather than a fixed string, so a button can follow state that changes
// while it lives, such as the sign-up mode.
gate_parts::GateButton* mainButton(const QString& name, std::function<QString()> text, QWidget* parent) {
  auto* button = new gate_parts::GateButton(std::move(text), 52, false, parent);
  button->setObjectName(name);
  return button;
}

gate_parts::GateButton* textButton(const QString& name, std::function<QString()> text, QWidget* parent) {
  auto* button = new gate_parts::GateButton(std::move(text), 36, true, parent);
  button->setObjectName(name);
  return button;
}

// Made without a parent: the layout the label is added to hands it to the widget that layout
// manages.
gate_parts::GateLabel* line(std::function<QString()> text, double size = 14) {
  return new gate_parts::GateLabel(std::move(text), size, 400, [] { return Zk::sub(*gate_parts::theme()); });
}

// The tail of the password pages: the new password with its eye, the
// notice, and the save button running `save`.
QLineEdit* addNewPasswordAndSave(QVBoxLayout* lay, QWidget* page, auth_parts::AuthNotice* notice,
                                 std::function<QString()> saveText, std::function<void()> save) {
  // The notice comes from the caller because the code row above, built earlier, already writes its
  // outcome into it; here it only gets its place in the column.
  QLineEdit* password = makeField(QStringLiteral("newPassword"), QStringLiteral("新密码"),
                                  input_limits::qvPasswordInput(), page, zk_icons::Icon::lock);
  addEye(password);
  lay->addWidget(password);
  lay->addWidget(notice);
  auto* button = mainButton(QStringLiteral("save"), std::move(saveText), page);
  // The page is the connection's context, so a handler that captured the page is disconnected when
  // the page is destroyed.
  QObject::connect(button, &QAbstractButton::clicked, page, std::move(save));
  lay->addWidget(button);
  lay->addStretch(1);
  return password;
}

// The bar of a pushed page, named "bar".
ZkAppBar* pageBar(std::function<QString()> title, std::function<void()> back, QList<QWidget*> actions = {}) {
  auto* bar = new ZkAppBar(std::move(title), std::move(back), std::move(actions));
  bar->setObjectName(QStringLiteral("bar"));
  return bar;
}

// A page column at most 400 wide under `bar` (none: no bar), scrolling
// when the window is short.
QVBoxLayout* pageColumn(QWidget* page, QWidget** body, QWidget* bar = nullptr) {
  // This becomes the page's own layout, and a widget can have just one. A page that is built a
  // second time has to delete the old layout before it calls this again.
  auto* outer = new QVBoxLayout(page);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  if (bar) outer->addWidget(bar);
  auto* scroll = new QScrollArea(page);
  // Makes the holder follow the width of the view. Without it the holder would keep its own size
  // and the column could not be centred in a wide window.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  outer->addWidget(scroll);
  auto* holder = new QWidget;
  // A widget held back by its maximum width is centred in the space its layout gives it. With
  // px(400) at 400, a holder 1000 wide leaves 300 on either side of the column.
  auto* centre = new QHBoxLayout(holder);
  auto* column = new QWidget(holder);
  column->setMaximumWidth(px(400));
  centre->addWidget(column);
  scroll->setWidget(holder);
  auto* lay = new QVBoxLayout(column);
  lay->setContentsMargins(px(24), px(24), px(24), px(24));
  lay->setSpacing(px(12));
  if (body) *body = holder;
  return lay;
}

// Each language is named in itself and not translated, so users can find their own while the page
// shows one they cannot read.
QString langName(l10n::QvLang lang) {
  switch (lang) {
    case l10n::QvLang::en:
      return QStringLiteral("English");
    case l10n::QvLang::zh:
      return QStringLiteral("简体中文");
    case l10n::QvLang::zhHant:
      return QStringLiteral("繁體中文");
    case l10n::QvLang::ja:
      return QStringLiteral("日本語");
  }
  // Reached only by a value outside the enumerators above, for instance one cast from an unrelated
  // int. There is no default branch, so a compiler can warn when a new language is left out.
  return {};
}

// A child widget is transparent unless it fills its background, and a page laid over the window
// would let the content below show through. The colour is read once, so it has to be set again
// after a theme change.
void paintPage(QWidget* w) {
  QPalette pal = w->palette();
  pal.setColor(QPalette::Window, Zk::page(*gate_parts::theme()));
  w->setPalette(pal);
  w->setAutoFillBackground(true);
}

}  // namespace

// ------------------------------------------------------------ route

namespace {

// Carries a page's one answer to its opener.
class AnswerRelay : public QObject {
  Q_OBJECT
 public:
  // Both the page's close and its destruction lead here. The first to arrive is the answer; the
  // empty one from a page that is destroyed after closing is dropped.
  void answer(const QString& text) {
    if (done_) return;
    done_ = true;
    emit answered(text);
  }

 signals:
  void answered(const QString& text);

 private:
  bool done_ = false;
};

}  // namespace

// The first answer wins, so a second click or a late request cannot close the page twice. This
// only reports the close: taking the widget away is left to whoever showed it.
void AuthRoute::finish(const QString& answer) {
  if (finished_) return;
  finished_ = true;
  emit closed(answer);
}

// Takes the page over and resumes with its answer. Where the context lies in a PageStack, the
// stack shows the page and hands the answer back as a std::any; elsewhere the page is laid over
// the whole window and answerOf does the waiting.
QCoro::Task<QString> AuthRoute::push(QWidget* context, AuthRoute* page) {
  if (PageStack* stack = PageStack::of(context)) {
    paintPage(page);
    // The page's own close ends its route with its answer.
    connect(page, &AuthRoute::closed, page, [page](const QString& answer) { PageStack::closePage(page, answer); });
    auto pushing = stack->push(page);
    const std::any answer = co_await std::move(pushing);
    // The pointer form of any_cast gives null instead of throwing when the value is empty or of
    // another type, so a page that ended without a text reads as an empty answer.
    const QString* text = std::any_cast<QString>(&answer);
    co_return text ? *text : QString();
  }
  QWidget* window = context ? context->window() : nullptr;
  if (!window) {
    // Nothing can show the page, and it has not been given a parent here that would free it, so it
    // is deleted before the opener gets its empty answer.
    delete page;
    co_return QString();
  }
  // As a child of the window the page is deleted along with it, possibly during the wait; the
  // pointer is then null and the deletion below is skipped.
  QPointer<AuthRoute> shown(page);
  page->setParent(window);
  page->setGeometry(window->rect());
  paintPage(page);
  // A child added to a window that is already visible stays hidden until it is shown, and raise
  // puts it above its siblings.
  page->show();
  page->raise();
  auto answering = answerOf(page);
  const QString answer = co_await std::move(answering);
  if (shown) shown->deleteLater();
  co_return answer;
}

// Waits for the page's close signal or its destruction, whichever comes first, and gives an empty
// text for a page destroyed without an answer. It neither shows nor deletes the page; push and the
// code sheet do that around it.
QCoro::Task<QString> AuthRoute::answerOf(AuthRoute* page) {
  // The relay outlives the page: a wait on the page's own signal would
  // never end once the page is gone, its queued answer dropped with it.
  // Queued, so the opener never resumes inside the page's own emission or
  // destruction.
  auto* relay = new AnswerRelay;
  // Both queued calls go to the same receiver and keep their order. A page that answers and is
  // deleted at once therefore delivers its answer first, and the empty one that follows is ignored
  // by the relay.
  connect(page, &AuthRoute::closed, relay, &AnswerRelay::answer, Qt::QueuedConnection);
  connect(page, &QObject::destroyed, relay, [relay] { relay->answer(QString()); }, Qt::QueuedConnection);
  auto waiting = qCoro(relay, &AnswerRelay::answered);
  const QString answer = co_await std::move(waiting);
  // The relay has no parent, so it must be freed here. The wait can resume from inside the relay's
  // own signal, which is why the deletion is left to the event loop.
  relay->deleteLater();
  co_return QString(answer);
}

// ------------------------------------------------------------ code row

VerifyCodeRow::VerifyCodeRow(QLineEdit* field, QString hint, std::function<QCoro::Task<bool>()> send,
                             TimerSource& timers, QWidget* parent)
    : ZkWidget(parent), field_(field), send_(std::move(send)), countdown_(timers) {
  // The row adopts the caller's field, so the pointer a page keeps to it is good only for as long
  // as the row lives.
  field_->setParent(this);
  field_->setPlaceholderText(L(hint));
  // setValidator does not take ownership; making the field the validator's parent is what frees
  // it.
  field_->setValidator(new input_limits::QvLimitValidator(input_limits::qvCodeInput(), field_));
  // This only suggests a digit layout to on-screen keyboards. What the field accepts is up to the
  // validator above.
  field_->setInputMethodHints(Qt::ImhDigitsOnly);
  // The word is worked out from the countdown whenever the button asks for it, so a tick needs no
  // new text, only a repaint.
  auto* button = textButton(QStringLiteral("sendCode"), [this] {
    return auth_flow::codeButtonText(countdown_.secondsLeft());
  }, this);
  button_ = button;
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->setSpacing(px(4));
  auto* row = new QHBoxLayout;
  row->addWidget(field_, 1);
  row->addWidget(button_);
  lay->addLayout(row);
  lay->addWidget(line([] { return L(QStringLiteral("填写邮箱里的 6 位验证码")); }, 12));
  connect(&countdown_, &CodeCountdown::changed, this, [this] { refreshButton(); });
  // Back in the foreground the pause may have passed meanwhile: the ticker
  // does not run while the application sleeps.
  connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive) countdown_.refresh();
  });
  connect(button_, &QAbstractButton::clicked, this, [this] {
    // canSend needs an enabled row, no seconds left and no send running; with 12 seconds left a
    // click does nothing. The returned task is dropped, as the result reaches the row through the
    // countdown's change signal.
    if (countdown_.canSend(enabled_)) countdown_.send(send_);
  });
  refreshButton();
}

// Covers the send button alone. The field is enabled or disabled by the page that owns the row.
void VerifyCodeRow::setRowEnabled(bool on) {
  enabled_ = on;
  refreshButton();
}

// From 59 to 58 seconds the button stays disabled, so setEnabled changes nothing and causes no
// repaint; the explicit update is what draws the new number.
void VerifyCodeRow::refreshButton() {
  button_->setEnabled(countdown_.canSend(enabled_));
  button_->update();
}

// ------------------------------------------------------------ sign-in page

AuthPage::AuthPage(const UrlOpener& urls, TermsGate& terms, AppUpdate& update, HomeEntry home, NetLine line,
                   QWidget* parent)
    : AuthPage(urls, terms, &update, false, std::move(home), line, parent) {}

// AddAccount is a tag that selects this overload. The page then has no update bar and no home
// entry, and its answer is the ID of the account that signed in.
AuthPage::AuthPage(const UrlOpener& urls, TermsGate& terms, AddAccount, NetLine line, QWidget* parent)
    : AuthPage(urls, terms, nullptr, true, {}, line, parent) {}

AuthPage::AuthPage(const UrlOpener& urls, TermsGate& terms, AppUpdate* update, bool addMode, HomeEntry home,
                   NetLine line, QWidget* parent)
    : AuthRoute(parent),
      urls_(urls),
      update_(update),
      flow_(line, addMode, terms),
      home_(std::move(home)),
      line_(line),
      timers_(line.timers()) {
  setObjectName(QStringLiteral("authPage"));
  // Both dialogs are handed over before the page has built a button that could start an attempt,
  // so the flow can ask for a code or show its notice from the first one on.
  flow_.setAskCode([this](QString email) { return showNewDeviceCodeSheet(this, email, line_); });
  flow_.setShowNotice([this](QString title, QString body) { return zk_style::showZkNotice(this, body, title); });
  connect(&flow_, &AuthFlow::changed, this, [this] { sync(); });
  connect(&flow_, &AuthFlow::signedIn, this, [this](const Session& session, bool fresh) {
    // Stored before the page closes or home_ runs, so the session is in place for whatever they
    // lead to. In add mode the page ends here; in start mode it stays open and home_ decides what
    // follows.
    result_ = session;
    if (flow_.addMode()) {
      finish(session.userID);
    } else if (home_) {
      home_(session, fresh);
    }
  });
  // Placeholders, the check box and the legal links get their words once, during build, so a new
  // language needs new widgets and not just a repaint.
  l10n::qvLangTick().subscribe(this, [this](int) { rebuildLater(); });
  build();
}

AuthPage::~AuthPage() {
  // The fields write into the flow while they go: they go first.
  disconnect(&flow_, nullptr, this, nullptr);
  // Left to the base class, the children would be deleted after flow_, a member of this class, and
  // a late edit signal would write into a destroyed object.
  qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
}

QCoro::Task<void> AuthPage::boot() { return flow_.boot(); }

// Colours are written into style sheets and palettes during build, so a theme change takes a
// rebuild as well.
void AuthPage::restyle() { rebuildLater(); }

// Deletes all child widgets and creates them anew for the present mode, language and theme. It
// must not run inside a signal of one of those widgets, which is why everything but the
// constructor goes through rebuildLater.
void AuthPage::build() {
  // Rebuilding keeps what was typed: the texts live in the flow.
  if (email_) flow_.email = ownCopy(email_->text());
  if (password_) flow_.password = ownCopy(password_->text());
  // The nickname and code fields exist in sign-up mode only. When they are absent the flow keeps
  // its last texts, so switching to sign-in and back brings them up again.
  if (nickname_) flow_.nickname = ownCopy(nickname_->text());
  if (code_) flow_.code = ownCopy(code_->text());
  delete layout();
  // Direct children only: each of them deletes its own descendants, and a recursive list would
  // hold pointers to widgets that are already gone.
  qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
  // The list holds plain pointers to the widgets just deleted; sync would follow them if they
  // stayed in it.
  controls_.clear();
  paintPage(this);
  const bool add = flow_.addMode();

  auto* langButton = new QToolButton(this);
  langButton->setObjectName(QStringLiteral("lang"));
  langButton->setIcon(auth_parts::icon(auth_parts::Glyph::globe, [] { return Zk::ink(*gate_parts::theme()); }));
  langButton->setIconSize(QSize(px(16), px(16)));
  langButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  langButton->setText(langName(l10n::qvLang()));
  zk_tip::set(langButton, L(QStringLiteral("语言")));
  langButton->setAutoRaise(true);
  const QString ink = hex(Zk::ink(*gate_parts::theme()));
  langButton->setStyleSheet(QStringLiteral("QToolButton{color:%1;border:none;font-size:%2px;padding:%3px;}")
                                .arg(ink)
                                .arg(px(13))
                                .arg(px(4)));
  langButton->adjustSize();
  connect(langButton, &QToolButton::clicked, this, [this] { chooseLang(); });
  lang_ = langButton;

  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);
  auto* holder = new QWidget(this);
  stack->addWidget(holder);
  QWidget* body = nullptr;
  ZkAppBar* bar = nullptr;
  if (add) {
    bar = pageBar([] { return L(QStringLiteral("添加账号")); }, [this] {
      if (!flow_.busy()) finish();
    }, {langButton});
    // Listed with the form's controls, so sync disables going back while an attempt runs.
    controls_ << bar->backButton();
  }
  QVBoxLayout* lay = pageColumn(holder, &body, bar);
  body_ = holder;

  if (add) {
    lay->addWidget(new gate_parts::GateLabel([] { return L(QStringLiteral("再登录一个账号")); }, 22, 700,
                                             [] { return Zk::ink(*gate_parts::theme()); }));
  } else {
    // Floats at the page's top right, placed by `sync`.
    langButton->show();
    lay->addSpacing(px(16));
    auto* logo = new QvLogo(96);
    lay->addWidget(logo, 0, Qt::AlignHCenter);
    lay->addWidget(new gate_parts::GateLabel([] { return QStringLiteral("Pavlor"); }, 30, 700,
                                             [] { return Zk::ink(*gate_parts::theme()); }, Qt::AlignHCenter));
  }
  const Qt::Alignment align = add ? Qt::AlignLeft : Qt::AlignHCenter;
  lay->addWidget(new gate_parts::GateLabel(
      [this] { return L(flow_.signUp() ? QStringLiteral("用邮箱创建账号") : QStringLiteral("用邮箱登录")); }, 15, 400,
      [] { return Zk::sub(*gate_parts::theme()); }, align));
  if (!add) {
    lay->addWidget(new gate_parts::GateLabel([] { return L(QStringLiteral("版本 %s"), QStringLiteral("1.1.74")); },
                                             12, 400, [] { return Zk::sub(*gate_parts::theme()); }, align));
  }

  email_ = makeField(QStringLiteral("email"), QStringLiteral("邮箱"), input_limits::qvEmailInput(), holder, zk_icons::Icon::mail);
  // The fields are filled before textChanged is connected below, so restoring a text does not
  // write it back into the flow.
  email_->setText(ownCopy(flow_.email));
  lay->addWidget(email_);
  password_ =
      makeField(QStringLiteral("password"), QStringLiteral("密码"), input_limits::qvPasswordInput(), holder, zk_icons::Icon::lock);
  addEye(password_);
  password_->setText(ownCopy(flow_.password));
  lay->addWidget(password_);
  // The flow has the current text after every edit. That is why submit passes no form values, and
  // why sync can compare field and flow.
  connect(email_, &QLineEdit::textChanged, this, [this](const QString& t) { flow_.email = ownCopy(t); });
  connect(password_, &QLineEdit::textChanged, this, [this](const QString& t) { flow_.password = ownCopy(t); });
  // Enter is the keyboard action: "next" moves on to the following field,
  // "done" (the password in sign-in mode) signs in.
  connect(email_, &QLineEdit::returnPressed, password_, [this] { password_->setFocus(); });
  connect(password_, &QLineEdit::returnPressed, this, [this] {
    if (flow_.signUp()) {
      if (nickname_) nickname_->setFocus();
    } else if (!flow_.busy()) {
      submit();
    }
  });
  controls_ << email_ << password_;
  // These belong to one mode only. They are cleared first, then set for the mode being built, and
  // sync and the Enter handlers test them before use.
  nickname_ = nullptr;
  code_ = nullptr;
  codeRow_ = nullptr;
  forgot_ = nullptr;
  if (flow_.signUp()) {
    nickname_ = makeField(QStringLiteral("nickname"), QStringLiteral("昵称"), input_limits::qvNicknameInput(), holder,
                          zk_icons::Icon::person);
    nickname_->setText(ownCopy(flow_.nickname));
    connect(nickname_, &QLineEdit::textChanged, this, [this](const QString& t) { flow_.nickname = ownCopy(t); });
    connect(nickname_, &QLineEdit::returnPressed, this, [this] {
      if (code_) code_->setFocus();
    });
    lay->addWidget(nickname_);
    code_ = auth_parts::codeField();
    code_->setObjectName(QStringLiteral("code"));
    code_->setText(ownCopy(flow_.code));
    connect(code_, &QLineEdit::textChanged, this, [this](const QString& t) { flow_.code = ownCopy(t); });
    // The last field of the form: Enter submits, as the button does.
    connect(code_, &QLineEdit::returnPressed, this, [this] {
      if (!flow_.busy()) submit();
    });
    // The countdown runs its own copy of the send action, which can outlast the row and the page.
    // The flow goes with the page, so the action holds it weakly and reports a failed send once it
    // is gone.
    QPointer<AuthFlow> flow(&flow_);
    codeRow_ = new VerifyCodeRow(code_, QStringLiteral("邮箱验证码"), [flow]() -> QCoro::Task<bool> {
      if (!flow) co_return false;
      co_return co_await flow->sendSignUpCode();
    }, timers_, holder);
    lay->addWidget(codeRow_);
    // The code field and its row are left out of the list. sync sets them separately, because the
    // row's button also depends on the countdown and must not be enabled by the busy state alone.
    controls_ << nickname_;
  } else {
    forgot_ = textButton(QStringLiteral("forgot"), [] { return L(QStringLiteral("忘记密码")); }, holder);
    connect(forgot_, &QAbstractButton::clicked, this, [this] { openReset(); });
    lay->addWidget(forgot_, 0, Qt::AlignRight);
    controls_ << forgot_;
  }
  notice_ = makeNotice(holder);
  lay->addWidget(notice_);

  auto* agreeRow = new QHBoxLayout;
  agree_ = new QCheckBox(L(QStringLiteral("我已阅读并同意")), holder);
  agree_->setObjectName(QStringLiteral("agree"));
  // Set before toggled is connected, so that a rebuild does not count as the user ticking the box
  // and take the agreement notice away.
  agree_->setChecked(flow_.agreed());
  {
    // Through the palette rather than a sheet, so the box itself takes the
    // theme's field colour instead of the platform's white.
    const QvTheme& t = *gate_parts::theme();
    QPalette pal = agree_->palette();
    pal.setColor(QPalette::WindowText, Zk::ink(t));
    pal.setColor(QPalette::Text, Zk::ink(t));
    pal.setColor(QPalette::Base, Zk::field(t));
    // The style draws the box's edge a shade darker than this.
    pal.setColor(QPalette::Window, Zk::sub(t).lighter(130));
    agree_->setPalette(pal);
    agree_->setFont(zk_style::font(13 * gate_parts::scale()));
  }
  connect(agree_, &QCheckBox::toggled, this, [this](bool on) { flow_.setAgreed(on); });
  agreeRow->addWidget(agree_);
  const QColor link = Zk::accent(*gate_parts::theme());
  // Our own links, in our own words: the one label here that is rich text.
  auto* terms = new ZkLabel(holder);
  // The keys "terms" and "privacy" come back as the kind in linkActivated. They stay the same in
  // every language, while the words shown are translated.
  terms->setRichText(ZkRichText()
                         .link("terms", L(QStringLiteral("用户协议")), link)
                         .text(QLatin1Char(' ') + L(QStringLiteral("和")) + QLatin1Char(' '))
                         .link("privacy", L(QStringLiteral("隐私政策")), link));
  terms->setObjectName(QStringLiteral("legal"));
  terms->setWordWrap(true);
  terms->setStyleSheet(QStringLiteral("color:%1;font-size:%2px;").arg(ink).arg(px(13)));
  connect(terms, &ZkLabel::linkActivated, this, [this](const QString& kind) {
    // The label is not among the controls that sync disables, so its links have to check for a
    // running attempt themselves.
    if (!flow_.busy()) terms::openLegalPage(urls_, kind, line_.endpoints());
  });
  agreeRow->addWidget(terms, 1);
  lay->addLayout(agreeRow);
  controls_ << agree_;

  main_ = mainButton(QStringLiteral("submit"), [this] {
    // In add mode the word is the same for signing in and signing up; the line above the form
    // tells the two apart.
    if (flow_.addMode()) return L(QStringLiteral("添加"));
    return L(flow_.signUp() ? QStringLiteral("创建账号") : QStringLiteral("登录"));
  }, holder);
  // The task is dropped on purpose in handlers like this one: a QCoro task starts at once and runs
  // to its end without its handle.
  connect(main_, &QAbstractButton::clicked, this, [this] { submit(); });
  lay->addWidget(main_);
  switch_ = textButton(QStringLiteral("switch"), [this] {
    return L(flow_.signUp() ? QStringLiteral("已有账号，去登录") : QStringLiteral("没有账号，去注册"));
  }, holder);
  connect(switch_, &QAbstractButton::clicked, this, [this] {
    flow_.setSignUp(!flow_.signUp());
    // Sign-up mode has more fields, so sync is not enough here. The rebuild is posted because it
    // deletes the very button whose click is being handled.
    rebuildLater();
  });
  lay->addWidget(switch_, 0, Qt::AlignHCenter);
  lay->addStretch(1);
  controls_ << main_ << switch_ << lang_;
  // The update bar sits under the scrolling column, outside it, so it stays in view when a short
  // window makes the form scroll.
  if (!add && update_) stack->addWidget(new AppUpdateBar(*update_, {}, this));

  // The splash and the veil are children of the page but in no layout, so they can lie over
  // everything else. In return sync has to give them their size and their order.
  auto* splash = new QvSplash(this);
  splash->setObjectName(QStringLiteral("splash"));
  splash_ = splash;
  auto* veil = new QWidget(this);
  veil_ = veil;
  veil->setObjectName(QStringLiteral("veil"));
  // An alpha of 90 out of 255 is about 35 percent black, so the form stays visible below. The name
  // selector keeps the colour from spreading to the card and the labels inside the veil.
  veil->setStyleSheet(QStringLiteral("#veil{background:rgba(0,0,0,90);}"));
  auto* veilLay = new QVBoxLayout(veil);
  auto* card = new QWidget(veil);
  card->setObjectName(QStringLiteral("veilCard"));
  card->setStyleSheet(QStringLiteral("#veilCard{background:%1;border-radius:%2px;}")
                          .arg(hex(Zk::card(*gate_parts::theme())))
                          .arg(px(16)));
  auto* cardLay = new QVBoxLayout(card);
  cardLay->addWidget(new gate_parts::Spinner(28), 0, Qt::AlignHCenter);
  cardLay->addWidget(new gate_parts::GateLabel(
      [this] { return L(flow_.signUp() ? QStringLiteral("正在创建账号") : QStringLiteral("正在登录")); }, 14, 500,
      [] { return Zk::ink(*gate_parts::theme()); }, Qt::AlignHCenter));
  veilLay->addWidget(card, 0, Qt::AlignCenter);
  // Up to here the new widgets are enabled, and the layers have neither size nor visibility set;
  // this puts the flow's present state on them.
  sync();
}

void AuthPage::resizeEvent(QResizeEvent* e) {
  AuthRoute::resizeEvent(e);
  // The splash, the veil and the floating language button are placed by hand, so no layout moves
  // them when the page changes size.
  sync();
}

// Posts the rebuild to the event loop. With the page as context the call is dropped if the page
// goes first. Requests are not merged, but a second build starts from the same flow state and
// gives the same page.
void AuthPage::rebuildLater() {
  QMetaObject::invokeMethod(this, [this] { build(); }, Qt::QueuedConnection);
}

// Copies the flow's state onto the widgets. It runs on every change the flow signals, on resizing
// and after a build, so it has to be harmless when nothing has changed.
void AuthPage::sync() {
  // A resize or a change of the flow can come before the form has been built.
  if (!notice_) return;
  const bool busy = flow_.busy();
  for (QWidget* w : std::as_const(controls_)) w->setEnabled(!busy);
  if (codeRow_) codeRow_->setRowEnabled(!busy);
  if (code_) code_->setEnabled(!busy);
  if (agree_->isChecked() != flow_.agreed()) agree_->setChecked(flow_.agreed());
  // Compared first, because setText moves the cursor to the end and drops the selection. While the
  // user types, both sides are already equal and the field is left alone; a differing text came
  // from the flow.
  if (email_->text() != flow_.email) email_->setText(ownCopy(flow_.email));
  if (password_->text() != flow_.password) password_->setText(ownCopy(flow_.password));
  showNotice(notice_, flow_.error(), flow_.info());
  for (QWidget* layer : {splash_.data(), veil_.data()}) {
    if (layer) layer->setGeometry(rect());
  }
  // In start mode the button floats 12 units from the top right. On a page 400 wide, with a button
  // 90 wide and a scale of one, its left edge is at 400 - 90 - 12 = 298. In add mode it sits in
  // the bar instead.
  if (lang_ && !flow_.addMode()) {
    const QSize hint = lang_->sizeHint();
    lang_->setGeometry(width() - hint.width() - px(12), px(12), hint.width(), hint.height());
    lang_->raise();
  }
  // The splash covers the page during the boot and the veil any later attempt, so the two are not
  // shown together. Both are raised after the language button and hide it as well; during a busy
  // boot the veil is raised last but stays invisible.
  if (splash_) splash_->setVisible(flow_.booting());
  if (veil_) veil_->setVisible(busy && !flow_.booting());
  if (splash_ && flow_.booting()) splash_->raise();
  if (veil_ && busy) veil_->raise();
  // The gate buttons carry no meta-object of their own: findChildren would
  // hand out every button.
  for (auto* b : findChildren<QAbstractButton*>()) {
    if (auto* gate = dynamic_cast<gate_parts::GateButton*>(b)) gate->refresh();
  }
}

QCoro::Task<void> AuthPage::submit() { return flow_.submit(false); }

QCoro::Task<void> AuthPage::openReset() { co_await AuthRoute::push(this, new ResetPasswordPage(line_)); }

// Opens a menu of the languages at the button and waits for a choice. Closing it without one
// leaves the language as it was.
QCoro::Task<void> AuthPage::chooseLang() {
  QPointer<AuthPage> self(this);
  if (!lang_) co_return;
  QList<QWidget*> rows;
  for (l10n::QvLang lang : {l10n::QvLang::en, l10n::QvLang::zh, l10n::QvLang::zhHant, l10n::QvLang::ja}) {
    // The row closes the menu with its language; it needs itself for that.
    auto holder = std::make_shared<QWidget*>(nullptr);
    // The callback is handed to the row's constructor, before the row's address is known. It
    // shares a holder that is filled right afterwards and read only on a tap.
    auto* row = new ZkMenuAction(ZkIconPainter{}, langName(lang), [holder, lang] {
      zk_style::closeRoute(*holder, static_cast<int>(lang));
    });
    *holder = row;
    row->setObjectName(QStringLiteral("lang_") + l10n::qvLangName(lang));
    rows << row;
  }
  QWidget* window = this->window();
  // The button's rectangle in window coordinates, worked out before the wait, since a rebuild
  // during it could replace the button.
  const QRectF anchor(lang_->mapTo(window, QPoint(0, 0)), lang_->size());
  auto asking = zk_style::showAnchoredMenu<int>(this, anchor, rows);
  const std::optional<int> chosen = co_await std::move(asking);
  // The page may have been destroyed while the menu was open. The language is applied and saved
  // only after a choice, so a dismissed menu writes nothing.
  if (!self || !chosen) co_return;
  const auto lang = static_cast<l10n::QvLang>(*chosen);
  l10n::qvApplyLang(lang);
  LocalStore::saveLang(lang);
  rebuildLater();
}

// ------------------------------------------------------------ new device

namespace {

// The new-device dialog: a card over a dimmed window that a click outside
// does not close.
class CodeSheet : public AuthRoute {
 public:
  // The sheet is a child of the window and as large as it, so it also takes the clicks meant for
  // the page below. Its code row, its notice line and its two buttons sit on a fixed-width card in
  // the middle.
  CodeSheet(QWidget* window, QString email, NetLine net)
      : AuthRoute(window), timers_(net.timers()), net_(net), email_(std::move(email)) {
    setObjectName(QStringLiteral("newDeviceSheet"));
    // A subclass of QWidget does not paint a style sheet background by itself; without this
    // attribute the dimming would be missing.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#newDeviceSheet{background:rgba(0,0,0,110);}"));
    auto* outer = new QVBoxLayout(this);
    auto* card = new QWidget(this);
    card->setObjectName(QStringLiteral("sheetCard"));
    card->setAttribute(Qt::WA_StyledBackground);
    card->setStyleSheet(QStringLiteral("#sheetCard{background:%1;border-radius:%2px;}")
                            .arg(hex(Zk::card(*gate_parts::theme())))
                            .arg(px(16)));
    card->setFixedWidth(px(360));
    outer->addWidget(card, 0, Qt::AlignCenter);
    auto* lay = new QVBoxLayout(card);
    lay->setContentsMargins(px(20), px(20), px(20), px(16));
    lay->setSpacing(px(10));
    lay->addWidget(new gate_parts::GateLabel([] { return L(QStringLiteral("新设备登录")); }, 17, 600,
                                             [] { return Zk::ink(*gate_parts::theme()); }));
    lay->addWidget(line([] { return AuthFlow::newDeviceText(); }));
    code_ = auth_parts::codeField();
    code_->setObjectName(QStringLiteral("deviceCode"));
    row_ = new VerifyCodeRow(code_, QStringLiteral("邮箱验证码"), [this]() -> QCoro::Task<bool> {
      QPointer<CodeSheet> self(this);
      // Copied before the wait, because the members cannot be read once the sheet is gone.
      const QString email = email_;
      const auto problem = co_await auth_flow::sendCode(net_, email, auth_flow::kCodeForOwner, requestScope());
      // No problem means the code was sent, so !problem is the answer the countdown wants. It is
      // still given when the sheet has gone; only the line of text is skipped.
      if (!self) co_return !problem;
      if (problem) {
        self->setLine(*problem, true);
      } else {
        self->setLine(L(QStringLiteral("验证码已发到 %s"), email), false);
      }
      co_return !problem;
    }, timers_, card);
    lay->addWidget(row_);
    line_ = new ZkLabel(card);
    line_->setObjectName(QStringLiteral("sheetLine"));
    line_->setWordWrap(true);
    lay->addWidget(line_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = textButton(QStringLiteral("cancel"), [] { return L(QStringLiteral("取消")); }, card);
    auto* confirm = textButton(QStringLiteral("confirm"), [] { return L(QStringLiteral("确认")); }, card);
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    lay->addLayout(buttons);
    connect(cancel, &QAbstractButton::clicked, this, [this] { answer(std::nullopt); });
    connect(confirm, &QAbstractButton::clicked, this, [this] {
      const QString code = code_->text().trimmed();
      // Measured after trimming: "123" keeps the dialog open with a notice, "1234" closes it. The
      // minimum also stops an empty field from being confirmed, which wait would take for a
      // cancel.
      if (code.size() >= 4) {
        answer(code);
      } else {
        setLine(L(QStringLiteral("请先获取邮箱里的验证码")), true);
      }
    });
    // No layout ties the sheet to the window, so it watches the window's events to keep covering
    // it. Qt removes the filter when the sheet is destroyed.
    window->installEventFilter(this);
    setGeometry(window->rect());
  }

  // Shows the sheet, waits for its answer and then has it deleted, so a sheet serves for one
  // question. If the window goes during the wait, the sheet goes with it and the result is none,
  // as for a cancel.
  QCoro::Task<std::optional<QString>> wait() {
    show();
    raise();
    code_->setFocus();
    QPointer<CodeSheet> self(this);
    auto answering = answerOf(this);
    const QString code = co_await std::move(answering);
    if (self) deleteLater();
    // A code is at least 4 characters: an empty answer is a cancel.
    if (code.isEmpty()) co_return std::nullopt;
    co_return code;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    // The filter is installed on the window alone, so the cast holds. By the time of this event
    // the window already has its new size, and returning false lets the window handle it as usual.
    if (e->type() == QEvent::Resize) setGeometry(static_cast<QWidget*>(watched)->rect());
    return false;
  }

 private:
  void setLine(const QString& text, bool error) {
    line_->setText(text);
    line_->setStyleSheet(QStringLiteral("color:%1;font-size:%2px;")
                             .arg(hex(error ? Zk::danger() : Zk::sub(*gate_parts::theme())))
                             .arg(px(13)));
  }
  // The route can only carry a text, so a cancel travels as an empty one and wait turns it back
  // into none.
  void answer(std::optional<QString> code) { finish(code.value_or(QString())); }

  TimerSource& timers_;
  NetLine net_;
  QString email_;
  QLineEdit* code_;
  VerifyCodeRow* row_;
  ZkLabel* line_;
};

}  // namespace

QCoro::Task<std::optional<QString>> showNewDeviceCodeSheet(QWidget* context, QString email, NetLine line) {
  QWidget* window = context ? context->window() : nullptr;
  // With no window there is nobody to ask, which the caller sees as a cancel.
  if (!window) co_return std::nullopt;
  auto* sheet = new CodeSheet(window, std::move(email), line);
  co_return co_await sheet->wait();
}

// ------------------------------------------------------------ reset

ResetPasswordPage::ResetPasswordPage(NetLine net, QWidget* parent)
    : AuthRoute(parent), timers_(net.timers()), net_(net) {
  setObjectName(QStringLiteral("resetPage"));
  QVBoxLayout* lay = pageColumn(this, nullptr, pageBar([] { return L(QStringLiteral("找回密码")); }, [this] {
    // Going back is ignored while the reset request runs, so its outcome is still shown on this
    // page.
    if (!busy_) finish();
  }));
  lay->addWidget(line([] { return L(QStringLiteral("向邮箱发送验证码，然后设置新密码。")); }));
  email_ = makeField(QStringLiteral("email"), QStringLiteral("邮箱"), input_limits::qvEmailInput(), this,
                     zk_icons::Icon::mail);
  lay->addWidget(email_);
  code_ = auth_parts::codeField();
  code_->setObjectName(QStringLiteral("code"));
  // Created before the code row, whose send action writes into it; its place in the column comes
  // later, between the password and the button.
  notice_ = makeNotice(this);
  QPointer<ResetPasswordPage> self(this);
  auto* row = new VerifyCodeRow(code_, QStringLiteral("验证码"), [self]() -> QCoro::Task<bool> {
    if (!self) co_return false;
    const QString email = self->email_->text().trimmed();
    // Without an address nothing is requested. Returning false tells the countdown that the send
    // failed.
    if (email.isEmpty()) {
      showNotice(self->notice_, L(QStringLiteral("请填写邮箱")), {});
      co_return false;
    }
    const auto problem = co_await auth_flow::sendCode(self->net_, email, auth_flow::kCodeForOwner, self->requestScope());
    if (self) showSendOutcome(self->notice_, problem, email);
    co_return !problem;
  }, timers_, this);
  lay->addWidget(row);
  password_ = addNewPasswordAndSave(lay, this, notice_, [] { return L(QStringLiteral("重置密码")); },
                                    [this] { save(); });
}

// Checks the password, locks the page, sends the reset and closes on success. After a failure the
// page is unlocked with its fields still filled, so the user can try again.
QCoro::Task<void> ResetPasswordPage::save() {
  if (busy_) co_return;
  // The field wipes its text when it goes, and it can go while the request waits, so the request
  // gets a copy with a buffer of its own.
  const QString password = ownCopy(password_->text());
  // Checked before the page is marked busy: a password that is too short returns early and must
  // leave the form usable.
  if (auto problem = auth_flow::newPasswordProblem(password)) co_return showNotice(notice_, *problem, {});
  QPointer<ResetPasswordPage> self(this);
  busy_ = true;
  setEnabled(false);
  showNotice(notice_, {}, {});
  const QString email = email_->text().trimmed();
  const QString code = code_->text().trimmed();
  try {
    co_await ChatApi(net_, requestScope()).resetPassword(code, email, password);
    // The toast needs the page's window, so a page that went during the request stops here,
    // although the reset itself has succeeded.
    if (!self) co_return;
    zk_style::showCenterToast(window(), L(QStringLiteral("密码已重置，请用新密码登录")));
    busy_ = false;
    setEnabled(true);
    finish();
    co_return;
  } catch (const ChatApiException& e) {
    if (self) showNotice(notice_, friendly_error::friendlyError(e.message), {});
  } catch (const std::exception&) {
  }
  // Reached after a failure. Only a ChatApiException brings a text; another standard exception
  // ends the attempt silently, and the page is just unlocked.
  if (!self) co_return;
  busy_ = false;
  setEnabled(true);
}

// ------------------------------------------------------------ change password

ChangePasswordPage::ChangePasswordPage(QString email, NetLine net, QWidget* parent)
    : AuthRoute(parent), timers_(net.timers()), net_(net), email_(std::move(email)) {
  setObjectName(QStringLiteral("changePasswordPage"));
  QVBoxLayout* lay = pageColumn(this, nullptr, pageBar([] { return L(QStringLiteral("修改密码")); }, [this] {
    // This page keeps no busy flag: save disables the whole page during the request, and the
    // enabled state stands in for it.
    if (isEnabled()) finish();
  }));
  // The address is the account's own, fixed by the opener, so the page shows it and offers no
  // field for it.
  auto* sendsTo = line([this] { return L(QStringLiteral("验证码会发到 %s"), email_); });
  sendsTo->setObjectName(QStringLiteral("sendsTo"));
  lay->addWidget(sendsTo);
  code_ = auth_parts::codeField();
  code_->setObjectName(QStringLiteral("code"));
  notice_ = makeNotice(this);
  QPointer<ChangePasswordPage> self(this);
  lay->addWidget(new VerifyCodeRow(code_, QStringLiteral("验证码"), [self]() -> QCoro::Task<bool> {
    if (!self) co_return false;
    const QString email = self->email_;
    const auto problem = co_await auth_flow::sendCode(self->net_, email, auth_flow::kCodeForOwner, self->requestScope());
    if (self) showSendOutcome(self->notice_, problem, email);
    co_return !problem;
  }, timers_, this));
  password_ = addNewPasswordAndSave(lay, this, notice_, [] { return L(QStringLiteral("保存新密码")); },
                                    [this] { save(); });
}

// Needs no test for a second call, since the disabled page passes no clicks to its button while
// the request runs. The password, e-mail and code are copied first, as the page may be gone before
// the answer.
QCoro::Task<void> ChangePasswordPage::save() {
  const QString password = ownCopy(password_->text());
  if (auto problem = auth_flow::newPasswordProblem(password)) co_return showNotice(notice_, *problem, {});
  QPointer<ChangePasswordPage> self(this);
  const QString email = email_;
  const QString code = code_->text();
  showNotice(notice_, {}, {});
  setEnabled(false);
  try {
    co_await auth_flow::changePassword(net_, email, code, password, requestScope());
    if (!self) co_return;
    zk_style::showCenterToast(window(), L(QStringLiteral("密码已修改")));
    // Closing may delete the page at once, so the last line of this method looks at self again
    // before it enables anything.
    finish();
  } catch (const ChatApiException& e) {
    if (self) showNotice(notice_, friendly_error::friendlyError(e.message), {});
  } catch (const std::exception&) {
  }
  if (self) setEnabled(true);
}

// ------------------------------------------------------------ change e-mail

ChangeEmailPage::ChangeEmailPage(Session session, NetLine net, QWidget* parent)
    : AuthRoute(parent), timers_(net.timers()), net_(net), session_(std::move(session)) {
  setObjectName(QStringLiteral("changeEmailPage"));
  build();
}

// Runs once for each step. Before the current address is verified there is only its code field;
// afterwards there are the new address and its code. verifyCurrent and save each read just the
// fields of their own step.
void ChangeEmailPage::build() {
  delete layout();
  qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
  QVBoxLayout* lay = pageColumn(this, nullptr, pageBar([] { return L(QStringLiteral("更换绑定邮箱")); }, [this] {
    if (isEnabled()) finish();
  }));
  lay->addWidget(line([this] { return L(QStringLiteral("当前邮箱 %s"), session_.email); }));
  lay->addWidget(line([this] {
    return L(verified_ ? QStringLiteral("当前邮箱已验证，请验证新邮箱") : QStringLiteral("先验证当前邮箱，再绑定新邮箱。"));
  }));
  notice_ = makeNotice(this);
  QPointer<ChangeEmailPage> self(this);
  // Shared by the send actions of both steps, and harmless once the page is gone. It also keeps
  // the texts in error_ and info_, so that a rebuild can show them again, and a failure clears the
  // info.
  const auto report = [self](std::optional<QString> problem, QString email) {
    if (!self) return;
    self->error_ = problem.value_or(QString());
    self->info_ = problem ? QString() : L(QStringLiteral("验证码已发到 %s"), email);
    showNotice(self->notice_, self->error_, self->info_);
  };
  if (!verified_) {
    currentCode_ = auth_parts::codeField();
    currentCode_->setObjectName(QStringLiteral("currentCode"));
    lay->addWidget(new VerifyCodeRow(currentCode_, QStringLiteral("当前邮箱验证码"), [self, report]() -> QCoro::Task<bool> {
      if (!self) co_return false;
      const QString email = self->session_.email;
      // The purpose given here is the same one verifyCurrent names when it has the code checked.
      const auto problem = co_await auth_flow::sendCode(self->net_, email, auth_flow::kCodeForOwner, self->requestScope());
      report(problem, email);
      co_return !problem;
    }, timers_, this));
    auto* verify = mainButton(QStringLiteral("verifyCurrent"), [] { return L(QStringLiteral("验证当前邮箱")); }, this);
    connect(verify, &QAbstractButton::clicked, this, [this] { verifyCurrent(); });
    lay->addWidget(verify);
  } else {
    newEmail_ = makeField(QStringLiteral("newEmail"), QStringLiteral("新邮箱"), input_limits::qvEmailInput(), this,
                          zk_icons::Icon::mail);
    lay->addWidget(newEmail_);
    newCode_ = auth_parts::codeField();
    newCode_->setObjectName(QStringLiteral("newCode"));
    lay->addWidget(new VerifyCodeRow(newCode_, QStringLiteral("新邮箱验证码"), [self, report]() -> QCoro::Task<bool> {
      if (!self) co_return false;
      const QString email = self->newEmail_->text().trimmed();
      QString refused;
      // Turns away obvious slips before a request is made: "abc" has no @ and is refused, as is
      // the address the account already has. The rest is left to the request.
      if (!email.contains(QLatin1Char('@'))) {
        refused = L(QStringLiteral("请填写新邮箱"));
      } else if (email == self->session_.email) {
        refused = L(QStringLiteral("新邮箱不能和当前邮箱相同"));
      }
      if (!refused.isEmpty()) {
        // A refusal goes the way of a failed send, so it replaces an earlier success message; the
        // address passed along is not shown in that case.
        report(refused, email);
        co_return false;
      }
      const auto problem =
          co_await auth_flow::sendCode(self->net_, email, auth_flow::kCodeForNewAddress, self->requestScope());
      report(problem, email);
      co_return !problem;
    }, timers_, this));
    auto* bind = mainButton(QStringLiteral("bind"), [] { return L(QStringLiteral("绑定新邮箱")); }, this);
    connect(bind, &QAbstractButton::clicked, this, [this] { save(); });
    lay->addWidget(bind);
  }
  lay->addWidget(notice_);
  lay->addStretch(1);
  // The new notice box starts empty. This brings back the texts from before the rebuild, such as
  // the message that the current address is verified.
  showNotice(notice_, error_, info_);
}

// Has the code of the current address checked and, if it holds, moves the page on to its second
// step. Nothing about the account changes here.
QCoro::Task<void> ChangeEmailPage::verifyCurrent() {
  QPointer<ChangeEmailPage> self(this);
  const QString code = currentCode_->text().trimmed();
  const QString email = session_.email;
  error_.clear();
  setEnabled(false);
  try {
    co_await ChatApi(net_, requestScope()).verifyCode(code, email, auth_flow::kCodeForOwner);
    if (!self) co_return;
    verified_ = true;
    info_ = L(QStringLiteral("当前邮箱已验证，请验证新邮箱"));
    // Posted rather than called, because the lines after the try still use the present notice box.
    // The rebuild follows from the event loop and swaps the first step's fields for the second's.
    QMetaObject::invokeMethod(this, [this] { build(); }, Qt::QueuedConnection);
  } catch (const ChatApiException& e) {
    if (self) error_ = friendly_error::friendlyError(e.message);
  } catch (const std::exception&) {
  }
  if (!self) co_return;
  setEnabled(true);
  showNotice(notice_, error_, info_);
}

QCoro::Task<void> ChangeEmailPage::save() {
  // Besides enforcing the order of the two steps, this protects the reads below: the new address
  // fields are not created until the current address is verified.
  if (!verified_) {
    error_ = L(QStringLiteral("请先完成当前邮箱验证"));
    co_return showNotice(notice_, error_, info_);
  }
  QPointer<ChangeEmailPage> self(this);
  const QString email = newEmail_->text().trimmed();
  const QString code = newCode_->text();
  const Session session = session_;
  error_.clear();
  setEnabled(false);
  try {
    co_await auth_flow::bindNewEmail(net_, session, email, code, requestScope());
    if (!self) co_return;
    // The new address is the page's answer. Leaving by the back button gives an empty one, and
    // that is how the opener tells a move from a visit without change.
    finish(email);
    co_return;
  } catch (const ChatApiException& e) {
    if (self) error_ = friendly_error::friendlyError(e.message);
  } catch (const std::exception&) {
  }
  if (!self) co_return;
  setEnabled(true);
  showNotice(notice_, error_, info_);
}

// ------------------------------------------------------------ security page

AccountSecurityPage::AccountSecurityPage(Session session, AppLock* lock, NetLine net, QWidget* parent)
    : AuthRoute(parent), timers_(net.timers()), net_(net), session_(std::move(session)), lock_(lock) {
  setObjectName(QStringLiteral("accountSecurityPage"));
  // The lock is optional. Without one the page has no passcode row and nothing to listen to.
  if (lock_) {
    connect(lock_, &AppLock::changed, this, [this] {
      // Posted because the rebuild deletes the rows, and the change may come while one of them is
      // still handling a tap.
      QMetaObject::invokeMethod(this, [this] { build(); }, Qt::QueuedConnection);
    });
  }
  build();
}

// The passcode row's subtitle is worked out here once, so a change of the lock shows only after
// another build.
void AccountSecurityPage::build() {
  delete layout();
  qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
  QVBoxLayout* lay =
      pageColumn(this, nullptr, pageBar([] { return L(QStringLiteral("账号与安全")); }, [this] { finish(); }));
  const QString email = session_.email;
  ZkRow::Options password{};
  password.title = L(QStringLiteral("修改密码"));
  password.subtitle = L(QStringLiteral("向当前邮箱发送验证码"));
  // The new page is created without a parent; push takes it over. Its answer is not needed, so the
  // task is left to run on its own.
  password.onTap = [this, email] { AuthRoute::push(this, new ChangePasswordPage(email, net_)); };
  ZkRow::Options mail{};
  mail.title = L(QStringLiteral("更换绑定邮箱"));
  mail.subtitle = email;
  mail.onTap = [this] { changeEmail(); };
  QList<ZkRow::Options> shown{password, mail};
  if (lock_) {
    ZkRow::Options passcode{};
    passcode.title = L(QStringLiteral("锁屏密码"));
    passcode.subtitle = lock_->enabled() ? L(QStringLiteral("已开启 · %s"), passcode_pages::awayLabel(lock_->after()))
                                         : L(QStringLiteral("打开 Pavlor 时需要输入密码"));
    passcode.onTap = [this] {
      if (lock_) passcode_pages::openAppLockSettings(this, *lock_);
    };
    shown << passcode;
  }
  QList<QWidget*> rows;
  for (const ZkRow::Options& options : shown) {
    auto* row = new ZkRow(options);
    // The name is the title as displayed, so it differs from one language to another and a lookup
    // by name needs the translated text.
    row->setObjectName(options.title);
    rows << row;
  }
  lay->addWidget(new ZkGroup(rows));
  lay->addStretch(1);
}

QCoro::Task<void> AccountSecurityPage::changeEmail() {
  QPointer<AccountSecurityPage> self(this);
  const QString moved = co_await AuthRoute::push(this, new ChangeEmailPage(session_, net_));
  // The session held here still has the old address. After a move the page therefore closes and
  // passes the new address on to its own opener; an empty answer means nothing moved, and the page
  // stays.
  if (self && !moved.isEmpty()) finish(moved);
}

#include "auth_page.moc"
