/*
 * Shows a card at the bottom of the window that invites the user to join something, and answers
 * whether they did. showInviteJoinSheet() opens an InviteJoinRoute and waits for the value it is
 * popped with. The route lays out avatar, texts and two buttons, and startJoin() runs the caller's
 * join function in a coroutine that can outlive the route. Success pops true, a refusal with a
 * message keeps the sheet open for another try, and any other end pops false. While a join runs,
 * busy_ blocks both buttons and the Enter and Escape keys. The channel functions at the end only
 * fill in the sheet's texts.
 */
#include "channels/invite_join_sheet.h"

#include <algorithm>
#include <utility>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "channels/channel_pages.h"
#include "channels/channel_records.h"
#include "core/chat_api.h"
#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/zk_label.h"
#include "kit/zk_style.h"
#include "kit/zk_style_views.h"

using l10n::L;

namespace channel_pages {

namespace {

// The 48 taken off this in the size hints is the card's left and right margin of 24 each, leaving
// 432 for the content.
constexpr int kMaxWidth = 480;
constexpr int kAboutLines = 6;
constexpr int kButtonHeight = 46;

// The about text: plain words in up to six lines, the last cut with an
// ellipsis when more would follow.
class AboutText : public QWidget {
 public:
  AboutText(QString text, QWidget* parent) : QWidget(parent), text_(std::move(text)) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The height depends on the wrapping, so the layout has to ask heightForWidth() once it knows
    // the width.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    QFont f = font();
    f.setPixelSize(14);
    setFont(f);
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return lineCount(width) * lineHeight(); }
  QSize sizeHint() const override { return {kMaxWidth - 48, heightForWidth(kMaxWidth - 48)}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(Zk::sub(*app_theme::currentTheme()));
    // Painting and heightForWidth() lay the text out by the same function, so the rows drawn match
    // the height reserved as long as the width is the same.
    const QStringList lines = laidLines(width());
    for (qsizetype i = 0; i < lines.size(); ++i) {
      const QRect row(0, static_cast<int>(i) * lineHeight(), width(), lineHeight());
      p.drawText(row, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine, lines[i]);
    }
  }

 private:
  // Font height times 1.4, rounded to the nearest pixel: 17 gives 23.8 and so 24.
  int lineHeight() const { return static_cast<int>(QFontMetricsF(font()).height() * 1.4 + 0.5); }
  int lineCount(int width) const { return static_cast<int>(laidLines(width).size()); }
  QStringList laidLines(int width) const {
    QStringList out;
    // No lines means a height of 0.
    if (text_.trimmed().isEmpty() || width <= 0) return out;
    QString flat = text_;
    // QTextLayout breaks at a line separator but not at a newline. The swap is one character for
    // one, so positions in the layout remain valid in flat.
    flat.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(flat, font());
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    const QFontMetrics fm(font());
    while (true) {
      QTextLine line = layout.createLine();
      if (!line.isValid()) break;
      line.setLineWidth(width);
      const QString rest = flat.mid(line.textStart());
      // Five lines are out, so this is the sixth and last. If text follows it, everything left is
      // handed to elidedText, which cuts it to the width; otherwise just this line is taken.
      // Separators become spaces because the row is drawn as a single line.
      if (out.size() == kAboutLines - 1) {
        const bool more = line.textStart() + line.textLength() < flat.size();
        QString last = more ? rest : rest.left(line.textLength());
        last.replace(QChar::LineSeparator, QLatin1Char(' '));
        out << (more ? fm.elidedText(last, Qt::ElideRight, width) : last.trimmed());
        break;
      }
      QString shown = flat.mid(line.textStart(), line.textLength());
      // A line's length includes the separator that ended it. An empty line stays in the list as
      // "" and keeps its blank row.
      shown.remove(QChar::LineSeparator);
      out << shown.trimmed();
    }
    layout.endLayout();
    return out;
  }

