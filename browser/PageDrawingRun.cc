// A drawing's course: the parts asked for ahead, of our view and of the
// crew's views that join, and handed to the sink in the page's order. How
// one view gets ready, moves the page and takes a part is PageDrawing.cc.

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "browser/BrowserTypes.h"
#include "browser/PageDrawing.h"

namespace brisvane {

namespace {

// Parts asked for before the one being painted has come: two keep the
// engine busy while the last one is painted and encoded.
constexpr std::size_t kPartsAhead = 2;

// Hides the offscreen window that holds the view while it lives. The engine
// then renders no frames of the page for that window, which nobody sees:
// each part's move had its tiles painted again (on the GL emulation, about
// as much processor time as the drawing itself) and shown in the window,
// for nothing. Snapshots are drawn from the page all the same. A view in a
// window of another kind is left alone.
class HiddenWindow {
 public:
  explicit HiddenWindow(WebKitWebView* view) {
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    if (GTK_IS_OFFSCREEN_WINDOW(top) && gtk_widget_get_visible(top)) {
      window_ = top;
      gtk_widget_hide(window_);
    }
  }
  ~HiddenWindow() {
    if (window_) gtk_widget_show(window_);
  }
  HiddenWindow(const HiddenWindow&) = delete;
  HiddenWindow& operator=(const HiddenWindow&) = delete;

 private:
  GtkWidget* window_ = nullptr;
};

// Whether two parts hold the same pixels, byte for byte.
bool SamePixels(const Cairo::RefPtr<Cairo::ImageSurface>& a, const Cairo::RefPtr<Cairo::ImageSurface>& b) {
  if (a->get_width() != b->get_width() || a->get_height() != b->get_height() ||
      a->get_format() != b->get_format())
    return false;
  a->flush();
  b->flush();
  const std::size_t row = 4 * static_cast<std::size_t>(a->get_width());
  for (int y = 0; y < a->get_height(); ++y)
    if (std::memcmp(a->get_data() + static_cast<std::size_t>(y) * a->get_stride(),
                    b->get_data() + static_cast<std::size_t>(y) * b->get_stride(), row) != 0)
      return false;
  return true;
}

}  // namespace

// Parts are asked for ahead, a viewport apart, so that the engine renders
// the next ones while we paint and encode the last: the engine takes the
// calls in order, each shift before the snapshot behind it. Each part
// goes to the view with the fewest on their way, and they are taken in
// the page's order.
class PageDrawing::Run {
 public:
  // Of `area`, as `view` was found prepared for it; hides our view's
  // window and, unless the drawing is held, puts its page back at the end.
  Run(PageDrawing& ours, const TRect& area, unsigned imagesMs, const Prepared& view,
      DrawingCrew* crew);
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // Hands every part to `sink`, from the top down.
  void Draw(const PartSink& sink);

 private:
  // Puts the page back (PutBack) when the drawing ends, however it ends.
  class Restorer {
   public:
    explicit Restorer(PageDrawing& drawing) : drawing_(drawing) {}
    ~Restorer() { drawing_.PutBack(); }
    Restorer(const Restorer&) = delete;
    Restorer& operator=(const Restorer&) = delete;

   private:
    PageDrawing& drawing_;
  };

  // The views that draw: ours, then those of the crew that joined, each
  // hidden while it draws and put back afterwards as ours is.
  struct Member {
    explicit Member(PageDrawing* drawing) : drawing(drawing) {}
    PageDrawing* drawing;
    int inFlight = 0;
    std::unique_ptr<HiddenWindow> hidden;
    std::optional<Restorer> restore;
  };

  Member* MemberOf(const PageDrawing* drawing);
  // The place of the part after the one at `top`, `left`, `columns` wide.
  void Advance(int& top, int& left, int columns) const;
  void AskAhead();
  // Every part asked for is dropped, to be asked for again from `top`, `left`.
  void AskAgainFrom(int top, int left);
  // The views of the crew ready now that draw our first part the same.
  void Join();
  // The part `current` asked for of `member`; none where a view of the
  // crew failed at it.
  Cairo::RefPtr<Cairo::ImageSurface> Take(const Asked& current, Member* member);
  // Takes in that the part `current` asked for landed at `dest`; answers
  // the rows of the area final once it is in.
  int Landed(const Asked& current, const TRect& dest);

  PageDrawing& ours_;
  const TRect area_;
  const unsigned imagesMs_;
  const Prepared prepared_;
  DrawingCrew* const crew_;
  const int first_;
  const int end_;
  // After the wait for the images, which counts the page's frames.
  const HiddenWindow hidden_;
  const int scale_;
  std::optional<Restorer> restore_;
  const int reach_;
  // Across, the viewport's width at a time from the column that holds the
  // area's left edge, as far as the document reaches (a page wider than
  // its window, drawn without laying it out wider); what lies beyond is
  // the page's canvas, which the sink paints. At least one column.
  const int leftmost_;
  const int right_;

  std::vector<std::unique_ptr<Member>> members_;
  std::deque<Asked> asked_;
  int nextTop_;  // where the next part to ask for lies
  int nextLeft_;
  int stepRows_;  // how far down the parts of a band reach
  // Our first part, which a view of the crew must draw the same to join.
  Cairo::RefPtr<Cairo::ImageSurface> firstPart_;
  int bandRows_;  // the least a part of the current band gave
};

PageDrawing::Run::Run(PageDrawing& ours, const TRect& area, unsigned imagesMs,
                      const Prepared& view, DrawingCrew* crew)
    : ours_(ours),
      area_(area),
      imagesMs_(imagesMs),
      prepared_(view),
      crew_(crew),
      first_(area.Top),
      end_(area.Bottom),
      hidden_(ours.view_),
      scale_(std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(ours.view_)))),
      reach_(ours.held_ ? std::max(ours.heldRows_, area.Bottom) : area.Bottom),
      leftmost_(std::max(0, area.Left) / view.columns * view.columns),
      right_(std::max(std::min(area.Right, view.documentWidth), leftmost_ + 1)),
      nextTop_(first_),
      nextLeft_(leftmost_),
      stepRows_(view.rows),
      bandRows_(view.rows) {
  if (!ours.held_) restore_.emplace(ours);
  members_.push_back(std::make_unique<Member>(&ours));
}

