/*
 * Builds two pages: one post with its comment bar and menu, and the list of notices that lead to
 * such posts. Each page owns a model, detail_ or inbox_, whose changed signal runs shown(), and
 * shown() sets the widgets from the model's present state. The constructors connect that signal
 * and call shown() once before they start loading, so the first state is drawn and no later one is
 * missed. The menu and the comment field are coroutines that can outlive the page, so they check a
 * QPointer after waiting. Tapping a notice puts a new detail page on the page stack.
 */
#include "moments/moment_pages.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/page_stack.h"
#include "kit/zk_app_bar.h"
#include "kit/zk_label.h"
#include "kit/zk_overlays.h"
#include "kit/zk_style.h"
#include "moments/moment_card.h"
#include "moments/moment_feed_parts.h"
#include "moments/moment_feed_view.h"
#include "moments/moment_media.h"
#include "moments/moment_menus.h"
#include "moments/moments_hub.h"

using l10n::L;
using zk_style::showCenterToast;

namespace {

// The page paints its own colour; the list over it lets it show through.
QScrollArea* scrolling(QWidget* parent) {
  auto* area = new QScrollArea(parent);
  area->setFrameShape(QFrame::NoFrame);
  // The content takes the viewport's width, so long text wraps; with the horizontal bar off,
  // nothing could be reached sideways.
  area->setWidgetResizable(true);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->viewport()->setAutoFillBackground(false);
  return area;
}

void paintPage(QWidget* page) {
  QPainter p(page);
  // The theme is read at each paint, so a repaint is enough to follow a theme change.
  p.fillRect(page->rect(), Zk::page(*app_theme::currentTheme()));
}

// What a list's scrolled content lies on: the page's colour.
class PageFill : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  // QScrollArea turns on background filling for the widget set in it; this paints the theme's page
  // colour over that.
  void paintEvent(QPaintEvent*) override { paintPage(this); }
};

// The post's card in the frame the lists give it: rounded on the card
// colour, a faint border in the dark theme.
class CardFrame : public PageFill {
 public:
  explicit CardFrame(QWidget* card) : card_(card) {
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(MomentFeedView::kSide, MomentFeedView::kGap, MomentFeedView::kSide, MomentFeedView::kGap);
    box->addWidget(card);
    // Takes the spare height when the viewport is taller than the card, which stays at the top at
    // its own height.
    box->addStretch(1);
  }

 protected:
  void paintEvent(QPaintEvent* e) override {
    // The page colour goes first, then the rounded shape; the card is a child and paints itself on
    // top of both.
    PageFill::paintEvent(e);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QvTheme& t = *app_theme::currentTheme();
    QPainterPath path;
    // Half a pixel inwards puts the one pixel border on whole pixels: a card from x 12 to 312
    // gives a path from 12.5 to 311.5, whose stroke covers 12 to 13 and 311 to 312.
    path.addRoundedRect(QRectF(card_->geometry()).adjusted(0.5, 0.5, -0.5, -0.5), MomentFeedView::kRadius,
                        MomentFeedView::kRadius);
    p.fillPath(path, Zk::card(t));
    if (Zk::darkOf(t)) p.strokePath(path, QPen(QColor(255, 255, 255, 20), 1));
  }

 private:
  QWidget* card_;
};

constexpr int kRowSide = 16;
constexpr int kFaceRadius = 20;
constexpr int kRowGap = 12;

