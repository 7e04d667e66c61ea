// The user's own sticker pages: their packs and panel order, making a
// pack, and the page that edits one.
#include <algorithm>
#include <cmath>

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "core/chat_api.h"
#include "core/owner_scope.h"
#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/list_page_parts.h"
#include "kit/page_stack.h"
#include "kit/zk_app_bar.h"
#include "kit/zk_label.h"
#include "kit/zk_style.h"
#include "kit/zk_tip.h"
#include "social/social_api.h"
#include "social/text_entry_dialog.h"
#include "stickers/sticker_editor.h"
#include "stickers/sticker_editor_parts.h"
#include "stickers/sticker_pages.h"
#include "stickers/sticker_panel.h"
#include "stickers/sticker_shelf.h"
#include "stickers/sticker_view.h"

using l10n::L;

namespace {

const QvTheme& current() { return *app_theme::currentTheme(); }

// The limit is handed to the entry dialog by askPackName(); the code that creates or renames a
// pack doesn't check the length again.
constexpr int kNameMax = 64;

// The 48-px leading box of a pack row: its cover, else a smiley tile.
QWidget* coverOf(const Endpoints& endpoints, const StickerPack& pack) {
  // The view is 46 px inside a box of 48, which leaves 1 px on each side and makes a cover take
  // the same room as the smiley tile.
  if (pack.cover) {
    auto* box = new QWidget;
    box->setFixedSize(48, 48);
    auto* view = new StickerView(endpoints, *pack.cover, 46, true, box);
    view->setGeometry(1, 1, 46, 46);
    return box;
  }
  return new ZkTile(zk_icons::Icon::smiley, ZkTone::orange, 48);
}

// A press that can also be held: a hold of half a second reports instead
// of the click.
class HoldPress : public QAbstractButton {
 public:
  explicit HoldPress(QWidget* parent = nullptr) : QAbstractButton(parent) {
    hold_ = new QTimer(this);
    hold_->setSingleShot(true);
    hold_->setInterval(500);
    // held_ is set before the hook runs, so the release that follows is recognised as the end of a
    // hold even if the hook opens something.
    connect(hold_, &QTimer::timeout, this, [this] {
      held_ = true;
      if (onHold) onHold();
    });
  }
  std::function<void()> onHold;

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    // Cleared on each press, so a hold whose release never reached this button can't swallow the
    // next click.
    held_ = false;
    if (e->button() == Qt::LeftButton) hold_->start();
    QAbstractButton::mousePressEvent(e);
  }
  // A release after 300 ms stops the timer in time and goes to the base class, which emits the
  // click. After 700 ms the hold has already been reported, so the base class is passed over and
  // the button is only set back to its raised look.
  void mouseReleaseEvent(QMouseEvent* e) override {
    hold_->stop();
    if (held_) {
      setDown(false);
      held_ = false;
      return;
    }
    QAbstractButton::mouseReleaseEvent(e);
  }

 private:
  QTimer* hold_;
  bool held_ = false;
};

// The add tile of the edit grid.
class AddTile : public HoldPress {
 public:
  AddTile() {
    setObjectName(QStringLiteral("stickerEditAdd"));
    setText(L(QStringLiteral("添加")));
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const double k = ZkRoute::scale();
    ScaledPainter sp(this, k);
    // Drawing is done in unscaled units, so the pixel size is divided by the scale: 120 px at a
    // scale of 1.25 is a width of 96.
    const double w = width() / k, h = height() / k;
    QColor wash = Zk::accent(current());
    wash.setAlphaF(0.08);
    sp.p.setPen(Qt::NoPen);
    sp.p.setBrush(wash);
    sp.p.drawRoundedRect(QRectF(4, 4, w - 8, h - 8), 12, 12);
    // The icon ends at the middle line and the caption starts 4 below it. For a tile 114 high the
    // icon spans 27 to 57 and the text begins at 61.
    zk_icons::paint(sp.p, zk_icons::Icon::plus, QRectF((w - 30) / 2, h / 2 - 30, 30, 30), Zk::accent(current()));
    sp.p.setFont(zk_style::font(13, 500));
    sp.p.setPen(Zk::accent(current()));
    sp.p.drawText(QRectF(0, h / 2 + 4, w, 20), Qt::AlignHCenter | Qt::AlignTop, text());
  }
};

// A sticker of the edit grid with its emoji under it.
class EditCell : public HoldPress {
 public:
  // `w` is the cell width in unscaled units, as computed by StickerPackEditPage::rebuild(); the
  // view's geometry is multiplied by the scale here because child widgets are placed in real
  // pixels.
  EditCell(const Endpoints& endpoints, const Sticker& sticker, double w, QWidget* parent)
      : HoldPress(parent), emoji_(sticker.emoji) {
    setObjectName(QStringLiteral("stickerEditCell"));
    setCursor(Qt::PointingHandCursor);
    const double k = ZkRoute::scale();
    auto* view = new StickerView(endpoints, sticker, w - 10, true, this);
    view->setGeometry(QRectF(5 * k, 5 * k, (w - 10) * k, (w - 10) * k).toRect());
    // The view covers most of the cell. Without this it would receive the presses itself, and
    // neither the click nor the hold would reach the cell.
    view->setAttribute(Qt::WA_TransparentForMouseEvents);
    setText(sticker.emoji);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const double k = ZkRoute::scale();
    ScaledPainter sp(this, k);
    const double w = width() / k, h = height() / k;
    sp.p.setFont(zk_style::font(12));
    sp.p.setPen(Zk::sub(current()));
    // The cell is 18 higher than it is wide, which makes room for this strip. With w = 96 and h =
    // 114 the sticker spans 5 to 91 and the emoji 96 to 112.
    sp.p.drawText(QRectF(0, h - 18, w, 16), Qt::AlignCenter, emoji_);
  }

