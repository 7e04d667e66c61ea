/*
 * Shows build, service, contact, terms and change log details in a scroll area whose content is
 * replaced as a whole when something it shows changes. Update news and changes of terms, language
 * or scale queue one shared rebuild through rebuildPending_, while runCheck() rebuilds at once to
 * show or remove its spinner. A tap on the check row goes through check() to runCheck(), which
 * waits for the update, reports by toast or asks for confirmation, and on a yes opens the update.
 */
#include "gates/version_page.h"

#include <QBoxLayout>
#include <QEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include "core/endpoint_host_io.h"
#include "core/endpoints.h"
#include "core/app_version.h"
#include "gates/app_update.h"
#include "gates/gate_parts.h"
#include "gates/terms.h"
#include "gates/update_views.h"
#include "gates/version_info.h"
#include "kit/l10n.h"
#include "kit/page_stack.h"
#include "kit/zk_app_bar.h"
#include "kit/zk_overlays.h"

using gate_parts::GateLabel;
using gate_parts::px;
using l10n::L;

namespace {

// Passed to the labels as functions, so a label gets the colour of the theme in force when it
// asks.
QColor inkColor() { return Zk::ink(*gate_parts::theme()); }
QColor subColor() { return Zk::sub(*gate_parts::theme()); }
QColor orange() { return QColor::fromRgba(0xFFFF9500); }

QString knownTerms(const TermsGate& gate) {
  const QString v = gate.termsVersion();
  return v.isEmpty() ? QStringLiteral("—") : v;
}

}  // namespace

VersionPage::VersionPage(const UrlOpener& urls, const TermsGate& terms, AppUpdate& update, QString userID,
                         QString nickname, QWidget* parent)
    : ZkWidget(parent), urls_(urls), terms_(terms), update_(update), userID_(std::move(userID)), nickname_(std::move(nickname)) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  // Its back arrow closes it on whichever stack holds it: pushed over the
  // home, or in the pane beside the settings list.
  auto* bar = new ZkAppBar([] { return L(QStringLiteral("版本信息")); }, [this] { PageStack::closePage(this); }, {},
                           this);
  bar->setObjectName(QStringLiteral("bar"));
  outer->addWidget(bar);
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The viewport and the content leave their backgrounds unfilled so that the colour from
  // paintEvent() shows through.
  scroll_->viewport()->setAutoFillBackground(false);
  outer->addWidget(scroll_, 1);

  auto later = [this](const auto&) {
    // Several changes before the event loop runs again end in one rebuild, because the flag stays
    // set until rebuild() clears it.
    if (rebuildPending_) return;
    rebuildPending_ = true;
    QMetaObject::invokeMethod(this, [this] { rebuild(); }, Qt::QueuedConnection);
  };
  update_.info().subscribe(this, later);
  connect(&terms_, &TermsGate::changed, this, [later] { later(0); });
  rebuild();
}

bool VersionPage::event(QEvent* e) {
  // Row titles and px() sizes are fixed when the content is built, so a new language or scale
  // needs a rebuild. Being queued, it runs after this event has been handled.
  if (e->type() == QEvent::LanguageChange || e->type() == app_theme::scaleChangeEvent()) {
    if (!rebuildPending_) {
      rebuildPending_ = true;
      QMetaObject::invokeMethod(this, [this] { rebuild(); }, Qt::QueuedConnection);
    }
  }
  return ZkWidget::event(e);
}

QList<ZkRow*> VersionPage::rows() const {
  QList<ZkRow*> out;
  for (const QPointer<ZkRow>& row : rows_) {
    if (row) out << row.data();
  }
  return out;
}

