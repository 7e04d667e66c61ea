#pragma once

#include <QList>
#include <QString>

#include "core/chat_api.h"
#include "core/im_records.h"
#include "kit/zk_style_views.h"
#include "social/social_api.h"

class CreateGroupFlow;
namespace gate_parts {
class GateButton;
class GateLabel;
}  // namespace gate_parts
class ZkTextField;

// One friend of the create-group page: avatar, title, public ID and the
// tick. A click or Space on the focused row toggles it.
class TickRow : public ZkWidget {
  Q_OBJECT

 public:
  TickRow(const Person& person, std::function<void()> onToggle, QWidget* parent = nullptr);
  void setTicked(bool ticked);
  bool ticked() const { return ticked_; }
  const QString& userID() const { return userID_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void focusInEvent(QFocusEvent*) override;
  void focusOutEvent(QFocusEvent*) override;

 private:
  QString userID_, title_, line_;
  std::function<void()> onToggle_;
  bool ticked_ = false;
};

// The page that makes a new group of the name given and the friends
// ticked; it closes with a `CreatedGroup`, or without a result when left.
class CreateGroupPage : public ZkWidget {
  Q_OBJECT

 public:
  CreateGroupPage(SocialApi social, QList<Person> friends, QWidget* parent = nullptr);
  ~CreateGroupPage() override;

  CreateGroupFlow& flow() const { return *flow_; }
  ZkTextField* nameField() const { return name_; }
  gate_parts::GateButton* createButton() const { return create_; }
  QList<TickRow*> rows() const { return rows_; }
  QString errorShown() const;
  // The centred text of an empty friend list; "" when friends are listed.
  QString emptyShown() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;

 private:
  void sync();
  CreateGroupFlow* flow_;
  ZkTextField* name_;
  gate_parts::GateLabel* error_;
  gate_parts::GateLabel* empty_ = nullptr;
  QList<TickRow*> rows_;
  gate_parts::GateButton* create_;
  bool started_ = false;
};
