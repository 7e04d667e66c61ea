#pragma once

#include <QObject>

class QWidget;

// Makes a view a drop target for files: a drag carrying files sends hover
// events to the inbox and is accepted, anything else is refused, and a drop
// hands its files to the inbox.
class QVDrop : public QObject {
  Q_OBJECT
 public:
  // Installs the target on `view`; it lives as long as the view.
  static void install(QWidget* view);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  explicit QVDrop(QObject* parent) : QObject(parent) {}
};
