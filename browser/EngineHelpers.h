#pragma once

// Other views of the page an engine shows, each in a web process of its
// own, that help draw a tall page: the engine paints a drawing's parts on
// one thread of its web process, so that one view keeps one core busy
// whatever the machine has. Each helper loads the page anew, as the view
// did, and settles it; it joins the drawing only where its page is found
// the same as the view's (the same document, sizes and images, nothing
// drawn that the document does not hold: a canvas, a video, a frame, an
// endless animation) and its first part is the view's, pixel for pixel
// (PageDrawing).

#include <memory>
#include <string>
#include <vector>

#include "browser/Engine.h"

namespace brisvane {

class TWebBrowser::Engine::Helpers : public DrawingCrew {
 public:
  // `count` helpers of `main`, loading `uri`; `fingerprint` is what
  // kFingerprint (EngineHelpers.cc) gave for the main view's page.
  Helpers(Engine& main, int count, const std::string& uri, std::string fingerprint);
  ~Helpers() override;

  std::vector<PageDrawing*> Joining() override;
  void Failed(PageDrawing* drawing) override;
  // How many joined a drawing.
  int Joined() const { return joined_; }
  // Waits, `limitMs` at most, until every helper's page has loaded (or
  // failed to).
  void AwaitLoads(unsigned limitMs);

  // What a page shows that another load of it would show the same, as a
  // text to compare; empty when another load could not be trusted to.
  static std::string Fingerprint(Engine& engine);

 private:
  enum class State { Loading, Joined, Gone };
  struct Helper {
    std::unique_ptr<Engine> engine;
    State state = State::Loading;
  };
  Engine& main_;
  std::string fingerprint_;
  std::vector<Helper> helpers_;
  int joined_ = 0;
};

}  // namespace brisvane
