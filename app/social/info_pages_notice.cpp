/*
 * Shows a group's notice with its pictures and, for those who may edit, turns the same page into
 * an editor. group_ holds the notice as last known, while kept_, picked_ and the text field hold
 * the draft; rebuild() makes a fresh column for whichever mode editing_ selects. The page first
 * shows the group it was given, then fetches the current notice in the background. Publishing sets
 * busy_, uploads the new pictures one after another, saves the notice and returns to reading, or
 * on failure leaves the draft open for another try. Work that waits holds a guarded pointer and
 * tests it again after each wait.
 */
#include "social/info_pages_notice.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include <QAbstractButton>
#include <QBuffer>
#include <QEvent>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

#include "core/chat_api.h"
#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/net_image.h"
#include "kit/zk_app_bar.h"
#include "kit/zk_label.h"
#include "kit/zk_overlays.h"
#include "kit/zk_style.h"
#include "kit/zk_style_icons.h"
#include "social/dialog_buttons.h"
#include "social/group_pages_rules.h"

using l10n::L;

namespace {

constexpr double kGap = 6;
constexpr double kCorner = 6;
constexpr double kCloseSide = 22;

double uiScale() { return app_theme::appDeskScale().value(); }
// Rounds up to whole pixels: at scale 1.25, 6 becomes 7.5 and then 8. The tiny subtraction keeps a
// product such as 11.0000000000001 at 11 instead of 12.
int lpx(double logical) { return static_cast<int>(std::ceil(logical * uiScale() - 1e-9)); }

QString noticeLimitLine() {
  return L(QStringLiteral("最多 %s 张图片。发布后会在群里 @所有人，免打扰的成员也会收到提醒。"), NoticeImage::kMax);
}

// Colour and size are written into the style sheet when the label is made, so a changed scale
// takes effect through the new labels that rebuild() creates.
ZkLabel* lineLabel(const QString& text, const QString& name, double size, const QColor& ink) {
  auto* label = new ZkLabel(text);
  label->setObjectName(name);
  label->setWordWrap(true);
  label->setStyleSheet(QStringLiteral("color:%1;font-size:%2px;").arg(ink.name()).arg(lpx(size)));
  return label;
}

// The notice text: selectable, plain, with airy lines, as tall as its text.
class NoticeText : public QTextEdit {
 public:
  NoticeText(const QString& text, const QColor& ink) {
    setObjectName(QStringLiteral("noticeText"));
    setAcceptRichText(false);
    // Set as plain text, so markup inside a notice shows as typed.
    setPlainText(text);
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document()->setDefaultFont(zk_style::font(16 * uiScale()));
    document()->setDocumentMargin(0);
    // The line height is a property of the existing text blocks, so it is merged over the whole
    // document after the text is in. 145 means 1.45 times the normal line.
    QTextCursor all(document());
    all.select(QTextCursor::Document);
    QTextBlockFormat airy;
    airy.setLineHeight(145, QTextBlockFormat::ProportionalHeight);
    all.mergeBlockFormat(airy);
    setStyleSheet(QStringLiteral("QTextEdit{background:transparent;color:%1;}").arg(ink.name()));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int w) const override {
    // Measured on a copy, since setting a width on the live document would change the layout being
    // shown. The 2 extra pixels leave slack for rounding, as there is no scroll bar to reach a
    // clipped last line.
    std::unique_ptr<QTextDocument> copy(document()->clone());
    copy->setTextWidth(std::max(1, w));
    return static_cast<int>(std::ceil(copy->size().height())) + 2;
  }
  QSize sizeHint() const override { return {200, heightForWidth(width() > 0 ? width() : 200)}; }
  QSize minimumSizeHint() const override { return {40, heightForWidth(width() > 0 ? width() : 200)}; }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QTextEdit::resizeEvent(e);
    // Changing the height causes another resize, but the width is then the same and gives the same
    // height, so it settles.
    setFixedHeight(heightForWidth(width()));
  }
};

// The round button that takes one picture out of the editor.
class CloseDot : public QAbstractButton {
 public:
  explicit CloseDot(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(lpx(kCloseSide), lpx(kCloseSide));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, isEnabled() ? 153 : 90));
    p.drawEllipse(QRectF(rect()));
    // A dot 22 wide leaves 4.84 free on each side and draws the cross about 12.3 across.
    const double inset = width() * 0.22;
    zk_icons::paint(p, zk_icons::Icon::close, QRectF(rect()).adjusted(inset, inset, -inset, -inset), Qt::white);
    if (hasFocus()) {
      p.setPen(QPen(Zk::accent(*app_theme::currentTheme()), 1.5));
      p.setBrush(Qt::NoBrush);
      // Moved in by half the pen's width, so that the whole ring falls inside the widget.
      p.drawEllipse(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75));
    }
  }
};

