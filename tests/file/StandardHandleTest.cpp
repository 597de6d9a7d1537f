/*
 * Checks BinaryFile's empty name, which opens the process's standard input for reading and
 * standard output for writing. The first two tests start a child with chosen handles as its
 * standard input, output and error. Each compares the transcript the child writes to standard
 * error with the expected lines. The last test swaps this process's standard input directly.
 * Together they show that Close leaves the standard handles usable, that missing handles let opens
 * succeed while transfers fail, and that an invalid handle fails the open without unbinding the
 * name.
 */
#include <windows.h>
#include <doctest/doctest.h>

#include <string>

#include "ChildProcess.h"
#include "FileTestSupport.h"
#include "file/BinaryFile.h"
#include "support/Handle.h"

using korvane::BinaryFile;
using korvane::IoFailure;
using korvane::UniqueHandle;
using namespace korvane::test;

namespace {

// Runs the child with the given standard input and output, and returns the
// transcript it wrote to its standard error.
std::string runChild(const TempFolder& folder, HANDLE input, HANDLE output) {
  const std::wstring transcriptPath = folder / L"transcript.txt";
  {
    // Closed at the end of this block, before the transcript is read back.
    const UniqueHandle transcript = openInheritable(transcriptPath, GENERIC_WRITE, CREATE_ALWAYS);
    REQUIRE(transcript);
    // The child must exit with 0, or the transcript is not trusted.
    CHECK(runWithHandles(programBesideThisOne(L"binaryfile_child.exe"), {}, {input, output, transcript.get()}) == 0);
  }
  return fileContent(transcriptPath);
}

}  // namespace

TEST_CASE("the empty name reads the standard input and writes the standard output, and Close leaves both open") {
  TempFolder folder;
  writeFileContent(folder / L"input.txt", "payload\n");
  UniqueHandle input = openInheritable(folder / L"input.txt", GENERIC_READ, OPEN_EXISTING);
  UniqueHandle output = openInheritable(folder / L"output.txt", GENERIC_WRITE, CREATE_ALWAYS);
  REQUIRE(input);
  REQUIRE(output);

  // The second open reads 0 because input is already at its end. Both writes land in the output:
  // "read: payload\n" is 14 bytes and "after Close\n" is 12, so CreateOrTruncate does not truncate
  // the standard output.
  CHECK(runChild(folder, input.get(), output.get()) ==
        "OpenExisting: ok\n"
        "ReadBlock: 8\n"
        "ReadBlock: 0\n"
        "Close: ok\n"
        "OpenExisting: ok\n"
        "ReadBlock: 0\n"
        "Close: ok\n"
        "CreateOrTruncate: ok\n"
        "WriteBlock: 14\n"
        "Close: ok\n"
        "CreateOrTruncate: ok\n"
        "WriteBlock: 12\n"
        "Close: ok\n");
  // Releases the test's own handle before the output is read back.
  output = UniqueHandle();
  CHECK(fileContent(folder / L"output.txt") == "read: payload\nafter Close\n");
}

TEST_CASE("without standard handles the empty name still opens, and each transfer fails with the system's code") {
  TempFolder folder;
  // Null handles let every open and close report ok, while every transfer fails with code 6.
  CHECK(runChild(folder, nullptr, nullptr) ==
        "OpenExisting: ok\n"
        "ReadBlock: 6: I/O error 6\n"
        "Close: ok\n"
        "OpenExisting: ok\n"
        "ReadBlock: 6: I/O error 6\n"
        "Close: ok\n"
        "CreateOrTruncate: ok\n"
        "WriteBlock: 6: I/O error 6\n"
        "Close: ok\n"
        "CreateOrTruncate: ok\n"
        "WriteBlock: 6: I/O error 6\n"
        "Close: ok\n");
}

TEST_CASE("a standard handle of INVALID_HANDLE_VALUE is a failed open that keeps the empty name bound") {
  BinaryFile file;
  file.Bind(L"");
  {
    const StandardHandleOverride input(STD_INPUT_HANDLE, INVALID_HANDLE_VALUE);
    CHECK_THROWS_AS(file.OpenExisting(), IoFailure);
    // After the failed open, Size reports code 103 instead of the earlier error.
    CHECK(outcomeOf([&] { file.Size(); }) == "103: I/O error 103");
  }
  TempFolder folder;
  writeFileContent(folder / L"input.txt", "again");
  UniqueHandle handle = openInheritable(folder / L"input.txt", GENERIC_READ, OPEN_EXISTING);
  const StandardHandleOverride input(STD_INPUT_HANDLE, handle.get());
  // The same object opens again without another Bind, so the failed open kept the empty name
  // bound.
  file.OpenExisting();
  char block[8];
  CHECK(file.ReadBlock(block, sizeof block) == 5);
}
