#pragma once

#include "conversation/conversation_inputs.h"
#include "home/session/home_page_state.h"
#include "threads/thread.h"

// What the home state hands the open conversation on every repaint: the
// data of the open thread and of the hub, and callbacks into the
// families. A callback whose family is not there stays empty (or absent),
// and the pane treats it as such.
namespace home_handover {

// The inputs for the open thread `thread`; `split` is the window's layout.
ConversationInputs inputsFor(HomePageState& hub, const Thread& thread, bool split);

// Composer text held aside for a voice recording, and given back.
void holdDraftForVoice(HomePageState& hub);
void restoreHeldDraft(HomePageState& hub);

// The end of a voice recording: a clip of at least this many bytes waits
// as the thread's voice draft; a shorter one is dropped.
inline constexpr qint64 kVoiceMinBytes = 600;
// Files handed to the composer at once.
inline constexpr int kFilesAtOnce = 9;

// Whether the composer of a direct chat with a non-friend is locked.
bool strangerLocked(HomePageState& hub, const Thread& thread);

}  // namespace home_handover
