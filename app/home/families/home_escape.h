#pragma once

#include "home/ports/escaping.h"

class HomePageState;

// Escape and leaving: the home screen closes things in layers, the
// innermost first, and leaves or closes the chat by the layout.
class HomeEscape : public Escaping {
 public:
  explicit HomeEscape(HomePageState& hub) : hub_(hub) {}

  bool escape() override;
  void leaveChat() override;
  void closeChat() override;
  void closeGroupsLayer() override;

 private:
  HomePageState& hub_;
};
