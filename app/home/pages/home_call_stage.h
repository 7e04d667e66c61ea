#pragma once

class HomePage;
class QWidget;

// The layer that holds the account's call over its home page.
namespace home_call_stage {

// A fresh stage over the page's call session, for one call; none when the
// account has no call engine of its own.
QWidget* make(HomePage& page);

}  // namespace home_call_stage
