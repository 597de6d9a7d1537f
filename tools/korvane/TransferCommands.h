// korvane init, put and get through Korvane.CInOutFileDB: a table for files
// made in the embedded engine's database, and a file into a database field
// and back, with progress and Ctrl+C.
#pragma once
#include "CommandError.h"
#include "CommandLine.h"

namespace korvane::cli {

ExitCode runInit(const InitCommand& command);
ExitCode runPut(const PutCommand& command);
ExitCode runGet(const GetCommand& command);

}  // namespace korvane::cli
