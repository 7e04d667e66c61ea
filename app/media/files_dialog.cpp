// The system's file panel behind the pickers.

#include <memory>

#include <QApplication>
#include <QFileDialog>
#include <QPointer>
#include <QStandardPaths>

#include "core/shared_task.h"
#include "kit/l10n.h"
#include "media/files.h"

namespace {

QStringList filtersOf(files::ChooserKind kind) {
  const QString images = QStringLiteral("*.png *.jpg *.jpeg *.gif *.webp *.heic *.bmp");
  const QString videos = QStringLiteral("*.mp4 *.mov *.m4v *.webm");
  switch (kind) {
    case files::ChooserKind::photo:
    case files::ChooserKind::image:
      return {l10n::L(QStringLiteral("图片")) + QStringLiteral(" (") + images + QLatin1Char(')')};
    case files::ChooserKind::video:
      return {l10n::L(QStringLiteral("视频")) + QStringLiteral(" (") + videos + QLatin1Char(')')};
    case files::ChooserKind::media:
      return {l10n::L(QStringLiteral("图片和视频")) + QStringLiteral(" (") + images + QLatin1Char(' ') + videos +
              QLatin1Char(')')};
    case files::ChooserKind::any:
      // The empty list makes showPanel set no name filter, so files of any type can be chosen.
      break;
  }
  return {};
}

}  // namespace

QCoro::Task<files::Chosen> files::showPanel(files::ChooserKind kind, int max) {
  // Shared by both signal handlers and the waiting coroutine, because the dialog deletes itself on
  // closing and the answer has to outlast it.
  auto outcome = std::make_shared<async_detail::Outcome<files::Chosen>>();
  QPointer<QFileDialog> dialog = new QFileDialog(QApplication::activeWindow());
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // Both modes accept existing files only; a max of 1 or less allows a single one.
  dialog->setFileMode(max > 1 ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  const QString start = kind == files::ChooserKind::any
                            ? QStandardPaths::writableLocation(QStandardPaths::HomeLocation)
                            : QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  dialog->setDirectory(start);
  const QStringList filters = filtersOf(kind);
  if (!filters.isEmpty()) dialog->setNameFilters(filters);
  QObject::connect(dialog, &QFileDialog::filesSelected, dialog,
                   [outcome](const QStringList& paths) { outcome->succeed(files::Chosen{paths, {}}); });
  // Closing the panel without a choice emits no filesSelected, so this is what ends the wait then.
  // Its Chosen has neither paths nor error, which the pickers read as nothing picked.
  QObject::connect(dialog, &QFileDialog::finished, dialog, [outcome](int) { outcome->succeed(files::Chosen{}); });
  // Returns at once, unlike exec(): the handlers must be connected before it, and the coroutine
  // then waits below without blocking the event loop.
  dialog->open();
  co_return co_await async_detail::awaitOutcome<files::Chosen, true>(outcome);
}
