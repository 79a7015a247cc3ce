// A test main for tests that need GTK (and with it the web engine): GTK is
// initialised once, on the display the test runner provides.
#include <gtest/gtest.h>

#include "tests/support/GtkInit.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!brisvane::test::InitGtkOnTestDisplay(argc, argv)) return 1;
  return RUN_ALL_TESTS();
}
