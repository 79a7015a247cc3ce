// The main window as it stands at start and as the keyboard works it.
#include <gtest/gtest.h>

#include <ostream>
#include <gdk/gdkkeysyms.h>

#include <memory>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/settings.h>

#include "app/FormStyle.h"
#include "app/ImeName.h"
#include "app/Unit1.h"
#include "tests/app/AppTestSupport.h"
#include "tests/support/LoopbackServer.h"

namespace brisvane {
namespace {

using test::PressKey;

// One window serves the whole suite. Googletest calls SetUpTestSuite once for FormTest and once
// more for each suite derived from it, such as ComponentAtStart and TrackBarKeys, so each gets its
// own form through the same static pointer. Within a suite, what one test changes the next one
// sees: tests that move the track bar put it back to 85, which
// TrackBarStartsAt85WithItsRangeAndMarks relies on in any order.
class FormTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    form_ = new TForm1;
    test::ShowAndSettle(*form_);
  }
  static void TearDownTestSuite() {
    delete form_;
    form_ = nullptr;
  }
  // Other tests' windows may have taken the keyboard focus meanwhile.
  void SetUp() override {
    // present() only asks for activation; the window manager grants it later, so the main loop has
    // to run until the window reports itself active.
    form_->present();
    test::RunUntil([] { return form_->is_active(); }, 5000);
  }
  TForm1& form() { return *form_; }

  static TForm1* form_;
};
TForm1* FormTest::form_ = nullptr;

// Any name without a branch of its own gives barQ. A new row in kComponents needs a branch here;
// without one, the check of get_name() in ComponentAtStart fails for it.
Gtk::Widget& WidgetOf(TForm1& form, const std::string& name) {
  if (name == "lblTitle") return form.lblTitle;
  if (name == "txtURL") return form.txtURL;
  if (name == "Button1") return form.Button1;
  if (name == "lblQ") return form.lblQ;
  return form.barQ;
}

// The three classes do not derive from one another, so the order of the casts does not matter. Any
// other widget gives an empty text; the track bar is such a one, and its row has no caption to
// compare.
Glib::ustring TextOf(Gtk::Widget& widget) {
  if (auto* label = dynamic_cast<Gtk::Label*>(&widget)) return label->get_text();
  if (auto* entry = dynamic_cast<Gtk::Entry*>(&widget)) return entry->get_text();
  if (auto* button = dynamic_cast<Gtk::Button*>(&widget)) return button->get_label();
  return "";
}

// Positions and sizes are in pixels at the usual 96 dpi. FormAtAnotherDpi holds the scaled values
// for some of the same widgets, so a change of layout has to be made in both tables.
struct Component {
  const char* name;
  int left, top, width, height;  // 0 × 0: sized to its caption
  const char* text;              // nullptr: none to check
};

void PrintTo(const Component& c, std::ostream* out) { *out << c.name; }

const Component kComponents[] = {
    {"lblTitle", 8, 13, 0, 0, "주 소 :"},
    {"txtURL", 48, 10, 338, 21, nullptr},
    {"Button1", 404, 8, 75, 25, "저장"},
    {"lblQ", 64, 45, 0, 0, "저장 JPG 품질 : 85%"},
    {"barQ", 176, 37, 217, 29, nullptr},
};

class ComponentAtStart : public FormTest, public ::testing::WithParamInterface<Component> {};

TEST_P(ComponentAtStart, StandsWhereDesignedWithItsCaption) {
  const Component& c = GetParam();
  Gtk::Widget& widget = WidgetOf(form(), c.name);
  EXPECT_EQ(widget.get_name(), c.name);
  EXPECT_TRUE(widget.get_visible());
  const Gtk::Allocation box = widget.get_allocation();
  EXPECT_EQ(box.get_x(), c.left);
  EXPECT_EQ(box.get_y(), c.top);
  // Only the width decides between the two checks: a row with a width of 0 is measured against its
  // caption, whatever its height says.
  if (c.width) {
    EXPECT_EQ(box.get_width(), c.width);
    EXPECT_EQ(box.get_height(), c.height);
  } else {
    // A label is exactly as large as its caption needs.
    int minimum = 0, natural = 0;
    widget.get_preferred_width(minimum, natural);
    EXPECT_EQ(box.get_width(), natural);
    widget.get_preferred_height(minimum, natural);
    EXPECT_EQ(box.get_height(), natural);
  }
  // A null pointer must not reach the comparison, which would read it as a string.
  if (c.text) {
    EXPECT_EQ(TextOf(widget), c.text);
  }
}

