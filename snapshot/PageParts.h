#pragma once

// Where a drawing too tall for one JPEG is cut into parts.

#include <functional>
#include <vector>

#include "snapshot/ViewObject.h"

namespace brisvane {

// Rows at the end of a part in which a cut is looked for.
constexpr int kCutWindowRows = 512;

// The first row of each part (0 first) of an image `rows` rows high cut
// into parts of at most `maxRows` rows, in as few parts as the cuts allow.
// Each cut falls where it hurts least, among the last kCutWindowRows rows
// a part can have: on the rows that change colour least along their width
// (`changes` of row y: 0 for a row of one colour, the space between
// paragraphs; a few beside a sidebar; many through a line of text), in
// the middle of the longest run of them, the lowest of equal runs; where
// every row is alike, at the part's end. It is asked only about rows in
// the windows.
std::vector<int> ChooseCuts(int rows, int maxRows, const std::function<int(int y)>& changes);

// How many times the colour changes from one pixel to the next along a
// row of `width` pixels (32-bit words, the top byte unused).
int ColourChanges(const void* row, int width);

// The same for `area` of `view` drawn at `scale` (output rows): the rows
// of each window are drawn to be looked at, the window and no more; the
// page is not drawn whole. Throws what the view throws.
std::vector<int> PartTops(IViewObject& view, const TRect& area, int scale, int maxRows);

}  // namespace brisvane