// One square picture of the grid: from its URL or from picked bytes,
// cropped to the square; a picture that cannot be had shows a broken cell.
class NoticeCell : public QAbstractButton {
 public:
  NoticeCell(const QString& name, QWidget* parent = nullptr) : QAbstractButton(parent) {
    setObjectName(name);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
  }
  void loadUrl(const QString& url) {
    // rebuild() may replace this cell before the picture arrives, so the callbacks go through a
    // guarded pointer.
    QPointer<NoticeCell> self(this);
    net_image::netImageSized(
        url, 0, this, [self](const QImage& image) { if (self) self->show(image); },
        [self](int) { if (self) self->fail(); });
  }
  void loadPicked(const PickedFile& file) {
    // A pick with neither bytes nor a path leaves the cell plain; it is not marked broken.
    if (file.bytes.isEmpty() && file.path.isEmpty()) return;
    // A file is known by its path, loose bytes by their hash and length: 2048 bytes with hash 77
    // give "notice-picked:77:2048". The length makes it less likely that two pictures share a key.
    const QString key = QStringLiteral("notice-picked:") +
                        (file.path.isEmpty() ? QString::number(qHash(file.bytes)) + u':' + QString::number(file.bytes.size())
                                             : file.path);
    QPointer<NoticeCell> self(this);
    net_image::decodedPicture(
        key,
        [bytes = file.bytes, path = file.path] {
          // Bytes and path are captured as copies, so decoding needs nothing from the cell. When
          // both are given, the bytes are used.
          QImageReader reader;
          QBuffer buffer;
          QFile disk(path);
          if (!bytes.isEmpty()) {
            buffer.setData(bytes);
            buffer.open(QIODevice::ReadOnly);
            reader.setDevice(&buffer);
          } else {
            disk.open(QIODevice::ReadOnly);
            reader.setDevice(&disk);
          }
          // Turns a photo upright according to the orientation stored in it.
          reader.setAutoTransform(true);
          // A cell is at most 120 across: nothing bigger is kept.
          const QSize size = reader.size();
          if (size.isValid() && std::max(size.width(), size.height()) > 480) {
            // The shorter side becomes 480, enough to cover a square: a 4000 by 3000 photo is read
            // as 640 by 480. If the size cannot be told beforehand, the picture is read unscaled.
            reader.setScaledSize(size.scaled(480, 480, Qt::KeepAspectRatioByExpanding));
          }
          return reader.read();
        },
        this, [self](const QImage& image) { if (self) self->show(image); }, [self] { if (self) self->fail(); });
  }
  bool broken() const { return broken_; }
  bool loaded() const { return !image_.isNull(); }
  // The cell only positions the dot; it does not take ownership here. The dot is made as the
  // cell's child and goes with it.
  void setCloser(CloseDot* dot) { closer_ = dot; }

 protected:
  void resizeEvent(QResizeEvent*) override {
    if (closer_) closer_->move(width() - closer_->width() - lpx(4), lpx(4));
  }
  void paintEvent(QPaintEvent*) override {
    const QvTheme& t = *app_theme::currentTheme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    const double r = kCorner * uiScale();
    clip.addRoundedRect(QRectF(rect()), r, r);
    p.setClipPath(clip);
    p.fillRect(rect(), Zk::field(t));
    if (!image_.isNull()) {
      // Cover: the shorter side fills the square.
      const QSizeF scaled = QSizeF(image_.size()).scaled(QSizeF(size()), Qt::KeepAspectRatioByExpanding);
      const QRectF target((width() - scaled.width()) / 2, (height() - scaled.height()) / 2, scaled.width(),
                          scaled.height());
      p.drawImage(target, image_);
    } else if (broken_) {
      const double side = std::min(width(), height()) * 0.3;
      zk_icons::paint(p, zk_icons::Icon::error, QRectF((width() - side) / 2, (height() - side) / 2, side, side),
                      Zk::sub(t));
    }
    if (hasFocus()) {
      // The clip follows the cell's rounded edge and would trim the focus ring, so it is lifted
      // first.
      p.setClipping(false);
      p.setPen(QPen(Zk::accent(t), 2));
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), r, r);
    }
  }

 private:
  void show(const QImage& image) {
    image_ = image;
    // A delivered but null image counts as a failure, the same as fail().
    broken_ = image.isNull();
    update();
  }
  void fail() {
    broken_ = true;
    update();
  }
  QImage image_;
  bool broken_ = false;
  CloseDot* closer_ = nullptr;
};

