#pragma once

// The page printed by the engine itself to a PDF file: its text as text
// (selectable, searchable) and its drawing as vectors, laid out for print
// (the page's print styles), in pages of the paper asked for.

#include <webkit2/webkit2.h>

#include <string>

#include "browser/BrowserTypes.h"
#include "browser/EngineCall.h"

namespace brisvane {

// Sets up every page `view` loads for printing: in print only, no
// ligatures, whose glyphs the engine's PDF gives no text (a "ti" of Lato,
// say, leaves "options" as "op ons" for a search).
void PrepareForPrinting(WebKitWebView* view);

// Prints the page `view` shows to the file `path` (created or replaced as
// the engine's file printer writes it) on `paper`, waiting with `await`.
// Throws BrowserError when it cannot: no file printer, the engine's own
// failure, a web process that died or hung meanwhile.
void PrintToFile(WebKitWebView* view, const AwaitCall& await, const std::string& path, const PrintPaper& paper);

}  // namespace brisvane
