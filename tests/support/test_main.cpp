#include <QApplication>

#include <gtest/gtest.h>

#include "lsan_suppressions.h"

// The sanitizer options live in the program rather than in the test's
// environment: ctest only sees what the discovery step hands on, and a list
// of variables does not survive that step. A variable set by hand still wins
// over these defaults, and a test program that needs other options defines
// its own (these are weak).
extern "C" {
__attribute__((weak)) const char* __asan_default_options() {
  // Qt's plugins and the test libraries repeat a few globals on purpose.
  return "detect_leaks=1:detect_odr_violation=0";
}
__attribute__((weak)) const char* __ubsan_default_options() {
  return "print_stacktrace=1:halt_on_error=1";
}
const char* __lsan_default_suppressions() { return kLsanSuppressions; }
}

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
