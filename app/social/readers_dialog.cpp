/*
 * Shows who has read a message, as a centred card with a header, a thin divider and a scrolling
 * list. The list knows its full height from the number of readers alone, so the scroll range is
 * settled before any row exists. Rows are built by reveal, which the dialog calls on each placing
 * and whenever the scroll bar moves; once built they stay, and a resize of the list only sets
 * their geometry again. showReadersDialog opens the dialog and waits until it has a result.
 */
#include "social/readers_dialog.h"

#include <algorithm>

#include <QDateTime>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/zk_label.h"
#include "kit/zk_style.h"
#include "kit/zk_style_icons.h"
#include "kit/zk_style_views.h"
#include "social/social_pages_base.h"

using l10n::L;

namespace {

constexpr int kHeaderHeight = 64;
constexpr int kOutside = 24;

// A name on one line, cut with an ellipsis where its room ends. Plain
// text: names are the readers' own words.
class OneLineName : public ZkLabel {
 public:
  explicit OneLineName(QString text) : full_(std::move(text)) {
    // The Ignored width lets the layout make the label narrower than its text, so a long name
    // cannot push the tick and the time out of the row.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setText(full_);
  }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    ZkLabel::resizeEvent(e);
    // Cut from full_ and not from the text now shown, so a wider row brings the lost letters back.
    setText(fontMetrics().elidedText(full_, Qt::ElideRight, std::max(0, width())));
  }

 private:
  QString full_;
};

// The accent double tick of a reader.
class Tick : public QWidget {
 public:
  Tick() { setFixedSize(18, 18); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    zk_icons::paint(p, zk_icons::Icon::doubleCheck, QRectF(rect()), Zk::accent(*app_theme::currentTheme()));
  }
};

}  // namespace

// ---- one row

ReaderRow::ReaderRow(const SeenReader& reader, qint64 now, QWidget* parent)
    : QWidget(parent), reader_(reader), time_(read_times::readAtLabel(reader.readAt, now)) {
  setObjectName(QStringLiteral("readerRow"));
  const QvTheme& t = *app_theme::currentTheme();
  // The user ID stands in for a missing name, in the label and for the avatar alike.
  const QString name = reader.name.isEmpty() ? reader.userID : reader.name;
  auto* lay = new QHBoxLayout(this);
  lay->setContentsMargins(16, 7, 16, 7);
  lay->setSpacing(10);
  lay->addWidget(new ZkAvatar(name, 19, reader.faceURL));
  auto* label = new OneLineName(name);
  label->setObjectName(QStringLiteral("readerName"));
  label->setFont(zk_style::font(14));
  label->setStyleSheet(QStringLiteral("color:%1;").arg(Zk::ink(t).name()));
  // The stretch gives the name all the width that the avatar, the tick and the time leave over.
  lay->addWidget(label, 1);
  auto* tick = new Tick;
  tick->setObjectName(QStringLiteral("readerTick"));
  lay->addWidget(tick);
  if (!time_.isEmpty()) {
    auto* when = new ZkLabel(time_);
    when->setObjectName(QStringLiteral("readerTime"));
    when->setFont(zk_style::font(12));
    when->setStyleSheet(QStringLiteral("color:%1;").arg(Zk::sub(t).name()));
    lay->addWidget(when);
  }
}

// ---- the list

ReadersList::ReadersList(QList<SeenReader> readers, bool more, QWidget* parent)
    : QWidget(parent), readers_(std::move(readers)), now_(QDateTime::currentMSecsSinceEpoch()) {
  setObjectName(QStringLiteral("readersList"));
  if (more) {
    auto* dots = new ZkLabel(QStringLiteral("…"), this);
    // This label is also the list's only record that readers were cut: contentHeight and
    // resizeEvent find it by this name, so the three must agree.
    dots->setObjectName(QStringLiteral("readers-more"));
    dots->setAlignment(Qt::AlignCenter);
    dots->setStyleSheet(QStringLiteral("color:%1;font-size:16px;").arg(Zk::sub(*app_theme::currentTheme()).name()));
  }
}

int ReadersList::contentHeight() const {
  const bool more = findChild<ZkLabel*>(QStringLiteral("readers-more"), Qt::FindDirectChildrenOnly) != nullptr;
  // Three readers with the dots below them make 3 * 52 + 36 = 192.
  return count() * ReaderRow::kHeight + (more ? kMoreHeight : 0);
}

QSize ReadersList::sizeHint() const { return QSize(ReadersDialog::kMaxWidth, contentHeight()); }

void ReadersList::reveal(int top, int height) {
  // Without a reader the upper bound below would be -1, under the lower bound 0, which std::clamp
  // does not allow.
  if (readers_.isEmpty()) return;
  // Two rows more are made on either side of the visible part. With top 520 and height 260, rows 8
  // to 17 are made, clamped to the list's ends.
  const int first = std::clamp(top / ReaderRow::kHeight - 2, 0, count() - 1);
  const int last = std::clamp((top + height) / ReaderRow::kHeight + 2, 0, count() - 1);
  for (int i = first; i <= last; ++i) {
    // A new index enters the map as null and is filled through this reference; a row made earlier
    // is left as it is.
    ReaderRow*& row = rows_[i];
    if (!row) {
      // now_ was taken when the list was made, so rows built later by scrolling word their times
      // against the same moment as the first ones.
      row = new ReaderRow(readers_[i], now_, this);
      row->setGeometry(0, i * ReaderRow::kHeight, width(), ReaderRow::kHeight);
      // A child added to a parent that is already visible stays hidden until it is shown itself.
      row->show();
    }
  }
}

