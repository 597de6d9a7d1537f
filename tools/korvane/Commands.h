// The commands on databases, each in a file of its own: init
// (InitCommand.cpp), put (PutCommand.cpp, and PutDocuments.cpp for files by
// name), get (GetCommand.cpp, GetDocuments.cpp), list (ListCommand.cpp),
// delete (DeleteCommand.cpp) and verify (VerifyCommand.cpp), through
// Korvane.CInOutFileDB.
#pragma once
#include "CommandError.h"
#include "CommandLine.h"

namespace korvane::cli {

ExitCode runInit(const InitCommand& command);
ExitCode runPut(const PutCommand& command);
ExitCode runGet(const GetCommand& command);
ExitCode runList(const ListCommand& command);
ExitCode runDelete(const DeleteCommand& command);
ExitCode runVerify(const VerifyCommand& command);

// put and get of files by their names, through the document store.
ExitCode runPutByName(const PutCommand& command);
ExitCode runGetByName(const GetCommand& command);

}  // namespace korvane::cli
