#include <csignal>
#include <ostream>
#include <set>
#include <string>

#include <glib.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/time.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "SnapshotTestSupport.h"
#include "snapshot/SnapshotToJpeg.h"
#include "tests/support/Files.h"
#include "tests/support/JpegFile.h"
#include "tests/support/TempDir.h"

namespace brisvane::test {
namespace {

const std::string kOld = "old contents, not a JPEG";

// ---- sizes ---------------------------------------------------------------

struct SizeCase {
  const char* name;
  int sourceWidth, sourceHeight, targetWidth, targetHeight;
};

class SnapshotSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(SnapshotSize, FileHasTheTargetSize) {
  const SizeCase& c = GetParam();
  TempDir dir;
  PatternView view;
  const SnapshotResult result = SnapshotToJpeg(&view, dir / "page.jpg", c.sourceHeight, c.sourceWidth,
                                               c.targetHeight, c.targetWidth, 85);
  ASSERT_TRUE(result.Written()) << result.detail;
  EXPECT_EQ(view.draws, 1);
  EXPECT_EQ(view.lastBounds.Right, c.sourceWidth);
  EXPECT_EQ(view.lastBounds.Bottom, c.sourceHeight);
  const JpegFile decoded = ReadJpeg(dir / "page.jpg");
  ASSERT_TRUE(decoded.ok) << decoded.error;
  EXPECT_EQ(decoded.width, c.targetWidth);
  EXPECT_EQ(decoded.height, c.targetHeight);
  EXPECT_EQ(decoded.components, 3);
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"page.jpg"}));
}

const SizeCase kSizes[] = {
    {"Equal", 67, 45, 67, 45},
    {"OnePixel", 1, 1, 1, 1},
    {"TallStrip", 3, 4000, 3, 4000},
};

