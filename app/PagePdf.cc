#include "app/PagePdf.h"

#include "app/Language.h"

#include <glib.h>
#include <glibmm/convert.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

#include "snapshot/ReplaceFile.h"
#include "snapshot/WriteAll.h"

namespace brisvane {

namespace {

// One page as long as the document is printed again this often at most
// when the print layout comes out longer than the window's.
constexpr int kOnePageTries = 3;

// The largest PDF read back: the engine's is a few megabytes for a long
// manual, with its fonts and images.
constexpr std::size_t kMaxPdfBytes = std::size_t{1} << 31;

PageSaveResult Failure(const Glib::ustring& reason, std::string kind) {
  PageSaveResult result;
  result.reason = reason;
  result.kind = std::move(kind);
  return result;
}

Glib::ustring Sentence(const char* sentence, const std::string& detail) {
  Glib::ustring text(detail);
  if (!text.validate()) text = Glib::ustring(Glib::convert_with_fallback(detail, "UTF-8", "ISO-8859-1", "?"));
  return Glib::ustring(sentence) + "\r\n(" + text + ")";
}

// The folder the engine's printer writes to before the file is put in place.
std::string ScratchFolder() { return g_get_tmp_dir(); }

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw EFileWriteError("could not read the printed file " + path);
  std::string bytes;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0 || static_cast<std::uint64_t>(size) > kMaxPdfBytes)
    throw EFileWriteError("the printed file " + path + " is larger than 2 GB");
  bytes.resize(static_cast<std::size_t>(size));
  in.seekg(0);
  in.read(bytes.data(), size);
  if (!in) throw EFileWriteError("could not read the printed file " + path);
  return bytes;
}

// One print of the page on `paper`, its bytes and how many pages.
struct Printed {
  std::string bytes;
  int pages = 0;
};

Printed PrintOnce(TWebBrowser& browser, const PrintPaper& paper) {
  TScratchFile scratch(ScratchFolder(), ".brisvane-print");
  browser.PrintToPdf(scratch.Path(), paper);
  Printed printed;
  printed.bytes = ReadWhole(scratch.Path());
  printed.pages = PdfPageCount(printed.bytes);
  if (printed.bytes.compare(0, 5, "%PDF-") != 0 || printed.pages < 1)
    throw BrowserError("the engine's printer wrote no PDF pages");
  return printed;
}

void Write(const JpegTarget& target, const std::string& bytes) {
  if (target.fd >= 0) {
    WriteAll(target.fd, bytes.data(), bytes.size(), target.fileName);
    return;
  }
  TNewFile file(target.fileName);
  file.Write(bytes.data(), bytes.size());
  file.Commit();
}

}  // namespace

int PdfPageCount(const std::string& pdf) {
  // The root of the page tree counts every page; a tree of several levels
  // has smaller counts below it.
  int pages = 0;
  for (std::size_t at = pdf.find("/Type /Pages"); at != std::string::npos; at = pdf.find("/Type /Pages", at + 1)) {
    const std::size_t end = pdf.find(">>", at);
    const std::size_t count = pdf.find("/Count", at);
    if (count == std::string::npos || (end != std::string::npos && count > end)) continue;
    pages = std::max(pages, std::atoi(pdf.c_str() + count + 6));
  }
  return pages;
}

PageSaveResult PrintPdf(TWebBrowser& browser, const JpegTarget& target, int width) {
  try {
    PrintPaper paper;
    paper.name = target.paper;
    Printed printed;
    if (!paper.name.empty()) {
      printed = PrintOnce(browser, paper);
      paper = NamedPaper(paper.name);
    } else {
      // As long as the document on the screen first: its print layout is
      // that long but for what its print styles change.
      int height = std::max(1, browser.DocumentScrollHeight());
      paper.widthPt = width * kPrintPointsPerPixel;
      for (int tries = 1;; ++tries) {
        paper.heightPt = height * kPrintPointsPerPixel;
        printed = PrintOnce(browser, paper);
        if (printed.pages == 1 || tries == kOnePageTries) break;
        height = static_cast<int>(std::min<long long>(TWebBrowser::MaxHeight, 1LL * height * printed.pages));
      }
    }
    Write(target, printed.bytes);
    PageSaveResult result;
    result.written = true;
    result.files = {target.fileName};
    result.width = static_cast<int>(std::lround(paper.widthPt));
    result.height = static_cast<int>(std::lround(paper.heightPt));
    return result;
  } catch (const EFileWriteError& e) {
    return Failure(Sentence(Tr("Could not create or write the file."), e.what()), "write");
  } catch (const BrowserError& e) {
    if (e.Fault() != PageFault::Other) return Failure(BrowserErrorText(e), FaultKind(e.Fault()));
    return Failure(Sentence(Tr("Could not print the page as a PDF."), e.what()), "draw");
  } catch (const std::exception& e) {
    return Failure(Sentence(Tr("Could not print the page as a PDF."), e.what()), "draw");
  }
}

}  // namespace brisvane
