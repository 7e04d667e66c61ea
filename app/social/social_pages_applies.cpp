/*
 * Shows an account's friend requests in two tabs, those received and those sent, and lets the user
 * accept or refuse the received ones. load() fetches both directions in one list, at the start and
 * on each refresh tick, and stores it; rebuild() turns the stored state into widgets, so a tab
 * switch asks the server nothing. A press on a row runs answer(), which hands the decision to the
 * page's callback, updates the stored row and loads again. Work that waits for a reply is tied to
 * the page through OwnerBound, and members are touched after a wait only once the page is known to
 * stand.
 */
#include "social/social_pages_applies.h"

#include <algorithm>
#include <exception>

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "core/owner_bound.h"
#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/page_stack.h"
#include "kit/zk_app_bar.h"
#include "kit/zk_overlays_parts.h"
#include "kit/zk_style.h"
#include "social/info_pages_parts.h"
#include "social/refuse_dialog.h"
#include "social/social_pages_applies_parts.h"
#include "social/stranger.h"

using l10n::L;
using overlay_parts::ZkText;

namespace {

// Puts the child at the top of a new holder: the stretch below takes up the spare height, and the
// layout makes the holder the child's parent, so both are deleted together. Horizontal centring
// comes from the text's own alignment.
QWidget* centred(QWidget* child) {
  auto* holder = new QWidget;
  auto* lay = new QVBoxLayout(holder);
  lay->setContentsMargins(24, 48, 24, 24);
  lay->addWidget(child);
  lay->addStretch(1);
  return holder;
}

}  // namespace

// timers_ is initialised from in_, so in_ has to be declared before it. rebuild() uses tabs_ and
// scroll_ and therefore runs only after both are made; it comes before load() so that the page has
// content while the first read is under way.
FriendAppliesPage::FriendAppliesPage(Inputs in, QWidget* parent)
    : ZkWidget(parent), in_(std::move(in)), timers_(in_.timers ? *in_.timers : systemClock()) {
  setObjectName(QStringLiteral("friendAppliesPage"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  // Its back arrow closes it on whichever stack holds it: pushed, or in
  // the pane beside the list.
  auto* bar = new ZkAppBar([] { return L(QStringLiteral("新的朋友")); }, [this] { PageStack::closePage(this); }, {},
                           this);
  bar->setObjectName(QStringLiteral("bar"));
  outer->addWidget(bar);
  tabs_ = new AppliesTabs([this](int tab) { selectTab(tab); }, this);
  outer->addWidget(tabs_);
  scroll_ = info_pages_parts::pageScroll(this);
  outer->addWidget(scroll_, 1);
  rebuild();
  load();
  refresh_ = timers_.repeating(kRefresh, [this] { load(); });
}

FriendAppliesPage::~FriendAppliesPage() = default;

// Names a request by its two ends and its creation time, for example "a|b|1700". The time tells
// apart repeated requests between the same two people, and since the result is not part of the
// key, a request keeps its key once answered and across reloads.
QString FriendAppliesPage::keyOf(const FriendRequest& request) {
  return request.fromUserID + QLatin1Char('|') + request.toUserID + QLatin1Char('|') +
         QString::number(request.createTime);
}

// Any result other than 1 or -1 gets the waiting text.
QString FriendAppliesPage::statusLabel(const FriendRequest& request, bool incoming) {
  if (request.handleResult == 1) return L(incoming ? QStringLiteral("已同意") : QStringLiteral("对方已同意"));
  if (request.handleResult == -1) return L(incoming ? QStringLiteral("已拒绝") : QStringLiteral("对方已拒绝"));
  return L(incoming ? QStringLiteral("待同意") : QStringLiteral("等待验证"));
}

void FriendAppliesPage::selectTab(int tab) {
  // Tab 0 is the received requests and tab 1 the sent ones; an index outside that is brought to
  // the nearer end, so 5 selects tab 1.
  tab = std::clamp(tab, 0, 1);
  if (tab_ == tab) return;
  tab_ = tab;
  tabs_->setCurrent(tab);
  rebuild();
}

void FriendAppliesPage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Zk::page(*theme()));
}

