// Importing a Telegram sticker set, and the credits of the official art.
#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "core/chat_api.h"
#include "core/clock.h"
#include "core/endpoints.h"
#include "core/owner_scope.h"
#include "core/ports/url_opener.h"
#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/page_stack.h"
#include "kit/zk_app_bar.h"
#include "kit/zk_label.h"
#include "kit/zk_style.h"
#include "kit/zk_text_field.h"
#include "media/editing_views.h"
#include "stickers/sticker_client.h"
#include "stickers/sticker_pages.h"
#include "stickers/sticker_shelf.h"

using l10n::L;
using namespace std::chrono_literals;

namespace {

const QvTheme& current() { return *app_theme::currentTheme(); }

// The colour goes into a style sheet through QColor::name(), which gives #RRGGBB, so an alpha
// value in the colour is lost here.
ZkLabel* label(const QString& text, double size, QColor color, QWidget* parent) {
  auto* l = new ZkLabel(text, parent);
  l->setWordWrap(true);
  l->setStyleSheet(QStringLiteral("color:%1;font-size:%2px;").arg(color.name()).arg(size));
  return l;
}

// Each value replaces the first "%s" still in the text, searched from the start again. With the
// values 3, 40 and 12, "%s / %s（%s 秒）" becomes "3 / 40（12 秒）". Surplus values are dropped, and a
// placeholder without a value stays visible. A value that itself holds "%s" would take up the next
// one.
QString filled(QString text, const QStringList& values) {
  for (const QString& v : values) {
    const qsizetype at = text.indexOf(QStringLiteral("%s"));
    if (at < 0) break;
    text.replace(at, 2, v);
  }
  return text;
}

// The 18-px ring of the progress row.
class SmallRing : public QWidget {
 public:
  explicit SmallRing(QWidget* parent) : QWidget(parent) { setFixedSize(18, 18); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    editing_views::paintSpinner(p, QPointF(9, 9), 7, 0.3, Zk::accent(current()));
  }
};

}  // namespace

StickerImportDialog::StickerImportDialog(QWidget* context, std::shared_ptr<StickerShelf> shelf, TimerSource& timers,
                                         QString link)
    : TextEntryDialog(context, Ask{.title = L(QStringLiteral("导入 Telegram 表情包")),
                                   .explanation = L(QStringLiteral("粘贴 Telegram 表情包的链接，例如 https://t.me/addstickers/名字 。静态、动态（.tgs）和视频表情都能导入。")),
                                   .hint = QStringLiteral("https://t.me/addstickers/…"),
                                   .text = std::move(link),
                                   .saveLabel = L(QStringLiteral("导入")),
                                   .backdropCloses = false}),
      shelf_(std::move(shelf)),
      timers_(timers) {
  setObjectName(QStringLiteral("stickerImportDialog"));
  const QvTheme& t = current();
  // The explanation label belongs to the base dialog and is found by its object name; if no label
  // has that name, the restyling is skipped.
  if (auto* note = findChild<ZkLabel*>(QStringLiteral("entryExplanation"))) {
    note->setStyleSheet(QStringLiteral("color:%1;font-size:13.5px;").arg(Zk::sub(t).name()));
  }
  errorLabel()->setStyleSheet(QStringLiteral("color:%1;font-size:13px;").arg(Zk::danger().name()));
  QWidget* body = field()->parentWidget();
  progress_ = new QWidget(body);
  auto* row = new QHBoxLayout(progress_);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(new SmallRing(progress_));
  progressText_ = label(QString(), 13, Zk::ink(t), progress_);
  progressText_->setObjectName(QStringLiteral("stickerImportProgress"));
  row->addWidget(progressText_, 1);
  // Both extra rows are placed relative to widgets of the base dialog. Each index is looked up at
  // the moment of its own insertion, because adding the progress row moves everything below it
  // down by one.
  rows()->insertWidget(rows()->indexOf(field()) + 1, progress_);
  rows()->insertWidget(rows()->indexOf(errorLabel()) + 1,
                       label(L(QStringLiteral("导入的表情包任何人都能通过链接添加，请只导入你有权分享的内容。")), 11.5,
                             Zk::sub(t), body));
  // This needs progress_ and progressText_ to exist. As nothing is running yet, it also hides the
  // progress row.
  restate();
}

// Confirming doesn't answer with the typed text: it starts the import, and the dialog closes
// later, when start() pops it with the pack. The returned task is dropped, as the coroutine runs
// on by itself.
void StickerImportDialog::save() { start(); }

// start() holds its own reference to this flag, so it can still read it after the dialog is gone.
// The flag is set as destruction begins, whereas a QPointer is cleared only later, in the Qt base
// classes.
StickerImportDialog::~StickerImportDialog() { *closed_ = true; }