 private:
  QString emoji_;
};

// The drag handle of an installed pack's row: it reports the pointer's
// height on screen from the press to the drop.
class Handle : public QWidget {
 public:
  struct Hooks {
    // Heights are global because the handle moves along with its row during a drag; a height
    // relative to the handle would shift under the pointer. Each hook may be left empty.
    std::function<void(int globalY)> press, move, drop;
  };
  Hooks hooks;

  Handle() {
    setObjectName(QStringLiteral("stickerDragHandle"));
    setFixedSize(28, 40);
    setCursor(Qt::OpenHandCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    ScaledPainter sp(this, 1);
    sp.p.setPen(Qt::NoPen);
    sp.p.setBrush(dragging_ ? Zk::accent(current()) : Zk::sub(current()));
    for (int i = 0; i < 3; ++i) sp.p.drawRoundedRect(QRectF(6, 13 + i * 6, 16, 2), 1, 1);
  }
  void mousePressEvent(QMouseEvent* e) override {
    dragging_ = e->button() == Qt::LeftButton;
    if (!dragging_) return;
    setCursor(Qt::ClosedHandCursor);
    update();
    if (hooks.press) hooks.press(static_cast<int>(e->globalPosition().y()));
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (dragging_ && hooks.move) hooks.move(static_cast<int>(e->globalPosition().y()));
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    // A release without a drag is ignored. The flag is cleared before the drop is reported, so the
    // handle is already at rest when the hook acts on the list.
    if (!std::exchange(dragging_, false)) return;
    setCursor(Qt::OpenHandCursor);
    update();
    if (hooks.drop) hooks.drop(static_cast<int>(e->globalPosition().y()));
  }

 private:
  bool dragging_ = false;
};

// One drag of the installed list: the dragged row follows the pointer and
// the rows it passes step aside into its old place. The places are those
// the rows had at the press, so the drop is read against the list as drawn.
class RowDrag {
 public:
  // The rows must come in the order they are drawn, since their index doubles as the position
  // reported by drop(). They are held weakly because a rebuild of the page deletes them.
  explicit RowDrag(QList<QPointer<QWidget>> rows) : rows_(std::move(rows)) {}

  void press(int index, int globalY) {
    from_ = index;
    pressY_ = globalY;
    tops_.clear();
    // The tops are taken anew at every press, and move() and drop() read only these and not the
    // shifting rows. A row that no longer exists still gets an entry, so the indexes keep matching
    // rows_.
    for (const QPointer<QWidget>& r : rows_) tops_ << (r ? r->y() : 0);
    if (QWidget* row = rows_.value(index)) {
      // The row is raised and given a filled background so that it covers the rows it is dragged
      // across instead of showing them through.
      row->raise();
      QPalette lifted = row->palette();
      lifted.setColor(QPalette::Window, Zk::card(current()));
      row->setPalette(lifted);
      row->setAutoFillBackground(true);
    }
  }
  // With tops 0, 60, 120 and 180, dragging row 0 down by 70 puts it at 70. The nearest place is 1,
  // so row 1 moves up to 0 and the others stay. All places are worked out afresh on each call, so
  // rows step back when the pointer returns.
  void move(int globalY) {
    QWidget* row = rows_.value(from_);
    if (!row || tops_.isEmpty()) return;
    // The row can't leave the list: its top stays between the first and the last place. This
    // relies on the tops being in ascending order.
    const int top = std::clamp(tops_[from_] + globalY - pressY_, tops_.first(), tops_.last());
    row->move(row->x(), top);
    const int to = slotOf(top);
    for (int j = 0; j < rows_.size(); ++j) {
      if (j == from_ || !rows_[j]) continue;
      int place = j;
      // Rows between the old and the new place move one step towards the gap: up when the drag
      // goes down, down when it goes up. Rows outside that range keep their own place.
      if (from_ < to && j > from_ && j <= to) place = j - 1;
      if (to < from_ && j >= to && j < from_) place = j + 1;
      rows_[j]->move(rows_[j]->x(), tops_[place]);
    }
  }
  // The final position of the dragged row; the rows go back to their
  // places until the list is drawn again.
  int drop(int globalY) {
    // The release point is applied first, so the result is right even if no move event came in
    // just before the drop.
    move(globalY);
    QWidget* row = rows_.value(from_);
    const int to = row ? slotOf(row->y()) : from_;
    for (int j = 0; j < rows_.size(); ++j) {
      if (rows_[j]) rows_[j]->move(rows_[j]->x(), tops_[j]);
    }
    if (row) row->setAutoFillBackground(false);
    return to;
  }

