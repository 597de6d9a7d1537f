// korvane regvalues and korvane computername, through Korvane.CKorvane.
#pragma once
#include "CommandError.h"
#include "CommandLine.h"

namespace korvane::cli {

ExitCode runRegValues(const RegValuesCommand& command);
ExitCode runComputerName(const ComputerNameCommand& command);

}  // namespace korvane::cli