void VersionPage::rebuild() {
  // Cleared first, so a change that arrives from here on queues a fresh rebuild. After a direct
  // call from runCheck() an already queued one may still come, and it simply builds the page once
  // more.
  rebuildPending_ = false;
  const int scrolled = scroll_->verticalScrollBar()->value();
  auto* content = new QWidget;
  content->setAutoFillBackground(false);
  auto* lay = new QVBoxLayout(content);
  lay->setContentsMargins(px(16), px(8), px(16), px(24));
  lay->setSpacing(px(6));

  lay->addWidget(new GateLabel(version_info::productHeading, 24, 700, inkColor, Qt::AlignHCenter, content));
  lay->addWidget(new GateLabel(app_version::qvBuildVersion, 15, 500, subColor, Qt::AlignHCenter, content));
  // Label and row callbacks keep this pointer after rebuild() returns, so the endpoints must stay
  // in place as long as the content does.
  const Endpoints* endpoints = &terms_.line().endpoints();
  lay->addWidget(new GateLabel([endpoints] { return version_info::serviceLine(*endpoints); }, 13, 500, orange,
                               Qt::AlignHCenter, content));

  bar_ = nullptr;
  rows_.clear();
  auto row = [this](ZkRow::Options options) {
    auto* made = new ZkRow(std::move(options));
    rows_ << made;
    return made;
  };
  if (const auto& info = update_.info().value()) {
    lay->addSpacing(px(6));
    bar_ = new AppUpdateBar(update_, {}, content);
    lay->addWidget(bar_);
    // Copied because the update's info can change or vanish before this label is replaced.
    const QString latest = info->version;
    lay->addWidget(new GateLabel([latest] { return L(QStringLiteral("最新版本：%s"), latest); }, 13, 400, subColor,
                                 Qt::AlignHCenter, content));
  }
  lay->addSpacing(px(10));

  const UrlOpener* urls = &urls_;
  const QString site = endpoints->page(QStringLiteral("/"));
  const QString mail = version_info::supportMail(nickname_, userID_);
  QList<QWidget*> trailingViews;
  lay->addWidget(new ZkGroup(
      {row({.title = L(QStringLiteral("访问官网")),
                  .value = site,
                  .onTap = [urls, endpoints, site] { terms::openOutside(*urls, QUrl(endpoints->media(site))); }}),
       row({.title = L(QStringLiteral("官方客服")),
                  .value = endpoint_host_io::supportAddress(),
                  .onTap = [urls, mail] { terms::openOutside(*urls, QUrl(mail)); }}),
       row({.title = L(QStringLiteral("技术支持")),
                  .value = version_info::siteLabel(QStringLiteral("/support"), *endpoints),
                  .onTap =
                      [urls, endpoints] {
                        terms::openOutside(*urls, QUrl(endpoints->media(endpoints->page(QStringLiteral("/support")))));
                      }})},
      {}, 16, {0, 6, 0, 6}, content));

  const TermsGate& gate = terms_;
  lay->addWidget(new ZkGroup(
      {row({.title = L(QStringLiteral("协议版本")),
                  .subtitle = version_info::termsAgreement(gate.acceptedVersion(), gate.acceptedAt()),
                  .value = knownTerms(gate)}),
       row({.title = L(QStringLiteral("用户协议")),
                  .subtitle = version_info::siteLabel(QStringLiteral("/terms"), *endpoints),
                  .onTap = [urls, endpoints] { terms::openLegalPage(*urls, QStringLiteral("terms"), *endpoints); }}),
       row({.title = L(QStringLiteral("隐私政策")),
                  .subtitle = version_info::siteLabel(QStringLiteral("/privacy"), *endpoints),
                  .onTap = [urls, endpoints] { terms::openLegalPage(*urls, QStringLiteral("privacy"), *endpoints); }})},
      {}, 16, {0, 6, 0, 6}, content));

  ZkRow::Options checkRow{.title = L(QStringLiteral("检查更新"))};
  // While a check runs the row has no tap action, so a second one can't start from it; the rebuild
  // at the end of the check brings the action back.
  if (checking_) {
    checkRow.value = L(QStringLiteral("正在检查"));
    checkRow.trailing = new gate_parts::Spinner(16);
    trailingViews << checkRow.trailing;
  } else {
    checkRow.onTap = [this] { check(); };
  }
  lay->addWidget(new ZkGroup({row(checkRow)}, {}, 16, {0, 6, 0, 6}, content));

  lay->addSpacing(px(10));
  lay->addWidget(new GateLabel([] { return L(QStringLiteral("更新日志")); }, 17, 700, inkColor, Qt::AlignLeft, content));
  for (const version_info::ChangeLogEntry& entry : version_info::changeLog()) {
    // Adds the letter that the entries leave out: 1.1.74 is headed Z1.1.74.
    const QString heading = QStringLiteral("Z") + entry.version;
    lay->addWidget(new GateLabel([heading] { return heading; }, 14, 600, subColor, Qt::AlignLeft, content));
    for (const QString& line : entry.lines) {
      lay->addWidget(new GateLabel([line] { return QStringLiteral("·  ") + L(line); }, 14, 400, inkColor,
                                   Qt::AlignLeft, content));
    }
  }
  // Takes up spare height when the content is shorter than the viewport, keeping it at the top.
  lay->addStretch(1);
  scroll_->setWidget(content);  // deletes the previous content
  content->setAutoFillBackground(false);  // the scroll area turned it on; the page paints
  // A row adopts its trailing view hidden.
  for (QWidget* trailing : trailingViews) trailing->show();
  // Keeps the reader's place across the swap; the scroll bar limits the value to its current
  // range.
  scroll_->verticalScrollBar()->setValue(scrolled);
}

void VersionPage::check() {
  if (checking_) return;
  runCheck(QPointer<VersionPage>(this));
}

// Static and given a guarded pointer by value, so the coroutine can tell after a wait whether the
// page is still there.
QCoro::Task<void> VersionPage::runCheck(QPointer<VersionPage> self) {
  self->checking_ = true;
  self->rebuild();
  AppUpdate& update = self->update_;
  auto checking = update.check(true);
  const std::optional<QString> latest = co_await std::move(checking);
  if (!self) co_return;
  // Reset before the result is looked at, so the outcomes below, early returns included, leave the
  // row ready for another check.
  self->checking_ = false;
  self->rebuild();
  QWidget* window = self->window();
  // An empty result is reported as a failed connection. Otherwise the returned text goes unused:
  // the update's info decides whether there is something newer.
  if (!latest) {
    zk_style::showCenterToast(window, L(QStringLiteral("没连上，过一会再试")));
    co_return;
  }
  const auto& info = update.info().value();
  if (!info) {
    zk_style::showCenterToast(window, L(QStringLiteral("已经是最新版了")));
    co_return;
  }
  const bool go = co_await zk_style::showZkConfirm(window, L(QStringLiteral("最新版本是 %s，现在去更新吗？"), info->version),
                                                   L(QStringLiteral("去更新")), L(QStringLiteral("有新版本")),
                                                   L(QStringLiteral("取消")));
  // The page may have been closed while the question was up; then nothing is opened even if the
  // answer was yes.
  if (!go || !self) co_return;
  auto opening = update.open();
  co_await std::move(opening);
}

void VersionPage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Zk::page(*theme()));
}
