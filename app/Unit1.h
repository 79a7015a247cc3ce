#pragma once

#include <gtkmm/button.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/entry.h>
#include <gtkmm/fixed.h>
#include <gtkmm/label.h>
#include <gtkmm/scale.h>
#include <gtkmm/window.h>

#include "app/ImeName.h"
#include "app/SaveDialog.h"
#include "browser/WebBrowser.h"

namespace brisvane {

// The main window. Its components are public, as on a designed form: the
// tests read them the way a user sees them.
class TForm1 : public Gtk::Window {
 public:
  TForm1();
  ~TForm1() override;
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  Gtk::Label lblTitle;
  Gtk::Entry txtURL;
  Gtk::Button Button1;
  Gtk::Label lblQ;
  Gtk::Scale barQ;
  TWebBrowser WB;
  TSaveDialog dlgSave;

  // The window's OnCreate: nothing to do.
  void FormCreate();
  // Keeps lblQ in step with barQ.
  void barQChange();
  // The Save command.
  void Button1Click();

 private:
  void PlaceComponents();
  void PlaceQualityBar(double dpi);
  bool WaitForPage();
  void ShowPlain(const Glib::ustring& text);
  void ShowError(const Glib::ustring& text);
  void on_hide() override;
  void on_show() override;
  bool on_delete_event(GdkEventAny* event) override;

  Gtk::Fixed client_;
  // Where the browser's control sits on the form (off the client area), as
  // the form's first tab stop: it has the focus at start, where Enter and
  // Space do nothing, as in the hidden browser of the design. A pixel that
  // draws nothing.
  Gtk::DrawingArea browserStop_;
  ImeName txtURLIme_;
  // Set once the window is closed: a Save waiting for its page then ends.
  bool closed_ = false;
  // Set while a Save is past its dialog: the browser is hidden and enlarged
  // while the command waits for the engine, and a click must not start
  // another Save then.
  bool pastDialog_ = false;
  // Counts the Save commands begun: a run that finds a newer one began
  // during its wait ends without a word.
  unsigned runs_ = 0;
};

// The program's main window, created by main().
extern TForm1* Form1;

}  // namespace brisvane
