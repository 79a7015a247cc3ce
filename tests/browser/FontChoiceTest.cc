// The face each font name gets, beside the one Chromium gets on the same
// machine: a page lays out one long line of the same text in the name asked
// for and tells the server the line's width and height, and whether they
// are those of the face Chromium drew it in, named outright.
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>

#include "tests/browser/BrowserTestSupport.h"
#include "tests/browser/SharedBrowser.h"

namespace brisvane::test {
namespace {

constexpr char kLatin[] =
    "The quick brown fox jumps over the lazy dog; PACK MY BOX WITH FIVE DOZEN LIQUOR JUGS "
    "0123456789 (&@%?!)";
constexpr char kKorean[] =
    "다람쥐 헌 쳇바퀴에 타고파. 키스의 고유조건은 입술끼리 만나야 하고 특별한 기술은 필요치 않다 "
    "0123456789";
constexpr char kHebrew[] =
    "עטלף אבק נס דרך מזגן שהתפוצץ כי חם, דג סקרן שט בים מאוכזב ולפתע מצא חברה 0123456789";
constexpr char kArabic[] =
    "نص حكيم له سر قاطع وذو شأن عظيم مكتوب على ثوب أخضر ومغلف بجلد أزرق 0123456789";

struct FontCase {
  const char* name;
  const char* family;  // the page's font-family; nullptr: none named
  double chromiumWidth;  // of the line, CSS pixels
  int chromiumHeight;    // of its line box
  const char* face;      // the one Chromium drew it in; nullptr: several (fallback)
  const char* text = kLatin;
  bool sized = true;  // 16 px; else the size the family alone gives
};

void PrintTo(const FontCase& c, std::ostream* out) { *out << c.name; }

// Chromium's figures: Debian's chromium 156 (156.0.8078.159) through
// puppeteer-core, headless, 1280 x 800, on this machine kind (Debian 12 with
// fonts-liberation2, fonts-noto-core, fonts-noto-mono, fonts-noto-cjk,
// fonts-dejavu and fonts-urw-base35), measured by bench/fonts/run.sh on the
// same text and sizes; the faces are those its DevTools protocol reported
// (CSS.getPlatformFontsForNode).
constexpr char kLiberationSerif[] = "Liberation Serif";
constexpr char kLiberationSans[] = "Liberation Sans";
constexpr char kLiberationMono[] = "Liberation Mono";
constexpr char kNotoSans[] = "Noto Sans";
constexpr char kNotoSansMono[] = "Noto Sans Mono";

const FontCase kFonts[] = {
    {"NoFontNamed", nullptr, 810.50, 18, kLiberationSerif},
    {"Serif", "serif", 810.50, 18, kLiberationSerif},
    {"SansSerif", "sans-serif", 855.97, 18, kLiberationSans},
    {"Monospace", "monospace", 988.81, 22, kNotoSansMono},
    {"MonospaceAtItsOwnSize", "monospace", 803.41, 18, kNotoSansMono, kLatin, false},
    {"SystemUi", "system-ui", 851.31, 22, kNotoSans},
    {"AppleSystem", "-apple-system", 810.50, 18, kLiberationSerif},
    {"BlinkMacSystemFont", "BlinkMacSystemFont", 810.50, 18, kLiberationSerif},
    {"SegoeUi", "'Segoe UI'", 810.50, 18, kLiberationSerif},
    {"Roboto", "Roboto", 810.50, 18, kLiberationSerif},
    {"Helvetica", "Helvetica", 855.97, 18, kLiberationSans},
    {"HelveticaNeue", "'Helvetica Neue'", 810.50, 18, kLiberationSerif},
    {"Arial", "Arial", 855.97, 18, kLiberationSans},
    {"TimesNewRoman", "'Times New Roman'", 810.50, 18, kLiberationSerif},
    {"Times", "Times", 810.50, 18, kLiberationSerif},
    {"CourierNew", "'Courier New'", 988.97, 18, kLiberationMono},
    {"Courier", "Courier", 988.97, 18, kLiberationMono},
    {"Ubuntu", "Ubuntu", 810.50, 18, kLiberationSerif},
    {"Cantarell", "Cantarell", 810.50, 18, kLiberationSerif},
    {"Menlo", "Menlo", 810.50, 18, kLiberationSerif},
    {"Monaco", "Monaco", 810.50, 18, kLiberationSerif},
    {"Consolas", "Consolas", 810.50, 18, kLiberationSerif},
    {"SfMonoRegular", "SFMono-Regular", 810.50, 18, kLiberationSerif},
    {"UiMonospace", "ui-monospace", 810.50, 18, kLiberationSerif},
    // Names the system's configuration gives look-alikes of other metrics for.
    {"Palatino", "Palatino", 810.50, 18, kLiberationSerif},
    {"BitstreamVeraSans", "'Bitstream Vera Sans'", 810.50, 18, kLiberationSerif},
    // The stacks pages use most.
    {"SystemUiThenSansSerif", "system-ui, sans-serif", 851.31, 22, kNotoSans},
    {"BootstrapSans", "system-ui, -apple-system, 'Segoe UI', Roboto, 'Helvetica Neue', Arial, sans-serif",
     851.31, 22, kNotoSans},
    {"GitHubSans", "-apple-system, BlinkMacSystemFont, 'Segoe UI', 'Noto Sans', Helvetica, Arial, sans-serif",
     851.31, 22, kNotoSans},
    {"HelveticaFirst", "'Helvetica Neue', Helvetica, Arial, sans-serif", 855.97, 18, kLiberationSans},
    {"BootstrapMono",
     "SFMono-Regular, Menlo, Monaco, Consolas, 'Liberation Mono', 'Courier New', monospace", 988.97, 18,
     kLiberationMono},
    {"MonoStack", "SFMono-Regular, Menlo, Monaco, Consolas, monospace", 988.81, 22, kNotoSansMono},
    {"UiMonospaceStack", "ui-monospace, SFMono-Regular, Menlo, Monaco, Consolas, monospace", 988.81, 22,
     kNotoSansMono},
    // Other scripts in the default font: the faces that fill in for it.
    {"KoreanInTheDefaultFont", nullptr, 710.09, 24, nullptr, kKorean},
    {"HebrewInTheDefaultFont", nullptr, 589.47, 18, kLiberationSerif, kHebrew},
    {"ArabicInTheDefaultFont", nullptr, 603.70, 19, nullptr, kArabic},
};

// The name's line, the face's line at the same size, and their bold lines;
// the figures go to the server in a header: "WIDTH HEIGHT SAME".
std::string FontPage(const FontCase& c, const std::string& figures) {
  auto quoted = [](const char* s) { return s ? '"' + std::string(s) + '"' : std::string("null"); };
  return std::string("<!DOCTYPE html><html><head><meta charset='utf-8'></head><body><script>"
                     "const text = ") + quoted(c.text) + ";"
         "const line = (family, size) => {"
         "  const div = document.body.appendChild(document.createElement('div'));"
         "  div.style.whiteSpace = 'nowrap';"
         "  if (family) div.style.fontFamily = family;"
         "  if (size) div.style.fontSize = size;"
         "  div.appendChild(document.createElement('span')).textContent = text;"
         "  const bold = div.appendChild(document.createElement('div'));"
         "  bold.style.fontWeight = 'bold';"
         "  bold.appendChild(document.createElement('span')).textContent = text;"
         "  return div;"
         "};"
         "const figures = div => [div.firstChild.getBoundingClientRect().width,"
         "  div.getBoundingClientRect().height - div.lastChild.getBoundingClientRect().height,"
         "  div.lastChild.firstChild.getBoundingClientRect().width];"
         "document.fonts.ready.then(() => {"
         "  const asked = line(" + quoted(c.family) + ", " + (c.sized ? "'16px'" : "null") + ");"
         "  const face = " + quoted(c.face) + ";"
         "  const [width, height, bold] = figures(asked);"
         "  let same = 0;"
         "  if (face) {"
         "    const size = getComputedStyle(asked.firstChild).fontSize;"
         "    const [w, h, b] = figures(line(`\"${face}\", 'Nimbus Mono PS'`, size));"
         "    same = w === width && h === height && b === bold ? 1 : 0;"
         "  }"
         "  fetch('" + figures + "', {headers: {'X-Figures': `${width} ${height} ${same}`}});"
         "});"
         "</script></body></html>";
}

class FontChoiceTest : public ::testing::TestWithParam<FontCase> {};

TEST_P(FontChoiceTest, IsChromiumsOnThisMachine) {
  const FontCase& c = GetParam();
  const std::string page = std::string("/font-") + c.name + ".html";
  const std::string figures = std::string("/figures-") + c.name;
  Server().Add(page, FontPage(c, figures));
  Server().Add(figures, "");
  ASSERT_TRUE(Load(Browser(), Server().Url(page)));
  ASSERT_TRUE(RunUntil([&] { return Server().Hits(figures) > 0; }, 10000)) << "the page sent nothing";
  double width = 0, height = 0;
  int same = 0;
  ASSERT_EQ(std::sscanf(Server().RequestHeader(figures, "X-Figures").c_str(), "%lf %lf %d", &width,
                        &height, &same),
            3);
  EXPECT_NEAR(width, c.chromiumWidth, c.chromiumWidth * 0.01);
  EXPECT_EQ(height, c.chromiumHeight);
  if (c.face) {
    EXPECT_EQ(same, 1) << "not drawn in " << c.face << " (width " << width << ")";
  }
}

INSTANTIATE_TEST_SUITE_P(Names, FontChoiceTest, ::testing::ValuesIn(kFonts),
                         [](const auto& info) { return std::string(info.param.name); });

// The file a configuration gives for `family` in this process.
std::string FaceFile(FcConfig* config, const char* family) {
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(""));
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcPattern* match = FcFontMatch(config, pattern, &result);
  FcChar8* file = nullptr;
  std::string found = match && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch
                          ? reinterpret_cast<const char*>(file)
                          : "";
  if (match) FcPatternDestroy(match);
  FcPatternDestroy(pattern);
  return found;
}

// The configuration is the web processes' alone: text the program draws
// itself (its window, its boxes) gets the faces the system gives it.
TEST(FontConfigurationTest, LeavesTheProgramsOwnTextAsTheSystemHasIt) {
  Browser();  // made, so the web processes' configuration is set
  const char* ours = std::getenv("FONTCONFIG_FILE");
  ASSERT_NE(ours, nullptr) << "the engine has no font configuration of the program's";
  FcConfig* engine = FcConfigCreate();
  FcConfig* system = FcConfigCreate();
  ASSERT_TRUE(FcConfigParseAndLoad(engine, reinterpret_cast<const FcChar8*>(ours), FcTrue));
  ASSERT_TRUE(FcConfigParseAndLoad(system, reinterpret_cast<const FcChar8*>("fonts.conf"), FcTrue));
  FcConfigBuildFonts(engine);
  FcConfigBuildFonts(system);
  for (const char* family : {"Helvetica", "Times", "Tahoma", "Cantarell", "system-ui", "Arial", "sans-serif"})
    EXPECT_EQ(FaceFile(engine, family), FaceFile(system, family)) << family;
  FcConfigDestroy(engine);
  FcConfigDestroy(system);
}

}  // namespace
}  // namespace brisvane::test
