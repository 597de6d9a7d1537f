#include <doctest/doctest.h>

#include "CliSupport.h"

namespace korvane::test {

Pipe::Pipe(KorvaneEnd korvane) {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  REQUIRE(CreatePipe(read.put(), write.put(), &inheritable, 0));
  const HANDLE testEnd = korvane == KorvaneEnd::Reads ? write.get() : read.get();
  REQUIRE(SetHandleInformation(testEnd, HANDLE_FLAG_INHERIT, 0));
}

SeparateProgramRun runKorvaneWithInput(const std::vector<std::wstring>& arguments,
                                       const std::vector<std::byte>& input) {
  Pipe pipe(KorvaneEnd::Reads);
  const CapturedOutput output, errors;
  const UniqueHandle process =
      startWithHandles(korvaneProgram(), arguments, {pipe.read.get(), output.handle(), errors.handle()});
  pipe.read.reset();
  // Written in pieces, as a program writing into a pipe would; a korvane that
  // stopped reading ends the writing with a broken pipe.
  constexpr std::size_t piece = 10000;
  for (std::size_t at = 0; at < input.size(); at += piece) {
    const auto count = static_cast<DWORD>(std::min(piece, input.size() - at));
    DWORD written = 0;
    if (!WriteFile(pipe.write.get(), input.data() + at, count, &written, nullptr)) break;
  }
  pipe.write.reset();
  const DWORD exitCode = exitCodeOf(process);
  return {exitCode, output.text(), errors.text()};
}

PipedRun runKorvaneIntoPipe(const std::vector<std::wstring>& arguments) {
  Pipe pipe(KorvaneEnd::Writes);
  const CapturedOutput errors;
  const UniqueHandle process = startWithHandles(korvaneProgram(), arguments,
                                                {GetStdHandle(STD_INPUT_HANDLE), pipe.write.get(), errors.handle()});
  pipe.write.reset();
  // Read until korvane has ended and the pipe is drained: a process that
  // korvane started may hold the write end open after korvane ends, so the
  // pipe's closing cannot mark the end.
  std::vector<std::byte> received;
  std::byte block[65536];
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe.read.get(), nullptr, 0, nullptr, &available, nullptr)) break;
    if (available > 0) {
      DWORD count = 0;
      REQUIRE(ReadFile(pipe.read.get(), block, std::min<DWORD>(available, sizeof block), &count, nullptr));
      received.insert(received.end(), block, block + count);
    } else if (WaitForSingleObject(process.get(), 10) == WAIT_OBJECT_0) {
      if (PeekNamedPipe(pipe.read.get(), nullptr, 0, nullptr, &available, nullptr) && available > 0) continue;
      break;
    }
  }
  return {exitCodeOf(process), std::move(received), errors.text()};
}

}  // namespace korvane::test
