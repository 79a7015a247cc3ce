#pragma once

// A save as a PDF: the page printed by the web engine itself, its text as
// text and its drawing as vectors, laid out for print.

#include <string>

#include "app/PageSave.h"

namespace brisvane {

// How many pages a PDF file's bytes hold (the count of its page tree's
// root); 0 when they hold no page tree.
int PdfPageCount(const std::string& pdf);

// The page the browser shows, settled at its window `width` pixels wide,
// printed to the target's file (or descriptor): with no paper named, on
// one page of that width and as long as the document (which the engine
// lays out again for print: where its print styles make it longer, it is
// printed again on a page as long as that needs, twice at most); else on
// pages of the paper. The file replaces the old one only once complete.
// The result's width and height are the first page's, in points. Never
// throws.
PageSaveResult PrintPdf(TWebBrowser& browser, const JpegTarget& target, int width);

}  // namespace brisvane