 private:
  // The place whose top is nearest to `top`.
  int slotOf(int top) const {
    int best = 0;
    for (int j = 1; j < tops_.size(); ++j) {
      // The strict comparison lets the upper place win a tie. With tops 0 and 60, a row at 30
      // still belongs to place 0 and one at 31 to place 1.
      if (std::abs(tops_[j] - top) < std::abs(tops_[best] - top)) best = j;
    }
    return best;
  }

  QList<QPointer<QWidget>> rows_;
  QList<int> tops_;
  // Stays at -1 until the first press. rows_.value(-1) is null, so move() returns without touching
  // a row.
  int from_ = -1;
  int pressY_ = 0;
};

// A small round button with a minus in a circle.
class RemovePress : public QAbstractButton {
 public:
  RemovePress() {
    setObjectName(QStringLiteral("stickerRemovePack"));
    zk_tip::set(this, L(QStringLiteral("移除")));
    setFixedSize(32, 40);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    ScaledPainter sp(this, 1);
    sp.p.setOpacity(0.8);
    sp.p.setPen(QPen(Zk::danger(), 1.6));
    sp.p.setBrush(Qt::NoBrush);
    sp.p.drawEllipse(QPointF(16, 20), 9, 9);
    sp.p.drawLine(QPointF(11.5, 20), QPointF(20.5, 20));
  }
};

QString errorOf(std::exception_ptr e) { return sticker_pages::errorText(e); }

}  // namespace

namespace sticker_pages {

// The answer is trimmed, so a name of blanks comes back as an empty string, not as no answer.
// Callers have to check for both.
QCoro::Task<std::optional<QString>> askPackName(QWidget* context, QString title, QString action, QString text,
                                                bool enterCloses) {
  TextEntryDialog::Ask ask{.title = std::move(title),
                           .hint = L(QStringLiteral("表情包名称")),
                           .text = std::move(text),
                           .maxLength = kNameMax,
                           .saveLabel = std::move(action),
                           .enterSaves = enterCloses,
                           .counted = true,
                           .answerOf = [](const QString& typed) { return typed.trimmed(); }};
  co_return co_await TextEntryDialog::ask(context, std::move(ask));
}

}  // namespace sticker_pages

// ---------------------------------------------------------------- own packs

MyStickersPage::MyStickersPage(std::shared_ptr<StickerShelf> shelf, SocialApi& social,
                               std::optional<sticker_pages::Send> onSend, QWidget* parent)
    : ZkWidget(parent), shelf_(std::move(shelf)), social_(social), onSend_(std::move(onSend)) {
  setObjectName(QStringLiteral("myStickers"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  outer->addWidget(new ZkAppBar([] { return L(QStringLiteral("我的表情")); }, [this] { PageStack::closePage(this); },
                                {}, this));
  scroll_ = list_page_parts::plainScroll(this);
  outer->addWidget(scroll_, 1);
  // Draws a first list from what the shelf already holds. It reads the scroll bar, so scroll_ has
  // to be built before this.
  rebuild();
}

// Loading starts on the first show only. loadOwned() draws quickly from the ids known now, while
// syncThenLoad() repeats it once the shelf has been refreshed. Later changes of the shelf reach
// the page through its signal.
void MyStickersPage::showEvent(QShowEvent* e) {
  ZkWidget::showEvent(e);
  if (std::exchange(started_, true) || !shelf_) return;
  connect(shelf_.get(), &StickerShelf::changed, this, &MyStickersPage::rebuild);
  syncThenLoad();
  loadOwned();
}

void MyStickersPage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Zk::page(*theme()));
}

// The colours and scaled sizes are written into the rows when they are built, so a change of style
// needs new rows rather than a repaint.
void MyStickersPage::restyle() { rebuild(); }

QCoro::Task<void> MyStickersPage::syncThenLoad() {
  const QPointer<MyStickersPage> self(this);
  const std::shared_ptr<StickerShelf> shelf = shelf_;
  auto syncing = shelf->sync(true);
  co_await std::move(syncing);
  if (self) co_await self->loadOwned();
}

// Own packs needn't be installed, so those missing from the shelf are fetched. If the user owns a,
// b and c and the shelf holds a and c, only b is asked for. The list then follows the order of
// owned().
QCoro::Task<void> MyStickersPage::loadOwned() {
  if (!shelf_) co_return;
  const QPointer<MyStickersPage> self(this);
  const std::shared_ptr<StickerShelf> shelf = shelf_;
  QStringList missing;
  for (const QString& id : shelf->owned()) {
    if (!shelf->has(id)) missing << id;
  }
  QList<StickerPack> fetched;
  if (!missing.isEmpty()) {
    try {
      auto asking = shelf->api().packs(missing);
      fetched = co_await std::move(asking);
    } catch (...) {
      // Those packs stay out of the list until the next load.
    }
  }
  if (!self) co_return;
  QHash<QString, StickerPack> byID;
  for (const StickerPack& p : shelf->packs()) byID.insert(p.id, p);
  // Inserted after the shelf's packs, so a freshly fetched pack replaces one with the same id.
  for (const StickerPack& p : std::as_const(fetched)) byID.insert(p.id, p);
  QList<StickerPack> owned;
  // The ids are read again because they may have changed during the request. An id whose pack is
  // still unknown is left out.
  for (const QString& id : shelf->owned()) {
    if (const auto it = byID.constFind(id); it != byID.constEnd()) owned << *it;
  }
  owned_ = std::move(owned);
  rebuild();
}

