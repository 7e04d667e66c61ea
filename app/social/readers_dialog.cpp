#include "social/readers_dialog.h"

#include <any>

#include <QBoxLayout>
#include <QDateTime>
#include <QPointer>

#include "kit/l10n.h"
#include "kit/zk_label.h"
#include "kit/zk_menus.h"
#include "kit/zk_style.h"
#include "kit/zk_style_views.h"

using l10n::L;

namespace {

QWidget* readerRow(const SeenReader& reader, qint64 now) {
  auto* row = new QWidget;
  row->setObjectName(QStringLiteral("readerRow"));
  auto* lay = new QHBoxLayout(row);
  lay->setContentsMargins(16, 6, 16, 6);
  lay->setSpacing(10);
  lay->addWidget(new ZkAvatar(reader.name, 16, reader.faceURL));
  auto* name = new ZkLabel(reader.name.isEmpty() ? reader.userID : reader.name);
  name->setFont(zk_style::font(14));
  lay->addWidget(name, 1);
  if (reader.readAt > 0) {
    auto* when = new ZkLabel(read_times::readAtLabel(reader.readAt, now));
    when->setFont(zk_style::font(12));
    lay->addWidget(when);
  }
  return row;
}

}  // namespace

namespace readers_dialog {

QCoro::Task<void> showReadersDialog(QWidget* context, QList<SeenReader> readers, int top) {
  if (!context) co_return;
  QList<QWidget*> items;
  auto* title = new ZkLabel(L(QStringLiteral("谁看过")));
  title->setObjectName(QStringLiteral("readersTitle"));
  title->setFont(zk_style::font(16, 600));
  title->setContentsMargins(16, 10, 16, 0);
  items << title;
  auto* count = new ZkLabel(L(QStringLiteral("%s 人看过"), QString::number(readers.size())));
  count->setObjectName(QStringLiteral("readersCount"));
  count->setFont(zk_style::font(12));
  count->setContentsMargins(16, 2, 16, 6);
  items << count;
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  for (int i = 0; i < readers.size() && (top <= 0 || i < top); ++i) items << readerRow(readers[i], now);
  const QPointer<QWidget> guard(context);
  const std::any closed = co_await zk_style::showCenterMenuAny(guard.data(), items);
  (void)closed;
}

}  // namespace readers_dialog
