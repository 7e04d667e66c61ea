#pragma once

#include "fake_picker.h"
#include "media/files.h"

namespace test_support {

// The program's picker over a panel the test answers, in place for the
// callers that still reach it through platform_bridge.
using FakePanel = PickerInPlace<files::PanelPicker>;

}  // namespace test_support