// The last cell of the editor's grid, which adds pictures.
class AddCell : public QAbstractButton {
 public:
  explicit AddCell(QWidget* parent = nullptr) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("addPicture"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const QvTheme& t = *app_theme::currentTheme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double r = kCorner * uiScale();
    p.setPen(hasFocus() ? QPen(Zk::accent(t), 2) : Qt::NoPen);
    p.setBrush(Zk::field(t));
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), r, r);
    const double side = std::min(width(), height()) * 0.32;
    zk_icons::paint(p, zk_icons::Icon::photoLibrary,
                    QRectF((width() - side) / 2, (height() - side) / 2, side, side),
                    isEnabled() ? Zk::sub(t) : Zk::faint(t));
  }
};

// Square cells that wrap, three to a row on a narrow page.
class NoticeGrid : public QWidget {
 public:
  explicit NoticeGrid(QList<QWidget*> cells) : cells_(std::move(cells)) {
    setObjectName(QStringLiteral("noticeGrid"));
    // The grid becomes the cells' parent and so their owner. They are in no layout; resizeEvent()
    // places them by hand.
    for (QWidget* c : cells_) c->setParent(this);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int w) const override {
    const Shape s = shape(w);
    if (cells_.isEmpty()) return 0;
    // Division rounded up: 4 cells at 3 to a row give (4 + 2) / 3 = 2 rows, and with side 120 and
    // gap 6 a height of 246. perRow is at least 1, so it can divide.
    const int rows = static_cast<int>((cells_.size() + s.perRow - 1) / s.perRow);
    return rows * s.side + (rows - 1) * s.gap;
  }
  QSize sizeHint() const override { return {lpx(3 * 120 + 2 * kGap), heightForWidth(width() > 0 ? width() : lpx(372))}; }
  QSize minimumSizeHint() const override { return {0, heightForWidth(width() > 0 ? width() : lpx(372))}; }

 protected:
  void resizeEvent(QResizeEvent*) override {
    // A scroll area's column does not ask for heights by width: the grid
    // fixes its own height for the width it was given.
    setFixedHeight(heightForWidth(width()));
    const Shape s = shape(width());
    for (qsizetype i = 0; i < cells_.size(); ++i) {
      const int row = static_cast<int>(i / s.perRow);
      const int col = static_cast<int>(i % s.perRow);
      // With side 120, gap 6 and 3 to a row, the fourth cell (i = 3) gets row 1 and column 0,
      // which is x 0, y 126.
      cells_[i]->setGeometry(col * (s.side + s.gap), row * (s.side + s.gap), s.side, s.side);
    }
  }

 private:
  struct Shape {
    int side = 1;
    int gap = 1;
    int perRow = 1;
  };
  // gridSide() works in unscaled units, so the width is divided by the scale and the result
  // multiplied back. The side is rounded down so that scaling does not widen a row. A row of n
  // cells has only n - 1 gaps, which is why one gap is added to the width: at side 120 and gap 6,
  // 372 gives 378 / 126 = 3, where 372 / 126 would give 2.
  Shape shape(int width) const {
    Shape s;
    s.side = std::max(1, static_cast<int>(std::floor(info_pages::gridSide(width / uiScale()) * uiScale())));
    s.gap = lpx(kGap);
    s.perRow = std::max(1, (width + s.gap) / (s.side + s.gap));
    return s;
  }
  QList<QWidget*> cells_;
};

// The megaphone of the empty notice.
class MegaphoneMark : public QWidget {
 public:
  MegaphoneMark() { setFixedSize(lpx(56), lpx(56)); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    zk_icons::paint(p, zk_icons::Icon::megaphone, QRectF(rect()), Zk::sub(*app_theme::currentTheme()));
  }
};

// A title-bar action that turns into a spinner while its work runs.
class BarAction : public QPushButton {
 public:
  BarAction(const QString& label, const QString& name) : QPushButton(label) {
    setObjectName(name);
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
  }
  void setSpinning(bool on) {
    if (spinning_ == on) return;
    spinning_ = on;
    update();
  }
  bool spinning() const { return spinning_; }

