#pragma once

#include <functional>

#include <QString>

#include "core/chat_api.h"
#include "core/im_records.h"
#include "kit/zk_style_views.h"
#include "social/social_api.h"

class AddFriendFlow;
namespace gate_parts {
class GateButton;
class GateLabel;
}  // namespace gate_parts
class QBoxLayout;
class ZkAppBar;
class ZkTextField;

// The page that finds a person by user ID or custom ID and sends them a
// friend request; it closes with true once a request went out. Leaving it
// otherwise gives no result.
class AddFriendPage : public ZkWidget {
  Q_OBJECT

 public:
  // `onOpenChat` starts a chat with the person found; it does not close
  // the page.
  AddFriendPage(NetLine line, SocialApi social, QString initialID, std::function<void(const Person&)> onOpenChat,
                QWidget* parent = nullptr);
  ~AddFriendPage() override;

  AddFriendFlow& flow() const { return *flow_; }
  ZkTextField* idField() const { return id_; }
  ZkTextField* greetingField() const { return greeting_; }
  gate_parts::GateButton* lookupButton() const { return lookup_; }
  gate_parts::GateButton* requestButton() const { return request_; }
  gate_parts::GateButton* messageButton() const { return message_; }
  // The error line as shown; "" when hidden.
  QString errorShown() const;
  // The person card's name and ID lines; "" while nobody is shown.
  QString personShown() const;
  QString requestText() const;
  QString messageText() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;

 private:
  void sync();
  void runLookup();
  void runSend();
  AddFriendFlow* flow_;
  std::function<void(const Person&)> onOpenChat_;
  QString initialID_;
  bool started_ = false;
  ZkAppBar* bar_;
  ZkTextField* id_;
  gate_parts::GateButton* lookup_;
  gate_parts::GateLabel* error_;
  QWidget* card_;
  QBoxLayout* cardLayout_;
  QWidget* avatar_ = nullptr;
  gate_parts::GateLabel* name_;
  gate_parts::GateLabel* publicID_;
  ZkTextField* greeting_;
  gate_parts::GateButton* request_;
  gate_parts::GateButton* message_;
  QString avatarFor_;
};
