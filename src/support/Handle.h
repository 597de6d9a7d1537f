// Owners of kernel handles. The file functions answer a failed open with
// INVALID_HANDLE_VALUE and other functions with null: neither is closed.
#pragma once
#include <windows.h>

#include "support/Unique.h"

namespace korvane {

inline bool isOpenHandle(HANDLE handle) {
  return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

// A handle closed with CloseHandle: files, processes, events, ...
using UniqueHandle = Unique<HANDLE, &CloseHandle, &isOpenHandle>;

// A directory search of FindFirstFile, closed with FindClose.
using FindHandle = Unique<HANDLE, &FindClose, &isOpenHandle>;

// A module loaded with LoadLibrary, freed with FreeLibrary.
using LoadedModule = Unique<HMODULE, &FreeLibrary>;

}  // namespace korvane
