#pragma once

// The browser's designed size on the main window, at 96 dpi: each page is
// first laid out at it, as it loads. The command-line tool hosts its
// browser at the same size, so that a page sees the same view there.

namespace brisvane {

constexpr int kDesignedBrowserWidth = 50;
constexpr int kDesignedBrowserHeight = 312;

}  // namespace brisvane