// The actor's avatar; a tap on it is its own, not the row's.
class TapFace : public ZkWidget {
 public:
  TapFace(const QString& name, const QString& face, std::function<void()> tap, QWidget* parent = nullptr)
      : ZkWidget(parent), tap_(std::move(tap)) {
    auto* avatar = new ZkAvatar(name, kFaceRadius, face, std::nullopt, false, this);
    // The avatar lets the mouse through, so presses reach this widget and its handlers below.
    avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(avatar->sizeHint());
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  // Accepting the press stops it from passing up to the row, so the matching release comes here as
  // well.
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
  void mouseReleaseEvent(QMouseEvent* e) override {
    e->accept();
    // A release outside the avatar cancels the tap, and an empty callback makes it do nothing.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && tap_) tap_();
  }

 private:
  std::function<void()> tap_;
};

// A like's line: the heart alone.
class HeartMark : public ZkWidget {
 public:
  explicit HeartMark(QWidget* parent = nullptr) : ZkWidget(parent) { setFixedSize(18, 18); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    zk_icons::paint(p, zk_icons::Icon::heartOutline, QRectF(rect()), Zk::accent(*app_theme::currentTheme()));
  }
};

// At most `lines` lines of its text, the last one ending in an ellipsis
// when cut; cut again for each width.
class CappedText : public ZkLabel {
 public:
  CappedText(QString text, int lines) : full_(std::move(text)), lines_(lines) {
    setWordWrap(true);
    setText(full_);
  }
  // QWidget::setFont is not virtual, so this only hides it: called through a base pointer, the
  // font would change without a new cut. Callers must hold a CappedText pointer.
  void setFont(const QFont& font) {
    ZkLabel::setFont(font);
    recut();
  }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    ZkLabel::resizeEvent(e);
    recut();
  }

 private:
  void recut() {
    // Before the first layout the width can be 0; at least 1 keeps the line breaking below going
    // forward.
    const int width = std::max(1, contentsRect().width());
    const QFontMetrics metrics(font());
    setMaximumHeight(lines_ * metrics.lineSpacing());
    // Starts from full_ and not from the text on show, so a wider label gets back the words cut
    // earlier.
    QTextLayout layout(full_, font());
    layout.beginLayout();
    int shown = 0;
    qsizetype lastStart = 0;
    bool cut = false;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(width);
      // With lines_ at 3, a fourth valid line proves the text too long; lastStart still points at
      // the start of the third.
      if (shown == lines_) {
        cut = true;
        break;
      }
      lastStart = line.textStart();
      ++shown;
    }
    layout.endLayout();
    // The lines before the last stay as they are, and all the remaining text is elided as one line
    // to the label's width.
    const QString text =
        cut ? full_.left(lastStart) + metrics.elidedText(full_.mid(lastStart), Qt::ElideRight, width) : full_;
    // An unchanged text is not set again, which spares a new layout pass on each resize.
    if (text != this->text()) setText(text);
  }

  QString full_;
  int lines_;
};

// One notice: avatar, name, what happened and when, and the post on the
// right; on the selected colour while unread, a hairline under it that
// starts after the avatar.
class NoticeRow : public ZkWidget {
 public:
  NoticeRow(MomentsHub& hub, const MomentNotice& notice, bool hairline, std::function<void()> open,
            std::function<void()> openActor, QWidget* parent = nullptr)
      : ZkWidget(parent), unread_(!notice.read), hairline_(hairline), open_(std::move(open)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kRowSide, 10, kRowSide, 10);
    row->setSpacing(kRowGap);
    // The avatar gets the actor's callback and the row keeps `open`, so the two taps lead to
    // different places.
    auto* avatar = new TapFace(hub.name(notice.from), hub.face(notice.from), std::move(openActor));
    row->addWidget(avatar, 0, Qt::AlignTop);
    auto* middle = new QVBoxLayout;
    auto* name = new ZkLabel(hub.name(notice.from));
    QFont semi = zk_style::font(14, 600);
    name->setFont(semi);
    name->setStyleSheet(QStringLiteral("color:%1").arg(Zk::accent(*app_theme::currentTheme()).name()));
    middle->addWidget(name);
    const moment_inbox::What what = moment_inbox::what(notice);
    if (what.heart) {
      middle->addWidget(new HeartMark);
    } else {
      middle->addWidget(new CappedText(what.text, 3));
    }
    auto* when = new ZkLabel(momentTime(notice.at, systemClock()));
    when->setFont(zk_style::font(12));
    when->setStyleSheet(QStringLiteral("color:%1").arg(Zk::sub(*app_theme::currentTheme()).name()));
    middle->addWidget(when);
    row->addLayout(middle, 1);
    QWidget* side = nullptr;
    switch (moment_inbox::side(notice)) {
      case moment_inbox::Side::gone: {
        auto* gone = new ZkLabel(L(QStringLiteral("已删除")));
        gone->setAlignment(Qt::AlignRight | Qt::AlignTop);
        side = gone;
        break;
      }
      case moment_inbox::Side::thumb:
        side = new MomentPicture(notice.thumb, std::nullopt, 56, 56, 4);
        break;
      case moment_inbox::Side::text: {
        auto* text = new CappedText(notice.postText, 3);
        text->setFont(zk_style::font(12));
        text->setStyleSheet(QStringLiteral("color:%1").arg(Zk::sub(*app_theme::currentTheme()).name()));
        side = text;
        break;
      }
    }
    // Each case above must set `side`, since it is used here without a null check. The fixed 56
    // pixels keep the middle column equally wide in all rows.
    side->setFixedWidth(56);
    row->addWidget(side, 0, Qt::AlignTop);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QvTheme& t = *app_theme::currentTheme();
    if (unread_) p.fillRect(rect(), Zk::pick(t));
    // The line starts at 16 + 2 * 20 + 12 = 68, where the text column begins; its width runs past
    // the right edge and is clipped by the widget.
    if (hairline_) p.fillRect(QRect(kRowSide + 2 * kFaceRadius + kRowGap, height() - 1, width(), 1), Zk::line(t));
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && open_) open_();
  }

 private:
  bool unread_;
  bool hairline_;
  std::function<void()> open_;
};