 protected:
  void paintEvent(QPaintEvent* e) override {
    // The label stays set while the spinner is drawn in its place, so the button keeps its size
    // and the bar does not shift.
    if (!spinning_) return QPushButton::paintEvent(e);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double side = lpx(18);
    zk_icons::paint(p, zk_icons::Icon::spinner, QRectF((width() - side) / 2, (height() - side) / 2, side, side),
                    Zk::sub(*app_theme::currentTheme()));
  }

 private:
  bool spinning_ = false;
};

QColor inkColor() { return Zk::ink(*app_theme::currentTheme()); }
QColor subColor() { return Zk::sub(*app_theme::currentTheme()); }

}  // namespace

GroupNoticePage::GroupNoticePage(Inputs in, QWidget* parent)
    : ZkWidget(parent), in_(std::move(in)), api_(in_.api), group_(in_.group) {
  setObjectName(QStringLiteral("groupNoticePage"));
  api_ = in_.api.scopedTo(scope_.token());
  auto* cancel = new BarAction(L(QStringLiteral("取消")), QStringLiteral("noticeCancel"));
  auto* publish = new BarAction(L(QStringLiteral("发布")), QStringLiteral("noticePublish"));
  auto* edit = new BarAction(L(QStringLiteral("编辑")), QStringLiteral("noticeEdit"));
  cancel_ = cancel;
  publish_ = publish;
  edit_ = edit;
  // The locals cancel, publish and edit hide the methods of the same names, hence the explicit
  // this->.
  connect(cancel, &QAbstractButton::clicked, this, [this] { this->cancel(); });
  connect(publish, &QAbstractButton::clicked, this, [this] { this->publish(); });
  connect(edit, &QAbstractButton::clicked, this, [this] { this->edit(); });
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  bar_ = new ZkAppBar([] { return L(QStringLiteral("群公告")); },
                      [this] {
                        // The bar's back button asks the same question as the route's willPop, so
                        // neither way out skips an unsaved draft.
                        if (allowsPop()) PageStack::closePage(this);
                      },
                      {cancel, publish, edit}, this);
  outer->addWidget(bar_);
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->viewport()->setAutoFillBackground(false);
  outer->addWidget(scroll_, 1);

  // The field and the counter are made once and moved between columns. That way the typed text,
  // the cursor and the undo history survive a rebuild().
  field_ = new QPlainTextEdit(this);
  field_->setObjectName(QStringLiteral("noticeField"));
  field_->setPlaceholderText(L(QStringLiteral("写群公告…")));
  field_->setTabChangesFocus(true);
  field_->setMinimumHeight(QFontMetrics(field_->font()).lineSpacing() * 6 + lpx(24));
  field_->hide();
  counter_ = new ZkLabel(QString(), this);
  counter_->setObjectName(QStringLiteral("noticeCounter"));
  counter_->setAlignment(Qt::AlignRight);
  counter_->hide();
  connect(field_, &QPlainTextEdit::textChanged, this, [this] { countText(); });
  rebuild();
  // Comes after rebuild(), so the group passed in is already on view while the current notice is
  // fetched.
  runRefresh(QPointer(this));
}

GroupNoticePage::~GroupNoticePage() = default;

PageOptions GroupNoticePage::routeOptions() {
  PageOptions o;
  o.name = QStringLiteral("groupNotice");
  // The options may be asked after the page is gone; then nothing is left to protect and leaving
  // is allowed.
  o.willPop = [self = QPointer(this)] { return !self || self->allowsPop(); };
  return o;
}

// Answers at once and does not wait for the user. During a publish the answer is plainly no; with
// an unsaved draft it is no as well, but cancel() starts the question. Agreeing there returns to
// reading mode, and going back once more leaves the page.
bool GroupNoticePage::allowsPop() {
  if (!dirty() && !busy_) return true;
  if (!busy_) cancel();
  return false;
}

bool GroupNoticePage::dirty() const {
  if (!editing_) return false;
  // New pictures enter the comparison only by their number, the kept ones as the list itself.
  return info_pages::noticeDirty({field_->toPlainText(), kept_, static_cast<int>(picked_.size())}, group_);
}

QString GroupNoticePage::stamp() const {
  // Without a name function or a recorded publisher the author stays empty, and noticeStamp() gets
  // an empty name.
  const QString author = in_.nameOf && !group_.notificationBy.isEmpty() ? in_.nameOf(group_.notificationBy) : QString();
  return info_pages::noticeStamp(group_, author, api_.line().timers().nowMs());
}

