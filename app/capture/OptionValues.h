#pragma once

// The values of brisvane-capture's options, checked as a request or a
// page will take them: whole numbers, header lines, cookies, and texts
// that may name a file. Each refusal says what was wrong in the words the
// tool tells it with.

#include <string>

namespace brisvane::capture {

// A whole number from `low` to `high`, digits only; false for anything else.
bool ReadNumber(const std::string& text, long low, long high, long& value);

// "a whole number from LOW to HIGH", for a refusal.
std::string Range(long low, long high);

// Whether `text` holds a line break or another control character.
bool HasControl(const std::string& text);

// "Name: value", as one header line of a request: a token, a colon, and a
// value on the same line; not a Cookie line (--cookie gives those). False
// with `error` set.
bool CheckHeader(const std::string& header, std::string& error);

// "name=value", as a cookie is sent: a token, "=", a value without
// blanks, quotes, commas, semicolons or backslashes. False with `error` set.
bool CheckCookie(const std::string& cookie, std::string& error);

// The text of @FILE, or the value itself; "@@" starts a text that starts
// with "@" (CSS's "@media", say). `option` names the option in a refusal.
bool TextOrFile(const std::string& option, const std::string& value, std::string& text,
                std::string& error);

// Whether `text`, what `option` `value` gave (a @FILE's text), is UTF-8:
// the page's engine takes no other, and would run nothing. False with
// `error` set.
bool CheckText(const std::string& option, const std::string& value, const std::string& text,
               std::string& error);

// A proxy's address as --proxy takes it: SCHEME://[USER:PASSWORD@]HOST[:PORT]
// with a scheme GLib's proxies speak (http, https, socks, socks4,
// socks4a, socks5), or HOST:PORT for an http proxy. `proxy` is set to the
// address to use. False with `error` set, which never holds a password.
bool CheckProxy(const std::string& value, std::string& proxy, std::string& error);

// `address` with the password of its user part, if any, left out: for a
// message.
std::string WithoutPassword(const std::string& address);

}  // namespace brisvane::capture
