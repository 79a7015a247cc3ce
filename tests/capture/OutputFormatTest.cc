// What a FILE is written as, by --format or its name, and the pages of a
// PDF the engine printed, as the tool counts them.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "app/PagePdf.h"
#include "app/capture/OutputFormat.h"

namespace brisvane::capture {
namespace {

struct FormatCase {
  const char* format;  // --format, "" when not given
  const char* file;
  bool written;
  ImageFormat as;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.format << " " << c.file; }

const FormatCase kFormats[] = {
    {"", "page.jpg", true, ImageFormat::Jpeg},
    {"", "PAGE.JPEG", true, ImageFormat::Jpeg},
    {"", "page.png", true, ImageFormat::Png},
    {"", "page.WebP", true, ImageFormat::Webp},
    {"", "out/page.pdf", true, ImageFormat::Pdf},
    {"", "page", true, ImageFormat::Jpeg},
    {"", "dir.d/page", true, ImageFormat::Jpeg},  // the folder's dot is no extension
    {"", ".page", true, ImageFormat::Jpeg},
    {"", "page.", true, ImageFormat::Jpeg},
    {"", "-", true, ImageFormat::Jpeg},
    {"", "page.gif", false, ImageFormat::Jpeg},
    {"", "page.jpg.part", false, ImageFormat::Jpeg},
    {"", "page.svg", false, ImageFormat::Jpeg},
    {"png", "page.gif", true, ImageFormat::Png},
    {"pdf", "-", true, ImageFormat::Pdf},
    {"webp", "page.jpg", true, ImageFormat::Webp},
};

class FileFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FileFormat, IsTheNamedOneOrTheExtensionsOrRefused) {
  const FormatCase& c = GetParam();
  ImageFormat format = ImageFormat::Png;
  std::string error;
  EXPECT_EQ(FormatOf(c.format, c.file, format, error), c.written) << error;
  if (c.written) {
    EXPECT_EQ(format, c.as);
    EXPECT_EQ(error, "");
  } else {
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
    EXPECT_NE(error.find("--format"), std::string::npos) << error;
  }
}

INSTANTIATE_TEST_SUITE_P(Capture, FileFormat, ::testing::ValuesIn(kFormats));

struct PdfCase {
  const char* label;
  const char* bytes;
  int pages;
};

void PrintTo(const PdfCase& c, std::ostream* os) { *os << c.label; }

const PdfCase kPdfs[] = {
    {"OnePage", "%PDF-1.4\n1 0 obj\n<</Type /Pages\n/Count 1\n/Kids [2 0 R]>>\nendobj\n", 1},
    // A tree of two levels: the root counts them all.
    {"ATreeOfPages",
     "<</Type /Pages /Count 3 /Kids [4 0 R 5 0 R]>>\n<</Type /Pages /Count 2 /Kids [6 0 R 7 0 R]>>\n"
     "<</Type /Page /Parent 5 0 R>>", 3},
    // A /Count that belongs to the next dictionary is not the tree's.
    {"ACountOfAnotherDictionary", "<</Type /Pages /Kids []>>\n<</Count 9>>", 0},
    {"NoPages", "%PDF-1.4\n%%EOF\n", 0},
};

class PdfPages : public ::testing::TestWithParam<PdfCase> {};

TEST_P(PdfPages, AreTheRootsCount) { EXPECT_EQ(PdfPageCount(GetParam().bytes), GetParam().pages); }

INSTANTIATE_TEST_SUITE_P(Capture, PdfPages, ::testing::ValuesIn(kPdfs),
                         [](const auto& info) { return std::string(info.param.label); });

struct PartsCase {
  const char* file;
  ImageFormat format;
  const char* second;  // the second part's name
};

void PrintTo(const PartsCase& c, std::ostream* os) { *os << c.file; }

const PartsCase kParts[] = {
    {"page.jpg", ImageFormat::Jpeg, "page-2.jpg"},
    {"dir/PAGE.JPEG", ImageFormat::Jpeg, "dir/PAGE-2.JPEG"},
    {"page.webp", ImageFormat::Webp, "page-2.webp"},
    {"page", ImageFormat::Webp, "page-2"},
    {"page.webp", ImageFormat::Jpeg, "page.webp-2"},  // --format jpeg: not its extension
};

class PartNames : public ::testing::TestWithParam<PartsCase> {};

TEST_P(PartNames, AreNumberedBeforeTheFormatsExtension) {
  const std::vector<std::string> names = PartFileNames(GetParam().file, 2, GetParam().format);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[1], GetParam().second);
}

INSTANTIATE_TEST_SUITE_P(Capture, PartNames, ::testing::ValuesIn(kParts));

}  // namespace
}  // namespace brisvane::capture