void GroupNoticePage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Zk::page(*theme()));
}

bool GroupNoticePage::event(QEvent* e) {
  if (e->type() == QEvent::LanguageChange || e->type() == app_theme::scaleChangeEvent()) {
    // Queued, so that the column is not replaced while the event is still being delivered.
    QMetaObject::invokeMethod(this, [this] { rebuild(); }, Qt::QueuedConnection);
  }
  return ZkWidget::event(e);
}

void GroupNoticePage::syncActions() {
  cancel_->setVisible(editing_);
  publish_->setVisible(editing_);
  // An empty notice gets no edit action in the bar, because reading() offers its own button for
  // writing the first one.
  edit_->setVisible(!editing_ && in_.canEdit && group_.hasNotice());
  cancel_->setEnabled(!busy_);
  publish_->setEnabled(!busy_);
  // The cast relies on the constructor having made publish_ as a BarAction.
  static_cast<BarAction*>(publish_)->setSpinning(busy_);
  bar_->updateGeometry();
  bar_->update();
  // The bar lays its actions out again when one shows or hides.
  QCoreApplication::postEvent(bar_, new QEvent(QEvent::LayoutRequest));
}

// Keeps the text within the limit by cutting what was just inserted, not the end of the text. Were
// the limit 10, pasting 4 characters after the third of "abcdefgh" would give 12 with the cursor
// at 7; the excess of 2 is cut from 5 to 7, so half of the paste goes and "defgh" stays.
void GroupNoticePage::countText() {
  const QString text = field_->toPlainText();
  if (text.size() > info_pages::kNoticeTextMax) {
    // What went past the limit was just put in before the cursor.
    QTextCursor cursor = field_->textCursor();
    const int excess = static_cast<int>(text.size()) - info_pages::kNoticeTextMax;
    const int at = cursor.position();
    const int from = std::max(0, at - excess);
    {
      // The removal would emit textChanged and enter this method again from within.
      const QSignalBlocker quiet(field_);
      cursor.setPosition(from);
      cursor.setPosition(from + excess, QTextCursor::KeepAnchor);
      cursor.removeSelectedText();
      field_->setTextCursor(cursor);
    }
    // A backstop: whatever the cut before the cursor leaves over the limit comes off the end.
    if (field_->toPlainText().size() > info_pages::kNoticeTextMax) {
      const QSignalBlocker quiet(field_);
      field_->setPlainText(field_->toPlainText().left(info_pages::kNoticeTextMax));
      field_->moveCursor(QTextCursor::End);
    }
  }
  // Counts UTF-16 units, so a character outside the basic plane, such as many emoji, counts as
  // two.
  counter_->setText(QStringLiteral("%1/%2").arg(field_->toPlainText().size()).arg(info_pages::kNoticeTextMax));
}

// Swaps in a new column for the current mode. It can be called from a click on a button inside the
// old column, so that column is taken out instead of being deleted by setWidget(), and is deleted
// only later, once the handler has returned.
void GroupNoticePage::rebuild() {
  syncActions();
  // Asked before the field moves to another parent, which takes the focus away.
  const bool hadFocus = field_->hasFocus();
  QWidget* column = editing_ ? writing() : reading();
  const int at = scroll_->verticalScrollBar()->value();
  QWidget* old = scroll_->takeWidget();
  scroll_->setWidget(column);
  // The page's own colour shows through.
  column->setAutoFillBackground(false);
  column_ = column;
  if (!editing_) {
    // In reading mode the field and counter may still sit in the old column. They go back to the
    // page before that column is deleted, or they would be deleted with it.
    field_->setParent(this);
    field_->hide();
    counter_->setParent(this);
    counter_->hide();
  }
  if (old) old->deleteLater();
  scroll_->verticalScrollBar()->setValue(at);
  if (editing_ && hadFocus) field_->setFocus(Qt::OtherFocusReason);
}

