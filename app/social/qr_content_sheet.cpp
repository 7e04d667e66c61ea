/*
 * Shows foreign QR content in a sheet: an icon with the title, a selectable value for each row,
 * and two buttons. `showQrContent` drives it: it reads the text into content, opens the sheet,
 * waits for the answer and only then may call the browser. The answer is true only from the main
 * button of content with a link, which also brings the warning box and other button labels. Each
 * value widget works out its own height from its width, since it never scrolls.
 */
#include "social/qr_content_sheet.h"

#include <cmath>

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

#include "core/ports/url_opener.h"
#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/zk_label.h"
#include "kit/zk_style.h"
#include "kit/zk_style_icons.h"

using l10n::L;

namespace {

// A value as selectable plain text that wraps anywhere: a long link or
// password has no spaces to break at.
class ValueText : public QTextEdit {
 public:
  ValueText(const QString& value, QColor ink, QWidget* parent) : QTextEdit(parent) {
    setAcceptRichText(false);
    // Plain text, so markup inside a scanned code is shown as characters and not rendered.
    setPlainText(value);
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
    // Without scroll bars the widget has to be as tall as its text, which `heightForWidth`
    // provides.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setFont(zk_style::font(15 * ZkRoute::scale()));
    document()->setDocumentMargin(0);
    setStyleSheet(QStringLiteral("QTextEdit{background:transparent;color:%1;}").arg(ink.name()));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Layouts ask for `heightForWidth` only when the size policy says so.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setObjectName(QStringLiteral("qrValue"));
  }
  bool hasHeightForWidth() const override { return true; }
  // Measures on a separate document, so the layout on screen is left alone. Font, margin and wrap
  // mode must match those of the constructor, or the last lines would be cut off. A text 35.2 high
  // gives 36 + 2 = 38.
  int heightForWidth(int w) const override {
    QTextDocument copy;
    copy.setDefaultFont(font());
    copy.setDocumentMargin(0);
    QTextOption option = copy.defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    copy.setDefaultTextOption(option);
    copy.setPlainText(toPlainText());
    // Keeps the width positive, because a width of -1 tells QTextDocument not to wrap at all.
    copy.setTextWidth(std::max(1, w));
    return static_cast<int>(std::ceil(copy.size().height())) + 2;
  }
  QSize sizeHint() const override { return {200, heightForWidth(width() > 0 ? width() : 200)}; }
  QSize minimumSizeHint() const override { return {40, heightForWidth(width() > 0 ? width() : 200)}; }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QTextEdit::resizeEvent(e);
    // A new width can change the number of lines, so the layout has to ask for the height again.
    updateGeometry();
  }
};

class KindIcon : public QWidget {
 public:
  KindIcon(QString icon, QWidget* parent) : QWidget(parent), icon_(std::move(icon)) {
    const int side = static_cast<int>(std::lround(24 * ZkRoute::scale()));
    setFixedSize(side, side);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The theme is read at each paint, so a repaint after a theme change picks up the new accent.
    paintQrKindIcon(p, icon_, QRectF(rect()), Zk::accent(*app_theme::currentTheme()));
  }

 private:
  QString icon_;
};

ZkLabel* label(const QString& text, QColor color, double size, int weight, QWidget* parent) {
  auto* l = new ZkLabel(text, parent);
  l->setWordWrap(true);
  l->setFont(zk_style::font(size * ZkRoute::scale(), weight));
  // HexArgb keeps the colour's alpha, which the plain `name()` would drop.
  l->setStyleSheet(QStringLiteral("color:%1;background:transparent;").arg(color.name(QColor::HexArgb)));
  return l;
}