void FriendAppliesPage::restyle() {
  rebuildTurn_.request(this, [this] { rebuild(); });
}

QCoro::Task<void> FriendAppliesPage::load() {
  // One read runs at a time. Calls made meanwhile only set again_, and however many there were,
  // they lead to a single further read after this one.
  if (inFlight_) {
    again_ = true;
    co_return;
  }
  inFlight_ = true;
  again_ = false;
  const OwnerBound live(alive_.token());
  SocialApi api = in_.social.scopedTo(scope_.token());
  try {
    auto reading = api.friendHistory();
    QList<FriendRequest> list = co_await live(std::move(reading));
    QStringList ids;
    for (const FriendRequest& r : list) {
      for (const QString& id : {r.fromUserID, r.toUserID}) {
        // Collects the other party of each request once: with own ID "me", the requests a to me,
        // me to b and a to me give a, b.
        if (!id.isEmpty() && id != in_.myUserID && !ids.contains(id)) ids << id;
      }
    }
    QHash<QString, QString> faces;
    if (!ids.isEmpty()) {
      try {
        auto finding = api.findUsers(ids);
        const QList<Person> people = co_await live(std::move(finding));
        for (const Person& person : people) {
          if (!person.faceURL.isEmpty()) faces.insert(person.userID, person.faceURL);
        }
      } catch (const ChatApiException&) {
        // The faces the requests carry stand in.
        faces.clear();
      }
      live.check();
    }
    // The stored list and faces are replaced only here, after both reads, so a failed history read
    // leaves the previous ones in place and rows never mix two loads.
    requests_ = std::move(list);
    faces_ = std::move(faces);
    error_.reset();
  } catch (const ChatApiException& e) {
    live.check();
    error_ = e.message;
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    // Not the service's answer (the page's own end among them): a page
    // still standing may load again at the next tick.
    if (live) inFlight_ = false;
    throw;
  }
  loading_ = false;
  inFlight_ = false;
  rebuild();
  if (again_) co_await load();
}

