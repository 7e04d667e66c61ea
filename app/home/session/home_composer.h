#pragma once

#include <optional>

#include <QString>

#include "conversation/conversation_inputs.h"
#include "core/text_message.h"

// The composer of the open chat: the text, what is held aside, the panel
// and the recording, the back-pointer and the deletion relay.
struct HomeComposer {
  MentionDraft draft;
  // The text put aside while a voice clip waits; it comes back after.
  std::optional<QString> heldDraft;
  std::optional<TextMessage> pasted;
  bool smileOpen = false;
  bool recording = false;
  bool editSaving = false;
  ChatHooks hooks;
  DustRelay dust;
};