// Gives the ids in the order in which rebuild() draws the installed rows, so the positions from a
// drag can be used as indexes here.
QStringList MyStickersPage::drawnIDs() const {
  QStringList out;
  if (shelf_) {
    for (const StickerPack& p : shelf_->packs()) out << p.id;
  }
  return out;
}

bool MyStickersPage::showsNoPacks() const { return !shelf_ || shelf_->packs().isEmpty(); }

// Moving 0 to 2 in a, b, c, d gives b, c, a, d, the same order the drag showed. Positions outside
// the list are refused, as the shelf may have shrunk since the rows were drawn, and an unchanged
// position sends no request.
QCoro::Task<void> MyStickersPage::reorder(int from, int to) {
  QStringList ids = drawnIDs();
  if (from < 0 || from >= ids.size() || to < 0 || to >= ids.size() || from == to) co_return;
  ids.move(from, to);
  const QPointer<MyStickersPage> self(this);
  const std::shared_ptr<StickerShelf> shelf = shelf_;
  try {
    auto ordering = shelf->reorder(ids);
    co_await std::move(ordering);
  } catch (...) {
    if (self && self->isVisible()) zk_style::showCenterToast(self, errorOf(std::current_exception()));
  }
}

// The pack is taken by value because the coroutine still needs it after the question is answered,
// when the row that started it may have been rebuilt.
QCoro::Task<void> MyStickersPage::remove(StickerPack pack) {
  const QPointer<MyStickersPage> self(this);
  const std::shared_ptr<StickerShelf> shelf = shelf_;
  auto asking = zk_style::showZkConfirm(
      this, L(QStringLiteral("「%s」会从你的表情面板里移除，以后还可以再添加。")).replace(QStringLiteral("%s"), pack.shownTitle()),
      L(QStringLiteral("移除")), L(QStringLiteral("移除表情包")), std::nullopt, true);
  const bool sure = co_await std::move(asking);
  if (!sure || !self) co_return;
  try {
    auto removing = shelf->uninstall(pack.id);
    co_await std::move(removing);
  } catch (...) {
    // The shelf holds what its next merged answer says.
  }
}

QCoro::Task<void> MyStickersPage::edit(StickerPack pack) {
  const QPointer<MyStickersPage> self(this);
  PageStack* stack = PageStack::of(this);
  if (!stack) co_return;
  auto pushing = stack->push(new StickerPackEditPage(shelf_, social_, pack, false));
  co_await std::move(pushing);
  // The editor may have renamed, changed or deleted the pack, so the own packs are loaded again
  // once it is done, provided this page still exists.
  if (self) co_await self->loadOwned();
}

QCoro::Task<void> MyStickersPage::create() {
  const QPointer<MyStickersPage> self(this);
  auto making = createStickerPack(this, shelf_, social_);
  co_await std::move(making);
  if (self) co_await self->loadOwned();
}

