/*
 * Runs the capture executable as a child process while the GLib main loop turns, and gathers its
 * exit and output for a test to judge. Standard input comes from a file or a pipe; standard output
 * and error go to files in the Tool's temporary directory, or to descriptors the test lends, such
 * as a terminal from OpenTerminal. A run blocks until the child has ended, so Feed and CloseInput
 * belong in the callback that runs meanwhile. The free functions edit environment lists, walk
 * directories, build pages and pick apart text and JSON.
 */
#include "tests/capture/CaptureRun.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "tests/support/Files.h"
#include "tests/support/LoopbackServer.h"

namespace brisvane::test {

namespace {

// The test's own, in English whatever the tester's language: the tool
// speaks the locale's, and the tests read its English words. A test of its
// language sets its own.
std::vector<std::string> Environment() {
  std::vector<std::string> env;
  gchar** all = g_get_environ();
  for (gchar** e = all; *e; ++e) env.emplace_back(*e);
  g_strfreev(all);
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) Unset(env, name);
  env.push_back("LC_ALL=C.UTF-8");
  return env;
}

}  // namespace

std::vector<char*> ExecArray(const std::vector<std::string>& strings, const char* first) {
  std::vector<char*> array;
  if (first) array.push_back(const_cast<char*>(first));
  for (const auto& s : strings) array.push_back(const_cast<char*>(s.c_str()));
  array.push_back(nullptr);
  return array;
}

Tool::Tool() : env(Environment()), dir_("capture-run") {}

