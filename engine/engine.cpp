/*
 * Loads the application library and calls its entry with this engine, whose messengers and view
 * the entry can use. run() finds the library and symbol, then leaves the call to runEntry(), which
 * emits started() when the entry returns 0. The engine deletes the view unless takeView() has
 * passed it on.
 */
#include "engine.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>
#include <QVBoxLayout>

namespace engine {

EngineView::EngineView(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  setAcceptDrops(true);
}

void EngineView::setRootWidget(QWidget* root) {
  if (root_ == root) return;
  if (root_) {
    layout()->removeWidget(root_);
    // Deletion waits for the event loop, so the old root may itself be the one asking for the
    // change.
    root_->deleteLater();
  }
  root_ = root;
  if (root_) {
    root_->setParent(this);
    layout()->addWidget(root_);
    root_->show();
  }
}

Engine::Engine(QObject* parent) : QObject(parent), view_(new EngineView) {
  BinaryMessenger::connectPair(&hostEnd_, &appEnd_);
}

Engine::~Engine() {
  if (ownsView_ && view_) delete view_;
}

EngineView* Engine::takeView() {
  ownsView_ = false;
  return view_;
}

QString Engine::defaultLibraryPath() {
  return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("libpavlor_app.so"));
}

bool Engine::run(const QString& libraryPath) {
  // The library stays loaded for the life of the process.
  QLibrary library(libraryPath);
  library.setLoadHints(QLibrary::ResolveAllSymbolsHint);
  if (!library.load()) {
    error_ = library.errorString();
    return false;
  }
  auto entry = reinterpret_cast<EntryFunction>(library.resolve(kEntrySymbol));
  if (!entry) {
    error_ = library.errorString();
    return false;
  }
  return runEntry(entry);
}

bool Engine::runEntry(EntryFunction entry) {
  if (ran_) {
    error_ = QStringLiteral("the application library is already running");
    return false;
  }
  // Set before the call, so an entry that calls run() again is refused. It stays set after a
  // failure, so an engine cannot retry.
  ran_ = true;
  const int code = entry(this);
  if (code != 0) {
    error_ = QStringLiteral("the application entry failed with %1").arg(code);
    return false;
  }
  emit started();
  return true;
}

}  // namespace engine
