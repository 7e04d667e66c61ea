#pragma once

#include <memory>

#include <QMainWindow>
#include <QString>
#include <QTimer>

#include "engine/engine.h"
#include "engine/event_channel.h"
#include "engine/method_channel.h"

class QSettings;

// The one window of the program. It shows the engine's view, serves the
// inbox channels and opens the router's channels on the engine's messenger.
// Closing it only hides it: the engine and every channel go on running.
class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  static inline constexpr const char* kFrameName = "PavlorMain";
  static inline constexpr const char* kInboxChannel = "pavlor/inbox";
  static inline constexpr const char* kPullChannel = "pavlor/inbox/pull";
  static inline constexpr int kMinWidth = 420;
  static inline constexpr int kMinHeight = 560;

  // The frame is stored in `settingsFile`, or in the user's config folder
  // ("Pavlor/host.ini") when it is empty.
  explicit MainWindow(const QString& settingsFile = {}, QWidget* parent = nullptr);
  ~MainWindow() override;

  engine::Engine* engine() { return engine_.get(); }

  // Runs the application library's entry on the engine: the last step of the
  // set-up, kept apart so that tests can run the host without the library.
  bool startApplication(const QString& libraryPath);

  // Writes the frame now rather than when moves and resizes settle.
  void saveFrame();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void setUp();
  void frameChanged();

  // Declared first so that it outlives the channels opened on its messenger.
  std::unique_ptr<engine::Engine> engine_;
  std::unique_ptr<QSettings> settings_;
  std::unique_ptr<engine::EventChannel> inboxChannel_;
  std::unique_ptr<engine::MethodChannel> pullChannel_;
  QTimer saveTimer_;
  bool tracking_ = false;
};
