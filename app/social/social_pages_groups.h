#pragma once

#include <functional>

#include <QList>
#include <QString>

#include "kit/zk_style_views.h"
#include "social/group_room.h"

class QScrollArea;
class ZkTextField;

// The groups the signed-in user belongs to, searched as typed. It calls no
// service: it shows what it is given and hands the tapped group back, to
// `onPick` when given, else as the result it closes with.
class GroupListPage : public ZkWidget {
  Q_OBJECT

 public:
  struct Inputs {
    QList<GroupRoom> groups;
    QString myUserID;
    std::function<void(const GroupRoom&)> onPick;
    // Run by the page's back button, which shows only with it.
    std::function<void()> onClose;
  };
  explicit GroupListPage(Inputs in, QWidget* parent = nullptr);

  // The joined groups as they are now.
  void setGroups(QList<GroupRoom> groups);
  void setQuery(const QString& text);
  void pick(const GroupRoom& group);

  ZkTextField* searchField() const { return search_; }
  // The groups listed, in their order.
  const QList<GroupRoom>& listed() const { return listed_; }
  // The centred text showing, or "".
  QString centredText() const { return centred_; }
  bool hasBack() const { return bool(in_.onClose); }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void rebuild();

  Inputs in_;
  QList<GroupRoom> listed_;
  QString centred_;
  QWidget* searchRow_ = nullptr;
  ZkTextField* search_ = nullptr;
  QScrollArea* scroll_ = nullptr;
};