// The last row while a next page remains.
QWidget* pagingRow() {
  // Made without a parent; the layout it is inserted into gives it one, and shown() deletes it
  // with the notice rows.
  auto* row = new QWidget;
  auto* box = new QHBoxLayout(row);
  box->setContentsMargins(0, 12, 0, 12);
  box->addWidget(new MomentRing(20), 0, Qt::AlignHCenter);
  return row;
}

}  // namespace

MomentDetailPage::MomentDetailPage(MomentsHub& hub, QString postID, std::optional<Moment> initial, QWidget* parent)
    : ZkWidget(parent), hub_(hub), detail_(hub, std::move(postID), std::move(initial)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* more = new MomentIconButton(zk_icons::Icon::moreHoriz);
  more_ = more;
  // The app bar's callback goes through this pointer, so it does nothing once the page is gone.
  QPointer<MomentDetailPage> self(this);
  column->addWidget(new ZkAppBar([] { return L(QStringLiteral("详情")); },
                                 [self] {
                                   if (self) PageStack::closePage(self);
                                 },
                                 {more}, this));
  scroll_ = scrolling(this);
  column->addWidget(scroll_, 1);
  message_ = new ZkLabel(this);
  message_->setAlignment(Qt::AlignCenter);
  message_->setWordWrap(true);
  column->addWidget(message_, 1);
  ring_ = new MomentRing(28);
  column->addWidget(ring_, 1, Qt::AlignCenter);
  // A pull awaits the task of the same load, so the pull control can follow it to its end.
  pull_ = new MomentPull(scroll_, [this] { return detail_.load(); });
  bar_ = new QPushButton(L(QStringLiteral("写评论…")), this);
  bar_->setCursor(Qt::PointingHandCursor);
  bar_->setFlat(true);
  const QvTheme& t = *app_theme::currentTheme();
  bar_->setStyleSheet(QStringLiteral("QPushButton{background:%1;color:%2;border:none;border-radius:18px;"
                                     "padding:9px 16px;text-align:left;margin:8px 12px}")
                          .arg(Zk::field(t).name(QColor::HexArgb), Zk::sub(t).name()));
  column->addWidget(bar_);
  connect(more_, &QAbstractButton::clicked, this, [this] { menu(); });
  connect(bar_, &QPushButton::clicked, this, [this] { comment(); });
  connect(&detail_, &MomentDetail::changed, this, &MomentDetailPage::shown);
  connect(&detail_, &MomentDetail::failed, this, [this](const QString& m) { showCenterToast(this, m); });
  // With an initial post the card is on the page before start() runs; without one the ring shows
  // until the model has a post or an error.
  shown();
  detail_.start();
}