// Builds one of two views: the notice with text, pictures and stamp, each left out when empty, or
// the empty state, whose hint and button depend on canEdit.
QWidget* GroupNoticePage::reading() {
  auto* column = new QWidget;
  auto* lay = new QVBoxLayout(column);
  lay->setContentsMargins(lpx(20), lpx(16), lpx(20), lpx(24));
  lay->setSpacing(0);
  if (group_.hasNotice()) {
    const QString text = group_.notification.trimmed();
    if (!text.isEmpty()) lay->addWidget(new NoticeText(text, inkColor()));
    if (!text.isEmpty() && !group_.noticeImages.isEmpty()) lay->addSpacing(lpx(14));
    if (!group_.noticeImages.isEmpty()) {
      QList<QWidget*> cells;
      for (qsizetype i = 0; i < group_.noticeImages.size(); ++i) {
        auto* cell = new NoticeCell(QStringLiteral("cell-%1").arg(i));
        cell->loadUrl(group_.noticeImages[i].url);
        connect(cell, &QAbstractButton::clicked, this, [this, i] { view(static_cast<int>(i)); });
        cells << cell;
      }
      lay->addWidget(new NoticeGrid(cells));
    }
    if (const QString line = stamp(); !line.isEmpty()) {
      lay->addSpacing(lpx(16));
      lay->addWidget(lineLabel(line, QStringLiteral("noticeStamp"), 13, subColor()));
    }
    lay->addStretch(1);
    return column;
  }
  lay->addStretch(1);
  auto* mark = new MegaphoneMark;
  lay->addWidget(mark, 0, Qt::AlignHCenter);
  lay->addSpacing(lpx(12));
  auto* title = lineLabel(L(QStringLiteral("还没有群公告")), QStringLiteral("emptyTitle"), 17, inkColor());
  title->setAlignment(Qt::AlignCenter);
  lay->addWidget(title);
  lay->addSpacing(lpx(6));
  auto* hint = lineLabel(in_.canEdit ? L(QStringLiteral("写一条公告，发布后会在群里 @所有人"))
                                     : L(QStringLiteral("群主和管理员发布后会显示在这里")),
                         QStringLiteral("emptyHint"), 14, subColor());
  hint->setAlignment(Qt::AlignCenter);
  lay->addWidget(hint);
  if (in_.canEdit) {
    lay->addSpacing(lpx(18));
    auto* write = new QPushButton(L(QStringLiteral("写群公告")));
    write->setObjectName(QStringLiteral("noticeWrite"));
    write->setCursor(Qt::PointingHandCursor);
    write->setFocusPolicy(Qt::StrongFocus);
    connect(write, &QAbstractButton::clicked, this, [this] { edit(); });
    lay->addWidget(write, 0, Qt::AlignHCenter);
  }
  lay->addStretch(2);
  return column;
}

// Builds the editor from the draft. Called again after a change to the pictures and for each
// progress step, so what it shows must come from the fields and not from the old widgets.
QWidget* GroupNoticePage::writing() {
  auto* column = new QWidget;
  auto* lay = new QVBoxLayout(column);
  lay->setContentsMargins(lpx(16), lpx(12), lpx(16), lpx(24));
  lay->setSpacing(lpx(6));
  // Adding the field to this layout also takes it out of the column it was in.
  lay->addWidget(field_);
  field_->setEnabled(!busy_);
  field_->show();
  countText();
  counter_->setStyleSheet(QStringLiteral("color:%1;font-size:%2px;").arg(subColor().name()).arg(lpx(12)));
  lay->addWidget(counter_);
  counter_->show();
  lay->addSpacing(lpx(6));
  QList<QWidget*> cells;
  const qsizetype total = kept_.size() + picked_.size();
  // One index runs over the kept pictures and then the picked ones, and removePicture() reads it
  // the same way. With 2 kept, cell 3 is picked_[1].
  for (qsizetype i = 0; i < total; ++i) {
    auto* cell = new NoticeCell(QStringLiteral("cell-%1").arg(i));
    if (i < kept_.size()) {
      cell->loadUrl(kept_[i].url);
    } else {
      cell->loadPicked(picked_[i - kept_.size()]);
    }
    // In the editor the picture itself does nothing, so keyboard focus goes straight to its remove
    // button.
    cell->setFocusPolicy(Qt::NoFocus);
    auto* dot = new CloseDot(cell);
    dot->setObjectName(QStringLiteral("remove-%1").arg(i));
    dot->setEnabled(!busy_);
    cell->setCloser(dot);
    connect(dot, &QAbstractButton::clicked, this, [this, i] { removePicture(static_cast<int>(i)); });
    cells << cell;
  }
  // At the limit the adding cell disappears, leaving only the remove buttons.
  if (total < NoticeImage::kMax) {
    auto* add = new AddCell;
    add->setEnabled(!busy_);
    connect(add, &QAbstractButton::clicked, this, [this] { addPictures(); });
    cells << add;
  }
  lay->addWidget(new NoticeGrid(cells));
  lay->addSpacing(lpx(6));
  lay->addWidget(lineLabel(progress_.isEmpty() ? noticeLimitLine() : progress_, QStringLiteral("noticeStatus"), 13,
                           subColor()));
  lay->addStretch(1);
  return column;
}

