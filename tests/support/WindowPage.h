#pragma once

namespace brisvane::test {

// A page that tells the server what window it sees while it loads: at its
// head script, at DOMContentLoaded and at load it asks for
// /seen/{head,ready,load}/desktop when the window is at least 1280 x 800,
// else /seen/WHEN/WIDTHxHEIGHT.
constexpr char kWindowPage[] =
    "<!DOCTYPE html><html><head><script>"
    "const tell = when => fetch('/seen/' + when + '/' +"
    " (innerWidth >= 1280 && innerHeight >= 800 ? 'desktop' : innerWidth + 'x' + innerHeight));"
    "tell('head');"
    "document.addEventListener('DOMContentLoaded', () => tell('ready'));"
    "addEventListener('load', () => tell('load'));"
    "</script></head><body>size</body></html>";

}  // namespace brisvane::test
