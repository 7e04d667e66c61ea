#pragma once

#include <functional>

#include <QList>
#include <QString>

#include "kit/zk_settings.h"
#include "social/group_room.h"

// A group's pinned messages in the order given; a row hands its message ID
// to `onOpen`, and the opener decides what follows.
class GroupPinsPage : public SettingsPageBase {
  Q_OBJECT

 public:
  GroupPinsPage(QList<GroupPin> pins, std::function<void(const QString&)> onOpen, QWidget* parent = nullptr);
  // The rows, in order; empty when there are no pins.
  QList<QWidget*> rows() const;

 protected:
  void rebuild() override;

 private:
  QList<GroupPin> pins_;
  std::function<void(const QString&)> onOpen_;
};