void MyStickersPage::rebuild() {
  // The scroll position is kept aside because the whole content is replaced below; otherwise every
  // change of the shelf would throw the list back to the top.
  const int at = scroll_->verticalScrollBar()->value();
  const QPointer<MyStickersPage> self(this);
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(px(4), px(8), px(4), px(16));
  column->setSpacing(px(8));

  auto packRow = [self](const StickerPack& pack, QWidget* trailing, std::function<void()> onTap) {
    // Without a tap action of its own a row opens the pack's page, as the installed rows do. The
    // user's own packs pass an action that opens the editor instead.
    if (!onTap) {
      onTap = [self, pack] {
        if (self) showStickerPack(self, self->shelf_, self->social_, StickerPackOpen{{}, {}, pack, self->onSend_});
      };
    }
    auto* row = new ZkRow({.title = pack.shownTitle(),
                           .subtitle = sticker_pages::packLine(pack),
                           .trailing = trailing,
                           .onTap = std::move(onTap),
                           .leading = coverOf(self->social_.line().endpoints(), pack)});
    row->setObjectName(QStringLiteral("stickerPackRow"));
    return row;
  };

  QList<QWidget*> own;
  for (const StickerPack& pack : std::as_const(owned_)) {
    own << packRow(pack, nullptr, [self, pack] {
      if (self) self->edit(pack);
    });
  }
  own << new ZkRow({.icon = zk_icons::Icon::plus, .title = L(QStringLiteral("创建新表情包")), .onTap = [self] {
                      if (self) self->create();
                    }});
  own << new ZkRow({.icon = zk_icons::Icon::download, .tone = ZkTone::teal,
                    .title = L(QStringLiteral("导入 Telegram 表情包")), .onTap = [self] {
                      if (self) importTelegramPack(self, self->shelf_, self->social_);
                    }});
  column->addWidget(new ZkGroup(own, L(QStringLiteral("我创建的"))));

  QList<QWidget*> installed;
  // One copy of the list serves the whole build, so the row, its handle and its index all refer to
  // the same pack.
  const QList<StickerPack> packs = shelf_ ? shelf_->packs() : QList<StickerPack>();
  if (packs.isEmpty()) {
    auto* none = new ZkLabel(L(QStringLiteral("还没有表情包")));
    none->setObjectName(QStringLiteral("stickerNoPacks"));
    none->setAlignment(Qt::AlignCenter);
    none->setMinimumHeight(px(56));
    none->setStyleSheet(QStringLiteral("color:%1;").arg(Zk::sub(current()).name()));
    installed << none;
  } else {
    QList<QPointer<QWidget>> rows;
    QList<Handle*> handles;
    for (int i = 0; i < packs.size(); ++i) {
      const StickerPack pack = packs[i];
      auto* trailing = new QWidget;
      auto* line = new QHBoxLayout(trailing);
      line->setContentsMargins(0, 0, 0, 0);
      line->setSpacing(0);
      auto* remove = new RemovePress;
      connect(remove, &QAbstractButton::clicked, this, [self, pack] {
        if (self) self->remove(pack);
      });
      line->addWidget(remove);
      auto* handle = new Handle;
      handles << handle;
      line->addWidget(handle);
      auto* row = packRow(pack, trailing, {});
      rows.append(row);
      installed << row;
    }
    // One drag object is shared by all the handles and lives as long as their hooks. It takes the
    // finished list of rows, which is why the hooks are set in a second loop.
    auto drag = std::make_shared<RowDrag>(rows);
    for (int i = 0; i < handles.size(); ++i) {
      handles[i]->hooks = Handle::Hooks{[drag, i](int y) { drag->press(i, y); }, [drag](int y) { drag->move(y); },
                                  [drag, self, i](int y) {
                                    const int to = drag->drop(y);
                                    // drop() has already put the rows back in their old places.
                                    // The new order appears when the shelf reports its change and
                                    // the list is rebuilt.
                                    if (self) self->reorder(i, to);
                                  }};
    }
  }
  auto* group = new ZkGroup(installed, L(QStringLiteral("已添加的表情包（拖动排序）")));
  installed_ = group;
  column->addWidget(group);

  auto* store = new ZkRow({.icon = zk_icons::Icon::star, .title = L(QStringLiteral("表情包")),
                           .subtitle = L(QStringLiteral("官方热门表情包")), .onTap = [self] {
                             if (!self) return;
                             if (PageStack* stack = PageStack::of(self)) {
                               stack->push(new StickerStorePage(self->shelf_, self->social_, self->onSend_));
                             }
                           }});
  auto* credits = new ZkRow({.icon = zk_icons::Icon::info, .title = L(QStringLiteral("来源与授权")), .onTap = [self] {
                               if (!self) return;
                               if (PageStack* stack = PageStack::of(self)) {
                                 stack->push(new StickerCreditsPage(self->social_.line().endpoints(),
                                                                    self->shelf_ ? self->shelf_->urls() : nullptr));
                               }
                             }});
  column->addWidget(new ZkGroup({store, credits}, L(QStringLiteral("更多"))));
  column->addStretch(1);
  // QScrollArea deletes the previous content here, along with its rows and handles. The scroll
  // position is set only after the new content is in, and the bar limits it if the list has become
  // shorter.
  scroll_->setWidget(content);
  scroll_->verticalScrollBar()->setValue(at);
}

// ---------------------------------------------------------------- creation

QCoro::Task<void> createStickerPack(QWidget* context, std::shared_ptr<StickerShelf> shelf, SocialApi& social) {
  const QPointer<QWidget> page(context);
  if (!shelf) co_return;
  auto asking = sticker_pages::askPackName(context, L(QStringLiteral("创建表情包")), L(QStringLiteral("创建")),
                                           QString(), true);
  const std::optional<QString> name = co_await std::move(asking);
  // Ends quietly on a cancelled dialog, an empty name, or a page that was closed or hidden while
  // the name was being typed.
  if (!name || name->isEmpty() || !page || !page->isVisible()) co_return;
  try {
    auto creating = shelf->api().create(*name);
    StickerPack pack = co_await std::move(creating);
    // The new pack is handed to the shelf straight from the answer. The sync is started but not
    // awaited, so the editor opens without waiting for it.
    shelf->replace(pack);
    shelf->sync(true);
    if (!page || !page->isVisible()) co_return;
    PageStack* stack = PageStack::of(page);
    if (!stack) co_return;
    // The last argument makes the editor ask for a first sticker as soon as it is on screen.
    auto pushing = stack->push(new StickerPackEditPage(shelf, social, pack, true));
    co_await std::move(pushing);
  } catch (...) {
    if (page && page->isVisible()) zk_style::showCenterToast(page, errorOf(std::current_exception()));
  }
}

// ---------------------------------------------------------------- edit page

