// The busy cursor on a real window: shown during the work, the window's own
// cursor again at every end.
#include <gtest/gtest.h>

#include <stdexcept>

#include <gdkmm/cursor.h>
#include <gdkmm/window.h>
#include <gtkmm/window.h>

#include "app/BusyCursor.h"
#include "tests/app/AppTestSupport.h"

namespace brisvane {
namespace {

class BusyCursorTest : public ::testing::Test {
 protected:
  void SetUp() override { test::ShowAndSettle(window_); }

  Glib::RefPtr<Gdk::Cursor> Cursor() { return window_.get_window()->get_cursor(); }
  bool Busy() { return static_cast<bool>(Cursor()); }

  Gtk::Window window_;
};

TEST_F(BusyCursorTest, ShowsWhileTheGuardLivesAndGoesWithIt) {
  ASSERT_FALSE(Busy());
  {
    BusyCursor busy(window_);
    ASSERT_TRUE(Busy());
    // A named cursor of the theme or the core watch, never the default arrow.
    EXPECT_NE(Cursor()->get_cursor_type(), Gdk::ARROW);
    EXPECT_NE(Cursor()->get_cursor_type(), Gdk::LEFT_PTR);
  }
  EXPECT_FALSE(Busy());
}

TEST_F(BusyCursorTest, NestedGuardsKeepItBusyUntilTheOutermostEnds) {
  {
    BusyCursor outer(window_);
    {
      BusyCursor inner(window_);
      EXPECT_TRUE(Busy());
    }
    EXPECT_TRUE(Busy()) << "the inner guard ended the outer one's busy cursor";
  }
  EXPECT_FALSE(Busy());
}

TEST_F(BusyCursorTest, AnExceptionThroughTheWorkEndsIt) {
  try {
    BusyCursor busy(window_);
    test::Drain();
    throw std::runtime_error("the page could not be read");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(Busy());
  // And the next piece of work shows it again.
  BusyCursor again(window_);
  EXPECT_TRUE(Busy());
}

TEST_F(BusyCursorTest, TheWindowsOwnCursorComesBack) {
  const auto own = Gdk::Cursor::create(window_.get_display(), Gdk::HAND2);
  window_.get_window()->set_cursor(own);
  {
    BusyCursor busy(window_);
    EXPECT_NE(Cursor(), own);
  }
  EXPECT_EQ(Cursor(), own);
}

TEST(BusyCursorUnrealized, AWindowRealizedDuringTheWorkGetsItThenAndLosesItAtTheEnd) {
  Gtk::Window window;
  ASSERT_FALSE(window.get_realized());
  BusyCursor* busy = new BusyCursor(window);
  test::ShowAndSettle(window);
  ASSERT_TRUE(window.get_window());
  EXPECT_TRUE(window.get_window()->get_cursor());
  delete busy;
  EXPECT_FALSE(window.get_window()->get_cursor());
}

}  // namespace
}  // namespace brisvane
