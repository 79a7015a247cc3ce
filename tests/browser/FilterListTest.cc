// The translation of filter lists into the engine's rules, filter by
// filter: what each becomes, in which order, and what is left out and why.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "browser/FilterList.h"
#include "browser/GenericHiding.h"

namespace brisvane {
namespace {

// The rules of a translation, one a line as written.
std::vector<std::string> RulesOf(const FilterConversion& conversion) {
  std::vector<std::string> rules;
  std::string json = conversion.json;
  EXPECT_EQ(json.front(), '[');
  EXPECT_EQ(json.back(), ']');
  json = json.substr(1, json.size() - 2);
  std::size_t start = 0;
  while (start < json.size()) {
    auto end = json.find('\n', start);
    if (end == std::string::npos) end = json.size();
    std::string line = json.substr(start, end - start);
    if (!line.empty() && line.back() == ',') line.pop_back();
    if (!line.empty()) rules.push_back(line);
    start = end + 1;
  }
  return rules;
}

const std::string kHost = R"(^[^:]+://+([^/:]*\\.)?)";
const std::string kEnd = R"([^a-zA-Z0-9_.%-])";  // after a host there is always one
const std::string kTop =
    R"({"trigger":{"url-filter":".*","resource-type":["document"],"load-context":["top-frame"]},"action":{"type":"ignore-previous-rules"}})";

std::string Block(const std::string& trigger) {
  return "{\"trigger\":{" + trigger + "},\"action\":{\"type\":\"block\"}}";
}
std::string Ignore(const std::string& trigger) {
  return "{\"trigger\":{" + trigger + "},\"action\":{\"type\":\"ignore-previous-rules\"}}";
}
std::string HideRule(const std::string& condition, const std::string& selector) {
  return "{\"trigger\":{\"url-filter\":\".*\"" +
         (condition.empty() ? "" : ",\"resource-type\":[\"document\"]" + condition) +
         "},\"action\":{\"type\":\"css-display-none\",\"selector\":\"" + selector + "\"}}";
}

// What tells a page that the list's generic hiding holds there.
const std::string kProbe = HideRule("", "#brisvane-generic-hiding");

struct ListCase {
  const char* name;
  std::string list;
  std::vector<std::string> rules;  // as written, in order
  std::size_t translated;
  std::vector<std::string> skipped;  // the reasons, one per filter left out
  std::string table = "";            // the generic hiding kept for pages with its key
};

class FilterListCase : public ::testing::TestWithParam<ListCase> {};

TEST_P(FilterListCase, TranslatesAsTheListMeans) {
  const ListCase& c = GetParam();
  const FilterConversion conversion = ConvertFilterList(c.list);
  EXPECT_EQ(RulesOf(conversion), c.rules);
  EXPECT_EQ(conversion.engineRules, c.rules.size());
  EXPECT_EQ(conversion.translated, c.translated);
  std::map<std::string, std::size_t> skipped;
  for (const std::string& why : c.skipped) ++skipped[why];
  EXPECT_EQ(conversion.skipped, skipped);
  EXPECT_EQ(conversion.hidingTable, c.table);
}

const ListCase kListCases[] = {
    {"CommentsAndHeaderAreNoFilters", "[Adblock Plus 2.0]\n! Title: EasyList\n\n   \n", {}, 0, {}},
    {"HostAnchorWithSeparator",
     "||ads.example^",
     {Block("\"url-filter\":\"" + kHost + R"(ads\\.example)" + kEnd + "\""), kTop},
     1,
     {}},
    {"PathWithWildcardAndSeparatorInside",
     "/banner/*/img^size=",
     {Block(R"("url-filter":"/banner/.*/img[^a-zA-Z0-9_.%-]size=")"), kTop},
     1,
     {}},
    {"ASeparatorAtAPathsEndIsASeparatorOrTheEnd",
     "/banner/img^\n||ads.example/pixel^|\n",
     {Block(R"("url-filter":"/banner/img[^a-zA-Z0-9_.%-]")"), Block(R"("url-filter":"/banner/img$")"),
      Block("\"url-filter\":\"" + kHost + R"(ads\\.example/pixel[^a-zA-Z0-9_.%-]$")"),
      Block("\"url-filter\":\"" + kHost + R"(ads\\.example/pixel$")"), kTop},
     2,
     {}},
    {"StartAndEndAnchorsAndRegexCharactersEscaped",
     "|http://x.example/ad.js?a=(1)|",
     {Block(R"("url-filter":"^http://x\\.example/ad\\.js\\?a=\\(1\\)$")"), kTop},
     1,
     {}},
    {"ThirdPartyTypesAndSites",
     "||track.example^$script,image,third-party,domain=news.example|blog.example",
     {Block("\"url-filter\":\"" + kHost + R"(track\\.example)" + kEnd +
            R"(","load-type":["third-party"],"resource-type":["image","script"],"if-domain":["*news.example","*blog.example"])"),
      kTop},
     1,
     {}},
    {"FirstPartyAndExceptedSites",
     "/pixel.gif$~third-party,domain=~good.example",
     {Block(R"("url-filter":"/pixel\\.gif","load-type":["first-party"],"unless-domain":["*good.example"])"), kTop},
     1,
     {}},
    {"FramesGetARuleOfTheirOwn",
     "||ads.example/frame$subdocument,script",
     {Block("\"url-filter\":\"" + kHost + R"(ads\\.example/frame","resource-type":["script"])"),
      Block("\"url-filter\":\"" + kHost + R"(ads\\.example/frame","resource-type":["document"],"load-context":["child-frame"])"),
      kTop},
     1,
     {}},
    {"NegatedTypesLeaveTheRest",
     "/ads/*$~script,~image,~stylesheet,~font,~media,~websocket,~ping,~other,~subdocument",
     {Block(R"("url-filter":"/ads/","resource-type":["fetch"])"), kTop},
     1,
     {}},
    {"ExceptionsComeAfterBlocksAndImportantAfterThem",
     "@@||cdn.example/ads/ok.js$script\n||cdn.example/ads/$important\n/ads/*\n",
     {Block(R"("url-filter":"/ads/")"),
      Ignore("\"url-filter\":\"" + kHost + R"(cdn\\.example/ads/ok\\.js","resource-type":["script"])"),
      Block("\"url-filter\":\"" + kHost + R"(cdn\\.example/ads/")"), kTop},
     3,
     {}},
    {"CaseSensitive",
     "/AdFrame.$match-case",
     {Block(R"("url-filter":"/AdFrame\\.","url-filter-is-case-sensitive":true)"), kTop},
     1,
     {}},
    {"GenericAndSiteHidingInTheirGroups",
     "news.example,blog.example##.sponsor\n##.ad-box\n~shop.example##div[id^=\"ad-\"]\n",
     {HideRule(R"(,"unless-domain":["*shop.example"])", R"(div[id^=\"ad-\"])"), kProbe,
      HideRule(R"(,"if-domain":["*news.example","*blog.example"])", ".sponsor")},
     3,
     {},
     ".ad-box .ad-box\n"},
    {"GenericHidingByIdOrClassWaitsForAPageWithIt",
     "##.Banner-Ad\n###ad-top\n##div.sponsor > a\n##[id^=\"ad-\"]\n##.a, .b\n##div:not(.x)\n##.x\\:y\n"
     "###ad-top\n",
     {HideRule("", R"([id^=\"ad-\"])"), HideRule("", ".a, .b"), HideRule("", "div:not(.x)"),
      HideRule("", R"(.x\\:y)"), kProbe},
     8,
     {},
     "#ad-top #ad-top\n.banner-ad .Banner-Ad\n.sponsor div.sponsor > a\n"},
    {"HidingExceptionsNarrowTheRule",
     "##.ad-box\nforum.example#@#.ad-box\n##.banner\n#@#.banner\na.example,b.example##.side\n"
     "a.example#@#.side\n",
     {HideRule(R"(,"unless-domain":["*forum.example"])", ".ad-box"),
      HideRule(R"(,"if-domain":["*b.example"])", ".side")},
     5,
     {"excepted everywhere by the list itself (#@#)"}},
    {"PageExceptionsCancelBlocksAndHiding",
     "/ads/*\n##.ad\n@@||shop.example^$document\n@@||blog.example^$elemhide\n@@||wiki.example^$generichide\n",
     {Block(R"("url-filter":"/ads/")"),
      Ignore("\"url-filter\":\".*\",\"if-top-url\":[\"" + kHost + R"(shop\\.example)" + kEnd + "\"]"), kTop,
      kProbe,
      Ignore("\"url-filter\":\"" + kHost + R"(wiki\\.example)" + kEnd +
             R"(","resource-type":["document"],"load-context":["top-frame"])"),
      Ignore("\"url-filter\":\".*\",\"if-top-url\":[\"" + kHost + R"(shop\\.example)" + kEnd + "\"]"),
      Ignore("\"url-filter\":\"" + kHost + R"(blog\\.example)" + kEnd +
             R"(","resource-type":["document"],"load-context":["top-frame"])")},
     5,
     {},
     ".ad .ad\n"},
    {"InternationalSiteNamesInTheirAsciiForm",
     "bücher.example##.ad",
     {HideRule(R"(,"if-domain":["*xn--bcher-kva.example"])", ".ad")},
     1,
     {}},
    {"WhatTheEngineCannotExpressIsCountedNotGuessed",
     "/^https?:\\/\\/ads\\./\n"
     "||ads.example^$redirect=noop.js\n"
     "||ads.example^$csp=script-src 'none'\n"
     "||pop.example^$popup\n"
     "google.*##.ad\n"
     "example.com,~sub.example.com##.ad\n"
     "example.com##+js(set, x, 1)\n"
     "example.com#?#div:-abp-has(.ad)\n"
     "##div:has-text(Sponsored)\n"
     "example.com#$#abort-on-property-read x\n"
     "||ads.example^$document\n"
     "/werbung/ä\n",
     {},
     0,
     {"a regular expression (/.../)", "option $redirect (the engine has no such rule)",
      "option $csp (the engine has no such rule)",
      "only new windows or plug-ins ($popup, $object), which a capture never opens",
      "a site named by a pattern (example.*)", "sites both named and excepted", "a scriptlet (##+js)",
      "an extended selector (#?#)", "a procedural selector (:has-text)", "a snippet or style (#$#)",
      "blocks the page itself ($document), which a capture asks for",
      "an address with letters beyond ASCII"}},
    {"BlocksForOtherBlockersAreLeftOut",
     "!#if ext_ublock\n||a.example^$important\n!#else\n||b.example^\n!#endif\n!#if !env_safari\n||c.example^\n!#endif\n",
     {Block("\"url-filter\":\"" + kHost + R"(b\\.example)" + kEnd + "\""),
      Block("\"url-filter\":\"" + kHost + R"(c\\.example)" + kEnd + "\""), kTop},
     2,
     {"meant for other blockers (!#if)"}},
    {"ExceptionsAloneGiveTheEngineNothing", "@@||ads.example^\n#@#.ad\n", {}, 2, {}},
};

INSTANTIATE_TEST_SUITE_P(Lists, FilterListCase, ::testing::ValuesIn(kListCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The id or class a page must have for a selector to match anything there.
struct KeyCase {
  const char* selector;
  const char* key;
};

class HidingKeyCase : public ::testing::TestWithParam<KeyCase> {};

TEST_P(HidingKeyCase, IsOneThatEveryMatchNeeds) { EXPECT_EQ(HidingKey(GetParam().selector), GetParam().key); }

const KeyCase kKeyCases[] = {
    {"#ad-top", "#ad-top"},
    {".Banner-Ad", ".banner-ad"},  // quirks mode matches names case aside
    {"div.sponsor > a", ".sponsor"},
    {"a.x#Top:hover", "#top"},
    {".ad:has(> .x)", ".ad"},
    {".élan", ".élan"},
    {"div", ""},
    {"[class=\"ad\"]", ""},
    {"a[href*=\"#x.y\"]", ""},
    {"div:not(.ad)", ""},
    {".a, .b", ""},
    {"div:is(.a, .b)", ""},
    {".ad\\:x", ""},
    {"div[title=\"a)\"].x", ".x"},
    {"div[", ""},
    {". x", ""},
};

INSTANTIATE_TEST_SUITE_P(Selectors, HidingKeyCase, ::testing::ValuesIn(kKeyCases));

// The tables of several lists looked up together: a page's names in any
// case, each selector once, none for a name no list has.
TEST(GenericHiding, LooksUpThePagesNamesInAllTables) {
  GenericHiding hiding;
  hiding.Add(ConvertFilterList("##.ad\n").hidingTable);  // short enough to live inside its string
  hiding.Add(ConvertFilterList("##div.sponsor > a\n##.AD:not(p)\n###top-ad\n##.ad\n").hidingTable);
  hiding.Add(".z .z\n.b .b\n");  // out of order
  std::set<std::string> selectors;
  hiding.Match(".Ad .content #TOP-AD .nothing .b", selectors);
  EXPECT_EQ(selectors, (std::set<std::string>{".ad", ".AD:not(p)", "#top-ad", ".b"}));
  selectors.clear();
  hiding.Match(".sponsor .z", selectors);
  EXPECT_EQ(selectors, (std::set<std::string>{"div.sponsor > a", ".z"}));
  selectors.clear();
  hiding.Match(" . # .sponso", selectors);
  EXPECT_TRUE(selectors.empty());
}

}  // namespace
}  // namespace brisvane