// The component's name becomes the last part of the test's name, so it must be unique in the table
// and made of characters googletest allows there.
INSTANTIATE_TEST_SUITE_P(MainWindow, ComponentAtStart, ::testing::ValuesIn(kComponents),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FormTest, WindowHasItsCaptionAndClientSize) {
  EXPECT_EQ(form().get_title(), "Brisvane _ 01");
  EXPECT_TRUE(form().get_resizable());
  // The single child fills the inside of the window, so its allocation is the client area without
  // the title bar and borders.
  const Gtk::Allocation client = form().get_child()->get_allocation();
  EXPECT_EQ(client.get_width(), 503);
  EXPECT_EQ(client.get_height(), 76);
}

TEST_F(FormTest, EveryComponentUsesTheDesignedFontAt8Points) {
  // Tahoma where installed; otherwise the desktop's own family.
  bool tahoma = false;
  for (const auto& installed : form().get_pango_context()->list_families())
    tahoma = tahoma || installed->get_name() == "Tahoma";
  // The fallback setting holds a family and a size in one string, such as "Sans 10". Only the
  // family is taken from it; the size must be 8 points in either case.
  const Glib::ustring family =
      tahoma ? Glib::ustring("Tahoma")
             : Pango::FontDescription(form().get_settings()->property_gtk_font_name().get_value())
                   .get_family();
  ASSERT_FALSE(family.empty());
  // A button draws its caption with a label inside it, so the font is read from Button1's child
  // and not from the button.
  for (Gtk::Widget* widget : std::vector<Gtk::Widget*>{&form().lblTitle, &form().txtURL,
                                                       form().Button1.get_child(), &form().lblQ}) {
    const Pango::FontDescription font = widget->get_style_context()->get_font();
    EXPECT_EQ(font.get_family(), family) << widget->get_name();
    // Pango counts font sizes in 1024ths of a point, so 8 points are 8192.
    EXPECT_EQ(font.get_size(), 8 * PANGO_SCALE) << widget->get_name();
  }
}

// Only the first seven characters and the last one are checked, so the address can change as long
// as it starts with plain http and ends in a slash.
TEST_F(FormTest, UrlFieldStartsWithAPortalHomePage) {
  const Glib::ustring url = form().txtURL.get_text();
  EXPECT_EQ(url.substr(0, 7), "http://");
  EXPECT_EQ(url.substr(url.size() - 1), "/");
}

TEST_F(FormTest, TrackBarStartsAt85WithItsRangeAndMarks) {
  EXPECT_EQ(form().barQ.get_value(), 85);
  auto adjustment = form().barQ.get_adjustment();
  EXPECT_EQ(adjustment->get_lower(), 50);
  EXPECT_EQ(adjustment->get_upper(), 100);
  EXPECT_EQ(adjustment->get_step_increment(), 1);
  EXPECT_EQ(adjustment->get_page_increment(), 10);
  // The scale does not write its own value, because lblQ shows it.
  EXPECT_FALSE(form().barQ.get_draw_value());
  EXPECT_FALSE(form().barQ.get_has_tooltip());
}

// The browser sits left of the client area at its designed size; it is no
// widget of the window, so it is never drawn there nor focused.
TEST_F(FormTest, BrowserLiesOffTheClientArea) {
  // With its left edge at -100 and a width of 50 the browser ends at -50, wholly left of the
  // client area.
  EXPECT_EQ(form().WB.Left(), -100);
  EXPECT_EQ(form().WB.Top(), 53);
  EXPECT_EQ(form().WB.Width(), 50);
  EXPECT_EQ(form().WB.Height(), 312);
  EXPECT_EQ(form().WB.ReadyState(), 0);  // no page at start
}

TEST_F(FormTest, SaveDialogHasItsFilterAndNoName) {
  EXPECT_EQ(form().dlgSave.Filter, "Jpeg File(*.JPG)|*.JPG");
  // The index counts from 1, so 1 is the only filter in the string, whose label and pattern are
  // parted by the bar.
  EXPECT_EQ(form().dlgSave.FilterIndex, 1);
  EXPECT_EQ(form().dlgSave.FileName, "");
}