void GroupNoticePage::edit() {
  // A second call would overwrite the draft with the stored notice.
  if (editing_) return;
  {
    // Kept quiet because writing() counts the text during the rebuild() below.
    const QSignalBlocker quiet(field_);
    field_->setPlainText(group_.notification);
  }
  kept_ = group_.noticeImages;
  picked_.clear();
  editing_ = true;
  rebuild();
  // Only now is the field in the shown column; before rebuild() it was hidden and could not take
  // the focus.
  field_->setFocus(Qt::OtherFocusReason);
  field_->moveCursor(QTextCursor::End);
}

void GroupNoticePage::cancel() {
  if (busy_) return;
  runCancel(QPointer(this));
}

QCoro::Task<void> GroupNoticePage::runCancel(QPointer<GroupNoticePage> self) {
  if (!self || !self->editing_) co_return;
  if (self->dirty()) {
    auto asking = zk_style::showZkConfirm(self, L(QStringLiteral("改动不会保留。")), L(QStringLiteral("不保存")),
                                          L(QStringLiteral("不保存了？")), std::nullopt, true);
    const bool drop = co_await std::move(asking);
    // While the question was open the page may have gone or a publish may have begun, so both are
    // checked again before the draft is dropped.
    if (!drop || !self || self->busy_) co_return;
  }
  self->editing_ = false;
  self->kept_.clear();
  self->picked_.clear();
  self->rebuild();
}

void GroupNoticePage::removePicture(int index) {
  if (!editing_ || busy_ || index < 0) return;
  // Same numbering as the cells in writing(): with 2 kept, index 3 removes the second picked one.
  // An index past both lists changes nothing and skips the rebuild.
  if (index < kept_.size()) {
    kept_.removeAt(index);
  } else if (index - kept_.size() < picked_.size()) {
    picked_.removeAt(index - kept_.size());
  } else {
    return;
  }
  rebuild();
}

void GroupNoticePage::addPictures() {
  if (!editing_ || busy_) return;
  runAdd(QPointer(this));
}

QCoro::Task<void> GroupNoticePage::runAdd(QPointer<GroupNoticePage> self) {
  // The free places are counted here to tell the picker its limit, and again after the wait, as
  // the draft may have changed meanwhile.
  const int room = NoticeImage::kMax - static_cast<int>(self->kept_.size() + self->picked_.size());
  if (room <= 0) {
    zk_style::showCenterToast(self, L(QStringLiteral("最多 %s 张图片"), NoticeImage::kMax));
    co_return;
  }
  if (!self->in_.pictures.pick) co_return;
  // Copied into the coroutine, so the function outlives the page if that closes while the picker
  // is open.
  auto pick = self->in_.pictures.pick;
  const QList<PickedFile> files = co_await pick(self.data(), room);
  if (!self || files.isEmpty() || !self->editing_ || self->busy_) co_return;
  QList<PickedFile> accepted;
  for (const PickedFile& f : files) {
    if (info_pages::isNoticePicture(f)) accepted << f;
  }
  // Files that are not pictures are dropped with one message; the others are still added.
  if (accepted.size() < files.size()) zk_style::showCenterToast(self, L(QStringLiteral("群公告只能加图片")));
  const int left = NoticeImage::kMax - static_cast<int>(self->kept_.size() + self->picked_.size());
  if (left <= 0 || accepted.isEmpty()) co_return;
  // With 3 places left and 5 accepted files, the first 3 are taken.
  self->picked_ << accepted.mid(0, left);
  self->rebuild();
}

void GroupNoticePage::publish() {
  if (busy_ || !editing_) return;
  runPublish(QPointer(this));
}

