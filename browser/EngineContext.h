#pragma once

// The web contexts of the process: one shared by every view, and one of its
// own for each view whose pages must be kept apart (cookies, a login,
// accepted certificates).

#include <webkit2/webkit2.h>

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
WebKitWebContext* NewPrivateContext(bool ignoreTlsErrors);

// Fonts as a desktop browser draws a page: a page that names no font, or
// only fonts the machine lacks, in serif; the common web fonts' families
// by the names fontconfig gives metric-compatible faces for (Liberation),
// so that lines wrap where a desktop browser wraps them.
void UseDesktopFonts(WebKitSettings* settings);

}  // namespace brisvane
