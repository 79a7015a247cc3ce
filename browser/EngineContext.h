#pragma once

// The web contexts of the process: one shared by every view, and one of its
// own for each view whose pages must be kept apart (cookies, a login,
// accepted certificates).

#include <webkit2/webkit2.h>

#include <string>

namespace brisvane {

// The largest a web process may grow, in MB, before it is ended: a page
// (a huge image, say) then fails with a clear error instead of taking the
// machine's memory.
constexpr unsigned kWebProcessMemoryMb = 3072;

// Made on first use, before the first web process starts: the sandbox and
// the memory limit can only be set then. Ephemeral, so no cookies, cache
// or storage are kept between runs or written under $HOME; downloads are
// refused.
WebKitWebContext* SharedContext();

// A new context set up as the shared one, for one view; the caller owns
// the reference. `ignoreTlsErrors` accepts untrusted certificates in it.
// A filtering one keeps its session in a folder of its own in the
// filtering folder (EngineSettings), removed with the context's last
// reference, where there is one.
WebKitWebContext* NewPrivateContext(bool ignoreTlsErrors, bool filtering = false);

// The context shared by the views with filter lists: its session in the
// filtering folder, where there is one (else the shared context);
// `forView` false when no view is made in it yet.
WebKitWebContext* FilteringContext(bool forView = true);

// Whether `context` tells what its views' filters blocked (its session is
// not ephemeral).
bool TellsBlocked(WebKitWebContext* context);

// A file of the program's installed beside it (`relative` to the prefix:
// "share/brisvane/fonts.conf"), looked for as it is laid out installed
// and in the build tree; empty when it is not there.
std::string InstalledFile(const std::string& relative);

// Fonts as a desktop browser draws a page: a page that names no font, or
// only fonts the machine lacks, in serif; the common web fonts' families
// by the names fontconfig gives metric-compatible faces for (Liberation),
// so that lines wrap where a desktop browser wraps them.
void UseDesktopFonts(WebKitSettings* settings);

}  // namespace brisvane
