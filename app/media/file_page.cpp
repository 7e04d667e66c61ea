/*
 * Lays out the page of one file message and keeps its download button in step with the centre.
 * build() replaces the whole content from `in_` and ends in follow(), which each change of the
 * centre also runs. follow() only hands the button a new label and fill, so progress does not
 * rebuild the page. Both are looked up by url each time, so the page holds no download state of
 * its own. A tap acts on the centre, and the button changes when the centre signals.
 */
#include "media/file_page.h"

#include <algorithm>
#include <cmath>

#include <QAbstractButton>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "kit/l10n.h"
#include "kit/page_stack.h"
#include "kit/zk_app_bar.h"
#include "kit/zk_label.h"
#include "kit/zk_overlays.h"
#include "media/file_views.h"
#include "media/files.h"

using l10n::L;

namespace {

// Rounds up to whole pixels. The small subtraction absorbs floating-point noise: a product of
// 60.0000000001 stays 60 instead of becoming 61.
double lpx(double logical) { return std::ceil(logical * app_theme::appDeskScale().value() - 1e-9); }

// The wide rounded button: its label, and behind it a bar filled to
// `fill` over the button's colour at 45 % while a download runs.
class DownloadBarButton : public QAbstractButton {
 public:
  explicit DownloadBarButton(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setObjectName(QStringLiteral("downloadButton"));
  }
  // A fill stands for a running download and also disables the button. What counts is whether it
  // is present, so a fill of 0.0 still shows the faded bar and blocks clicks.
  void present(QString label, std::optional<double> fill) {
    setText(std::move(label));
    fill_ = fill;
    setEnabled(!fill);
    update();
  }
  QSize sizeHint() const override { return {int(lpx(240)), int(lpx(48))}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    const double k = app_theme::appDeskScale().value();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(k, k);
    // The painter is scaled by `k`, so the width is divided back to logical units, while the
    // height is the constant 48 that build() gives the button through px().
    const QRectF box(0, 0, width() / k, 48);
    QPainterPath shape;
    shape.addRoundedRect(box, 24, 24);
    p.setPen(Qt::NoPen);
    QColor blue = Zk::brand();
    if (fill_) {
      QColor faded = blue;
      faded.setAlphaF(0.45);
      p.fillPath(shape, faded);
      p.save();
      // The clip gives the square-edged bar the button's rounded ends. At a width of 240 and a
      // fill of 0.25 the bar covers the first 60 units.
      p.setClipPath(shape);
      p.fillRect(QRectF(0, 0, box.width() * std::clamp(*fill_, 0.0, 1.0), box.height()), blue);
      p.restore();
    } else {
      p.fillPath(shape, blue);
    }
    const QFont font = zk_style::font(16, 600);
    const QFontMetricsF fm(font);
    const double icon = 20, gap = 8;
    const double width = icon + gap + fm.horizontalAdvance(text());
    // Icon, gap and label are centred as one group: a label 100 wide makes 128, so in a 240 wide
    // button the icon starts at 56 and the text at 84.
    const double left = (box.width() - width) / 2;
    zk_icons::paint(p, zk_icons::Icon::download, QRectF(left, (48 - icon) / 2, icon, icon), Qt::white);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRectF(left + icon + gap, 0, width, 48), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               text());
  }

 private:
  std::optional<double> fill_;
};

// A plain text button in the accent colour.
class TextLink : public QAbstractButton {
 public:
  TextLink(QString label, QWidget* parent) : QAbstractButton(parent) {
    setText(std::move(label));
    setCursor(Qt::PointingHandCursor);
  }
  QSize sizeHint() const override { return {int(lpx(200)), int(lpx(40))}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    // This painter is not scaled, unlike the one of the bar button, so the font size carries the
    // scale itself. The underline depends on the hover state, which is why entering and leaving
    // ask for a repaint.
    QFont font = zk_style::font(15 * app_theme::appDeskScale().value(), 500);
    font.setUnderline(underMouse());
    p.setFont(font);
    p.setPen(Zk::brand());
    p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
  }
  void enterEvent(QEnterEvent*) override { update(); }
  void leaveEvent(QEvent*) override { update(); }
};

// The label is made without a parent; adding it to a layout of the page gives it one, and with it
// an owner.
ZkLabel* textLabel(const QString& text, double size, int weight, const QColor& color) {
  auto* label = new ZkLabel(text);
  label->setFont(zk_style::font(size * app_theme::appDeskScale().value(), weight));
  label->setAlignment(Qt::AlignHCenter);
  label->setWordWrap(true);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
  return label;
}

}  // namespace

FilePage::FilePage(DownloadCenter& center, FilePageInputs in, QWidget* parent)
    : ZkWidget(parent), center_(&center), in_(std::move(in)) {
  setObjectName(QStringLiteral("filePage"));
  connect(&center, &DownloadCenter::changed, this, &FilePage::follow);
  build();
}

void FilePage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Zk::surface(*theme()));
}

void FilePage::restyle() {
  if (rebuildQueued_) return;
  // Several calls in one turn of the event loop lead to a single build. With `this` as the
  // context, a queued rebuild is dropped if the page is destroyed first.
  rebuildQueued_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        rebuildQueued_ = false;
        build();
      },
      Qt::QueuedConnection);
}