// No layout manages the rows, so their width has to follow the list by hand. Rows not yet made
// take the current width in reveal.
void ReadersList::resizeEvent(QResizeEvent*) {
  for (auto it = rows_.cbegin(); it != rows_.cend(); ++it) {
    it.value()->setGeometry(0, it.key() * ReaderRow::kHeight, width(), ReaderRow::kHeight);
  }
  if (auto* dots = findChild<ZkLabel*>(QStringLiteral("readers-more"), Qt::FindDirectChildrenOnly)) {
    dots->setGeometry(0, count() * ReaderRow::kHeight, width(), kMoreHeight);
  }
}

// ---- the dialog

ReadersDialog::ReadersDialog(QWidget* context, QList<SeenReader> readers, int limit)
    : ZkRoute(context, Options{QColor(0, 0, 0, 153), true, 150, false}) {
  setObjectName(QStringLiteral("readersDialog"));
  const QvTheme& t = *app_theme::currentTheme();
  card_ = new ZkCard({22, 8, QColor(0, 0, 0, 64), [] { return app_theme::currentTheme()->dialog; }}, this);
  body_ = new QWidget(card_);
  auto* column = new QVBoxLayout(body_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  header_ = new QWidget(body_);
  header_->setFixedHeight(kHeaderHeight);
  auto* head = new QHBoxLayout(header_);
  head->setContentsMargins(20, 10, 12, 10);
  auto* words = new QVBoxLayout;
  words->setSpacing(2);
  auto* title = new ZkLabel(L(QStringLiteral("谁看过")), header_);
  title->setObjectName(QStringLiteral("readersTitle"));
  title->setFont(zk_style::font(16, 600));
  title->setStyleSheet(QStringLiteral("color:%1;").arg(Zk::ink(t).name()));
  auto* count = new ZkLabel(L(QStringLiteral("%s 人看过"), QString::number(readers.size())), header_);
  count->setObjectName(QStringLiteral("readersCount"));
  count->setFont(zk_style::font(12));
  count->setStyleSheet(QStringLiteral("color:%1;").arg(Zk::sub(t).name()));
  words->addWidget(title);
  words->addWidget(count);
  head->addLayout(words, 1);
  auto* close = new AccountIconButton(zk_icons::Icon::close, L(QStringLiteral("关闭")), header_);
  close->setObjectName(QStringLiteral("readers-close"));
  close->setFixedSize(32, 32);
  head->addWidget(close, 0, Qt::AlignVCenter);
  close_ = close;
  connect(close, &QAbstractButton::clicked, this, [this] { pop(); });
  column->addWidget(header_);

  auto* divider = new QWidget(body_);
  divider->setObjectName(QStringLiteral("readersDivider"));
  divider->setFixedHeight(1);
  divider->setStyleSheet(QStringLiteral("background:%1;").arg(Zk::line(t).name(QColor::HexArgb)));
  column->addWidget(divider);

  const int given = int(readers.size());
  // With 25 readers, a limit of 10 lists 10 and adds the dots, while a limit of 0 lists all 25
  // without them. The header's count is 25 in both cases.
  const int shown = limit > 0 ? std::min(limit, given) : given;
  list_ = new ReadersList(readers.mid(0, shown), shown < given);
  scroll_ = new QScrollArea(body_);
  scroll_->setObjectName(QStringLiteral("readersScroll"));
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setWidgetResizable(true);
  scroll_->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
  scroll_->setWidget(list_);
  // Has to come after setWidget, which turns the widget's background filling on.
  list_->setAutoFillBackground(false);
  scroll_->viewport()->setAutoFillBackground(false);
  // A resizable scroll area fits its widget to the viewport; this minimum keeps the list at its
  // full height, which is what makes it scroll.
  list_->setMinimumHeight(list_->contentHeight());
  connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, list_,
          [this](int value) { list_->reveal(value, scroll_->viewport()->height()); });
  column->addWidget(scroll_, 1);
  addBox(card_);
}

int ReadersDialog::listed() const { return list_->count(); }

QRect ReadersDialog::cardRect() const { return card_->card(); }

void ReadersDialog::place() {
  // A window 300 wide leaves 252 for the card. The inner bound keeps the width from going negative
  // in a window narrower than both margins.
  const int w = std::min(kMaxWidth, std::max(0, width() - 2 * kOutside));
  // The list shrinks to what it holds and scrolls beyond the room.
  const int room = std::min(kMaxHeight, std::max(0, height() - 2 * kOutside));
  // The 1 is the divider. Three readers without dots need 64 + 1 + 156 = 221.
  const int h = std::min(room, kHeaderHeight + 1 + list_->contentHeight());
  card_->setCard(QRect((width() - w) / 2, (height() - h) / 2, w, h));
  body_->setGeometry(QRect(card_->inner().topLeft(), QSize(w, h)));
  // Before the body is shown its layout may not have run, and the viewport's height may be stale.
  // Taking at least the card's height makes enough rows for the first view.
  list_->reveal(scroll_->verticalScrollBar()->value(), std::max(h, scroll_->viewport()->height()));
}

namespace readers_dialog {

QCoro::Task<void> showReadersDialog(QWidget* context, QList<SeenReader> readers, int limit) {
  // Without a window to lie over, the call ends at once and nothing opens.
  if (!context || !context->window()) co_return;
  auto* dialog = new ReadersDialog(context, std::move(readers), limit);
  dialog->open();
  const std::any closed = co_await dialog->result();
  (void)closed;
}

}  // namespace readers_dialog