// Leaves the editor without a request when nothing changed, asks first when the draft is empty,
// and otherwise uploads and saves.
QCoro::Task<void> GroupNoticePage::runPublish(QPointer<GroupNoticePage> self) {
  if (!self || self->busy_) co_return;
  const QString text = self->field_->toPlainText().trimmed();
  if (!self->dirty()) {
    self->editing_ = false;
    self->rebuild();
    co_return;
  }
  if (text.isEmpty() && self->kept_.isEmpty() && self->picked_.isEmpty()) {
    auto asking = zk_style::showZkConfirm(self, L(QStringLiteral("群里不会再显示这条公告。")), L(QStringLiteral("清空")),
                                          L(QStringLiteral("清空群公告")), std::nullopt, true);
    const bool clear = co_await std::move(asking);
    if (!clear || !self || self->busy_ || !self->editing_) co_return;
  }
  // Set before the first upload: it turns away a second press, locks the editor and keeps the page
  // from being left by its back button.
  self->busy_ = true;
  self->progress_.clear();
  self->rebuild();
  // What is sent is fixed now; the editor keeps its own lists for a retry.
  const GroupRoom room = self->group_;
  const QList<NoticeImage> kept = self->kept_;
  const QList<PickedFile> picked = self->picked_;
  SocialApi api = self->api_;
  const auto upload = self->in_.pictures.upload;
  const auto onPublished = self->in_.onPublished;
  QString failure;
  try {
    // Kept pictures come first, then the uploads in the order picked. The list is local and
    // picked_ stays whole, so after a failure a retry uploads all the picked files again.
    QList<NoticeImage> images = kept;
    for (qsizetype k = 0; k < picked.size(); ++k) {
      self->progress_ = L(QStringLiteral("正在上传图片 %s/%s"), static_cast<int>(k + 1), static_cast<int>(picked.size()));
      self->rebuild();
      // Thrown inside the try, so a missing upload function ends like a failed upload, with a
      // message and the draft intact.
      if (!upload) throw ChatApiException(L(QStringLiteral("图片打不开")));
      const NoticeImage uploaded = co_await upload(api, picked[k]);
      // If the page has gone during an upload, the work stops here and the notice is not saved.
      if (!self) co_return;
      images << uploaded;
    }
    auto saving = api.setGroupNotice(room, images, text);
    const GroupRoom stored = co_await std::move(saving);
    if (!self) co_return;
    // The page takes over the group that the save returned, not the text it sent.
    self->group_ = stored;
    self->editing_ = false;
    self->kept_.clear();
    self->picked_.clear();
    self->rebuild();
    if (onPublished) co_await onPublished(stored);
    if (!self) co_return;
    zk_style::showCenterToast(self, stored.hasNotice() ? L(QStringLiteral("已发布，群成员都会收到提醒"))
                                                       : L(QStringLiteral("群公告已清空")));
  } catch (const ChatApiException& e) {
    // Only noted here; the message and the unlocking come below, where success and failure meet.
    failure = e.message;
  } catch (...) {
    failure = L(QStringLiteral("暂时连不上"));
  }
  if (!self) co_return;
  if (!failure.isEmpty()) zk_style::showCenterToast(self, failure);
  // After a failed save editing_ is still true, so this last rebuild() brings the editor back,
  // unlocked and with its draft.
  self->busy_ = false;
  self->progress_.clear();
  self->rebuild();
}

void GroupNoticePage::view(int index) {
  if (!in_.pictures.view || group_.noticeImages.isEmpty()) return;
  NoticeViewing viewing;
  viewing.items = info_pages::noticeItems(group_);
  viewing.index = std::clamp(index, 0, static_cast<int>(viewing.items.size()) - 1);
  const QString author = in_.nameOf && !group_.notificationBy.isEmpty() ? in_.nameOf(group_.notificationBy) : QString();
  // These functions capture copies and not the page, so the viewer can go on using them after the
  // page has closed.
  viewing.nameOf = [author](const TextMessage&) { return author; };
  viewing.timeOf = [timeOf = in_.pictures.timeOf](const TextMessage& m) {
    return timeOf ? timeOf(m.sendTime) : QString();
  };
  in_.pictures.view(std::move(viewing));
}

// Fetches the current notice once. A failure passes silently, since the group given at opening is
// already on view.
QCoro::Task<void> GroupNoticePage::runRefresh(QPointer<GroupNoticePage> self) {
  const QString groupID = self->group_.groupID;
  std::optional<GroupRoom> found;
  try {
    auto finding = self->api_.findGroup(groupID);
    found = co_await std::move(finding);
  } catch (...) {
    co_return;
  }
  if (!self || !found) co_return;
  // Only the four notice fields are taken over; the rest of group_ stays as the opener gave it. A
  // draft already begun is untouched, because only edit() fills it from group_.
  self->group_ = self->group_.copyWith({.notification = found->notification,
                                        .notificationAt = found->notificationAt,
                                        .notificationBy = found->notificationBy,
                                        .noticeImages = found->noticeImages});
  self->rebuild();
  if (self->in_.onChanged) self->in_.onChanged(self->group_);
}
