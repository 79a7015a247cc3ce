#pragma once

// A tall page whose every row is known: bands of colour striped like lines
// of text, with white gaps between them, to check a saved image row by row
// however it was cut.

#include <string>

namespace brisvane::test {

// Each band: kBandBlock rows of its own colour with a black stripe every
// 24 pixels (a row of it changes colour many times, as through a line of
// text), then white rows up to kBandRows (the gap between paragraphs).
constexpr int kBandRows = 400;
constexpr int kBandBlock = 300;

// `bands` bands on a body 1280 wide without margins, kBandRows each.
std::string BandedPage(int bands);

// What is wrong with row `y` of a save of BandedPage(bands) (its margin of
// 50 white rows and columns included): empty when every sample is within
// `tolerance` of what the page shows there.
std::string CheckBandedRow(int bands, int y, const unsigned char* rgb, int width, int tolerance);

// Whether row `y` of such a save is of one colour (a gap or the margin).
bool BandedRowIsPlain(int bands, int y);

}  // namespace brisvane::test