StickerPackEditPage::StickerPackEditPage(std::shared_ptr<StickerShelf> shelf, SocialApi& social, StickerPack pack,
                                         bool startAdding, QWidget* parent)
    : ZkWidget(parent), shelf_(std::move(shelf)), social_(social), pack_(std::move(pack)), startAdding_(startAdding) {
  setObjectName(QStringLiteral("stickerPackEdit"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  const QPointer<StickerPackEditPage> self(this);
  auto* more = new sticker_editor_parts::TextPress(QStringLiteral("⋮"), Zk::ink(current()));
  more->setObjectName(QStringLiteral("stickerPackEditMenu"));
  connect(more, &QAbstractButton::clicked, this, [self] {
    if (self) self->menu();
  });
  // The title is read from pack_ through a function, so after a rename took() only has to repaint
  // the bar.
  bar_ = new ZkAppBar([self] { return self ? self->pack_.shownTitle() : QString(); },
      [this] { PageStack::closePage(this); }, {more}, this);
  outer->addWidget(bar_);
  scroll_ = list_page_parts::plainScroll(this);
  // With the bar always shown, the viewport's width doesn't depend on how many rows there are. A
  // rebuild therefore can't change the width that resizeEvent() compares and set off another one.
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  outer->addWidget(scroll_, 1);
  rebuild();
}

void StickerPackEditPage::showEvent(QShowEvent* e) {
  ZkWidget::showEvent(e);
  if (std::exchange(started_, true)) return;
  // The given pack is already drawn; this replaces it with the current one once it arrives. The
  // request to add a sticker is only noted here and carried out after the first paint.
  reloadPack();
  addAfterFrame_ = startAdding_;
}

void StickerPackEditPage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Zk::page(*theme()));
  // Adding asks over the page: only once the page is on screen.
  if (std::exchange(addAfterFrame_, false)) {
    const QPointer<StickerPackEditPage> self(this);
    // The call is queued so that add() runs from the event loop, after painting has finished, and
    // not inside the paint event. The flag was cleared beforehand, so later paints don't ask
    // again.
    QMetaObject::invokeMethod(
        this,
        [self] {
          if (self) self->add();
        },
        Qt::QueuedConnection);
  }
}

void StickerPackEditPage::resizeEvent(QResizeEvent* e) {
  ZkWidget::resizeEvent(e);
  // The grid depends on the width alone, so a change of height doesn't rebuild it.
  if (scroll_->viewport()->width() != builtFor_) rebuild();
}

void StickerPackEditPage::restyle() { rebuild(); }

// The add tile comes first, followed by the stickers in pack order. Cells that have been deleted
// in the meantime are skipped.
QList<QAbstractButton*> StickerPackEditPage::cells() const {
  QList<QAbstractButton*> out;
  for (const QPointer<QAbstractButton>& c : cells_) {
    if (c) out << c.data();
  }
  return out;
}

QCoro::Task<void> StickerPackEditPage::reloadPack() {
  const QPointer<StickerPackEditPage> self(this);
  const std::shared_ptr<StickerShelf> shelf = shelf_;
  try {
    auto asking = shelf->api().pack(pack_.id);
    StickerPack fresh = co_await std::move(asking);
    if (self) self->took(fresh);
  } catch (...) {
    // The page keeps the pack it was given.
  }
}

// Every new state of the pack enters the page here. The shelf is updated only if it already has
// the pack, so editing a pack that isn't installed doesn't put it there.
void StickerPackEditPage::took(const StickerPack& pack) {
  pack_ = pack;
  if (shelf_ && shelf_->has(pack.id)) shelf_->replace(pack);
  rebuild();
  bar_->update();
}

QCoro::Task<void> StickerPackEditPage::add() {
  // Checked before the picker opens, so nobody prepares a sticker that the full pack has no room
  // for.
  if (pack_.count >= kMaxStickers) {
    zk_style::showCenterToast(this, L(QStringLiteral("一个表情包最多 120 个表情")));
    co_return;
  }
  const QPointer<StickerPackEditPage> self(this);
  const std::shared_ptr<StickerShelf> shelf = shelf_;
  StickerEditorServices services;
  services.files = shelf->files();
  auto adding = addStickerTo(this, shelf->api(), pack_, social_, std::move(services));
  const std::optional<StickerPack> added = co_await std::move(adding);
  if (!added || !self || !self->isVisible()) co_return;
  self->took(*added);
  zk_style::showCenterToast(self, L(QStringLiteral("已添加")));
}

// Runs one edit and shows the pack that comes back. Nothing on the page changes before the answer,
// so a failed call leaves the old grid and needs no undoing. The callers capture their values by
// copy, because the page may be gone while the call runs.
QCoro::Task<void> StickerPackEditPage::change(std::function<QCoro::Task<StickerPack>(StickerApi&)> call) {
  const QPointer<StickerPackEditPage> self(this);
  const std::shared_ptr<StickerShelf> shelf = shelf_;
  try {
    auto asking = call(shelf->api());
    StickerPack pack = co_await std::move(asking);
    if (self) self->took(pack);
  } catch (...) {
    if (self && self->isVisible()) zk_style::showCenterToast(self, errorOf(std::current_exception()));
  }
}

