// Running korvane.exe of this bitness as a user would, and reading what it
// printed.
#pragma once
#include <windows.h>

#include <cmath>
#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TestSupport.h"

namespace korvane::test {

inline std::wstring korvaneProgram() { return windowsPath(KORVANE_CLI); }

inline SeparateProgramRun runKorvane(const std::vector<std::wstring>& arguments) {
  return runProgramSeparately(korvaneProgram(), arguments);
}

enum class KorvaneEnd { Reads, Writes };

// A pipe whose one end korvane inherits; the test's end is not inherited.
struct Pipe {
  UniqueHandle read, write;
  explicit Pipe(KorvaneEnd korvane);
};

// Runs korvane with `input` written into a pipe that is its standard input,
// closed at the end of the input; standard output and error go to files.
SeparateProgramRun runKorvaneWithInput(const std::vector<std::wstring>& arguments, const std::vector<std::byte>& input);

// A run of korvane whose standard output was a pipe.
struct PipedRun {
  DWORD exitCode;
  std::vector<std::byte> output;  // the bytes that came through the pipe
  std::string errors;             // standard error, with \r\n as \n
};

// Runs korvane with a pipe as its standard output, read by the test while
// korvane writes.
PipedRun runKorvaneIntoPipe(const std::vector<std::wstring>& arguments);

// The percentages of the progress lines that korvane writes to a file or a
// pipe ("copy.bin: 40%, 0:01 left"), in order.
inline std::vector<long> progressPercentages(const std::string& errors, const std::string& label) {
  std::vector<long> percentages;
  std::istringstream lines(errors);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(label + ": ")) percentages.push_back(std::stol(line.substr(label.size() + 2)));
  }
  return percentages;
}

// The percentage that a transfer reports after `chunks` whole chunks of
// `total` bytes: rounded to the nearest whole number, halves to even.
inline long percentageAfter(std::uint64_t chunks, long chunkSize, std::uint64_t total) {
  return static_cast<long>(std::nearbyint(static_cast<double>(chunks) * chunkSize / static_cast<double>(total) * 100));
}

}  // namespace korvane::test