void MomentDetailPage::paintEvent(QPaintEvent*) { paintPage(this); }

void MomentsInboxPage::paintEvent(QPaintEvent*) { paintPage(this); }

// The scroll area, the message and the ring share one place in the column, and the conditions here
// let exactly one show: the post if there is one, else the error, else the ring. An old post stays
// on show when a later load fails.
void MomentDetailPage::shown() {
  const std::optional<Moment>& post = detail_.post();
  more_->setVisible(post.has_value());
  scroll_->setVisible(post.has_value());
  message_->setVisible(!post && detail_.error());
  message_->setText(detail_.error().value_or(QString()));
  ring_->setVisible(!post && !detail_.error());
  bar_->setVisible(post && post->canInteract);
  if (!post) {
    // The frame goes with its card.
    delete scroll_->takeWidget();
    // The card was a child of the deleted frame, so the pointer must go too; the next post then
    // gets a new card.
    card_ = nullptr;
    return;
  }
  if (card_) {
    // The same card takes the new state, so the scroll area keeps its content widget across
    // updates.
    card_->setPost(*post);
  } else {
    card_ = new MomentCard(&hub_, *post, true);
    scroll_->setWidget(new CardFrame(card_));
  }
}

QCoro::Task<void> MomentDetailPage::comment() {
  if (!detail_.post()) co_return;
  QPointer<MomentDetailPage> self(this);
  const std::optional<QString> typed = co_await showMomentInput(this, L(QStringLiteral("评论")));
  // The page may have been closed while the sheet was open, so `self` is tested before detail_ is
  // touched.
  if (!self || !typed || typed->trimmed().isEmpty()) co_return;
  co_await detail_.comment(*typed);
}

QCoro::Task<void> MomentDetailPage::menu() {
  if (!detail_.post()) co_return;
  using zk_icons::Icon;
  // A copy, because the model can change or lose its post while the menu is open; the chosen
  // action then works on the post the menu was built for.
  const Moment post = *detail_.post();
  QList<MomentMenuItem<QString>> items;
  // Entries keep the order they come in, and one with no branch here is left out. For forward,
  // copy, delete the divider falls before index 2, the first danger row; if a danger row comes
  // first there is none.
  for (const QString& entry : moment_detail::menuEntries(post)) {
    if (entry == u"forward") items.append({entry, Icon::forward, L(QStringLiteral("转发给朋友")), false});
    else if (entry == u"copy") items.append({entry, Icon::copy, L(QStringLiteral("复制文字")), false});
    else if (entry == u"report") items.append({entry, Icon::flag, L(QStringLiteral("举报")), true});
    else if (entry == u"delete") items.append({entry, Icon::trash, L(QStringLiteral("删除")), true});
  }
  QPointer<MomentDetailPage> self(this);
  const std::optional<QString> chosen = co_await showMomentMenu<QString>(this, momentAnchor(more_), items);
  if (!self || !chosen) co_return;
  if (*chosen == u"forward") {
    forwardMoment(hub_, post);
  } else if (*chosen == u"copy") {
    QGuiApplication::clipboard()->setText(post.text);
    showCenterToast(this, L(QStringLiteral("已复制")));
  } else if (*chosen == u"report") {
    co_await reportMoment(this, &hub_, post);
  } else if (*chosen == u"delete") {
    const bool gone = co_await deleteMoment(this, &hub_, post);
    // Deleting waits on the user and the service, so the page is checked a second time before it
    // is closed.
    if (!gone || !self) co_return;
    // Without a stack, or when the stack cannot pop, the page stays where it is.
    if (PageStack* stack = PageStack::holding(this); stack && stack->canPop()) PageStack::closePage(this);
  }
}

