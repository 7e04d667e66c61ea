/*
 * Shows the blocked people as a scrolling list and leads to each one's peer page. The constructor
 * puts up a spinner and starts load, which stores either the list or an error and then has rebuild
 * replace the whole column. Tapping a row runs open, which waits for the pushed peer page to close
 * and loads again only if it answered that the person was unblocked. The coroutines await through
 * live, bound to the page's alive_ token, and use members right after without another check.
 */
#include "social/social_pages_blacklist.h"

#include <any>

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
#include "kit/zk_overlays.h"
#include "kit/zk_overlays_parts.h"
#include "kit/zk_style.h"
#include "social/info_pages_parts.h"
#include "social/info_pages_peer.h"
#include "social/info_pages_rules.h"

using l10n::L;
using overlay_parts::ZkText;

namespace {

// A centred spinner while the first answer is on its way.
class Spinner : public ZkWidget {
 public:
  Spinner() { setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding); }
  QSize sizeHint() const override { return QSize(px(40), px(40)); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const double side = px(28);
    zk_icons::paint(p, zk_icons::Icon::spinner, QRectF((width() - side) / 2, (height() - side) / 2, side, side),
                    Zk::accent(*theme()));
  }
};

// Equal stretches above and below centre the child vertically; the layout makes the child the
// holder's, so deleting the holder deletes both.
QWidget* centred(QWidget* child) {
  auto* holder = new QWidget;
  auto* lay = new QVBoxLayout(holder);
  lay->setContentsMargins(24, 24, 24, 24);
  lay->addStretch(1);
  lay->addWidget(child);
  lay->addStretch(1);
  return holder;
}

}  // namespace

BlacklistPage::BlacklistPage(SocialApi social, QString myUserID,
                             std::function<void(const QString& userID)> onOpenHiddenChat, QWidget* parent)
    : ZkWidget(parent),
      social_(std::move(social)),
      myUserID_(std::move(myUserID)),
      onOpenHiddenChat_(std::move(onOpenHiddenChat)) {
  setObjectName(QStringLiteral("blacklistPage"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  // Its back arrow closes it on whichever stack holds it: pushed, or in
  // the pane beside the settings.
  auto* bar = new ZkAppBar([] { return L(QStringLiteral("黑名单")); }, [this] { PageStack::closePage(this); }, {},
                           this);
  bar->setObjectName(QStringLiteral("bar"));
  outer->addWidget(bar);
  scroll_ = info_pages_parts::pageScroll(this);
  outer->addWidget(scroll_, 1);
  // scroll_ must exist by now, since both calls end up filling it. A QCoro task starts running at
  // once and goes on when its result is dropped, so load needs no one to await it.
  rebuild();
  load();
}

BlacklistPage::~BlacklistPage() = default;

void BlacklistPage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Zk::page(*theme()));
}

void BlacklistPage::restyle() {
  // The column's margins are turned into pixels when it is built, so a change of scale needs a new
  // column.
  rebuildTurn_.request(this, [this] { rebuild(); });
}

// loading_ is never set back to true, so only the first read shows the spinner and later ones
// leave the rows standing.
QCoro::Task<void> BlacklistPage::load() {
  const OwnerBound live(alive_.token());
  SocialApi api = social_.scopedTo(scope_.token());
  try {
    auto listing = api.blacklist();
    const QList<Person> list = co_await live(std::move(listing));
    people_ = list;
    error_.reset();
  } catch (const ChatApiException& e) {
    // people_ keeps its last list, but rebuild looks at error_ first and shows the message until a
    // later read succeeds.
    error_ = e.message;
  }
  loading_ = false;
  rebuild();
}

// Takes the person by value: the coroutine outlives the tap, and the row that held the original
// may be rebuilt meanwhile.
QCoro::Task<void> BlacklistPage::open(Person person) {
  const OwnerBound live(alive_.token());
  PageStack* stack = PageStack::of(this);
  if (!stack) co_return;
  PeerPage::Inputs in;
  in.person = person;
  in.isFriend = false;
  in.blocked = true;
  in.myUserID = myUserID_;
  in.greeting = QStringLiteral("申请添加您为好友");
  const QPointer<BlacklistPage> self(this);
  // The callback is made before the peer page exists, so it shares this holder, filled once the
  // page is constructed. The QPointer inside turns null if that page is deleted first.
  auto peerHolder = std::make_shared<QPointer<QWidget>>();
  in.onOpenHiddenChat = [self, peerHolder](const QString& userID) {
    // The peer page closes before the chat is opened. Its answer "chat" is not "unblock", so the
    // waiting open ends without a reload.
    if (*peerHolder) PageStack::closePage(*peerHolder, QStringLiteral("chat"));
    if (self && self->onOpenHiddenChat_) self->onOpenHiddenChat_(userID);
  };
  auto* peer = new PeerPage(social_, std::move(in));
  *peerHolder = peer;
  auto pushing = stack->push(peer, {QStringLiteral("peer")});
  const std::any result = co_await live(std::move(pushing));
  if (zk_style::answerAs<QString>(result) == QStringLiteral("unblock")) co_await load();
}

void BlacklistPage::rebuild() {
  // Read before the column is replaced and put back at the end. The scroll bar limits it to its
  // new range, so a list that got shorter lands at its bottom.
  const int scrolled = scroll_->verticalScrollBar()->value();
  QWidget* column = nullptr;
  if (loading_) {
    column = new Spinner;
    column->setObjectName(QStringLiteral("blacklistSpinner"));
  } else if (error_) {
    auto* text = new ZkText(*error_, 14, 400, [] { return Zk::ink(*app_theme::currentTheme()); }, 0, Qt::AlignHCenter);
    text->setObjectName(QStringLiteral("blacklistError"));
    column = centred(text);
  } else if (people_.isEmpty()) {
    auto* text = new ZkText(L(QStringLiteral("黑名单是空的")), 14, 400, [] { return Zk::sub(*app_theme::currentTheme()); },
                            0, Qt::AlignHCenter);
    text->setObjectName(QStringLiteral("blacklistEmpty"));
    column = centred(text);
  } else {
    column = new QWidget;
    auto* lay = new QVBoxLayout(column);
    lay->setContentsMargins(0, px(8), 0, px(24));
    QList<QWidget*> rows;
    // Rows call back through a guarded pointer and carry their own copy of the person, so they do
    // not depend on people_ staying the same.
    const QPointer<BlacklistPage> self(this);
    for (const Person& person : people_) {
      ZkRow::Options o;
      o.title = person.title();
      o.subtitle = info_pages_rules::blacklistIdLine(person);
      o.leading = new ZkAvatar(person.title(), 22, person.faceURL);
      o.onTap = [self, person] {
        if (self) self->open(person);
      };
      auto* row = new ZkRow(std::move(o));
      row->setObjectName(QStringLiteral("black:") + person.userID);
      rows << row;
    }
    lay->addWidget(new ZkGroup(rows));
    lay->addStretch(1);
  }
  // Deletes the previous column with its rows, so nothing may keep a pointer to them across a
  // rebuild.
  scroll_->setWidget(column);
  // The scroll area fills what it holds with the window colour; the page
  // paints its own.
  column->setAutoFillBackground(false);
  scroll_->verticalScrollBar()->setValue(scrolled);
}