Outcome Tool::operator()(const std::vector<std::string>& args,
                         const std::function<void(GPid, const std::string& err)>& whileRunning,
                         unsigned limitMs) {
  std::vector<char*> argv = ExecArray(args, CAPTURE_EXE);
  std::vector<char*> envp = ExecArray(env);

  int in = -1;
  if (pipeInput) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "no pipe for standard input";
      return {};
    }
    in = ends[0];
    inputEnd_ = ends[1];
  } else {
    WriteWholeFile(dir_ / "in", input);
    in = open((dir_ / "in").c_str(), O_RDONLY | O_CLOEXEC);
  }
  // Opened even when the test lends outFd or errFd; the file then stays empty, and so does that
  // part of the Outcome.
  const int out = open((dir_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int err = open((dir_ / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  GPid pid = 0;
  GError* error = nullptr;
  const bool spawned = g_spawn_async_with_fds(nullptr, argv.data(), envp.data(),
                                              G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, in,
                                              outFd >= 0 ? outFd : out, errFd >= 0 ? errFd : err,
                                              &error);
  // The child has its own copies. If the pipe's read end stayed open here, Feed would not fail
  // once the tool had closed its input.
  close(in);
  close(out);
  close(err);
  Outcome run;
  if (!spawned) {
    ADD_FAILURE() << "cannot start " << CAPTURE_EXE << ": " << error->message;
    g_error_free(error);
    return run;
  }
  // The child watch writes here through a pointer, so this frame has to outlive it: after a kill
  // the loop turns again, for up to 10 s, to let it fire.
  struct Exit {
    bool done = false;
    int wait = 0;
  } exit;
  g_child_watch_add(pid, [](GPid, gint wait, gpointer data) {
    auto* e = static_cast<Exit*>(data);
    e->done = true;
    e->wait = wait;
  }, &exit);
  // `whileRunning` may wait for what no event of ours tells (a file the
  // tool writes): the loop turns at least every 20 ms.
  const guint tick =
      whileRunning ? g_timeout_add(20, [](gpointer) { return gboolean(G_SOURCE_CONTINUE); }, nullptr)
                   : 0;
  const bool ended = RunUntil([&] {
    // Not called once the child is reaped, as its pid may by then belong to another process.
    if (whileRunning && !exit.done) whileRunning(pid, ReadWholeFile(dir_ / "err"));
    return exit.done;
  }, limitMs);
  if (!ended) {
    kill(pid, SIGKILL);
    RunUntil([&] { return exit.done; }, 10000);
    ADD_FAILURE() << "brisvane-capture did not end within " << limitMs << " ms";
  }
  if (tick) g_source_remove(tick);
  CloseInput();
  g_spawn_close_pid(pid);
  if (WIFEXITED(exit.wait)) run.status = WEXITSTATUS(exit.wait);
  if (WIFSIGNALED(exit.wait)) run.signal = WTERMSIG(exit.wait);
  run.out = ReadWholeFile(dir_ / "out");
  run.err = ReadWholeFile(dir_ / "err");
  return run;
}

bool Tool::Feed(const std::string& text) {
  // With the signal ignored, a write to a closed pipe returns an error instead of ending the test
  // process; this holds for the whole process from here on.
  signal(SIGPIPE, SIG_IGN);
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = write(inputEnd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void Tool::CloseInput() {
  if (inputEnd_ >= 0) close(inputEnd_);
  inputEnd_ = -1;
}

int OpenTerminal(int& side) {
  side = -1;
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0) return -1;
  // The other side can be opened only after grantpt and unlockpt have succeeded, so the order of
  // the three matters.
  if (grantpt(terminal) != 0 || unlockpt(terminal) != 0 ||
      (side = open(ptsname(terminal), O_RDWR | O_NOCTTY | O_CLOEXEC)) < 0) {
    close(terminal);
    side = -1;
    return -1;
  }
  return terminal;
}

void Unset(std::vector<std::string>& env, const std::string& name) {
  std::vector<std::string> kept;
  // The = is compared too, so taking out LC_ALL leaves a name such as LC_ALL_X alone; duplicates
  // all go.
  for (auto& e : env)
    if (e.compare(0, name.size() + 1, name + "=") != 0) kept.push_back(e);
  env = kept;
}

void Set(std::vector<std::string>& env, const std::string& name, const std::string& value) {
  Unset(env, name);
  env.push_back(name + "=" + value);
}

std::set<std::string> Tree(const std::string& dir) {
  std::set<std::string> names;
  std::vector<std::string> open{""};
  while (!open.empty()) {
    const std::string at = open.back();
    open.pop_back();
    GDir* folder = g_dir_open((dir + "/" + at).c_str(), 0, nullptr);
    if (!folder) continue;
    while (const char* name = g_dir_read_name(folder)) {
      const std::string path = at.empty() ? name : at + "/" + name;
      names.insert(path);
      struct stat st;
      // lstat does not follow links, so a link to a directory is listed but not entered, and a
      // cycle of links cannot trap the walk.
      if (lstat((dir + "/" + path).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) open.push_back(path);
    }
    g_dir_close(folder);
  }
  return names;
}

std::string Join(const std::set<std::string>& names) {
  std::string text;
  for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// 1280 x 12000 pixels make 61 440 000 bytes of image data. The seed has 31 bits, so >> 23 leaves
// its top 8, 0 to 255; each fourth byte is alpha and stays 255. The fixed first seed gives the
// same noise in each run.
const char* const kNoisePage =
    "<!DOCTYPE html><html><body style='margin:0'><canvas id=c width=1280 height=12000></canvas>"
    "<script>const c = document.getElementById('c').getContext('2d');"
    "const image = c.createImageData(1280, 12000); let seed = 1;"
    "for (let i = 0; i < image.data.length; ++i) {"
    " seed = (seed * 1103515245 + 12345) & 0x7fffffff; image.data[i] = i % 4 == 3 ? 255 : seed >> 23; }"
    "c.putImageData(image, 0, 0);</script></body></html>";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // A final newline adds no line: "a\nb\n" gives two, an empty text none.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool StartsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

std::string SizedPage(int width, int height) {
  return "<!DOCTYPE html><html><body style='margin:0'><div style='width:" +
         std::to_string(width) + "px;height:" + std::to_string(height) +
         "px;background:#c03'></div></body></html>";
}

std::string Field(const std::string& json, const std::string& key) {
  const std::string mark = "\"" + key + "\":";
  const auto at = json.find(mark);
  if (at == std::string::npos) return "";
  std::size_t from = at + mark.size();
  if (json[from] == '"') {
    std::string text;
    for (++from; from < json.size() && json[from] != '"'; ++from) {
      if (json[from] == '\\') ++from;
      text += json[from];
    }
    return text;
  }
  // A number ends at the next comma or brace: in "width":320,"height":120} width gives 320. With
  // neither, the count runs past the end and substr stops there.
  return json.substr(from, json.find_first_of(",}", from) - from);
}

}  // namespace brisvane::test
