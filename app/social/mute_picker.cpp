/*
 * Builds the menu of mute lengths under a small title, shows it in the caller's window and waits
 * for the choice. The entries come from muteChoices(), and each carries its seconds as the menu's
 * result.
 */
#include "social/mute_picker.h"

#include <QPointer>

#include "kit/app_theme.h"
#include "kit/l10n.h"
#include "kit/zk_label.h"
#include "kit/zk_menus.h"
#include "kit/zk_style.h"

using l10n::L;

namespace mute_time {

QCoro::Task<std::optional<qint64>> pickMuteSeconds(QWidget* context, QRect global) {
  QPointer<QWidget> caller(context);
  // Without a widget there is nowhere to show a menu, which reads the same as dismissing it.
  if (!caller || !caller->window()) co_return std::nullopt;
  QList<QWidget*> items;
  auto* title = new ZkLabel(L(QStringLiteral("禁言时长")));
  title->setObjectName(QStringLiteral("muteTitle"));
  title->setContentsMargins(16, 10, 16, 6);
  QFont font = title->font();
  font.setPixelSize(13);
  title->setFont(font);
  QPalette palette = title->palette();
  palette.setColor(QPalette::WindowText, Zk::sub(*app_theme::currentTheme()));
  title->setPalette(palette);
  items << title;
  const auto choices = muteChoices();
  for (qsizetype i = 0; i < choices.size(); ++i) {
    // The last choice gets its own icon and the final flag by position, so the order in
    // muteChoices() matters.
    const bool last = i == choices.size() - 1;
    items << ZkMenuAction::closing(last ? zk_icons::Icon::noEntry : zk_icons::Icon::speakerOff, L(choices[i].first),
                                   choices[i].second, last);
  }
  QWidget* window = caller->window();
  // The menu is placed within the window, so the global corner is mapped and the size kept.
  const QRectF anchor(window->mapFromGlobal(global.topLeft()), global.size());
  const std::optional<qint64> seconds = co_await zk_style::showAnchoredMenu<qint64>(window, anchor, items);
  co_return seconds;
}

}  // namespace mute_time
