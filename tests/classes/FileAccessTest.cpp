// CFileAccess early-bound through its vtable, on real files: the open and
// closed states with their messages, block transfers on the caller's memory,
// the file name as the client wrote it, error objects and release.
#include <windows.h>
#include <doctest/doctest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ErrorObject.h"
#include "FileAccessClient.h"
#include "FileTestSupport.h"
#include "Korvane_TLB.h"
#include "ServerModule.h"
#include "TestSupport.h"
#include "support/AnsiText.h"
#include "support/Bstr.h"
#include "support/Handle.h"

using korvane::Bstr;
using korvane::ComPtr;
using korvane::UniqueHandle;
using namespace korvane::test;

namespace {

// The expected texts as failureOutcome builds them: E_UNEXPECTED in hexadecimal, then the error
// object's description.
constexpr const char* notOpen = "0x8000FFFF File not open";
constexpr const char* alreadyOpen = "0x8000FFFF File already open";
constexpr const char* openRefusesName = "0x8000FFFF File open";
// What Reset and Rewrite give while no name is set.
constexpr const char* notBound = "0x8000FFFF I/O error 102";

struct Fixture {
  ServerModule server;
  TempFolder folder;
  std::wstring path = folder / L"data.bin";

  // An object made through the DLL's own class object.
  FileAccessClient newObject() const {
    ComPtr<ICFileAccess> object;
    REQUIRE(server.create(CLSID_CFileAccess, object) == S_OK);
    return FileAccessClient(std::move(object));
  }
};

// An object made by COM from the registration, as a client program gets it.
FileAccessClient registeredObject() {
  ComPtr<ICFileAccess> object;
  // REQUIRE stops the test when the class cannot be created this way.
  REQUIRE(korvane::createInstance(CLSID_CFileAccess, object) == S_OK);
  return FileAccessClient(std::move(object));
}

// Whether some handle keeps the file open: an open without any sharing is
// refused while another handle exists.
bool heldOpen(const std::wstring& path) {
  // Sharing mode 0 fails with ERROR_SHARING_VIOLATION while any other handle is open; a probe that
  // does open is closed when it leaves scope, and a missing file counts as not held.
  UniqueHandle probe(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  return !probe && GetLastError() == ERROR_SHARING_VIOLATION;
}

UniqueHandle holdWithoutSharing(const std::wstring& path) {
  // While the holder lives, any other open of the file fails with a sharing violation; resetting
  // the UniqueHandle ends the hold.
  UniqueHandle holder(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  REQUIRE(holder);
  return holder;
}

// The handle through which this process has the file open, found among
// the process's handles by the file's identity.
HANDLE handleOf(const std::wstring& path) {
  BY_HANDLE_FILE_INFORMATION wanted;
  {
    // Access 0 with full sharing reads the identity without clashing with the object's handle; the
    // inner scope closes the probe before the scan, so the probe itself cannot be the handle
    // found.
    const UniqueHandle probe(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    REQUIRE(probe);
    REQUIRE(GetFileInformationByHandle(probe.get(), &wanted));
  }
  // Handle values are multiples of 4; the volume serial number and file index together identify
  // the file, whatever path opened it.
  for (std::uintptr_t value = 4; value < 0x10000; value += 4) {
    const HANDLE candidate = reinterpret_cast<HANDLE>(value);
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(candidate, &info) &&
        info.dwVolumeSerialNumber == wanted.dwVolumeSerialNumber &&
        info.nFileIndexHigh == wanted.nFileIndexHigh && info.nFileIndexLow == wanted.nFileIndexLow) {
      return candidate;
    }
  }
  // FAIL ends the test case; the return only satisfies the compiler.
  FAIL("no handle of this process has the file open");
  return nullptr;
}

}  // namespace

TEST_CASE_FIXTURE(Fixture, "a new object is closed and nameless: the opens want a name, the rest an open file") {
  auto file = newObject();
  std::string block;
  const struct {
    std::string member;
    std::function<std::string()> call;
    const char* outcome;
  } cases[] = {
      {"State", [&] { return file.State(); }, "0"},
      {"FileName", [&] { return file.FileName(); }, "null"},
      {"Close", [&] { return file.Close(); }, notOpen},
      {"BlockRead", [&] { return file.read(block, 4); }, notOpen},
      {"BlockWrite", [&] { return file.write("abcd"); }, notOpen},
      {"Reset", [&] { return file.Reset(); }, notBound},
      {"Rewrite", [&] { return file.Rewrite(); }, notBound},
  };
  for (const auto& c : cases) {
    CAPTURE(c.member);
    CHECK(c.call() == c.outcome);
    // After every refused call the object is still closed.
    CHECK(file.State() == "0");
  }
  // No call created a file, not even Rewrite, which fails before opening anything.
  CHECK(folder.entries().empty());
}

TEST_CASE_FIXTURE(Fixture, "the states of one file: each member is refused in the state it does not belong to") {
  // Both ways of getting an object lead to the same behaviour.
  const struct {
    std::string route;
    std::function<FileAccessClient()> make;
  } routes[] = {
      {"the DLL's class object", [&] { return newObject(); }},
      {"COM from the registration", [] { return registeredObject(); }},
  };
  for (const auto& r : routes) {
    CAPTURE(r.route);
    // Each route works on its own file, named after the route, inside the one folder.
    const std::wstring path = folder / fromAnsi(r.route);
    const std::wstring other = path + L".other";
    auto file = r.make();

    CHECK(file.setFileName(path) == "ok");
    CHECK(file.FileName() == quoted(path));
    // Reset only opens an existing file: the missing one is reported and the object stays closed,
    // while Rewrite below creates it.
    CHECK(file.Reset() == "0x8000FFFF File not found");
    CHECK(file.State() == "0");

    CHECK(file.Rewrite() == "-1");
    CHECK(file.State() == "1");
    // While open, both opens are refused and so is a new name, which leaves the old one in place.
    CHECK(file.Reset() == alreadyOpen);
    CHECK(file.Rewrite() == alreadyOpen);
    CHECK(file.setFileName(other) == openRefusesName);
    CHECK(file.FileName() == quoted(path));
    CHECK(file.State() == "1");
    CHECK(file.write("still usable") == "12");  // the refusals left the file open

    CHECK(file.Close() == "-1");
    CHECK(file.State() == "0");
    // A second Close finds nothing open.
    CHECK(file.Close() == notOpen);
    CHECK(fileContent(path) == "still usable");

    // Opened again under the name still set.
    CHECK(file.Reset() == "-1");
    std::string block;
    // Reset starts at the beginning, so the 12 bytes written before come back whole.
    CHECK(file.read(block, 64) == "12");
    CHECK(block == "still usable");
    CHECK(file.Close() == "-1");

    // Once closed, the object takes a new name; Rewrite creates the other file and leaves the
    // first as it was.
    CHECK(file.setFileName(other) == "ok");
    CHECK(file.Rewrite() == "-1");
    CHECK(file.Close() == "-1");
    CHECK(fileExists(other));
    CHECK(fileContent(path) == "still usable");
  }
}

TEST_CASE_FIXTURE(Fixture, "BlockRead and BlockWrite move bytes between the file and the caller's memory at one position") {
  writeFileContent(path, "0123456789");
  auto file = newObject();
  file.setFileName(path);
  REQUIRE(file.Reset() == "-1");

  // Reset starts at the beginning: a write overwrites without shortening.
  CHECK(file.write("AB") == "2");
  CHECK(fileContent(path) == "AB23456789");  // unbuffered: on disk at once

  // The read goes on where the write ended, into exactly BufferSize bytes.
  char memory[8] = {'-', '-', '-', '-', '-', '-', '-', '-'};
  long count = -1;
  // Called directly so the bytes beyond BufferSize can be seen: the write left the position at 2,
  // so the 3 bytes "234" arrive and the other 5 keep their '-'.
  REQUIRE(file.get()->BlockRead(memory, 3, &count) == S_OK);
  CHECK(count == 3);
  CHECK(std::string(memory, sizeof memory) == "234-----");

  std::string block;
  // Of the 10 bytes, 5 remain after position 5, so a 100-byte request returns 5.
  CHECK(file.read(block, 100) == "5");  // fewer than asked is no failure
  CHECK(block == "56789");
  CHECK(file.read(block, 100) == "0");  // at the end of the file
  // A zero-size read and an empty write both succeed with a count of 0 and leave the file open.
  CHECK(file.read(block, 0) == "0");
  CHECK(file.write("") == "0");
  CHECK(file.State() == "1");
  CHECK(file.Close() == "-1");
  // The reads changed nothing on disk.
  CHECK(fileContent(path) == "AB23456789");
}

TEST_CASE_FIXTURE(Fixture, "Rewrite empties an existing file, and a read right after it finds nothing") {
  writeFileContent(path, "old content");
  auto file = newObject();
  file.setFileName(path);
  CHECK(file.Rewrite() == "-1");
  // Rewrite truncates at open, before any write: the 11 old bytes are gone.
  CHECK(fileContent(path) == "");
  std::string block;
  // Position 0 of an empty file is its end.
  CHECK(file.read(block, 16) == "0");
  const std::string large(256 * 1024, 'x');
  CHECK(file.write(large) == std::to_string(large.size()));  // one call, any size
  CHECK(file.Close() == "-1");
  CHECK(fileContent(path) == large);
}

TEST_CASE_FIXTURE(Fixture, "a negative BufferSize is refused with I/O error 87 and the file stays open where it was") {
  writeFileContent(path, "0123456789");
  auto file = newObject();
  file.setFileName(path);
  REQUIRE(file.Reset() == "-1");
  std::string block;
  // The position is now 2; the refusals below must leave it there.
  REQUIRE(file.read(block, 2) == "2");

  for (const long size : {-1L, LONG_MIN}) {
    CAPTURE(size);
    char memory[4] = {'-', '-', '-', '-'};
    long count = -7;
    // Each refusal leaves count at -7 and memory as it was, so nothing was transferred.
    CHECK(file.get()->BlockRead(memory, size, &count) == E_UNEXPECTED);
    // failureOutcome reads the error object that the call just before left, and GetErrorInfo
    // clears it, so each check has to follow its own call directly.
    CHECK(failureOutcome(E_UNEXPECTED) == "0x8000FFFF I/O error 87");
    CHECK(count == -7);
    CHECK(std::string(memory, 4) == "----");
    CHECK(file.get()->BlockWrite(memory, size, &count) == E_UNEXPECTED);
    CHECK(failureOutcome(E_UNEXPECTED) == "0x8000FFFF I/O error 87");
    CHECK(count == -7);
    CHECK(file.State() == "1");
  }
  // The read continues at position 2, so the refused calls did not move the position.
  CHECK(file.read(block, 2) == "2");
  CHECK(block == "23");
  CHECK(file.Close() == "-1");
  // The refused BlockWrite wrote nothing.
  CHECK(fileContent(path) == "0123456789");
}

TEST_CASE_FIXTURE(Fixture, "a refused open gives the system's reason, leaves the object closed and keeps the name") {
  REQUIRE(CreateDirectoryW((folder / L"folder").c_str(), nullptr));
  const std::wstring held = folder / L"held.bin";
  writeFileContent(held, "held");
  UniqueHandle holder = holdWithoutSharing(held);

  // A read-only file would be the everyday case of "File access denied", but
  // Wine running as root opens it for writing all the same. A folder cannot
  // be opened as a file by anyone.
  const struct {
    std::string situation;
    std::wstring name;
    const char* outcome;
  } cases[] = {
      {"missing folder", folder / L"missing\\data.bin", "0x8000FFFF Invalid filename"},
      {"a folder", folder / L"folder", "0x8000FFFF File access denied"},
      {"held open without sharing", held, "0x8000FFFF I/O error 32"},
  };
  // In each situation both opens fail the same way, the object stays closed and the name set is
  // kept.
  for (const auto& c : cases) {
    CAPTURE(c.situation);
    auto file = newObject();
    CHECK(file.setFileName(c.name) == "ok");
    CHECK(file.Reset() == c.outcome);
    CHECK(file.Rewrite() == c.outcome);
    CHECK(file.State() == "0");
    CHECK(file.Close() == notOpen);
    CHECK(file.FileName() == quoted(c.name));
  }

  // Once the obstacle is gone the same object opens the same name.
  auto file = newObject();
  file.setFileName(held);
  // Same object, same name: only the hold decides the outcome.
  CHECK(file.Reset() == "0x8000FFFF I/O error 32");
  holder = UniqueHandle();
  CHECK(file.Reset() == "-1");
  CHECK(file.Close() == "-1");
  // Reset did not empty the file.
  CHECK(fileContent(held) == "held");
}

TEST_CASE_FIXTURE(Fixture, "two objects may have the same file open at once") {
  auto writer = newObject();
  auto reader = newObject();
  writer.setFileName(path);
  reader.setFileName(path);
  REQUIRE(writer.Rewrite() == "-1");
  // The reader opens while the writer still has the file, so each object's open lets the other in.
  REQUIRE(reader.Reset() == "-1");
  CHECK(writer.write("shared") == "6");
  std::string block;
  // The writer's 6 bytes are on disk at once, so the reader, at position 0, reads them all.
  CHECK(reader.read(block, 16) == "6");
  CHECK(block == "shared");
  CHECK(writer.Close() == "-1");
  CHECK(reader.Close() == "-1");
}

TEST_CASE_FIXTURE(Fixture, "FileName reads back exactly what was set; the file opens under that very name") {
  // Neither U+0100 nor U+0416 is in the Western code pages: through the ANSI
  // code page they became 'A' and '?', and the fullwidth a the file a.bin.
  const struct {
    std::string what;
    std::wstring leaf;
    const char* rewrite;
  } cases[] = {
      {"plain", L"plain.bin", "-1"},
      {"with a near equal in the code page", L"\u0100.bin", "-1"},
      {"without an equal in the code page", L"\u0416.bin", "-1"},
      {"a fullwidth a, beside a.bin", L"\uFF41.bin", "-1"},
      {"a zero character inside", std::wstring(L"zero\0inside.bin", 16), "0x8000FFFF Invalid filename"},
      {"half of a character", L"half\xD800.bin", "0x8000FFFF Invalid filename"},
  };
  for (const auto& c : cases) {
    CAPTURE(c.what);
    TempFolder scratch;
    writeFileContent(scratch / L"a.bin", "a");
    const std::wstring name = scratch / c.leaf;
    auto file = newObject();
    REQUIRE(file.setFileName(name) == "ok");
    // Read raw rather than through FileName(), whose UTF-8 conversion would not keep a lone
    // surrogate; the wide comparison checks every unit.
    BSTR read = nullptr;
    REQUIRE(file.get()->get_FileName(&read) == S_OK);
    const Bstr readBack = Bstr::adopt(read);
    CHECK(readBack.view() == name);

    CHECK(file.Rewrite() == c.rewrite);
    // Closes only what Rewrite opened.
    if (file.State() == "1") file.Close();
    // The folder then holds a.bin and, when Rewrite succeeded, exactly the leaf set; the fullwidth
    // name in particular did not land on a.bin.
    std::vector<std::wstring> entries = scratch.entries();
    std::sort(entries.begin(), entries.end());
    std::vector<std::wstring> expected{L"a.bin"};
    if (std::string(c.rewrite) == "-1") expected.push_back(c.leaf);
    std::sort(expected.begin(), expected.end());
    CHECK(entries == expected);
  }

  // The empty name, however written, reads back as a null BSTR.
  auto file = newObject();
  file.setFileName(path);
  // A null BSTR is accepted as a name.
  CHECK(file.get()->put_FileName(nullptr) == S_OK);
  CHECK(file.FileName() == "null");
  file.setFileName(path);
  CHECK(file.setFileName(L"") == "ok");
  CHECK(file.FileName() == "null");
}

TEST_CASE_FIXTURE(Fixture, "releasing an object closes its open file") {
  writeFileContent(path, "content");
  {
    auto file = newObject();
    file.setFileName(path);
    REQUIRE(file.Reset() == "-1");
    // While the object has the file open, no unshared open can get in.
    CHECK(heldOpen(path));
  }
  // The end of the block released the object, and with it its handle.
  CHECK_FALSE(heldOpen(path));
  {
    auto file = newObject();  // opened and closed again: nothing left to close
    file.setFileName(path);
    REQUIRE(file.Rewrite() == "-1");
    REQUIRE(file.Close() == "-1");
  }
  CHECK_FALSE(heldOpen(path));
  // With both objects released the module may unload.
  CHECK(server.canUnloadNow() == S_OK);
}

TEST_CASE_FIXTURE(Fixture, "after a Close the system refused, the object stays open over a closed file until released") {
  auto file = newObject();
  file.setFileName(path);
  REQUIRE(file.Rewrite() == "-1");
  // A handle protected from closing makes CloseHandle fail.
  const HANDLE handle = handleOf(path);
  REQUIRE(SetHandleInformation(handle, HANDLE_FLAG_PROTECT_FROM_CLOSE, HANDLE_FLAG_PROTECT_FROM_CLOSE));

  // The failed Close is reported, yet State stays 1: the object keeps its handle as open.
  CHECK(file.Close() == "0x8000FFFF I/O error 1");
  CHECK(file.State() == "1");
  std::string block;
  // Every later transfer and Close fails with the same error, and the opens and a new name are
  // refused as for an open file.
  CHECK(file.read(block, 4) == "0x8000FFFF I/O error 103");
  CHECK(file.write("abcd") == "0x8000FFFF I/O error 103");
  CHECK(file.Close() == "0x8000FFFF I/O error 103");
  CHECK(file.Reset() == alreadyOpen);
  CHECK(file.Rewrite() == alreadyOpen);
  CHECK(file.setFileName(folder / L"other.bin") == openRefusesName);
  CHECK(file.State() == "1");

  // Releasing the object ends this state; the handle is the system's now.
  file.release();
  // After release the object no longer counts against unloading, though its handle is still open.
  CHECK(server.canUnloadNow() == S_OK);
  CHECK(heldOpen(path));
  // The test removes the protection and closes the handle itself, after which the file is free.
  REQUIRE(SetHandleInformation(handle, HANDLE_FLAG_PROTECT_FROM_CLOSE, 0));
  CHECK(CloseHandle(handle));
  CHECK_FALSE(heldOpen(path));
}

TEST_CASE_FIXTURE(Fixture, "every failure leaves an error object of ICFileAccess with the message") {
  auto file = newObject();
  ComPtr<ISupportErrorInfo> support;
  // The object declares error information for ICFileAccess.
  REQUIRE(ComPtr<ICFileAccess>(file.get()).query(support) == S_OK);
  REQUIRE(support->InterfaceSupportsErrorInfo(IID_ICFileAccess) == S_OK);

  const std::wstring missing = folder / L"missing.bin";
  VARIANT_BOOL done = 0;
  long count = 0;
  char memory[4];
  // The cases run in order on one object: one names a missing file, the next opens path with
  // Rewrite before the refused second Rewrite, and put FileName then finds that file still open.
  const struct {
    std::string call;
    std::function<HRESULT()> run;
    const wchar_t* description;
  } cases[] = {
      {"Close", [&] { return file.get()->Close(&done); }, L"File not open"},
      {"BlockWrite", [&] { return file.get()->BlockWrite(memory, 4, &count); }, L"File not open"},
      {"Reset", [&] { return file.get()->Reset(&done); }, L"I/O error 102"},
      {"Reset", [&] {
         file.setFileName(missing);
         return file.get()->Reset(&done);
       }, L"File not found"},
      {"Rewrite", [&] {
         file.setFileName(path);
         file.Rewrite();
         return file.get()->Rewrite(&done);
       }, L"File already open"},
      {"put FileName", [&] { return file.get()->put_FileName(Bstr(missing).get()); }, L"File open"},
  };
  for (const auto& c : cases) {
    CAPTURE(c.call);
    // Clears any earlier error object, so the one found afterwards comes from this call.
    SetErrorInfo(0, nullptr);
    // 0x8000FFFF is E_UNEXPECTED, the HRESULT of every case.
    CHECK(c.run() == static_cast<HRESULT>(0x8000FFFF));
    const auto error = takeErrorObject();
    REQUIRE(error);
    // The error object names the interface and the source, carries the description, and has no
    // help file or help context.
    CHECK(IsEqualGUID(error->guid, IID_ICFileAccess));
    CHECK(error->source == L"Korvane.CFileAccess");
    CHECK(error->description == c.description);
    CHECK(error->helpFile.empty());
    CHECK(error->helpContext == 0);
  }
}

TEST_CASE_FIXTURE(Fixture, "null out-pointers are refused with E_POINTER and an error object, and nothing is done") {
  writeFileContent(path, "content");
  auto file = newObject();
  ICFileAccess& object = *file.get();
  char memory[4] = {};
  long count = 0;
  const struct {
    std::string call;
    std::function<HRESULT()> run;
  } cases[] = {
      {"Reset", [&] { return object.Reset(nullptr); }},
      {"Rewrite", [&] { return object.Rewrite(nullptr); }},
      {"Close", [&] { return object.Close(nullptr); }},
      {"get_State", [&] { return object.get_State(nullptr); }},
      {"get_FileName", [&] { return object.get_FileName(nullptr); }},
      {"BlockRead without a count", [&] { return object.BlockRead(memory, 4, nullptr); }},
      {"BlockWrite without a count", [&] { return object.BlockWrite(memory, 4, nullptr); }},
      {"BlockRead into no memory", [&] { return object.BlockRead(nullptr, 4, &count); }},
      {"BlockWrite from no memory", [&] { return object.BlockWrite(nullptr, 4, &count); }},
  };
  CHECK(file.setFileName(path) == "ok");
  // The same refusals are checked first on the closed object, then on the open one.
  for (bool open : {false, true}) {
    CAPTURE(open);
    if (open) CHECK(file.Reset() == "-1");
    for (const auto& c : cases) {
      CAPTURE(c.call);
      // Each refusal is E_POINTER with a description, and State shows that the object neither
      // opened nor closed.
      CHECK(failureOutcome(c.run()) == "0x80004003 Invalid pointer");
      CHECK(file.State() == (open ? "1" : "0"));
    }
  }
  // The open file was neither read, written nor closed by the refusals.
  std::string block;
  // All 7 bytes from position 0: no refused read moved the position.
  CHECK(file.read(block, 16) == "7");
  CHECK(block == "content");
  CHECK(object.BlockWrite(nullptr, 0, &count) == S_OK);  // no bytes need no memory
  CHECK(count == 0);
  CHECK(file.Close() == "-1");
  // No refused write reached the file.
  CHECK(fileContent(path) == "content");
}