void FilePage::build() {
  // Runs before any new child exists, so only the previous content is caught. Deletion is
  // deferred, which leaves a widget that is still handling an event alive until control returns to
  // the event loop.
  for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) child->deleteLater();
  // A widget accepts one layout at a time, so the old one has to go before the new one is
  // installed. On the first build this deletes a null pointer, which does nothing.
  delete layout();
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* bar = new ZkAppBar([] { return L(QStringLiteral("文件")); }, [this] { PageStack::closePage(this); }, {}, this);
  bar->setObjectName(QStringLiteral("bar"));
  outer->addWidget(bar);

  const QvTheme& t = *theme();
  auto* body = new QVBoxLayout;
  body->setContentsMargins(px(24), px(36), px(24), px(24));
  body->setSpacing(0);
  auto* badge = new FileBadge(in_.name, 88, this);
  body->addWidget(badge, 0, Qt::AlignHCenter);
  body->addSpacing(px(18));
  auto* name = textLabel(in_.name.isEmpty() ? L(QStringLiteral("文件")) : in_.name, 18, 600, Zk::ink(t));
  name->setObjectName(QStringLiteral("name"));
  body->addWidget(name);
  // A 1536 byte "a.pdf" reads "1.5 KB · PDF". An unknown size leaves "PDF" alone, and with neither
  // part the line and its spacing are left out.
  QStringList sizeParts;
  if (in_.size > 0) sizeParts << files::fileSizeLabel(in_.size);
  if (const QString extension = files::fileExtension(in_.name); !extension.isEmpty()) sizeParts << extension.toUpper();
  if (!sizeParts.isEmpty()) {
    body->addSpacing(px(6));
    auto* sizeLine = textLabel(sizeParts.join(QStringLiteral(" · ")), 14, 400, Zk::sub(t));
    sizeLine->setObjectName(QStringLiteral("sizeLine"));
    body->addWidget(sizeLine);
  }
  QStringList origin;
  if (!in_.sender.isEmpty()) origin << L(QStringLiteral("来自 %s"), in_.sender);
  if (!in_.time.isEmpty()) origin << in_.time;
  if (!origin.isEmpty()) {
    body->addSpacing(px(4));
    auto* originLine = textLabel(origin.join(QStringLiteral(" · ")), 13, 400, Zk::sub(t));
    originLine->setObjectName(QStringLiteral("originLine"));
    body->addWidget(originLine);
  }
  if (!in_.text.trimmed().isEmpty()) {
    body->addSpacing(px(16));
    auto* text = textLabel(in_.text.trimmed(), 16, 400, Zk::ink(t));
    text->setObjectName(QStringLiteral("text"));
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    body->addWidget(text);
  }
  body->addStretch(1);
  outer->addLayout(body, 1);

  auto* bottom = new QVBoxLayout;
  bottom->setContentsMargins(px(24), px(8), px(24), px(16));
  bottom->setSpacing(px(4));
  auto* button = new DownloadBarButton(this);
  button->setFixedHeight(px(48));
  connect(button, &QAbstractButton::clicked, this, &FilePage::tapButton);
  // Kept as a plain QWidget pointer, which follow() casts back to DownloadBarButton without a
  // check, so assign nothing else to it.
  button_ = button;
  bottom->addWidget(button);
  link_ = new TextLink(L(QStringLiteral("查看下载列表")), this);
  link_->setObjectName(QStringLiteral("downloadsLink"));
  connect(link_, &QAbstractButton::clicked, this, [this] {
    // The handler closes this page: it runs on a copy.
    if (const std::function<void()> open = in_.onDownloads) open();
  });
  bottom->addWidget(link_, 0, Qt::AlignHCenter);
  outer->addLayout(bottom);
  // Comes last because it needs `button_`, which has no label or fill until this call.
  follow();
}

QString FilePage::buttonLabel() const {
  // With the centre gone the lookup counts as "no download", so the plain label is shown. A
  // finished download also falls through to that label.
  const DownloadRef item = center_ ? center_->find(in_.url) : nullptr;
  if (item && item->state == DownloadState::running) {
    if (item->total >= 1) return L(QStringLiteral("下载中 %s%"), QString::number(std::lround(item->progress() * 100)));
    return L(QStringLiteral("下载中"));
  }
  if (item && item->state == DownloadState::failed) return L(QStringLiteral("重新下载"));
  return L(QStringLiteral("下载文件"));
}

std::optional<double> FilePage::barFill() const {
  const DownloadRef item = center_ ? center_->find(in_.url) : nullptr;
  if (!item || item->state != DownloadState::running) return std::nullopt;
  // Without a known total there is no share to show, so the bar stands still at 0.35. The returned
  // value also keeps the button disabled through present().
  return item->total >= 1 ? std::clamp(item->progress(), 0.0, 1.0) : 0.35;
}

void FilePage::follow() {
  // Drawing the button counts as a use of a finished file.
  if (center_) center_->cachedPath(in_.url);
  if (auto* button = static_cast<DownloadBarButton*>(button_)) button->present(buttonLabel(), barFill());
}

void FilePage::tapButton() {
  if (!center_) return;
  const DownloadRef item = center_->find(in_.url);
  // The button is disabled while a download runs, but this method is public and can be called
  // without a click, so it checks again.
  if (item && item->state == DownloadState::running) return;
  if (item && item->state == DownloadState::failed) {
    // A failed item is handed back to the centre to run again, and the return keeps start() from
    // being called for the same url as well.
    center_->retry(item);
    return;
  }
  // Asked only after the running and failed cases. A path means the file is already there, so the
  // tap answers with a toast and starts no transfer.
  if (center_->cachedPath(in_.url)) {
    zk_style::showCenterToast(this, L(QStringLiteral("已缓存在手机")));
    return;
  }
  center_->start(in_.url, in_.name, in_.size);
}
