#include "home/pages/android_push_guide_page.h"

#include <cmath>

#include <QGuiApplication>
#include <QPalette>
#include <QPointer>
#include <QVBoxLayout>

#include "core/alive_guard.h"
#include "core/endpoints.h"
#include "core/ports/url_opener.h"
#include "gates/gate_parts.h"
#include "home/families/android_push_steps.h"
#include "home/session/home_page_state.h"
#include "home/session/hub_guard.h"
#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/page_stack.h"
#include "kit/zk_label.h"
#include "kit/zk_overlays.h"
#include "kit/zk_style.h"

using l10n::L;

namespace {

int lpx(double logical) { return static_cast<int>(std::ceil(logical * app_theme::appDeskScale().value() - 1e-9)); }

// A paragraph of the guide in small type: secondary, or `color`.
ZkLabel* paragraph(const QString& text, std::optional<QColor> color = {}, int weight = 400, double size = 13) {
  auto* label = new ZkLabel(text);
  label->setWordWrap(true);
  label->setFont(zk_style::font(size, weight));
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color.value_or(Zk::sub(*app_theme::currentTheme())));
  label->setPalette(palette);
  label->setContentsMargins(lpx(16), lpx(4), lpx(16), lpx(4));
  return label;
}

QCoro::Task<void> openGuide(QPointer<HomePageState> hub, QPointer<PageStack> root) {
  if (!hub) co_return;
  const OwnerBound live = hub_guard::whileShown(*hub);
  auto reading = AndroidPushHealth::read(hub->hostMedia(), hub->hostKeepsPushState());
  const std::optional<AndroidPushHealth> health = co_await live(std::move(reading));
  if (!hub || !health || !root) co_return;
  auto pushing = root->push(new AndroidPushGuidePage(hub->urls(), hub->line().endpoints(), hub->hostMedia(), health, nullptr, hub->hostKeepsPushState()),
                            {QStringLiteral("/push-guide")});
  co_await std::move(pushing);
}

}  // namespace

AndroidPushGuidePage::AndroidPushGuidePage(const UrlOpener& urls, const Endpoints& endpoints,
                                           platform_bridge_io::HostMedia media,
                                           std::optional<AndroidPushHealth> health, QWidget* parent, bool hostKeeps)
    : SettingsPageBase([] { return L(QStringLiteral("让新消息及时提醒")); }, parent),
      urls_(urls),
      endpoints_(endpoints),
      guide_(new PushGuide(std::move(health), media, this, hostKeeps)) {
  setObjectName(QStringLiteral("pushGuide"));
  connect(guide_, &PushGuide::changed, this, [this] { rebuildLater(); });
  connect(guide_, &PushGuide::toast, this, [this](const QString& text) { zk_style::showCenterToast(this, text); });
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive) returned();
  });
  rebuild();
  guide_->read();
}

void AndroidPushGuidePage::returned() { guide_->back(); }

void AndroidPushGuidePage::open(QPointer<HomePageState> hub, QPointer<PageStack> root) {
  openGuide(std::move(hub), std::move(root));
}

void AndroidPushGuidePage::rebuild() {
  const QvTheme& t = *app_theme::currentTheme();
  auto* column = new QWidget;
  auto* lay = new QVBoxLayout(column);
  lay->setContentsMargins(0, lpx(8), 0, lpx(24));
  lay->setSpacing(lpx(6));
  const std::optional<AndroidPushHealth>& health = guide_->health();

  lay->addWidget(paragraph(L(QStringLiteral("安卓手机上，新消息能不能及时提醒、会不会在屏幕顶部弹出，要看下面几项系统设置。"))));
  if (health) {
    auto* fixAll = new gate_parts::GateButton([] { return L(QStringLiteral("一键设置")); }, 44);
    fixAll->setObjectName(QStringLiteral("push-fix-all"));
    QPointer<PushGuide> guide(guide_);
    connect(fixAll, &QAbstractButton::clicked, this, [guide] {
      if (guide) guide->fixAll();
    });
    auto* holder = new QWidget;
    auto* h = new QVBoxLayout(holder);
    h->setContentsMargins(lpx(16), lpx(4), lpx(16), 0);
    h->addWidget(fixAll);
    lay->addWidget(holder);
    lay->addWidget(paragraph(L(QStringLiteral("会依次打开下面每一项的系统设置。改好后回到 Pavlor，会接着打开下一项。"))));
  }

  QList<QWidget*> rows;
  for (const PushGuide::Step& step : guide_->steps()) {
    ZkRow::Options o;
    if (!step.state) {
      o.icon = zk_icons::Icon::info;
      o.tone = ZkTone::blue;
    } else if (*step.state) {
      o.icon = zk_icons::Icon::check;
      o.tone = ZkTone::green;
    } else {
      o.icon = zk_icons::Icon::error;
      o.tone = ZkTone::orange;
    }
    o.title = step.title;
    o.subtitle = step.body;
    if (step.state.value_or(false)) o.value = step.done;
    QPointer<PushGuide> guide(guide_);
    const QString key = step.key;
    o.onTap = [guide, key] {
      if (guide) guide->openStep(key);
    };
    auto* row = new ZkRow(o);
    row->setObjectName(QStringLiteral("push-step-") + step.key);
    rows << row;
  }
  lay->addWidget(new ZkGroup(rows));

  if (const std::optional<bool> on = guide_->keepAlive()) {
    ZkRow::Options o;
    o.title = L(QStringLiteral("保持后台连接"));
    o.subtitle = L(QStringLiteral(
        "打开后，通知栏会常驻一条「Pavlor 正在保持消息畅通」的提示，用来让 Pavlor 在后台一直保持连接，新消息更及时。会多用一点电；手机清理后台时仍可能被关掉。"));
    o.trailing = new SettingsMark(SettingsMark::Kind::toggle, *on);
    QPointer<PushGuide> guide(guide_);
    const bool next = !*on;
    o.onTap = [guide, next] {
      if (guide) guide->setKeepAlive(next);
    };
    auto* row = new ZkRow(o);
    row->setObjectName(QStringLiteral("push-keep-alive"));
    lay->addWidget(new ZkGroup({row}));
  }

  if (health) {
    using namespace android_push_steps;
    const PushMakerSteps& maker = pushStepsFor(health->brand);
    lay->addWidget(paragraph(L(QStringLiteral("这台手机的设置步骤")), Zk::brand(), 600, 15));
    auto* line = paragraph(pushText(maker.name) + QStringLiteral(" · ") + pushText(maker.system), Zk::ink(t), 600);
    line->setObjectName(QStringLiteral("push-maker"));
    lay->addWidget(line);
    int n = 1;
    for (const auto& [title, body] : maker.steps) {
      lay->addWidget(paragraph(QStringLiteral("%1. ").arg(n++) + pushText(title), Zk::ink(t), 600, 14));
      lay->addWidget(paragraph(pushText(body)));
    }
    lay->addWidget(paragraph(pushText(closingNote())));
    ZkRow::Options link;
    link.icon = zk_icons::Icon::info;
    link.title = L(QStringLiteral("查看所有手机的设置教程"));
    const QString url = tutorialUrl(endpoints_, maker.key).toString();
    link.onTap = [this, url] { urls_.openWebAddress(endpoints_.media(url)); };
    auto* row = new ZkRow(link);
    row->setObjectName(QStringLiteral("push-tutorial"));
    lay->addWidget(new ZkGroup({row}));
  }
  lay->addWidget(paragraph(guide_->closing()));
  lay->addStretch(1);
  setColumn(column);
}