MomentsInboxPage::MomentsInboxPage(MomentsHub& hub, QWidget* parent) : ZkWidget(parent), hub_(hub), inbox_(hub) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  QPointer<MomentsInboxPage> self(this);
  column->addWidget(new ZkAppBar([] { return L(QStringLiteral("消息")); },
                                 [self] {
                                   if (self) PageStack::closePage(self);
                                 },
                                 {}, this));
  scroll_ = scrolling(this);
  column_ = new PageFill;
  rowsLayout_ = new QVBoxLayout(column_);
  rowsLayout_->setContentsMargins(0, 0, 0, 0);
  rowsLayout_->setSpacing(0);
  // The message, the ring and the stretch stay in this layout for the page's life; notice rows are
  // inserted above them from index 0.
  message_ = new ZkLabel(column_);
  message_->setAlignment(Qt::AlignCenter);
  message_->setWordWrap(true);
  rowsLayout_->addWidget(message_);
  ring_ = new MomentRing(28, {}, column_);
  rowsLayout_->addWidget(ring_, 0, Qt::AlignHCenter);
  rowsLayout_->addStretch(1);
  scroll_->setWidget(column_);
  column->addWidget(scroll_, 1);
  connect(&inbox_, &MomentInbox::changed, this, &MomentsInboxPage::shown);
  connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
    // Passes the distance left to the bottom: with a maximum of 2000 and a value of 1700 it is
    // 300. The model decides whether that is near enough for a next page.
    inbox_.nearEnd(scroll_->verticalScrollBar()->maximum() - value);
  });
  pull_ = new MomentPull(scroll_, [this] { return pulled(); });
  shown();
  inbox_.load();
}

QCoro::Task<void> MomentsInboxPage::pulled() {
  // A pull during a running load ends at once instead of starting a second one.
  if (inbox_.loading()) co_return;
  co_await inbox_.load();
}

void MomentsInboxPage::openActor(const MomentNotice& notice) {
  if (hub_.home().openPerson) hub_.home().openPerson(this, notice.from.userID);
}

QList<QWidget*> MomentsInboxPage::rows() const {
  QList<QWidget*> out;
  for (int i = 0; i < rowsLayout_->count(); ++i) {
    // The stretch has no widget and is skipped. The paging row is counted in, so shown() clears it
    // too.
    QWidget* w = rowsLayout_->itemAt(i)->widget();
    if (w && w != message_ && w != ring_) out.append(w);
  }
  return out;
}

void MomentsInboxPage::shown() {
  // Deleting a widget also takes it out of its layout. rows() returned a separate list, so the
  // shifting layout indexes do no harm to the loop.
  for (QWidget* row : rows()) delete row;
  const QList<MomentNotice>& items = inbox_.items();
  // Shown only for an empty list at rest, with the error if there is one and the hint otherwise.
  // An error that comes while notices are listed is not shown here.
  message_->setVisible(!inbox_.loading() && items.isEmpty());
  message_->setText(inbox_.error().value_or(L(QStringLiteral("朋友给你点赞、评论或提到你，会出现在这里"))));
  ring_->setVisible(inbox_.loading());
  int at = 0;
  for (int i = 0; i < items.size(); ++i) {
    const MomentNotice& notice = items[i];
    // Each row but the last has a line, and the last has one only if the paging row follows. Five
    // notices and an empty cursor give lines under the first four.
    const bool line = i + 1 < items.size() || !inbox_.cursor().isEmpty();
    // The callbacks hold their own copy of the notice, since the model's list may be replaced
    // while the row still stands.
    rowsLayout_->insertWidget(at++, new NoticeRow(
                                        hub_, notice, line, [this, notice] { openNotice(notice); },
                                        [this, notice] { openActor(notice); }));
  }
  if (!items.isEmpty() && !inbox_.cursor().isEmpty()) rowsLayout_->insertWidget(at++, pagingRow());
}

void MomentsInboxPage::openNotice(const MomentNotice& notice) {
  if (notice.postGone) {
    showCenterToast(this, L(QStringLiteral("这条朋友圈已经看不到了")));
    return;
  }
  // Only the ID is passed on, so the new page opens without a post and loads it itself. Outside a
  // stack no page is made.
  if (PageStack* stack = PageStack::of(this)) stack->show(new MomentDetailPage(hub_, notice.postID, std::nullopt));
}