  QString text_;
};

// The full-width join button; a small turning arc beside its label while
// the join runs.
class JoinButton : public QAbstractButton {
 public:
  JoinButton(const QString& label, QWidget* parent) : QAbstractButton(parent) {
    setText(label);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(kButtonHeight);
    spin_.setInterval(60);
    connect(&spin_, &QTimer::timeout, this, [this] {
      // 30 degrees every 60 ms makes a full turn in 12 ticks, or 720 ms.
      turn_ = (turn_ + 30) % 360;
      update();
    });
  }
  // The timer runs only while busy, so an idle sheet does not keep repainting. Enabling and
  // disabling is left to the route.
  void setBusy(bool on) {
    busy_ = on;
    turn_ = 0;
    if (on) spin_.start();
    else spin_.stop();
    update();
  }
  QSize sizeHint() const override { return {kMaxWidth - 48, kButtonHeight}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QvTheme& t = *app_theme::currentTheme();
    QColor fill = Zk::accent(t);
    // The route disables the button during a join too; busy is left out here so that the spinner
    // shows on the full colour.
    if (!isEnabled() && !busy_) fill.setAlphaF(0.5);
    // The inset of 1 leaves room for the outer half of the focus outline, which is 2 wide.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    if (hasFocus()) {
      p.setPen(QPen(Zk::ink(t), 2));
    } else {
      p.setPen(Qt::NoPen);
    }
    p.setBrush(fill);
    p.drawRoundedRect(box, 12, 12);
    QFont f = font();
    f.setPixelSize(16);
    f.setWeight(QFont::DemiBold);
    p.setFont(f);
    p.setPen(Qt::white);
    const QFontMetrics fm(f);
    const int textWidth = fm.horizontalAdvance(text());
    const int spinner = busy_ ? 18 + 8 : 0;
    // Spinner and label are centred as one block: at width 432 with a label of 64, the arc starts
    // at 171 and the label at 197; when idle the label starts at 184.
    const int left = (width() - textWidth - spinner) / 2;
    if (busy_) {
      const QRectF arc(left, (height() - 18) / 2.0, 18, 18);
      p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
      p.setBrush(Qt::NoBrush);
      // Qt counts arc angles in sixteenths of a degree, counter-clockwise, so the negative start
      // makes the arc turn clockwise. It spans 270 degrees and leaves a quarter open.
      p.drawArc(arc, -turn_ * 16, 270 * 16);
      p.setPen(Qt::white);
    }
    p.drawText(QRect(left + spinner, 0, textWidth + 2, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
  }

 private:
  QTimer spin_;
  int turn_ = 0;
  bool busy_ = false;
};

QPushButton* makeCancel(QWidget* parent) {
  auto* b = new QPushButton(L(QStringLiteral("取消")), parent);
  b->setFlat(true);
  b->setFocusPolicy(Qt::StrongFocus);
  b->setCursor(Qt::PointingHandCursor);
  const QvTheme& t = *app_theme::currentTheme();
  // The colours are fixed when the sheet is built. The #AARRGGBB form keeps the alpha of the
  // second and third, which the plain name would drop.
  b->setStyleSheet(QStringLiteral("QPushButton{color:%1;border:none;padding:8px 14px;font-size:15px;}"
                                  "QPushButton:disabled{color:%2;}"
                                  "QPushButton:focus{background:%3;border-radius:8px;}")
                       .arg(Zk::sub(t).name(), Zk::line(t).name(QColor::HexArgb), Zk::hover(t).name(QColor::HexArgb)));
  return b;
}

ZkLabel* centredLabel(const QString& text, int pixels, bool bold, const QColor& color, QWidget* parent) {
  auto* label = new ZkLabel(text, parent);
  label->setAlignment(Qt::AlignHCenter);
  label->setWordWrap(true);
  QFont f = label->font();
  f.setPixelSize(pixels);
  if (bold) f.setWeight(QFont::Bold);
  label->setFont(f);
  label->setStyleSheet(QStringLiteral("color:%1;").arg(color.name()));
  return label;
}

}  // namespace

InviteJoinRoute::InviteJoinRoute(QWidget* context, InviteJoinSheet sheet)
    : ZkRoute(context, Options{QColor(0, 0, 0, 138), true, 150, false}), sheet_(std::move(sheet)) {
  setObjectName(QStringLiteral("inviteJoinSheet"));
  card_ = new ZkCard({16, 8, QColor(0, 0, 0, 64), [] { return app_theme::currentTheme()->surface; }}, this);
  body_ = new QWidget(card_);
  auto* column = new QVBoxLayout(body_);
  column->setContentsMargins(24, 24, 24, 16);
  column->setSpacing(10);

  const QvTheme& t = *app_theme::currentTheme();
  auto* avatar = new ZkAvatar(sheet_.title, 36, sheet_.face, std::nullopt, false, body_);
  column->addWidget(avatar, 0, Qt::AlignHCenter);
  column->addWidget(centredLabel(sheet_.title, 20, true, Zk::ink(t), body_));
  column->addWidget(centredLabel(sheet_.subtitle, 14, false, Zk::sub(t), body_));
  // A blank text gets no widget at all, as an empty one would still cost the column's spacing.
  if (!sheet_.about.trimmed().isEmpty()) column->addWidget(new AboutText(sheet_.about, body_));
  column->addSpacing(8);
  auto* join = new JoinButton(sheet_.action, body_);
  join->setObjectName(QStringLiteral("joinButton"));
  column->addWidget(join);
  auto* cancel = makeCancel(body_);
  cancel->setObjectName(QStringLiteral("joinCancel"));
  column->addWidget(cancel, 0, Qt::AlignHCenter);
  join_ = join;
  cancel_ = cancel;
  QWidget::setTabOrder(join_, cancel_);
  connect(join_, &QAbstractButton::clicked, this, [this] { startJoin(); });
  connect(cancel_, &QAbstractButton::clicked, this, [this] { pop(false); });
  addBox(card_);
}

QWidget* InviteJoinRoute::card() const { return card_; }

QWidget* InviteJoinRoute::firstFocus() const { return join_; }

void InviteJoinRoute::setBusy(bool on) {
  busy_ = on;
  // The cast relies on the constructor storing a JoinButton in join_.
  static_cast<JoinButton*>(join_)->setBusy(on);
  join_->setEnabled(!on);
  cancel_->setEnabled(!on);
}

namespace {

// The join, outside the route: the route may go (its page with it) while
// the service is asked, and is looked at again only when it is still
// there.
QCoro::Task<void> runJoin(QPointer<InviteJoinRoute> route, std::function<QCoro::Task<void>()> join,
                          std::function<void(InviteJoinRoute&, bool joined, const QString& refusal)> done) {
  // The function and its callback are parameters by value, so they live in this coroutine's frame
  // and not in the route. The outcome is read from both variables: joined, not joined with a
  // reason, or not joined without one.
  bool joined = false;
  QString refusal;
  try {
    co_await join();
    joined = true;
  } catch (const ChatApiException& e) {
    refusal = e.message;
  } catch (...) {
    // The asker went, or something it did not foresee: the sheet closes
    // as not joined.
  }
  if (route) done(*route, joined, refusal);
}

}  // namespace

void InviteJoinRoute::startJoin() {
  if (busy_ || popped() || !sheet_.join) return;
  // Must come before the join starts: one that finishes without suspending calls back at once, and
  // setting busy afterwards would leave the sheet locked.
  setBusy(true);
  // The task is not awaited; its outcome arrives through the callback, which is skipped if the
  // route is gone.
  runJoin(QPointer<InviteJoinRoute>(this), sheet_.join, [](InviteJoinRoute& route, bool joined, const QString& refusal) {
    route.setBusy(false);
    if (joined) {
      route.pop(true);
    } else if (!refusal.isEmpty()) {
      zk_style::showCenterToast(&route, refusal);
    } else {
      route.pop(false);
    }
  });
}

void InviteJoinRoute::place() {
  const int w = std::min(kMaxWidth, width());
  // The width is fixed before measuring because the wrapped texts get their height from it.
  body_->setFixedWidth(w);
  body_->adjustSize();
  // heightForWidth() is -1 when nothing in the layout depends on the width; the size hint stands
  // in then.
  const int h = body_->heightForWidth(w) > 0 ? body_->heightForWidth(w) : body_->sizeHint().height();
  // Its lower corners lie below the window's edge: only the top is rounded.
  const int corner = 16;
  // In a window of 1000 by 800 with a content height of 300, the box starts at 260, 500 and is 480
  // by 316, so its last 16 fall below the edge while the body keeps its 300 in view.
  const QRect box((width() - w) / 2, height() - h, w, h + corner);
  card_->setCard(box);
  body_->setGeometry(QRect(card_->inner().topLeft(), QSize(w, h)));
}

void InviteJoinRoute::keyPressEvent(QKeyEvent* e) {
  // Enter means join wherever the focus is, except on the cancel button. It is accepted in either
  // case, so it never reaches the base route, even while busy.
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    e->accept();
    if (QApplication::focusWidget() == cancel_) {
      if (!busy_) pop(false);
    } else {
      startJoin();
    }
    return;
  }
  // Kept from the base route during a join, so Escape has no effect until the outcome is known.
  if (e->key() == Qt::Key_Escape && busy_) {
    e->accept();
    return;
  }
  ZkRoute::keyPressEvent(e);
}

QCoro::Task<bool> showInviteJoinSheet(QWidget* context, InviteJoinSheet sheet) {
  if (!context || !context->window()) co_return false;
  auto* route = new InviteJoinRoute(context, std::move(sheet));
  route->open();
  const std::any answer = co_await route->result();
  // An answer that holds no bool counts as not joined.
  co_return zk_style::answerAs<bool>(answer).value_or(false);
}

InviteJoinSheet channelJoinSheet(const ChannelInfo& channel, std::function<QCoro::Task<void>()> join) {
  InviteJoinSheet sheet;
  sheet.title = channel.title();
  sheet.face = channel.face;
  sheet.subtitle = channelSubtitle(channel);
  sheet.about = channel.about;
  sheet.action = l10n::L(QStringLiteral("加入频道"));
  sheet.join = std::move(join);
  return sheet;
}

QCoro::Task<bool> showChannelJoinSheet(QWidget* context, ChannelInfo channel, std::function<QCoro::Task<void>()> join) {
  // Not a coroutine itself: the sheet is filled from the channel before this returns, and the
  // inner task is passed on to the caller.
  return showInviteJoinSheet(context, channelJoinSheet(channel, std::move(join)));
}

}  // namespace channel_pages
