#pragma once

#include <functional>

#include "core/chat_api.h"
#include "kit/zk_style_views.h"

// Stands where the home screen will: shows the signed-in account and
// offers to sign out, so the sign-in gate can be used end to end.
class SignedInPlaceholder : public ZkWidget {
 public:
  SignedInPlaceholder(Session session, std::function<void()> signOut, QWidget* parent = nullptr);
  const Session& session() const { return session_; }

 private:
  Session session_;
};
