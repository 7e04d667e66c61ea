#pragma once

// Escape and leaving: the home closes things in layers, the innermost
// first, and leaves or closes the chat as the layout asks.
class Escaping {
 public:
  virtual ~Escaping() = default;
  // Closes the innermost open thing; false when nothing was open.
  virtual bool escape() = 0;
  // One pane: leaves the shown chat for the return point.
  virtual void leaveChat() = 0;
  // Two panes: closes the open chat, keeping its draft.
  virtual void closeChat() = 0;
  virtual void closeGroupsLayer() = 0;
};