void StickerImportDialog::showEvent(QShowEvent* e) {
  TextEntryDialog::showEvent(e);
  // The clipboard is looked at on the first show only. A link given to the constructor already
  // fills the field, so it also wins over the clipboard.
  if (std::exchange(started_, true)) return;
  // Only a set link is offered from the clipboard, and never over what the
  // user typed.
  const QClipboard* clipboard = QGuiApplication::clipboard();
  const QString text = clipboard ? clipboard->text().trimmed() : QString();
  if (field()->text().isEmpty() && sticker_api::looksLikeTelegramSet(text)) field()->setText(text);
}

// Without a known total only the elapsed seconds are shown. With done_ 3, total_ 40 and seconds_
// 12 the text reads "3 / 40（12 秒）". An idle dialog gives an empty string.
QString StickerImportDialog::progressText() const {
  if (!busy_) return QString();
  if (total_ < 1) {
    return filled(L(QStringLiteral("正在导入，表情多的话要一两分钟…（%s 秒）")), {QString::number(seconds_)});
  }
  return filled(L(QStringLiteral("正在导入：%s / %s（%s 秒）")),
                {QString::number(done_), QString::number(total_), QString::number(seconds_)});
}

// Brings all the widgets in line with busy_, error_ and the counters, so code that changes one of
// those calls this afterwards. The dialog is placed again only while visible, since the
// constructor calls this before it is shown.
void StickerImportDialog::restate() {
  field()->setEnabled(!busy_);
  startButton()->setEnabled(!busy_);
  leaveButton()->setText(busy_ ? L(QStringLiteral("后台继续")) : L(QStringLiteral("取消")));
  progress_->setVisible(busy_);
  progressText_->setText(progressText());
  setError(error_);
  if (isVisible()) place();
}

// Starts the job, polls it until it ends or the dialog is gone, then syncs the shelf and pops with
// the pack. A second call while busy_ is set does nothing. After every suspension the dialog may
// no longer exist, so members are reached through `self` and only after gone() has said no.
QCoro::Task<void> StickerImportDialog::start() {
  const QString link = field()->text().trimmed();
  if (link.isEmpty() || busy_ || !shelf_) co_return;
  const QPointer<StickerImportDialog> self(this);
  const std::shared_ptr<bool> closed = closed_;
  const std::shared_ptr<StickerShelf> shelf = shelf_;
  // The shelf and the timer source are taken into locals before the first suspension, because the
  // loop still uses them when the dialog may have been destroyed. The timer source is held by
  // reference and has to outlive the import.
  TimerSource& timers = timers_;
  // Closed once removed or answered: "后台继续" leaves the job to the service.
  const auto gone = [self, closed] { return *closed || !self || self->popped(); };
  busy_ = true;
  error_.clear();
  seconds_ = 0;
  done_ = 0;
  total_ = 0;
  restate();
  // The seconds run on their own timer, so they keep counting while a request is pending, between
  // the two-second polls.
  TimerHandle ticker = timers.repeating(1s, [self] {
    if (!self || self->popped()) return;
    ++self->seconds_;
    self->restate();
  });
  std::optional<QString> failure;
  std::optional<StickerPack> imported;
  try {
    auto starting = shelf->api().importTelegram(link);
    StickerImport state = co_await std::move(starting);
    // An unfinished state that names no job cannot be watched: it ends as a
    // failure rather than a poll that never learns anything.
    while (!state.finished && !state.job.isEmpty() && !gone()) {
      co_await timers.sleep(2s);
      // Checked again after the sleep, so that a dialog closed in the meantime sends no further
      // request.
      if (gone()) break;
      auto asking = shelf->api().importState(state.job);
      state = co_await std::move(asking);
      // An answer without a total leaves the last known counts alone, so the text doesn't fall
      // back from "3 / 40" to the plain seconds.
      if (!gone() && state.total >= 1) {
        self->done_ = state.done;
        self->total_ = state.total;
        self->restate();
      }
    }
    if (!gone()) {
      // A finished job without a pack counts as a failure too. The error text from the service is
      // preferred, with a general sentence when it is empty.
      if (!state.finished || !state.pack) {
        failure = state.error.isEmpty() ? L(QStringLiteral("导入失败，请稍后再试")) : state.error;
      } else {
        // The shelf is synced before the dialog answers, so the pack page that
        // importTelegramPack() opens next comes after the refresh.
        auto syncing = shelf->sync(true);
        co_await std::move(syncing);
        if (!gone()) {
          if (state.skipped > 0) {
            zk_style::showCenterToast(self, filled(L(QStringLiteral("有 %s 个表情没能导入")),
                                                   {QString::number(state.skipped)}));
          }
          imported = state.pack;
        }
      }
    }
  } catch (...) {
    failure = sticker_pages::errorText(std::current_exception());
  }
  // The ticker is stopped before the check for a closed dialog, so it ends on both paths. Success
  // and failure meet here because the try block only records its outcome.
  ticker.cancel();
  if (gone()) co_return;
  // busy_ is cleared first, so restate() enables the field again and a failed link can be
  // corrected and retried. Popping comes last, as it closes the dialog with the pack as its
  // answer.
  self->busy_ = false;
  if (failure) self->error_ = *failure;
  self->restate();
  if (imported) self->pop(*imported);
}

