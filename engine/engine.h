#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "binary_messenger.h"

namespace engine {

// The widget the host puts in its window; the application library fills it.
class EngineView : public QWidget {
  Q_OBJECT
 public:
  explicit EngineView(QWidget* parent = nullptr);
  void setRootWidget(QWidget* root);
  QWidget* rootWidget() const { return root_; }

 private:
  QPointer<QWidget> root_;
};

// Runs the application library: loads it, hands it its end of the message
// pipe and the view, and keeps both ends of the pipe alive.
class Engine : public QObject {
  Q_OBJECT
 public:
  // The name of the function every application library exports.
  static constexpr const char* kEntrySymbol = "pavlor_app_main";
  using EntryFunction = int (*)(Engine*);

  explicit Engine(QObject* parent = nullptr);
  ~Engine() override;

  BinaryMessenger* hostMessenger() { return &hostEnd_; }
  BinaryMessenger* appMessenger() { return &appEnd_; }
  EngineView* view() { return view_; }
  // The view is created by the engine and handed to the host's window,
  // which then owns it.
  EngineView* takeView();

  // Loads the library at `path` and calls its entry. False, with the reason
  // in lastError(), when the library or its entry cannot be found.
  bool run(const QString& libraryPath);
  // Calls an entry directly: for tests that link the library themselves.
  bool runEntry(EntryFunction entry);
  bool ran() const { return ran_; }
  QString lastError() const { return error_; }

  // Where the host looks for the application library: beside its executable.
  static QString defaultLibraryPath();

 signals:
  void started();

 private:
  BinaryMessenger hostEnd_;
  BinaryMessenger appEnd_;
  QPointer<EngineView> view_;
  bool ownsView_ = true;
  bool ran_ = false;
  QString error_;
};

}  // namespace engine
