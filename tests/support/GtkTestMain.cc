// A test main for tests that need GTK (and with it the web engine): GTK is
// initialised once, on the display the test runner provides.
#include <gtest/gtest.h>
#include <gtkmm/main.h>
#include <gtk/gtk.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!gtk_init_check(&argc, &argv)) {
    fprintf(stderr, "no display: run the tests under Xvfb (scripts/test.sh does)\n");
    return 1;
  }
  Gtk::Main::init_gtkmm_internals();
  return RUN_ALL_TESTS();
}