// The warning box before a web address leaves for the browser.
class WarningBox : public QWidget {
 public:
  explicit WarningBox(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("qrWarning"));
    const double s = ZkRoute::scale();
    auto* row = new QHBoxLayout(this);
    // The wide left margin leaves room for the icon painted below: it spans 12 to 30, and the text
    // starts at 40.
    row->setContentsMargins(static_cast<int>(40 * s), static_cast<int>(10 * s), static_cast<int>(12 * s),
                            static_cast<int>(10 * s));
    row->addWidget(label(L(QStringLiteral("这是外部网站，要用浏览器打开。请确认来源可靠，不要在陌生网页输入账号、密码、验证码或付款信息。")),
                         Zk::danger(), 13, 400, this),
                   1);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = ZkRoute::scale();
    QColor tint = Zk::danger();
    tint.setAlphaF(0.10);
    p.setPen(Qt::NoPen);
    p.setBrush(tint);
    p.drawRoundedRect(QRectF(rect()), 10 * s, 10 * s);
    zk_icons::paint(p, zk_icons::Icon::error, QRectF(12 * s, 10 * s, 18 * s, 18 * s), Zk::danger());
  }
};

}  // namespace

// All sizes follow the width of `box`, so one drawing fits any scale. A name that is not known
// draws the lines of a text page.
void paintQrKindIcon(QPainter& p, const QString& icon, const QRectF& box, const QColor& color) {
  p.save();
  const double w = box.width();
  // The inset keeps strokes inside the box: at a width of 24 it takes 2.4 from each side, and the
  // pen is 1.92 wide.
  const QRectF r = box.adjusted(w * 0.1, w * 0.1, -w * 0.1, -w * 0.1);
  QPen pen(color, std::max(1.0, w * 0.08), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  if (icon == u"globe") {
    p.drawEllipse(r);
    p.drawEllipse(QRectF(r.center().x() - r.width() * 0.22, r.top(), r.width() * 0.44, r.height()));
    p.drawLine(QPointF(r.left(), r.center().y()), QPointF(r.right(), r.center().y()));
  } else if (icon == u"wifi") {
    const QPointF c(r.center().x(), r.bottom() - w * 0.05);
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock; from
    // 45 over 90 degrees is the quarter that opens upwards. The three arcs share the dot's centre.
    for (double k : {0.3, 0.55, 0.8}) {
      const double rad = r.width() * k * 0.62;
      p.drawArc(QRectF(c.x() - rad, c.y() - rad, 2 * rad, 2 * rad), 45 * 16, 90 * 16);
    }
    p.setBrush(color);
    p.drawEllipse(c, w * 0.04, w * 0.04);
  } else if (icon == u"phone") {
    p.drawRoundedRect(QRectF(r.left() + r.width() * 0.25, r.top(), r.width() * 0.5, r.height()), w * 0.08, w * 0.08);
    p.drawLine(QPointF(r.center().x() - w * 0.05, r.bottom() - w * 0.1),
               QPointF(r.center().x() + w * 0.05, r.bottom() - w * 0.1));
  } else if (icon == u"mail") {
    // Shared icons get the whole `box` rather than the inset one, and so does the contact icon
    // below.
    zk_icons::paint(p, zk_icons::Icon::mail, box, color);
  } else if (icon == u"sms") {
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(r.left(), r.top(), r.width(), r.height() * 0.75), w * 0.15, w * 0.15);
    p.drawPath(bubble);
    p.drawLine(QPointF(r.left() + r.width() * 0.25, r.top() + r.height() * 0.75),
               QPointF(r.left() + r.width() * 0.15, r.bottom()));
  } else if (icon == u"pin") {
    const QRectF head(r.left() + r.width() * 0.2, r.top(), r.width() * 0.6, r.width() * 0.6);
    p.drawEllipse(head.adjusted(w * 0.12, w * 0.12, -w * 0.12, -w * 0.12));
    QPainterPath tail;
    tail.moveTo(head.left() + w * 0.02, head.center().y() + w * 0.1);
    tail.lineTo(r.center().x(), r.bottom());
    tail.lineTo(head.right() - w * 0.02, head.center().y() + w * 0.1);
    p.drawPath(tail);
    // The arc runs from -20 to 200 degrees and leaves the bottom of the head open, where the two
    // lines of the tail run down to the point.
    p.drawArc(head, -20 * 16, 220 * 16);
  } else if (icon == u"contact") {
    zk_icons::paint(p, zk_icons::Icon::person, box, color);
  } else {
    for (int i = 0; i < 3; ++i) {
      // Lines at 20, 50 and 80 percent of the height; the last stops halfway, like the end of a
      // paragraph.
      const double y = r.top() + r.height() * (0.2 + 0.3 * i);
      p.drawLine(QPointF(r.left(), y), QPointF(i == 2 ? r.center().x() : r.right(), y));
    }
  }
  p.restore();
}