QCoro::Task<void> StickerPackEditPage::stickerMenu(Sticker sticker, int index) {
  const QPointer<StickerPackEditPage> self(this);
  const std::shared_ptr<StickerShelf> shelf = shelf_;
  const QString packID = pack_.id;
  // Decides which moves are offered. In a pack of five, index 0 can only go right, index 4 can go
  // first or left, and the ones between have all three; a single sticker has none.
  const int last = static_cast<int>(pack_.stickers.size()) - 1;
  QList<ZkChoice<QString>> choices{{QStringLiteral("preview"), L(QStringLiteral("预览"))},
                                   {QStringLiteral("emoji"), L(QStringLiteral("修改对应的表情符号"))}};
  if (index > 0) {
    choices.append({QStringLiteral("first"), L(QStringLiteral("移到最前"))});
    choices.append({QStringLiteral("left"), L(QStringLiteral("往前移"))});
  }
  if (index < last) choices.append({QStringLiteral("right"), L(QStringLiteral("往后移"))});
  choices.append({QStringLiteral("delete"), L(QStringLiteral("删除")), true});
  auto asking = zk_style::showZkChoices(this, choices, sticker.emoji.isEmpty() ? L(QStringLiteral("表情")) : sticker.emoji);
  const std::optional<QString> chosen = co_await std::move(asking);
  // The page is checked again after each question, since the code below uses `this` directly.
  if (!chosen || !self) co_return;
  const QString id = sticker.id;
  if (*chosen == u"preview") {
    co_await sticker_panel::showStickerPreview(this, social_.line().endpoints(), shelf.get(), sticker);
  } else if (*chosen == u"emoji") {
    const std::optional<QString> emoji = co_await pickStickerEmoji(this);
    if (!emoji || emoji->isEmpty() || !self) co_return;
    const QString picked = *emoji;
    co_await change([packID, id, picked](StickerApi& api) { return api.setEmoji(packID, id, picked); });
  } else if (*chosen == u"first" || *chosen == u"left" || *chosen == u"right") {
    // From index 3 the target is 0 for "first", 2 for "left" and 4 for "right". The menu left out
    // the moves that would run past either end.
    const int to = *chosen == u"first" ? 0 : *chosen == u"left" ? index - 1 : index + 1;
    co_await change([packID, id, to](StickerApi& api) { return api.move(packID, id, to); });
  } else if (*chosen == u"delete") {
    auto confirming = zk_style::showZkConfirm(this, L(QStringLiteral("已经发出的不受影响。")), L(QStringLiteral("删除")),
                                              L(QStringLiteral("删除这个表情？")), std::nullopt, true);
    const bool sure = co_await std::move(confirming);
    if (!sure || !self) co_return;
    co_await change([packID, id](StickerApi& api) { return api.remove(packID, id); });
  }
}

QCoro::Task<void> StickerPackEditPage::menu() {
  const QPointer<StickerPackEditPage> self(this);
  const std::shared_ptr<StickerShelf> shelf = shelf_;
  // The menu works on a copy, so the title shown, the link and the install all concern the same
  // pack even if a reload replaces pack_ while the menu is open.
  const StickerPack pack = pack_;
  QList<ZkChoice<QString>> choices{{QStringLiteral("rename"), L(QStringLiteral("重命名"))},
                                   {QStringLiteral("link"), L(QStringLiteral("复制链接"))}};
  if (!shelf->has(pack.id)) choices.append({QStringLiteral("install"), L(QStringLiteral("加到我的表情面板"))});
  choices.append({QStringLiteral("delete"), L(QStringLiteral("删除表情包")), true});
  auto asking = zk_style::showZkChoices(this, choices, pack.shownTitle());
  const std::optional<QString> chosen = co_await std::move(asking);
  if (!chosen || !self) co_return;
  if (*chosen == u"rename") {
    co_await rename();
  } else if (*chosen == u"link") {
    // The link is built from the pack's name, not from the title that rename() offers for editing.
    QGuiApplication::clipboard()->setText(sticker_api::qvStickerLinkOf(shelf->endpoints(), pack.name));
    zk_style::showCenterToast(this, L(QStringLiteral("链接已复制，发给朋友就能添加")));
  } else if (*chosen == u"install") {
    try {
      auto installing = shelf->install(pack);
      co_await std::move(installing);
      if (self && self->isVisible()) zk_style::showCenterToast(self, L(QStringLiteral("已添加表情包")));
    } catch (...) {
      if (self && self->isVisible()) zk_style::showCenterToast(self, errorOf(std::current_exception()));
    }
  } else if (*chosen == u"delete") {
    co_await deletePack();
  }
}

QCoro::Task<void> StickerPackEditPage::rename() {
  const QPointer<StickerPackEditPage> self(this);
  auto asking = sticker_pages::askPackName(this, L(QStringLiteral("重命名")), L(QStringLiteral("保存")), pack_.title, false);
  const std::optional<QString> title = co_await std::move(asking);
  // An empty title is treated like a cancelled dialog and keeps the old one.
  if (!title || title->isEmpty() || !self) co_return;
  const QString packID = pack_.id, text = *title;
  co_await change([packID, text](StickerApi& api) { return api.rename(packID, text); });
}