INSTANTIATE_TEST_SUITE_P(Sizes, SnapshotSize, ::testing::ValuesIn(kSizes),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the bytes -----------------------------------------------------------

struct QualityCase {
  int given;      // what SnapshotToJpeg receives
  int reference;  // what cjpeg is asked for
};

std::ostream& operator<<(std::ostream& out, const QualityCase& c) {
  return out << "quality " << c.given << " against cjpeg " << c.reference;
}

class MatchesCjpeg : public ::testing::TestWithParam<QualityCase> {
 protected:
  void SetUp() override {
    cjpeg_ = FindCjpeg();
    if (cjpeg_.empty()) GTEST_SKIP() << "cjpeg (libjpeg-turbo-progs) is not installed";
  }
  std::string cjpeg_;
  TempDir dir_;
};

// The whole road: view, drawing stream, encoder, file.
TEST_P(MatchesCjpeg, ByteForByte) {
  constexpr int kWidth = 67;  // not a multiple of the 16-pixel MCU
  constexpr int kHeight = 45;
  const QualityCase& c = GetParam();
  PatternView view;
  const SnapshotResult result = SnapshotToJpeg(&view, dir_ / "ours.jpg", kHeight, kWidth, kHeight,
                                               kWidth, static_cast<std::uint8_t>(c.given));
  ASSERT_TRUE(result.Written()) << result.detail;

  WritePpm(dir_ / "pixels.ppm", kWidth, kHeight, PatternAt);
  ASSERT_TRUE(RunCjpeg(cjpeg_, c.reference, dir_ / "pixels.ppm", dir_ / "cjpeg.jpg"));

  const auto ours = ReadWholeFile(dir_ / "ours.jpg");
  const auto theirs = ReadWholeFile(dir_ / "cjpeg.jpg");
  ASSERT_FALSE(theirs.empty());
  EXPECT_TRUE(ours == theirs) << "ours " << ours.size() << " bytes, cjpeg " << theirs.size();
}

const QualityCase kQualities[] = {{50, 50}, {85, 85}, {100, 100}, {0, 1}, {1, 1}, {101, 100}, {255, 100}};

INSTANTIATE_TEST_SUITE_P(Qualities, MatchesCjpeg, ::testing::ValuesIn(kQualities),
                         [](const auto& info) {
                           return "Q" + std::to_string(info.param.given) + "_as_" +
                                  std::to_string(info.param.reference);
                         });

// ---- pages taller than one cairo surface ---------------------------------

struct TallCase {
  const char* name;
  int width, height, partRows, deviceScale;
};

void PrintTo(const TallCase& c, std::ostream* out) {
  *out << c.name << " (" << c.width << " x " << c.height << " in parts of " << c.partRows
       << " rows at scale " << c.deviceScale << ")";
}

class TallPage : public ::testing::TestWithParam<TallCase> {};

// Drawn in parts as the engine draws, across cairo's 32767 rows a surface:
// the reference encoder's bytes for the same rows.
TEST_P(TallPage, MatchesCjpegByteForByte) {
  const TallCase& c = GetParam();
  const std::string cjpeg = FindCjpeg();
  if (cjpeg.empty()) GTEST_SKIP() << "cjpeg (libjpeg-turbo-progs) is not installed";
  TempDir dir;
  PartsView view(c.partRows, c.deviceScale);
  const SnapshotResult result =
      SnapshotToJpeg(&view, dir / "tall.jpg", c.height, c.width, c.height, c.width, 90);
  ASSERT_TRUE(result.Written()) << result.detail;
  WritePpm(dir / "tall.ppm", c.width, c.height, RowCode);
  ASSERT_TRUE(RunCjpeg(cjpeg, 90, dir / "tall.ppm", dir / "cjpeg.jpg"));
  EXPECT_TRUE(ReadWholeFile(dir / "tall.jpg") == ReadWholeFile(dir / "cjpeg.jpg"));
}

const TallCase kTall[] = {
    {"TwoBands", 8, 40000, 3001, 1},
    {"HiDpiParts", 8, 40000, 2999, 2},
    {"AtJpegsLimit", 9, 65500, 4096, 1},
};

INSTANTIATE_TEST_SUITE_P(Pages, TallPage, ::testing::ValuesIn(kTall),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- failures --------------------------------------------------------------

enum class Source { None, Failing, Pattern };
enum class Limit { None, Memory, FileSize };

struct FailureCase {
  const char* name;
  Source source;
  const char* path;  // inside the test's folder
  int sourceWidth, sourceHeight, targetWidth, targetHeight;
  Limit limit;
  SnapshotFailure failure;
  const char* detail;    // part of the reason's text
  bool targetCanExist;   // also run with an old file in place
};

std::ostream& operator<<(std::ostream& out, const FailureCase& c) { return out << c.name; }

// Runs the call under the case's resource limit.
SnapshotResult RunCase(const FailureCase& c, const std::string& path) {
  PatternView pattern;
  FailingView failing;
  IViewObject* source = c.source == Source::Pattern   ? static_cast<IViewObject*>(&pattern)
                        : c.source == Source::Failing ? &failing
                                                      : nullptr;
  const int resource = c.limit == Limit::Memory ? RLIMIT_AS : RLIMIT_FSIZE;
  rlimit old{};
  void (*oldHandler)(int) = SIG_DFL;
  if (c.limit != Limit::None) {
    getrlimit(resource, &old);
    rlimit tight = old;
    // Room for the process as it is, not for the rows of a drawing 16384
    // pixels wide (some 480 MB); or a file smaller than the JPEG.
    tight.rlim_cur = c.limit == Limit::Memory
                         ? static_cast<rlim_t>(VirtualMemoryBytes()) + (rlim_t{256} << 20)
                         : rlim_t{512};
    oldHandler = std::signal(SIGXFSZ, SIG_IGN);  // EFBIG from write() instead
    setrlimit(resource, &tight);
  }
  const SnapshotResult result =
      SnapshotToJpeg(source, path, c.sourceHeight, c.sourceWidth, c.targetHeight, c.targetWidth, 100);
  if (c.limit != Limit::None) {
    setrlimit(resource, &old);
    std::signal(SIGXFSZ, oldHandler);
  }
  return result;
}

class SnapshotFailureCase : public ::testing::TestWithParam<FailureCase> {};

TEST_P(SnapshotFailureCase, ReportsWhyAndLeavesTheFolderAsItWas) {
  const FailureCase& c = GetParam();
  TempDir dir;
  // Things in the way: a file where a folder is expected, a folder and a
  // pipe where the JPEG would go.
  WriteWholeFile(dir / "plain.txt", "a file, not a folder");
  ASSERT_EQ(0, ::mkdir((dir / "folder.jpg").c_str(), 0755));
  ASSERT_EQ(0, ::mkfifo((dir / "fifo.jpg").c_str(), 0644));
  const std::string path = dir / c.path;

  for (const bool oldFile : {false, true}) {
    if (oldFile && !c.targetCanExist) break;
    SCOPED_TRACE(oldFile ? "with an old file" : "with no file");
    if (oldFile) WriteWholeFile(path, kOld);
    const auto before = dir.Names();

    const SnapshotResult result = RunCase(c, path);

    EXPECT_FALSE(result.Written());
    EXPECT_EQ(static_cast<int>(result.failure), static_cast<int>(c.failure)) << result.detail;
    EXPECT_NE(result.detail.find(c.detail), std::string::npos) << result.detail;
    EXPECT_EQ(dir.Names(), before) << "a file was left behind or removed";
    if (oldFile) {
      EXPECT_EQ(ReadWholeFile(path), kOld);
    }
  }
}

// clang-format off
const FailureCase kFailures[] = {
  {"NullInterface",  Source::None,    "out.jpg",          67, 45, 67, 45, Limit::None, SnapshotFailure::NoSource,    "nothing written",    true},
  {"DrawFails",      Source::Failing, "out.jpg",          67, 45, 67, 45, Limit::None, SnapshotFailure::DrawFailed,  "the page is gone",   true},
  {"FolderMissing",  Source::Pattern, "missing/out.jpg",  67, 45, 67, 45, Limit::None, SnapshotFailure::WriteFailed, "No such file",       false},
  {"ThroughAFile",   Source::Pattern, "plain.txt/out.jpg",67, 45, 67, 45, Limit::None, SnapshotFailure::WriteFailed, "Not a directory",    false},
  {"TargetIsFolder", Source::Pattern, "folder.jpg",       67, 45, 67, 45, Limit::None, SnapshotFailure::WriteFailed, "Is a directory",     false},
  {"TargetIsFifo",   Source::Pattern, "fifo.jpg",         67, 45, 67, 45, Limit::None, SnapshotFailure::WriteFailed, "not a regular file", false},
  {"EndsInSlash",    Source::Pattern, "",                 67, 45, 67, 45, Limit::None, SnapshotFailure::WriteFailed, "Is a directory",     false},
  {"WriteFallsShort",Source::Pattern, "out.jpg",          67, 45, 67, 45, Limit::FileSize, SnapshotFailure::WriteFailed, "File too large", true},
  {"TallerThanJpeg", Source::Pattern, "out.jpg",          1300, 70050, 1300, 70050, Limit::None, SnapshotFailure::TooLarge,
                     "an image of 1300 x 70050 pixels is beyond JPEG's limit of 65500 pixels a side", true},
  {"TargetTallerThanJpeg", Source::Pattern, "out.jpg",    67, 45, 67, 65501, Limit::None, SnapshotFailure::TooLarge, "67 x 65501 pixels is beyond JPEG's limit", true},
  {"SourceWiderThanJpeg", Source::Pattern, "out.jpg",     65501, 45, 67, 45, Limit::None, SnapshotFailure::TooLarge, "65501 x 45 pixels is beyond JPEG's limit", true},
  {"TooWide",        Source::Pattern, "out.jpg",          32768, 45, 32768, 45, Limit::None, SnapshotFailure::TooLarge, "beyond the limit of 32767 pixels wide", true},
  {"Stretched",      Source::Pattern, "out.jpg",          67, 45, 30, 20, Limit::None, SnapshotFailure::DrawFailed, "is not stretched to 30 x 20", true},
  {"OutOfMemory",    Source::Pattern, "out.jpg",          16384, 32767, 16384, 32767, Limit::Memory, SnapshotFailure::TooLarge, "not enough memory", true},
  {"ZeroWidth",      Source::Pattern, "out.jpg",          0, 45, 0, 45, Limit::None, SnapshotFailure::ZeroSize,    "nothing to write",   true},
  {"ZeroHeight",     Source::Pattern, "out.jpg",          67, 0, 67, 0, Limit::None, SnapshotFailure::ZeroSize,    "nothing to write",   true},
  {"ZeroTarget",     Source::Pattern, "out.jpg",          67, 45, 0, 0, Limit::None, SnapshotFailure::ZeroSize,    "nothing to write",   true},
  {"Negative",       Source::Pattern, "out.jpg",          -67, 45, -67, 45, Limit::None, SnapshotFailure::ZeroSize,  "nothing to write",   true},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Failures, SnapshotFailureCase, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- replacing a file ------------------------------------------------------

TEST(SnapshotToJpeg, ReplacesAnOldFileKeepingItsPermissions) {
  TempDir dir;
  PatternView view;
  ASSERT_TRUE(SnapshotToJpeg(&view, dir / "fresh.jpg", 45, 67, 45, 67, 85).Written());
  WriteWholeFile(dir / "page.jpg", kOld);
  ASSERT_EQ(0, ::chmod((dir / "page.jpg").c_str(), 0640));

  ASSERT_TRUE(SnapshotToJpeg(&view, dir / "page.jpg", 45, 67, 45, 67, 85).Written());
  EXPECT_TRUE(ReadWholeFile(dir / "page.jpg") == ReadWholeFile(dir / "fresh.jpg"));
  struct stat st{};
  ASSERT_EQ(0, ::stat((dir / "page.jpg").c_str(), &st));
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"fresh.jpg", "page.jpg"}));
}