// A window of its own: the focus where it starts, not where other tests
// left it.
TEST(FormFocus, TabGoesFromTheBrowserToButtonToUrlToTrackBarAndRoundAgain) {
  TForm1 form;
  test::ShowAndSettle(form);
  // The off-screen browser's place is the first tab stop, so it has the
  // focus at start.
  ASSERT_NE(form.get_focus(), nullptr);
  EXPECT_EQ(form.get_focus()->get_name(), "WB");
  // Four stops and then the first again: the fifth Tab shows that the order closes into a ring.
  const char* expected[] = {"Button1", "txtURL", "barQ", "WB", "Button1"};
  for (const char* name : expected) {
    PressKey(form, GDK_KEY_Tab);
    Gtk::Widget* focus = form.get_focus();
    ASSERT_NE(focus, nullptr);
    EXPECT_EQ(focus->get_name(), name);
  }
}

// Where the focus is at start, the keys that would press the Save button
// do nothing, and nothing of it is seen on the form.
TEST(FormFocus, TheKeysOfTheSaveButtonDoNothingWhereTheFocusStarts) {
  TForm1 form;
  test::ShowAndSettle(form);
  test::ScriptedDialogs dialogs;
  Gtk::Widget* start = form.get_focus();
  ASSERT_NE(start, nullptr);
  ASSERT_EQ(start->get_name(), "WB");
  for (unsigned key : {GDK_KEY_Return, GDK_KEY_KP_Enter, GDK_KEY_space}) PressKey(form, key);
  EXPECT_TRUE(dialogs.dialogs.empty());
  EXPECT_TRUE(dialogs.messages.empty());
  EXPECT_EQ(form.WB.ReadyState(), 0);  // nothing was loaded
  EXPECT_EQ(form.get_focus(), start);
  const Gtk::Allocation place = start->get_allocation();
  // The right edge is the first column past the widget, so a sum of exactly 0 still leaves nothing
  // on the client area.
  EXPECT_LE(place.get_x() + place.get_width(), 0) << "the browser's place is on the client area";
}

TEST_F(FormTest, EnterInTheUrlFieldSavesNothing) {
  test::ScriptedDialogs dialogs;
  form().txtURL.grab_focus();
  // The main Enter key and the one on the keypad send different key values, so each is pressed.
  PressKey(form(), GDK_KEY_Return);
  PressKey(form(), GDK_KEY_KP_Enter);
  EXPECT_TRUE(dialogs.dialogs.empty());
  EXPECT_TRUE(dialogs.messages.empty());
  EXPECT_EQ(form().WB.ReadyState(), 0);  // nothing was loaded either
}

struct KeyMove {
  const char* name;
  double from;
  unsigned keyval;
  int presses;
  double to;
};

void PrintTo(const KeyMove& c, std::ostream* out) { *out << c.name; }

// Presses past an end are clamped, not wrapped. Four times Page Down from 85 gives 95, 100, 100,
// 100; five times Page Up gives 75, 65, 55, 50, 50; five times Right from 98 gives 99, 100 and
// then stays.
const KeyMove kKeyMoves[] = {
    {"RightStepsUp", 85, GDK_KEY_Right, 1, 86},
    {"LeftStepsDown", 85, GDK_KEY_Left, 1, 84},
    // Page Up moves towards the minimum, as on the old track bar.
    {"PageUpMovesTen", 85, GDK_KEY_Page_Up, 1, 75},
    {"PageDownMovesTen", 85, GDK_KEY_Page_Down, 1, 95},
    {"PageDownStopsAt100", 85, GDK_KEY_Page_Down, 4, 100},
    {"PageUpStopsAt50", 85, GDK_KEY_Page_Up, 5, 50},
    {"RightStopsAt100", 98, GDK_KEY_Right, 5, 100},
    {"LeftStopsAt50", 52, GDK_KEY_Left, 5, 50},
    {"EndGoesTo100", 85, GDK_KEY_End, 1, 100},
    {"HomeGoesTo50", 85, GDK_KEY_Home, 1, 50},
};

class TrackBarKeys : public FormTest, public ::testing::WithParamInterface<KeyMove> {};

TEST_P(TrackBarKeys, MoveWithinRangeAndTheLabelFollows) {
  const KeyMove& move = GetParam();
  form().barQ.set_value(move.from);
  form().barQ.grab_focus();
  for (int i = 0; i < move.presses; ++i) PressKey(form(), move.keyval);
  EXPECT_EQ(form().barQ.get_value(), move.to);
  // Without the cast std::to_string would write the double with six decimals, 86.000000 for 86.
  EXPECT_EQ(form().lblQ.get_text(),
            "저장 JPG 품질 : " + std::to_string(static_cast<int>(move.to)) + "%");
  form().barQ.set_value(85);
}