void PageDrawing::Draw(const TRect& area, unsigned imagesMs, const PartSink& sink,
                       const std::function<void(std::uint32_t)>& canvas, DrawingCrew* crew) {
  if (area.Height() <= 0 || area.Width() <= 0 || area.Top < 0) return;
  const Prepared view = PrepareFor(area, imagesMs);
  if (canvas) canvas(view.canvas);
  Run run(*this, area, imagesMs, view, crew);
  run.Draw(sink);
}

void PageDrawing::Run::Draw(const PartSink& sink) {
  AskAhead();
  while (!asked_.empty()) {
    const Asked current = asked_.front();
    asked_.pop_front();
    Member* member = MemberOf(current.by);
    --member->inFlight;
    const Cairo::RefPtr<Cairo::ImageSurface> part = Take(current, member);
    if (!part) continue;  // asked of the others
    if (crew_ && !firstPart_ && current.top == first_ && current.left == leftmost_) firstPart_ = part;
    // Where it lands, in CSS pixels from the first row, whatever the
    // display's scale.
    const TRect dest{current.left, current.top - first_, current.left + part->get_width() / scale_,
                     current.top - first_ + part->get_height() / scale_};
    const int done = Landed(current, dest);
    Join();
    AskAhead();
    sink(part, dest, done);
  }
}

PageDrawing::Run::Member* PageDrawing::Run::MemberOf(const PageDrawing* drawing) {
  for (auto& member : members_)
    if (member->drawing == drawing) return member.get();
  return members_.front().get();
}

void PageDrawing::Run::Advance(int& top, int& left, int columns) const {
  left += columns;
  if (left < right_) return;
  left = leftmost_;
  top += stepRows_;
}

void PageDrawing::Run::AskAhead() {
  while (asked_.size() < kPartsAhead * members_.size() && nextTop_ < end_) {
    Member* least = members_.front().get();
    for (auto& member : members_)
      if (member->inFlight < least->inFlight) least = member.get();
    asked_.push_back(least->drawing->Ask(nextTop_, nextLeft_, reach_));
    ++least->inFlight;
    Advance(nextTop_, nextLeft_, prepared_.columns);
  }
}

void PageDrawing::Run::AskAgainFrom(int top, int left) {
  for (const Asked& early : asked_) {
    early.shift->Cancel();
    early.snapshot->Cancel();
    --MemberOf(early.by)->inFlight;
  }
  asked_.clear();
  nextTop_ = top;
  nextLeft_ = left;
}

void PageDrawing::Run::Join() {
  if (!crew_ || !firstPart_) return;
  for (PageDrawing* other : crew_->Joining()) {
    auto member = std::make_unique<Member>(other);
    try {
      if (ours_.held_) other->Hold(ours_.heldRows_);
      if (!(other->PrepareFor(area_, imagesMs_) == prepared_)) {
        crew_->Failed(other);
        continue;
      }
      member->hidden = std::make_unique<HiddenWindow>(other->view_);
      if (!other->held_) member->restore.emplace(*other);
      Asked check = other->Ask(first_, leftmost_, reach_);
      if (!SamePixels(other->Part(*check.shift, *check.snapshot), firstPart_)) {
        crew_->Failed(other);
        continue;
      }
    } catch (const BrowserError&) {
      crew_->Failed(other);
      continue;
    }
    members_.push_back(std::move(member));
  }
}

Cairo::RefPtr<Cairo::ImageSurface> PageDrawing::Run::Take(const Asked& current, Member* member) {
  if (member == members_.front().get()) return ours_.Part(*current.shift, *current.snapshot);
  // A view of the crew that fails, or draws a part of another size than
  // ours, draws no more; its parts are asked of the others.
  Cairo::RefPtr<Cairo::ImageSurface> part;
  try {
    part = current.by->Part(*current.shift, *current.snapshot);
  } catch (const BrowserError&) {
  }
  if (part && part->get_width() == firstPart_->get_width() &&
      part->get_height() == firstPart_->get_height())
    return part;
  crew_->Failed(current.by);
  AskAgainFrom(current.top, current.left);
  for (auto it = members_.begin(); it != members_.end(); ++it)
    if (it->get() == member) {
      members_.erase(it);
      break;
    }
  AskAhead();
  return {};
}

int PageDrawing::Run::Landed(const Asked& current, const TRect& dest) {
  // A view smaller than the viewport it reported would leave pixels out:
  // the parts asked for beyond it are asked for again from where it ends.
  const int rows = std::max(1, std::min(prepared_.rows, dest.Height()));
  const int columns = std::max(1, std::min(prepared_.columns, dest.Width()));
  bandRows_ = current.left == leftmost_ ? rows : std::min(bandRows_, rows);
  if (rows != prepared_.rows || columns != prepared_.columns) {
    stepRows_ = bandRows_;
    int top = current.top, left = current.left;
    Advance(top, left, columns);
    AskAgainFrom(top, left);
  }
  // The band's rows are final once its last column is in.
  const bool bandDone = current.left + columns >= right_;
  return (bandDone ? std::min(current.top + bandRows_, end_) : current.top) - first_;
}

}  // namespace brisvane