// The service deletes first. If that fails, the message is shown and both the shelf and the page
// stay as they were; only after success is the pack forgotten locally.
QCoro::Task<void> StickerPackEditPage::deletePack() {
  const QPointer<StickerPackEditPage> self(this);
  const std::shared_ptr<StickerShelf> shelf = shelf_;
  const QString packID = pack_.id;
  auto confirming = zk_style::confirmTwice(
      this, L(QStringLiteral("删除后，添加了这个表情包的人都不能再用它；已经发出的表情不受影响。")),
      L(QStringLiteral("删除表情包")), L(QStringLiteral("删除")));
  const bool sure = co_await std::move(confirming);
  if (!sure || !self) co_return;
  try {
    auto deleting = shelf->api().deletePack(packID);
    co_await std::move(deleting);
  } catch (...) {
    if (self && self->isVisible()) zk_style::showCenterToast(self, errorOf(std::current_exception()));
    co_return;
  }
  // This works through the local reference to the shelf, so the pack is forgotten even if the page
  // was closed during the request. The sync runs on its own and doesn't delay the closing.
  shelf->forget(packID);
  shelf->sync(true);
  if (self) PageStack::closePage(self);
}

// Lays out the grid by hand in unscaled units. At scale 1, a viewport of 420 gives 420 / 96 = 4
// columns, a cell width of (420 - 24) / 4 = 99 and a row height of 117. A width of 800 gives 8
// columns of 97, while at 300 the minimum of four still holds and the cells shrink to 69.
void StickerPackEditPage::rebuild() {
  const double k = scale();
  const int at = scroll_->verticalScrollBar()->value();
  // Remembered so that resizeEvent() can tell whether the grid still fits the viewport.
  builtFor_ = scroll_->viewport()->width();
  const double avail = std::max(1, builtFor_) / k;
  const int c = std::max(4, static_cast<int>(std::floor(avail / 96)));
  const double w = (avail - 24) / c;
  const double rowH = w + 18;
  cells_.clear();
  const QPointer<StickerPackEditPage> self(this);
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("stickerEditGrid"));
  const int count = static_cast<int>(pack_.stickers.size()) + 1;
  // Rounds up: eight stickers and the add tile make 9 cells, and (9 + 4 - 1) / 4 gives 3 rows. The
  // add tile guarantees at least one row.
  const int rows = (count + c - 1) / c;
  auto* counted = new ZkLabel(
      L(QStringLiteral("%s / 120 个表情")).replace(QStringLiteral("%s"), QString::number(pack_.count)), content);
  counted->setObjectName(QStringLiteral("stickerEditCount"));
  counted->setAlignment(Qt::AlignHCenter);
  counted->setStyleSheet(QStringLiteral("color:%1;font-size:12.5px;").arg(Zk::sub(current()).name()));
  counted->setGeometry(0, static_cast<int>(4 * k), static_cast<int>(avail * k), static_cast<int>(20 * k));
  auto place = [&](QAbstractButton* cell, int i) {
    cell->setParent(content);
    // Cell 5 in a grid of four columns, 99 wide and 117 high, sits in column 1 of row 1, at x = 12
    // + 99 = 111 and y = 28 + 117 = 145. The 28 at the top leaves room for the count line.
    cell->setGeometry(QRectF((12 + (i % c) * w) * k, (28 + (i / c) * rowH) * k, w * k, rowH * k).toRect());
    cells_.append(cell);
  };
  auto* addTile = new AddTile;
  connect(addTile, &QAbstractButton::clicked, this, [self] {
    if (self) self->add();
  });
  place(addTile, 0);
  for (int i = 0; i < pack_.stickers.size(); ++i) {
    const Sticker sticker = pack_.stickers[i];
    auto* cell = new EditCell(social_.line().endpoints(), sticker, w, nullptr);
    // The menu gets the sticker's position in the pack, not its cell number, which is one higher
    // because of the add tile.
    connect(cell, &QAbstractButton::clicked, this, [self, sticker, i] {
      if (self) self->stickerMenu(sticker, i);
    });
    // A hold opens the preview directly; HoldPress then drops the release, so the menu doesn't
    // open as well.
    cell->onHold = [self, sticker] {
      if (self) sticker_panel::showStickerPreview(self, self->social_.line().endpoints(), self->shelf_.get(), sticker);
    };
    place(cell, i + 1);
  }
  auto* footer = new ZkLabel(L(QStringLiteral("可以用照片（能去背景、加文字）、GIF、短视频，或 Telegram 的 .webp / .tgs / .webm "
                                             "表情。复制链接发给朋友，他们就能添加这个表情包。")),
                            content);
  footer->setWordWrap(true);
  footer->setStyleSheet(QStringLiteral("color:%1;font-size:12.5px;").arg(Zk::sub(current()).name()));
  const int top = static_cast<int>((28 + rows * rowH + 8) * k);
  const int fw = static_cast<int>((avail - 32) * k);
  // No layout manages the footer, so its wrapped height has to be asked for at exactly the width
  // it is given.
  footer->setGeometry(static_cast<int>(16 * k), top, fw, footer->heightForWidth(fw));
  // The content has no layout to report a size, so its height is set from the end of the footer
  // plus a margin of 16. Without it the scroll area wouldn't know how far to scroll.
  content->setMinimumHeight(top + footer->height() + static_cast<int>(16 * k));
  scroll_->setWidget(content);
  scroll_->verticalScrollBar()->setValue(at);
}
