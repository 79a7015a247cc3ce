#pragma once

// brisvane-capture run as a script runs it: the built executable as a
// process, with the main loop turning meanwhile so that a loopback server
// of the test answers it.

#include <glib.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

namespace brisvane::test {

struct Outcome {
  int status = -1;  // the exit status; -1 when it did not exit
  int signal = 0;   // the signal that ended it
  std::string out, err;
};

// One run of the tool. `whileRunning` is asked on every turn of the main
// loop; it gets the pid and what the tool has written to standard error.
class Tool {
 public:
  Tool();

  std::vector<std::string> env;  // the test's own environment at first
  std::string input;  // standard input
  // Standard input a pipe instead, written with Feed while the tool runs.
  bool pipeInput = false;
  int outFd = -1;     // standard output when not -1 (a terminal); else a file read back
  int errFd = -1;     // standard error when not -1 (a terminal); else a file read back

  Outcome operator()(const std::vector<std::string>& args,
                     const std::function<void(GPid, const std::string& err)>& whileRunning = nullptr,
                     unsigned limitMs = 60000);

  // With pipeInput, while the tool runs: writes `text` to its standard
  // input (waiting while the pipe is full); false when it has closed it.
  bool Feed(const std::string& text);
  // The end of standard input: the list has no more lines.
  void CloseInput();

 private:
  TempDir dir_;
  int inputEnd_ = -1;
};

// A pseudo-terminal: `side` is what a program is given as its terminal,
// the result the end that reads what it wrote there (-1, `side` too, when
// none can be had).
int OpenTerminal(int& side);

// `strings` as a null-terminated array for exec, after `first` if given;
// it points into `strings`, which must outlive it.
std::vector<char*> ExecArray(const std::vector<std::string>& strings, const char* first = nullptr);

// Takes `name` out of `env`.
void Unset(std::vector<std::string>& env, const std::string& name);
// Gives `name` the value `value` in `env`, in place of any it had.
void Set(std::vector<std::string>& env, const std::string& name, const std::string& value);

// Every name below `dir`, relative to it, hidden ones included.
std::set<std::string> Tree(const std::string& dir);
// The names, separated by commas, for a failure's message.
std::string Join(const std::set<std::string>& names);
std::vector<std::string> Lines(const std::string& text);
bool StartsWith(const std::string& text, const std::string& start);

// A page whose JPEG is tens of megabytes (noise compresses badly): its
// drawing, writing and syncing take a while.
extern const char* const kNoisePage;

// A block of a size of its own, to tell the pages of a list apart.
std::string SizedPage(int width, int height);

// A report's value for `key` in one JSON line: the text of a string or of
// a number; empty when it is not there.
std::string Field(const std::string& json, const std::string& key);

}  // namespace brisvane::test
