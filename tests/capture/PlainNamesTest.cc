// The files a list's lines of an address alone are saved as: made from the
// address in characters safe in any folder, never leaving it, unique within
// the run and the same in every run.
#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "app/capture/PlainNames.h"

namespace brisvane::capture {
namespace {

struct NameCase {
  const char* address;
  const char* name;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.address; }

const NameCase kNames[] = {
    {"https://example.org/", "example.org"},
    {"https://example.org", "example.org"},
    {"http://Example.ORG/Docs/Index.html", "example.org-Docs-Index.html"},
    {"http://127.0.0.1:8080/a/b/", "127.0.0.1-8080-a-b"},
    {"http://example.org/search?q=web+page&page=2", "example.org-search-q-web-page-page-2"},
    {"http://example.org/a#section", "example.org-a"},
    {"http://example.org/a%20b/c d", "example.org-a-b-c-d"},
    {"http://[::1]:8080/x", "1-8080-x"},
    // Nothing can leave the folder or hide in it.
    {"http://example.org/../../etc/passwd", "example.org-etc-passwd"},
    {"http://example.org/%2e%2e/%2e%2e/x", "example.org-x"},
    {"http://example.org/.hidden", "example.org.hidden"},
    {"http://example.org/a\x01\x1b[2Jb\x7f", "example.org-a-2Jb"},
    {"http://example.org/\xed\x95\x9c\xea\xb8\x80", "example.org"},
    {"file:///usr/share/doc/git/html/git.html", "usr-share-doc-git-html-git.html"},
    {"about:blank", "blank"},
    {"data:text/html,<p>x</p>", "text-html-p-x-p"},
    {"http://.../", "page"},
};

class AddressNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(AddressNames, AreMadeOfItsHostAndPathInSafeCharacters) {
  const std::string name = NameFromAddress(GetParam().address);
  EXPECT_EQ(name, GetParam().name);
  EXPECT_EQ(name.find('/'), std::string::npos);
  EXPECT_EQ(name.find(".."), std::string::npos);
  EXPECT_NE(name.front(), '.');
  for (unsigned char c : name) EXPECT_GT(c, 0x20) << name;
}

INSTANTIATE_TEST_SUITE_P(Capture, AddressNames, ::testing::ValuesIn(kNames));

TEST(AddressNames, AreNoLongerThanAFolderTakes) {
  const std::string name = NameFromAddress("http://example.org/" + std::string(5000, 'x'));
  EXPECT_EQ(name.size(), kMaxNameBytes);
}

TEST(PlainNames, AreUniqueWithinTheRunInTheFolderWithTheExtension) {
  PlainNames names("out", ".jpg");
  EXPECT_EQ(names.Give("http://a.test/x"), "out/a.test-x.jpg");
  EXPECT_EQ(names.Give("http://a.test/x"), "out/a.test-x-2.jpg");
  // Another address whose name is one given already, or one given with a
  // number: a number of its own.
  EXPECT_EQ(names.Give("http://a.test/x?"), "out/a.test-x-3.jpg");
  EXPECT_EQ(names.Give("http://a.test/x-2"), "out/a.test-x-2-2.jpg");
  EXPECT_EQ(names.Give("http://a.test/x"), "out/a.test-x-4.jpg");
  PlainNames here("", ".png");
  EXPECT_EQ(here.Give("http://a.test/"), "a.test.png");
}

TEST(PlainNames, AreTheSameInEveryRunAndAnAddressManyTimesIsNamedAtOnce) {
  std::vector<std::string> first, second;
  PlainNames one("d/", ".jpg"), two("d", ".jpg");
  std::set<std::string> unique;
  for (int i = 0; i < 20000; ++i) {
    const std::string address = i % 3 ? "http://same.test/" : "http://other.test/" + std::to_string(i % 7);
    first.push_back(one.Give(address));
    second.push_back(two.Give(address));
    unique.insert(first.back());
  }
  EXPECT_EQ(first, second);
  EXPECT_EQ(unique.size(), first.size());
}

}  // namespace
}  // namespace brisvane::capture