// The hidden file of a writer that died (killed, its host lost) goes when
// its target is written again; one that a live writer holds, or that has
// just changed, stays.
TEST(SnapshotToJpeg, AHiddenFileLeftByAWriterThatDiedGoesWithTheNextSave) {
  TempDir dir;
  PatternView view;
  auto left = [&](const std::string& name, long ageSeconds) {
    WriteWholeFile(dir / name, "half a file");
    const struct timeval then[2] = {{::time(nullptr) - ageSeconds, 0}, {::time(nullptr) - ageSeconds, 0}};
    ASSERT_EQ(0, ::utimes((dir / name).c_str(), then));
  };
  left(".dead.jpg.brisvane", 60);
  left(".held.jpg.brisvane", 60);
  left(".fresh.jpg.brisvane", 0);
  const int held = ::open((dir / ".held.jpg.brisvane").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(0, ::flock(held, LOCK_EX));
  for (const char* name : {"dead.jpg", "held.jpg", "fresh.jpg"})
    ASSERT_TRUE(SnapshotToJpeg(&view, dir / name, 45, 67, 45, 67, 85).Written()) << name;
  ::close(held);
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"dead.jpg", "held.jpg", "fresh.jpg", ".held.jpg.brisvane",
                                                 ".fresh.jpg.brisvane"}));
  EXPECT_TRUE(ReadJpeg(dir / "held.jpg").ok) << "written beside the live writer's file, under another name";
}

