#pragma once

// A file that holds a secret of its owner's (a password, a token), read
// as ssh reads its keys: only a regular file that no other user may read
// or change. Shared by --auth-file and the service's --token-file.

#include <cstddef>
#include <string>

namespace brisvane::capture {

// Reads the whole of `path` into `text`, at most `limit` bytes. Not
// blocked on a FIFO, which no writer may ever open. False with `error` set
// (never the file's text: "not a file", its mode, the system's words) or,
// with `error` empty, when it holds more than `limit` bytes. `what` names
// such a file in the message about its mode ("a token file").
bool ReadSecretFile(const std::string& path, std::size_t limit, const char* what, std::string& text,
                    std::string& error);

// Where the first line of `text` ends, its "\n" (and a Windows "\r") not
// part of it; `more` set when other lines with text follow.
std::size_t FirstLineEnd(const std::string& text, bool& more);

// Overwrites a copy of a secret before its memory is given back.
void Wipe(std::string& text);

}  // namespace brisvane::capture
