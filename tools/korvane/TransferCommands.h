// korvane init, put, get and list through Korvane.CInOutFileDB: a table for
// files made in the embedded engine's database, files into a database field
// and back, with progress and Ctrl+C, and the rows that hold them.
#pragma once
#include "CommandError.h"
#include "CommandLine.h"

namespace korvane::cli {

ExitCode runInit(const InitCommand& command);
ExitCode runPut(const PutCommand& command);
ExitCode runGet(const GetCommand& command);
ExitCode runList(const ListCommand& command);

}  // namespace korvane::cli
