/*
 * Builds the program's window around the engine's view, opens the inbox channels on the engine's
 * messenger and keeps the window's geometry in a settings file. The constructor sets a centred
 * first frame, then setUp() restores the stored one and turns on tracking_. From then on, moves
 * and resizes of the visible window restart saveTimer_, which calls saveFrame() once they settle,
 * while hiding saves at once. startApplication() comes last, when the channel handlers are already
 * in place.
 */
#include "main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>

#include "host_log.h"
#include "inbox_bridge.h"
#include "qv_drop.h"
#include "qv_native.h"

namespace {

// The frame before anything is stored: a comfortable chat window, centred.
constexpr QSize kFirstSize(960, 680);
// Moves and resizes come in bursts while the user drags; write once it rests.
constexpr int kSaveDelayMs = 400;

std::unique_ptr<QSettings> openSettings(const QString& file) {
  if (!file.isEmpty()) return std::make_unique<QSettings>(file, QSettings::IniFormat);
  return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Pavlor"),
                                     QStringLiteral("host"));
}

}  // namespace

MainWindow::MainWindow(const QString& settingsFile, QWidget* parent)
    : QMainWindow(parent), engine_(std::make_unique<engine::Engine>()), settings_(openSettings(settingsFile)) {
  setWindowTitle(QStringLiteral("Pavlor"));
  saveTimer_.setSingleShot(true);
  saveTimer_.setInterval(kSaveDelayMs);
  connect(&saveTimer_, &QTimer::timeout, this, &MainWindow::saveFrame);

  auto* quit = new QAction(tr("Quit"), this);
  quit->setShortcut(QKeySequence::Quit);
  quit->setShortcutContext(Qt::ApplicationShortcut);
  // Queued, so the quit happens from the event loop after the shortcut's own handling has
  // returned.
  connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
  addAction(quit);
  auto* close = new QAction(tr("Close"), this);
  close->setShortcut(QKeySequence::Close);
  connect(close, &QAction::triggered, this, &QWidget::close);
  addAction(close);

  resize(kFirstSize);
  // Centred in the area left free by panels: with 1920x1080 available at (0, 0), the 960x680 frame
  // starts at (480, 200).
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame(QPoint(), kFirstSize);
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
  setUp();
}

MainWindow::~MainWindow() {
  // A save still waiting on the timer would be lost with it, so it is written here while settings_
  // is alive.
  if (saveTimer_.isActive()) saveFrame();
}

void MainWindow::setUp() {
  // Installing the content must not move or resize the window.
  const QRect frame = geometry();
  setCentralWidget(engine_->takeView());
  setGeometry(frame);

  const QByteArray stored = settings_->value(QString::fromLatin1(kFrameName)).toByteArray();
  if (!stored.isEmpty() && !restoreGeometry(stored)) qCDebug(lcHost) << "stored frame unreadable; first frame kept";
  tracking_ = true;

  // Applied after the restore, so a smaller stored frame, say 300x400, is grown to 420x560.
  setMinimumSize(kMinWidth, kMinHeight);

  engine::BinaryMessenger* messenger = engine_->hostMessenger();

  inboxChannel_ = std::make_unique<engine::EventChannel>(messenger, QString::fromLatin1(kInboxChannel));
  inboxChannel_->setStreamHandler(&InboxBridge::shared());

  pullChannel_ = std::make_unique<engine::MethodChannel>(messenger, QString::fromLatin1(kPullChannel));
  pullChannel_->setMethodCallHandler(&InboxBridge::handlePull);
  QVDrop::install(centralWidget());

  QVNative::registerMessenger(messenger);
}

bool MainWindow::startApplication(const QString& libraryPath) {
  if (!engine_->run(libraryPath)) {
    qCWarning(lcHost).noquote() << "the application library did not start:" << engine_->lastError();
    return false;
  }
  qCDebug(lcHost) << "application started";
  return true;
}

void MainWindow::saveFrame() {
  // Any pending save is covered by this one, so the timer need not fire again.
  saveTimer_.stop();
  settings_->setValue(QString::fromLatin1(kFrameName), saveGeometry());
  settings_->sync();
}

void MainWindow::frameChanged() {
  // start() restarts a running timer: moves at 0, 100 and 300 ms lead to one write at about 700
  // ms.
  if (tracking_ && isVisible()) saveTimer_.start();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // Closing is hiding: messages keep arriving and the same window comes back.
  event->ignore();
  qCDebug(lcHost) << "window closed: hidden";
  hide();
}

void MainWindow::moveEvent(QMoveEvent* event) {
  QMainWindow::moveEvent(event);
  frameChanged();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  frameChanged();
}

void MainWindow::hideEvent(QHideEvent* event) {
  QMainWindow::hideEvent(event);
  if (tracking_) saveFrame();
}