QCoro::Task<void> importTelegramPack(QWidget* context, std::shared_ptr<StickerShelf> shelf, SocialApi& social,
                                     TimerSource* timers) {
  const QPointer<QWidget> page(context);
  if (!context || !context->window() || !shelf) co_return;
  auto* dialog = new StickerImportDialog(context, shelf, timers ? *timers : systemClock());
  dialog->open();
  const std::any answer = co_await dialog->result();
  // An answer that is not a StickerPack, such as that of a cancelled dialog, ends the flow here.
  // The pack page opens only if the page that asked still exists and is visible.
  const std::optional<StickerPack> pack = zk_style::answerAs<StickerPack>(answer);
  if (!pack || !page || !page->isVisible()) co_return;
  co_await showStickerPack(page, shelf, social, StickerPackOpen{{}, {}, *pack, std::nullopt});
}

// ---------------------------------------------------------------- credits

namespace {

// One credited artwork set: its name, the note and its address.
class CreditCard : public QWidget {
 public:
  CreditCard(const QString& name, const QString& note, const QString& url, const UrlOpener* urls,
             const Endpoints& endpoints) {
    setObjectName(QStringLiteral("stickerCreditCard"));
    const QvTheme& t = current();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(8);
    auto* title = label(name, 16, Zk::ink(t), this);
    QFont f = title->font();
    f.setWeight(QFont::DemiBold);
    title->setFont(f);
    column->addWidget(title);
    column->addWidget(label(note, 13.5, Zk::ink(t), this));
    auto* link = new QPushButton(url, this);
    link->setObjectName(QStringLiteral("stickerCreditLink"));
    link->setFlat(true);
    link->setCursor(Qt::PointingHandCursor);
    link->setStyleSheet(QStringLiteral("QPushButton{color:%1;font-size:13px;text-align:left;border:none;padding:0;}")
                            .arg(Zk::accent(t).name()));
    // The address is shown as given but goes through Endpoints::media() when clicked. Endpoints is
    // captured by address and must outlive the card; with no opener the click does nothing.
    connect(link, &QAbstractButton::clicked, this, [url, urls, endpoints = &endpoints] {
      if (urls) urls->openWebAddress(endpoints->media(url));
    });
    column->addWidget(link);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QvTheme& t = current();
    p.setPen(t.dark ? QPen(Zk::line(t), 1) : QPen(Qt::NoPen));
    p.setBrush(Zk::card(t));
    // The half-pixel inset centres the 1-px outline on the outermost pixels: a line around 0.5
    // covers 0 to 1, so none of it is cut off at the widget's edge.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
  }
};

}  // namespace

StickerCreditsPage::StickerCreditsPage(const Endpoints& endpoints, const UrlOpener* urls, QWidget* parent)
    : ZkWidget(parent) {
  setObjectName(QStringLiteral("stickerCredits"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  outer->addWidget(new ZkAppBar([] { return L(QStringLiteral("来源与授权")); }, [this] { PageStack::closePage(this); },
                                {}, this));
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(16, 12, 16, 16);
  column->setSpacing(12);
  column->addWidget(new CreditCard(
      QStringLiteral("Microsoft Fluent Emoji"),
      L(QStringLiteral("「3D」开头的官方表情包。Copyright (c) Microsoft Corporation，按 MIT 许可使用。")), kFluentUrl,
      urls, endpoints));
  column->addWidget(new CreditCard(
      QStringLiteral("Google Noto Emoji Animation"),
      L(QStringLiteral("「Noto」开头的官方表情包。由 Google 制作，按 CC BY 4.0 许可使用，Pavlor 把它们转成了表情格式。")),
      kNotoUrl, urls, endpoints));
  column->addWidget(label(L(QStringLiteral("用户创建和导入的表情包由上传者负责。发现侵权或违规的表情包，请在表情包右上角「举报」，我们会尽快处理。")),
                          12.5, Zk::sub(current()), content));
  // The stretch takes up the spare height when the viewport is taller than the cards, so they stay
  // together at the top.
  column->addStretch(1);
  scroll->setWidget(content);
  outer->addWidget(scroll, 1);
}

void StickerCreditsPage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Zk::page(*theme()));
}