INSTANTIATE_TEST_SUITE_P(MainWindow, TrackBarKeys, ::testing::ValuesIn(kKeyMoves),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FormTest, LabelGivesThePositionAndGrowsForThreeDigits) {
  form().barQ.set_value(70);
  test::Drain();
  EXPECT_EQ(form().lblQ.get_text(), "저장 JPG 품질 : 70%");
  const int twoDigits = form().lblQ.get_allocation().get_width();
  form().barQ.set_value(100);
  // The caption changes at once but the label's width only at the next layout, so the loop runs
  // until the width differs from the one measured at 70%.
  test::RunUntil([&] { return form().lblQ.get_allocation().get_width() != twoDigits; }, 2000);
  EXPECT_EQ(form().lblQ.get_text(), "저장 JPG 품질 : 100%");
  EXPECT_GT(form().lblQ.get_allocation().get_width(), twoDigits);
  // The label grows to the right; its left edge stays where it was designed.
  EXPECT_EQ(form().lblQ.get_allocation().get_x(), 64);
  form().barQ.set_value(50);
  // Read without running the main loop: the caption is set within set_value itself.
  EXPECT_EQ(form().lblQ.get_text(), "저장 JPG 품질 : 50%");
  form().barQ.set_value(85);
  EXPECT_EQ(form().lblQ.get_text(), "저장 JPG 품질 : 85%");
}

TEST_F(FormTest, AKeyAtTheEndStillSetsTheCaption) {
  form().barQ.set_value(100);
  form().barQ.grab_focus();
  for (unsigned key : {GDK_KEY_Right, GDK_KEY_Page_Down, GDK_KEY_End}) {
    // At 100 these keys leave the value as it is, so GTK reports no change of value. Emptying the
    // caption first proves that the key press itself writes it again.
    form().lblQ.set_text("");
    PressKey(form(), key);
    EXPECT_EQ(form().barQ.get_value(), 100);
    EXPECT_EQ(form().lblQ.get_text(), "저장 JPG 품질 : 100%") << key;
  }
  form().barQ.set_value(85);
}

// At another dpi setting every position and size follows the font.
TEST(FormAtAnotherDpi, ScalesPositionsAndSizesWithTheSetting) {
  auto settings = Gtk::Settings::get_default();
  const int before = settings->property_gtk_xft_dpi().get_value();
  // GTK keeps this setting in 1024ths of a dot per inch, so 120 dpi is 122880.
  settings->property_gtk_xft_dpi() = 120 * 1024;
  {
    // The form is built after the setting is changed and destroyed, at the end of the block,
    // before it is put back.
    TForm1 form;
    test::ShowAndSettle(form);
    // Each number is the designed one times 120/96, rounded to the nearest pixel with halves going
    // up: txtURL's width of 338 gives 422.5 and so 423, its height of 21 gives 26.25 and so 26.
    const struct {
      Gtk::Widget* widget;
      int left, top, width, height;
    } expected[] = {
        {&form.txtURL, 60, 13, 423, 26},
        {&form.Button1, 505, 10, 94, 31},
        {&form.barQ, 220, 46, 271, 36},
    };
    for (const auto& e : expected) {
      const Gtk::Allocation box = e.widget->get_allocation();
      EXPECT_EQ(box.get_x(), e.left) << e.widget->get_name();
      EXPECT_EQ(box.get_y(), e.top) << e.widget->get_name();
      EXPECT_EQ(box.get_width(), e.width) << e.widget->get_name();
      EXPECT_EQ(box.get_height(), e.height) << e.widget->get_name();
    }
    EXPECT_EQ(form.lblTitle.get_allocation().get_x(), 10);
    EXPECT_EQ(form.lblQ.get_allocation().get_y(), 56);
    EXPECT_EQ(form.WB.Left(), -125);
    EXPECT_EQ(form.WB.Width(), 63);
    EXPECT_EQ(form.WB.Height(), 390);
  }
  // The settings object is shared by the whole process, so later windows would be laid out at 120
  // dpi without this. The block above uses only EXPECT checks, which do not return early, so this
  // line is reached when one fails.
  settings->property_gtk_xft_dpi() = before;
}

