// korvane put and korvane get: a file into a database field and back through
// Korvane.CInOutFileDB, with progress and Ctrl+C.
#pragma once
#include "CommandError.h"
#include "CommandLine.h"

namespace korvane::cli {

ExitCode runPut(const PutCommand& command);
ExitCode runGet(const GetCommand& command);

}  // namespace korvane::cli
