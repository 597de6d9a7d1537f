// CInOutFileDB called late-bound, through IDispatch::Invoke as script and
// Visual Basic clients call it: the optional arguments of the write, the
// required ones of the read, keys passed by reference, and what a failure
// looks like from there.
#include <windows.h>
#include <doctest/doctest.h>

#include "InOutFileDBClient.h"
#include "support/Bstr.h"

#include <algorithm>
#include <vector>

using namespace korvane::test;
using korvane::Bstr;
using korvane::ComPtr;
using korvane::Variant;
using Bytes = std::vector<std::byte>;
using Events = std::vector<long>;

namespace {

ComPtr<IDispatch> dispatchOf(const InOutFileDBClient& client) {
  ComPtr<IDispatch> dispatch;
  REQUIRE(client.object.query(dispatch) == S_OK);
  return dispatch;
}

// The five leading arguments both methods share.
struct LeadingArguments {
  Bstr connection, fileName, table, imageField;
  // The order is connection, file, buffer size, table and image field. text lends these Bstrs, so
  // the LeadingArguments must outlive the invoke.
  std::vector<VARIANT> values(long bufferSize) const {
    return {text(connection), text(fileName), Variant::integer(bufferSize), text(table), text(imageField)};
  }
};

LeadingArguments leading(const InOutFileDBClient& client, const std::wstring& file) {
  // The image field is always img, the column the fixture stores files in.
  return {Bstr(client.backend.connection), Bstr(client.folder + file), Bstr(client.table), Bstr(L"img")};
}

}  // namespace

TEST_CASE("late-bound write with five arguments: the default IDField \"ID\" and a missing ID") {
  onEachBackend(L"late_write", [&](InOutFileDBClient& client) {
    const Bytes content = pattern(10000, 21), other = pattern(6000, 22);
    writeFile(client.folder + L"in.bin", content);
    writeFile(client.folder + L"other.bin", other);
    // Row 7 exists beforehand, so a write with ID left out makes the row count 2.
    client.db.insert(client.table, 7, pattern(10));
    const auto dispatch = dispatchOf(client);

    // ID left out: a new row, with the events of the early-bound call.
    const auto in = leading(client, L"in.bin");
    auto call = invoke(*dispatch.get(), L"WriteFileToDatabase", in.values(4096));
    CHECK(call.hr == S_OK);
    CHECK(call.result.type() == VT_BOOL);
    CHECK(V_BOOL(call.result.get()) == VARIANT_TRUE);
    // With 4096 bytes a step over 10000, 4096/10000 rounds to 41 and 8192/10000 to 82; two 100s
    // follow.
    CHECK(client.sink.percentages() == Events{0, 41, 82, 100, 100});
    CHECK(client.rows() == 2);
    // The new row has a Null id, which is how the file written with ID left out is found.
    CHECK(client.db.bytes(L"SELECT img FROM " + client.table + L" WHERE id IS NULL") == content);

    // ID given by name, IDField left out: the key is looked up in field "ID".
    const auto otherIn = leading(client, L"other.bin");
    // ID is passed by name through its DISPID, with no sixth positional argument, and the count
    // stays 2 because row 7 is overwritten.
    call = invoke(*dispatch.get(), L"WriteFileToDatabase", otherIn.values(4096), {{L"ID", Variant::integer(7)}});
    CHECK(call.hr == S_OK);
    CHECK(V_BOOL(call.result.get()) == VARIANT_TRUE);
    CHECK(client.stored(7) == other);
    CHECK(client.rows() == 2);
  });
}

TEST_CASE("late-bound read needs all seven arguments") {
  onEachBackend(L"late_read", [&](InOutFileDBClient& client) {
    const Bytes content = pattern(5000, 23);
    client.db.insert(client.table, 1, content);
    const auto dispatch = dispatchOf(client);
    const auto out = leading(client, L"out.bin");
    const Bstr idField(L"id");

    // Five or six arguments are refused before any work: no events and no out.bin.
    for (size_t count : {5u, 6u}) {
      CAPTURE(count);
      std::vector<VARIANT> arguments = out.values(4096);
      if (count == 6) arguments.push_back(text(idField));
      const auto call = invoke(*dispatch.get(), L"ReadFileFromDatabase", arguments);
      CHECK(call.hr == DISP_E_BADPARAMCOUNT);
      CHECK(client.sink.percentages().empty());
      CHECK_FALSE(readFile(client.folder + L"out.bin"));
    }

    std::vector<VARIANT> arguments = out.values(4096);
    arguments.push_back(text(idField));
    arguments.push_back(Variant::integer(1));
    const auto call = invoke(*dispatch.get(), L"ReadFileFromDatabase", arguments);
    CHECK(call.hr == S_OK);
    CHECK(V_BOOL(call.result.get()) == VARIANT_TRUE);
    // Over 5000 bytes, 4096 gives 81.92, shown as 82, then 100 twice.
    CHECK(client.sink.percentages() == Events{0, 82, 100, 100});
    CHECK(readFile(client.folder + L"out.bin") == content);
  });
}