TEST(SnapshotToJpeg, NewFileGetsThePermissionsOfAPlainNewFile) {
  TempDir dir;
  PatternView view;
  const mode_t oldMask = ::umask(027);
  const SnapshotResult result = SnapshotToJpeg(&view, dir / "page.jpg", 45, 67, 45, 67, 85);
  ::umask(oldMask);
  ASSERT_TRUE(result.Written()) << result.detail;
  struct stat st{};
  ASSERT_EQ(0, ::stat((dir / "page.jpg").c_str(), &st));
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(SnapshotToJpeg, ThroughALinkReplacesTheFileItPointsTo) {
  TempDir dir;
  PatternView view;
  ASSERT_EQ(0, ::mkdir((dir / "real").c_str(), 0755));
  WriteWholeFile(dir / "real/page.jpg", kOld);
  ASSERT_EQ(0, ::symlink("real/page.jpg", (dir / "link.jpg").c_str()));
  ASSERT_EQ(0, ::symlink("real/new.jpg", (dir / "dangling.jpg").c_str()));

  ASSERT_TRUE(SnapshotToJpeg(&view, dir / "link.jpg", 45, 67, 45, 67, 85).Written());
  ASSERT_TRUE(SnapshotToJpeg(&view, dir / "dangling.jpg", 45, 67, 45, 67, 85).Written());

  struct stat st{};
  ASSERT_EQ(0, ::lstat((dir / "link.jpg").c_str(), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link itself was replaced";
  ASSERT_EQ(0, ::lstat((dir / "dangling.jpg").c_str(), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_TRUE(ReadJpeg(dir / "real/page.jpg").ok);
  EXPECT_TRUE(ReadJpeg(dir / "real/new.jpg").ok);
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"real", "link.jpg", "dangling.jpg"}));
}

// The file is written under a shortened hidden name first. FAT and exFAT
// (USB sticks) refuse a name that is not valid UTF-8, so a long Korean name
// must not be cut inside a character.
TEST(SnapshotToJpeg, ALongNameIsWrittenThroughANameThatIsValidText) {
  TempDir dir;
  PatternView view;
  std::string name;
  for (int i = 0; i < 70; ++i) name += "\xea\xb0\x80";  // 가, three bytes
  name += ".jpg";
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, dir.Path().c_str(), IN_CREATE), 0);

  const SnapshotResult result = SnapshotToJpeg(&view, dir / name, 45, 67, 45, 67, 85);
  ASSERT_TRUE(result.Written()) << result.detail;
  EXPECT_EQ(dir.Names(), (std::set<std::string>{name}));

  alignas(inotify_event) char events[16384];
  const ssize_t length = ::read(watch, events, sizeof events);
  ::close(watch);
  ASSERT_GT(length, 0);
  int created = 0;
  for (ssize_t at = 0; at < length;) {
    const auto* event = reinterpret_cast<const inotify_event*>(events + at);
    if (event->len > 0) {
      ++created;
      EXPECT_TRUE(g_utf8_validate(event->name, -1, nullptr)) << event->name;
    }
    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
  }
  EXPECT_EQ(created, 1);
}

TEST(SnapshotToJpeg, BareFileNameIsWrittenInTheCurrentFolder) {
  TempDir dir;
  PatternView view;
  char cwd[PATH_MAX];
  ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
  ASSERT_EQ(0, ::chdir(dir.Path().c_str()));
  const SnapshotResult result = SnapshotToJpeg(&view, "page.jpg", 45, 67, 45, 67, 85);
  ASSERT_EQ(0, ::chdir(cwd));
  ASSERT_TRUE(result.Written()) << result.detail;
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"page.jpg"}));
}

}  // namespace
}  // namespace brisvane::test
