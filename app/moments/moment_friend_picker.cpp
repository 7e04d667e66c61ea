/*
 * Builds a column of tappable friend rows and hands the chosen IDs back to whoever pushed the
 * page. A tap goes through toggle to pick_, which holds the selection, and rebuild then makes the
 * whole column anew from the hub's friends, the search text and pick_. pickFriends pushes the page
 * and suspends until done closes it with an answer or the user goes back.
 */
#include "moments/moment_friend_picker.h"

#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/page_stack.h"
#include "kit/zk_app_bar.h"
#include "kit/zk_label.h"
#include "kit/zk_overlays.h"
#include "kit/zk_style.h"
#include "kit/zk_style_icons.h"
#include "kit/zk_text_field.h"
#include "moments/moments_hub.h"
#include "social/dialog_buttons.h"

using l10n::L;

namespace {

// The round mark at the start of a picker row.
class PickMark : public ZkWidget {
 public:
  explicit PickMark(bool on, QWidget* parent = nullptr) : ZkWidget(parent), on_(on) {
    setFixedSize(22, 22);
    // The press has to fall through to the row, whose onTap does the picking.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QvTheme& t = *theme();
    zk_icons::paintChoiceMark(p, QRectF(rect()).adjusted(1, 1, -1, -1), on_ ? 1 : 0, Zk::sub(t), Zk::accent(t), 1);
  }

 private:
  bool on_;
};

// home().friends is a callable that may be unset; the picker then works with an empty list.
QList<Person> friendsOf(MomentsHub& hub) { return hub.home().friends ? hub.home().friends() : QList<Person>(); }

}  // namespace

MomentFriendPicker::MomentFriendPicker(MomentsHub& hub, QString title, QStringList picked, int limit, QWidget* parent)
    : SettingsPageBase([title] { return title; }, {},
                       {dialog_buttons::textButton(QString(), Zk::brand(), 600, nullptr)}, parent),
      hub_(hub),
      pick_(picked, limit) {
  setObjectName(QStringLiteral("momentFriendPicker"));
  // The base page makes the bar's buttons, so the one that finishes the page is found as the
  // button that isn't the back button. It must be found before rebuild, which writes its label.
  for (QPushButton* b : bar()->findChildren<QPushButton*>()) {
    if (b != bar()->backButton()) done_ = b;
  }
  done_->setObjectName(QStringLiteral("pickerDone"));
  connect(done_, &QAbstractButton::clicked, this, [this] { done(); });
  search_ = new ZkTextField(L(QStringLiteral("搜索")), zk_icons::Icon::search, this);
  search_->setObjectName(QStringLiteral("pickerSearch"));
  if (auto* outer = qobject_cast<QVBoxLayout*>(layout())) {
    auto* holder = new QWidget(this);
    auto* pad = new QVBoxLayout(holder);
    pad->setContentsMargins(12, 6, 12, 6);
    pad->addWidget(search_);
    outer->insertWidget(1, holder);
  }
  connect(search_, &QLineEdit::textChanged, this, [this] { rebuild(); });
  rebuild();
}

void MomentFriendPicker::toggle(const QString& userID) {
  // A refused pick changes nothing, so the rows stay and only the toast appears.
  if (!pick_.toggle(userID)) {
    zk_style::showCenterToast(this, pick_.limitRefusal());
    return;
  }
  rebuild();
}

void MomentFriendPicker::mousePressEvent(QMouseEvent* e) {
  if (search_->hasFocus()) search_->clearFocus();
  SettingsPageBase::mousePressEvent(e);
}

// The answer is made from the full friend list, not from the rows shown, so friends hidden by the
// current search aren't lost.
void MomentFriendPicker::done() { PageStack::closePage(this, std::any(pick_.answer(friendsOf(hub_)))); }

void MomentFriendPicker::rebuild() {
  done_->setText(pick_.doneLabel());
  const QvTheme& t = *app_theme::currentTheme();
  const QList<Person> all = friendsOf(hub_);
  const QList<Person> shown = MomentFriendPick::shown(all, search_->text());
  auto* column = new QWidget;
  auto* lay = new QVBoxLayout(column);
  lay->setContentsMargins(0, 4, 0, 24);
  // These are plain pointers into the column built last; cleared here, the early return below
  // leaves none listed.
  rows_.clear();
  if (shown.isEmpty()) {
    // A blank search means there are no friends at all; otherwise the search matched none.
    auto* empty = new ZkLabel(search_->text().trimmed().isEmpty() ? L(QStringLiteral("还没有好友")) : L(QStringLiteral("没有找到")));
    empty->setObjectName(QStringLiteral("pickerEmpty"));
    empty->setAlignment(Qt::AlignCenter);
    empty->setStyleSheet(QStringLiteral("color:%1;font-size:14px;").arg(Zk::sub(t).name()));
    lay->addSpacing(48);
    lay->addWidget(empty);
    lay->addStretch(1);
    setColumn(column);
    return;
  }
  rows_.clear();
  for (const Person& p : shown) {
    auto* leading = new QWidget;
    auto* line = new QHBoxLayout(leading);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(10);
    line->addWidget(new PickMark(pick_.has(p.userID)));
    line->addWidget(new ZkAvatar(p.title(), 18, p.faceURL));
    ZkRow::Options o;
    o.leading = leading;
    o.title = p.title();
    o.trailing = new QWidget;  // no chevron: a tap picks
    // The ID is copied because p refers into a list that ends with this call, while the tap comes
    // later.
    o.onTap = [this, id = p.userID] { toggle(id); };
    auto* row = new ZkRow(o);
    row->setObjectName(QStringLiteral("friend:") + p.userID);
    rows_.append(row);
  }
  lay->addWidget(new ZkGroup(rows_, {}, 82));
  lay->addStretch(1);
  setColumn(column);
}

namespace moment_pickers {

QCoro::Task<std::optional<QStringList>> pickFriends(QWidget* from, MomentsHub& hub, QString title,
                                                     QStringList picked, int limit) {
  // Without a stack nothing is pushed, and the caller gets the same empty result as for going
  // back.
  PageStack* stack = from ? PageStack::of(from) : nullptr;
  if (!stack) co_return std::nullopt;
  const std::any answer = co_await stack->push(new MomentFriendPicker(hub, std::move(title), std::move(picked), limit));
  co_return zk_style::answerAs<QStringList>(answer);
}

}  // namespace moment_pickers