TEST_CASE("late-bound keys passed by reference are the values they refer to") {
  onEachBackend(L"late_byref", [&](InOutFileDBClient& client) {
    const Bytes content = pattern(3000, 24);
    writeFile(client.folder + L"in.bin", content);
    client.db.insert(client.table, 3, pattern(10));
    const auto dispatch = dispatchOf(client);
    const Bstr idField(L"id");

    // A script passes a variable as a reference to a VARIANT; a compiled
    // client may pass a typed reference.
    Variant three = Variant::integer(3);
    LONG threeValue = 3;
    VARIANT variantRef, longRef;
    // The reference points at the Variant three, which must stay alive until both calls in the
    // loop are done.
    V_VT(&variantRef) = VT_VARIANT | VT_BYREF;
    V_VARIANTREF(&variantRef) = three.get();
    // A typed reference points straight at a LONG.
    V_VT(&longRef) = VT_I4 | VT_BYREF;
    V_I4REF(&longRef) = &threeValue;

    // Each key writes and then reads row 3; one row remaining shows that the reference found row 3
    // instead of adding a row.
    for (const VARIANT& key : {variantRef, longRef}) {
      CAPTURE(V_VT(&key));
      const auto in = leading(client, L"in.bin");
      std::vector<VARIANT> arguments = in.values(4096);
      arguments.push_back(text(idField));
      arguments.push_back(key);
      auto call = invoke(*dispatch.get(), L"WriteFileToDatabase", arguments);
      CHECK(call.hr == S_OK);
      CHECK(V_BOOL(call.result.get()) == VARIANT_TRUE);
      CHECK(client.stored(3) == content);
      CHECK(client.rows() == 1);

      const auto out = leading(client, L"out.bin");
      arguments = out.values(4096);
      arguments.push_back(text(idField));
      arguments.push_back(key);
      call = invoke(*dispatch.get(), L"ReadFileFromDatabase", arguments);
      CHECK(call.hr == S_OK);
      CHECK(V_BOOL(call.result.get()) == VARIANT_TRUE);
      CHECK(readFile(client.folder + L"out.bin") == content);
      // out.bin is removed so the next key's read is checked against a file written anew.
      DeleteFileW((client.folder + L"out.bin").c_str());
    }
  });
}

TEST_CASE("a late-bound failure returns false with S_OK, and the error object stays for the caller") {
  onEachBackend(L"late_failure", [&](InOutFileDBClient& client) {
    const auto dispatch = dispatchOf(client);
    const auto missing = leading(client, L"missing.bin");
    // Five arguments, so this is a new-row write; it fails on the missing file yet returns S_OK
    // with false.
    const auto call = invoke(*dispatch.get(), L"WriteFileToDatabase", missing.values(4096));
    CHECK(call.hr == S_OK);
    CHECK(call.result.type() == VT_BOOL);
    CHECK(V_BOOL(call.result.get()) == VARIANT_FALSE);
    const auto error = takeErrorObject();
    REQUIRE(error);
    CHECK(error->source == L"Korvane.CInOutFileDB");
    CHECK(error->description == L"File not found: " + client.folder + L"missing.bin");
  });
}

TEST_CASE("late-bound calls with more arguments than a method takes, or ones it does not have, are refused") {
  onEachBackend(L"late_surplus", [&](InOutFileDBClient& client) {
    writeFile(client.folder + L"in.bin", pattern(5000, 25));
    client.db.insert(client.table, 1, pattern(10, 26));
    const auto dispatch = dispatchOf(client);
    const Bstr idField(L"id");
    for (const wchar_t* method : {L"WriteFileToDatabase", L"ReadFileFromDatabase"}) {
      CAPTURE(toAnsi(method));
      // Writes take in.bin, reads make out.bin.
      const auto in = leading(client, std::wstring_view(method).starts_with(L"Write") ? L"in.bin" : L"out.bin");
      std::vector<VARIANT> arguments = in.values(4096);
      arguments.push_back(text(idField));
      arguments.push_back(Variant::integer(1));
      arguments.push_back(Variant::integer(8));  // one more than either takes
      const auto call = invoke(*dispatch.get(), method, arguments);
      // The surplus is refused before any work, so the result stays VT_EMPTY.
      CHECK(call.hr == DISP_E_BADPARAMCOUNT);
      CHECK(call.result.type() == VT_EMPTY);
    }
    // A named argument that names no parameter of the method is refused,
    // not passed over (which made this write add a row).
    const auto in = leading(client, L"in.bin");
    LPOLESTR method = const_cast<LPOLESTR>(L"WriteFileToDatabase");
    DISPID write = 0;
    REQUIRE(dispatch->GetIDsOfNames(IID_NULL, &method, 1, 0, &write) == S_OK);
    std::vector<VARIANT> values = in.values(4096);
    // Built by hand: positional values reversed and the named value placed first, as DISPPARAMS
    // requires.
    std::reverse(values.begin(), values.end());
    values.insert(values.begin(), Variant::integer(1));
    DISPID beyond = 42;
    DISPPARAMS params{values.data(), &beyond, UINT(values.size()), 1};
    // Preset so that 0 afterwards shows Invoke wrote the index of the offending argument, the
    // named one at rgvarg[0].
    UINT argumentError = 77;
    Variant result;
    CHECK(dispatch->Invoke(write, IID_NULL, 0, DISPATCH_METHOD, &params, result.get(), nullptr, &argumentError) ==
          DISP_E_PARAMNOTFOUND);
    CHECK(argumentError == 0);
    CHECK(client.sink.percentages().empty());
    // One row, still holding its 10 bytes, shows that the refused write added and changed nothing.
    CHECK(client.rows() == 1);
    CHECK(client.stored(1) == pattern(10, 26));
    CHECK_FALSE(readFile(client.folder + L"out.bin"));
  });
}