QrContentSheet::QrContentSheet(QWidget* context, qr_content::QrContent content)
    : QrSheet(context, Look{true, 0.8, 480}), content_(std::move(content)) {
  setObjectName(QStringLiteral("qrContentSheet"));
  const QvTheme& t = *app_theme::currentTheme();
  const double s = scale();
  const auto n = [s](double v) { return static_cast<int>(std::lround(v * s)); };
  auto* body = new QWidget;
  body->setObjectName(QStringLiteral("qrContentBody"));
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(n(20), n(20), n(20), n(20));
  column->setSpacing(n(12));

  auto* head = new QHBoxLayout;
  head->setSpacing(n(10));
  head->addWidget(new KindIcon(content_.icon, body));
  ZkLabel* title = label(content_.title, Zk::ink(t), 18, 700, body);
  title->setObjectName(QStringLiteral("qrContentTitle"));
  head->addWidget(title, 1);
  column->addLayout(head);
  column->addWidget(label(L(QStringLiteral("这不是 Pavlor 的二维码，下面是它的内容。")), Zk::sub(t), 13, 400, body));

  for (const auto& [name, value] : content_.rows) {
    auto* row = new QVBoxLayout;
    row->setSpacing(n(2));
    // Web addresses, phone numbers and plain text come with an empty label and show the value
    // alone.
    if (!name.isEmpty()) row->addWidget(label(name, Zk::sub(t), 12, 600, body));
    row->addWidget(new ValueText(value, Zk::ink(t), body));
    column->addLayout(row);
  }
  const bool web = content_.link.has_value();
  if (web) column->addWidget(new WarningBox(body));

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(n(12));
  copy_ = new QrSheetButton(L(web ? QStringLiteral("复制链接") : QStringLiteral("复制")), false, Zk::accent(t), body);
  copy_->setObjectName(QStringLiteral("qrCopy"));
  main_ = new QrSheetButton(L(web ? QStringLiteral("用浏览器打开") : QStringLiteral("关闭")), true, Zk::accent(t), body);
  main_->setObjectName(QStringLiteral("qrMain"));
  buttons->addWidget(copy_, 1);
  buttons->addWidget(main_, 1);
  column->addSpacing(n(4));
  column->addLayout(buttons);

  // Copying leaves the sheet open, and what is copied may differ from the rows: for Wi-Fi it is
  // the password alone, when there is one.
  connect(copy_, &QAbstractButton::clicked, this, [this] {
    QGuiApplication::clipboard()->setText(content_.copyText);
    zk_style::showCenterToast(this, L(QStringLiteral("已复制")));
  });
  // True asks for the browser; the empty answer only closes. `showQrContent` tells the two apart.
  connect(main_, &QAbstractButton::clicked, this, [this, web] { pop(web ? std::any(true) : std::any()); });
  setBody(body);
}

// `urls` may be null, and then nothing is opened; otherwise it has to outlive the wait, as it is
// used after the sheet has answered.
QCoro::Task<void> showQrContent(QWidget* context, QString text, const UrlOpener* urls) {
  if (!context || !context->window()) co_return;
  auto* sheet = new QrContentSheet(context, qr_content::readQrContent(text));
  // Copied before the wait, so the sheet is not needed once it has closed.
  const std::optional<QUrl> link = sheet->content().link;
  sheet->open();
  const std::any answer = co_await sheet->result();
  // Only the web address that `webLink` made is ever launched, and the
  // opener refuses anything but http and https besides.
  if (urls && link && zk_style::answerAs<bool>(answer).value_or(false)) urls->openWebAddress(*link);
}
