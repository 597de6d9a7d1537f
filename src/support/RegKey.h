// Owner of an open registry key, closed with RegCloseKey.
#pragma once
#include <windows.h>

#include "support/Unique.h"

namespace korvane {

using RegKey = Unique<HKEY, &RegCloseKey>;

}  // namespace korvane