// Takes the request by value because a load may replace requests_ while this waits. The row is
// marked as busy only after the refuse dialog, so cancelling the dialog leaves it as it was.
QCoro::Task<void> FriendAppliesPage::answer(FriendRequest request, bool accept) {
  const QString key = keyOf(request);
  if (answering_.contains(key) || !in_.onAnswer) co_return;
  const OwnerBound live(alive_.token());
  bool block = false;
  if (!accept) {
    auto asking = stranger::askRefuseRequest(this, request.title());
    const std::optional<RefuseChoice> choice = co_await live(std::move(asking));
    // A press on the same row while the question stood has answered it.
    if (!choice || answering_.contains(key)) co_return;
    block = choice->block;
  }
  answering_.insert(key);
  rebuild();
  bool recorded = false;
  std::exception_ptr failure;
  // The failure is kept instead of thrown on at once, so that the row is released and redrawn
  // first; it then goes to the caller and the closing load is skipped.
  try {
    auto answering = in_.onAnswer(request, accept, block, false);
    recorded = co_await live(std::move(answering));
  } catch (const OwnerGone&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  // A failure that came after the page went has nothing left to free.
  live.check();
  answering_.remove(key);
  if (recorded) {
    // Finds the row by key, since a refresh during the wait may have put a new list in place.
    for (FriendRequest& r : requests_) {
      if (keyOf(r) == key) r.handleResult = accept ? 1 : -1;
    }
  }
  rebuild();
  if (failure) std::rethrow_exception(failure);
  co_await load();
}

QWidget* FriendAppliesPage::tile(const FriendRequest& request, bool incoming) {
  const QString otherID = incoming ? request.fromUserID : request.toUserID;
  const QString publicID = incoming ? request.fromPublicID() : request.toPublicID();
  QString name = incoming ? request.title() : request.toNickname.trimmed();
  if (name.isEmpty()) name = publicID;
  const QString face = faces_.value(otherID, incoming ? request.fromFaceURL : request.toFaceURL);
  // Only a received request with result 0 can be answered here; it gets buttons, or a spinner
  // while its answer is under way. The others get a status line instead, so a sent request with
  // result 0 reads "等待验证".
  const bool pending = incoming && request.handleResult == 0;
  QStringList lines{QStringLiteral("ID ") + publicID};
  if (!request.reqMsg.trimmed().isEmpty()) lines << stranger::shownGreeting(request.reqMsg);
  if (!pending) lines << statusLabel(request, incoming);
  const QString key = keyOf(request);
  QWidget* trailing = nullptr;
  if (pending && answering_.contains(key)) {
    trailing = applies_parts::spinner(20, 24, false);
    trailing->setObjectName(QStringLiteral("applyBusy"));
  } else if (pending) {
    trailing = new QWidget;
    auto* lay = new QHBoxLayout(trailing);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(8);
    auto* refuse = applies_parts::button(L(QStringLiteral("拒绝")), false);
    refuse->setObjectName(QStringLiteral("applyRefuse"));
    auto* accept = applies_parts::button(L(QStringLiteral("同意")), true);
    accept->setObjectName(QStringLiteral("applyAccept"));
    lay->addWidget(refuse);
    lay->addWidget(accept);
    // The answer starts after the press: its first rebuild takes the
    // pressed button away.
    const auto press = [this, request](bool yes) {
      const QPointer<FriendAppliesPage> self(this);
      QMetaObject::invokeMethod(
          this,
          [self, request, yes] {
            if (self) owner_bound::quietly(self->answer(request, yes));
          },
          Qt::QueuedConnection);
    };
    connect(refuse, &QAbstractButton::clicked, this, [press] { press(false); });
    connect(accept, &QAbstractButton::clicked, this, [press] { press(true); });
  }
  auto* row = new ApplyRow(name, face, lines, trailing);
  row->setObjectName(QStringLiteral("apply:") + key);
  return row;
}

void FriendAppliesPage::rebuild() {
  // Read before setWidget() below, which deletes the old column with its rows.
  const int scrolled = scroll_->verticalScrollBar()->value();
  tabs_->setVisible(!loading_ && !error_);
  QWidget* column = nullptr;
  if (loading_) {
    column = applies_parts::spinner(28, 40, true);
    column->setObjectName(QStringLiteral("appliesSpinner"));
  } else if (error_) {
    auto* text = new ZkText(*error_, 14, 400, [] { return Zk::danger(); }, 0, Qt::AlignHCenter);
    text->setObjectName(QStringLiteral("appliesError"));
    column = centred(text);
  } else {
    const bool incoming = tab_ == 0;
    QList<QWidget*> rows;
    // The stored list holds both directions; a received request has this account as its target, a
    // sent one as its source. The stored order is kept.
    for (const FriendRequest& r : requests_) {
      if ((incoming ? r.toUserID : r.fromUserID) == in_.myUserID) rows << tile(r, incoming);
    }
    if (rows.isEmpty()) {
      auto* text = new ZkText(L(incoming ? QStringLiteral("还没有人加你") : QStringLiteral("还没有添加记录")), 14, 400,
                              [] { return Zk::sub(*app_theme::currentTheme()); }, 0, Qt::AlignHCenter);
      text->setObjectName(QStringLiteral("appliesEmpty"));
      column = centred(text);
    } else {
      column = new QWidget;
      auto* lay = new QVBoxLayout(column);
      lay->setContentsMargins(0, px(8), 0, px(24));
      lay->setSpacing(0);
      for (QWidget* row : rows) lay->addWidget(row);
      lay->addStretch(1);
    }
  }
  scroll_->setWidget(column);
  // The scroll area fills what it holds with the window colour; the page
  // paints its own.
  column->setAutoFillBackground(false);
  scroll_->verticalScrollBar()->setValue(scrolled);
}