// The field's name "Microsoft IME 2003" names no GTK module: while it has
// the focus it uses the module in use at start, and keeps it afterwards.
TEST_F(FormTest, UrlFieldUsesTheStartInputMethodWhileFocused) {
  // This entry is in no window; it is only there to ask ImeName which modules are installed and
  // which one was in use at start.
  Gtk::Entry probe;
  ImeName start(probe, "");
  if (start.Installed().empty() || start.StartModule().empty())
    GTEST_SKIP() << "GTK lists no input method modules";
  // g_object_get hands out a copy of the string, which the caller frees, or null when no module is
  // set; null is read as an empty id.
  auto moduleOf = [&] {
    gchar* module = nullptr;
    g_object_get(form().txtURL.gobj(), "im-module", &module, nullptr);
    std::string id = module ? module : "";
    g_free(module);
    return id;
  };
  // In the tab order txtURL follows Button1, so one Tab brings the focus into the field by the
  // keyboard, and the next takes it on to barQ.
  form().Button1.grab_focus();
  PressKey(form(), GDK_KEY_Tab);
  ASSERT_EQ(form().get_focus(), &form().txtURL);
  EXPECT_EQ(moduleOf(), start.StartModule());
  PressKey(form(), GDK_KEY_Tab);
  EXPECT_EQ(moduleOf(), start.StartModule());
}

// Building a window runs no handler: a label given another caption before
// the handler is attached would keep it. Here: the stored caption stands.
TEST(FormBuilding, LabelKeepsItsStoredCaption) {
  TForm1 form;
  EXPECT_EQ(form.lblQ.get_text(), "저장 JPG 품질 : 85%");
  EXPECT_EQ(form.barQ.get_value(), 85);
}

// The input method name against GTK's modules.
class ImeNameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_.add(box_);
    box_.pack_start(field_);
    box_.pack_start(other_);
    window_.show_all();
    test::ShowAndSettle(window_);
  }
  std::string ModuleOfField() {
    gchar* module = nullptr;
    g_object_get(field_.gobj(), "im-module", &module, nullptr);
    std::string id = module ? module : "";
    g_free(module);
    return id;
  }
  // Sends the focus event straight to the widget, so these tests do not depend on the window
  // manager giving the window the keyboard.
  void Focus(Gtk::Widget& widget, bool in) {
    GdkEvent* event = gdk_event_new(GDK_FOCUS_CHANGE);
    // gdk_event_free drops a reference to the event's window, so the event needs one of its own;
    // without g_object_ref the window would lose a reference it still needs.
    event->focus_change.window = GDK_WINDOW(g_object_ref(window_.get_window()->gobj()));
    event->focus_change.in = in;
    gtk_widget_send_focus_change(widget.gobj(), event);
    gdk_event_free(event);
  }

  Gtk::Window window_;
  Gtk::Box box_;
  Gtk::Entry field_;
  Gtk::Entry other_;
};

TEST_F(ImeNameTest, AnInstalledModuleOfThatNameIsUsedWhileFocused) {
  ImeName ime(field_, "IPA");  // the module "ipa", named "IPA"
  bool installed = false;
  // Which modules exist depends on the machine, so the test is skipped, not failed, where this one
  // is missing.
  for (const auto& module : ime.Installed()) installed |= module.id == "ipa";
  if (!installed) GTEST_SKIP() << "GTK's IPA input method module is not installed";
  Focus(field_, true);
  EXPECT_EQ(ModuleOfField(), "ipa");
  Focus(field_, false);
  EXPECT_EQ(ModuleOfField(), ime.StartModule());
}

TEST_F(ImeNameTest, WithoutAModuleOfThatNameTheStartOneIsUsed) {
  ImeName ime(field_, "Microsoft IME 2003");
  if (ime.Installed().empty()) GTEST_SKIP() << "GTK lists no input method modules";
  Focus(field_, true);
  EXPECT_EQ(ModuleOfField(), ime.StartModule());
  Focus(field_, false);
  EXPECT_EQ(ModuleOfField(), ime.StartModule());
}

TEST_F(ImeNameTest, TheStartModulesNameInAnyCaseSwitchesNothing) {
  // Asks through the other entry, so that field_ is touched only by the object under test.
  ImeName start(other_, "");
  if (start.StartModule().empty()) GTEST_SKIP() << "no input method module is in use";
  // Upper case makes the name differ from the module's id in case alone, as "IPA" does from "ipa".
  ImeName ime(field_, Glib::ustring(start.StartModule()).uppercase());
  Focus(field_, true);
  // Still empty with the focus in the field: the property was not set at all, unlike in the two
  // tests above, where it holds the id of a module.
  EXPECT_EQ(ModuleOfField(), "");
}

}  // namespace
}  // namespace brisvane
