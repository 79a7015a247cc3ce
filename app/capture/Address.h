#pragma once

// The tool reads its addresses as the window does (app/Address.h).

#include "app/Address.h"

namespace brisvane::capture {

using brisvane::PageAddress;

}  // namespace brisvane::capture
