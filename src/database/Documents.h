// The document fields a table may hold beside the key and the file's bytes:
// the file's name relative to the folder it was stored from (with \), its
// size in bytes, its last-write time in UTC and its SHA-256. They are stored
// as text and a 64-bit integer in one spelling, so that every database
// stores and compares them the same: the time as YYYY-MM-DDTHH:MM:SS.fffffffZ
// (the file system's 100 ns), the checksum as 64 lowercase hex digits.
//
// A table has any of them or none; a write fills those it has in the same
// transaction as the bytes, and a read checks the checksum where the row
// holds one.
#pragma once
#include "database/SqlNames.h"

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvane {

// The names the client gave the document fields; an empty one: none.
struct DocumentFieldNames {
  std::wstring name = L"Name";
  std::wstring size = L"Size";
  std::wstring modified = L"Modified";
  std::wstring sha256 = L"SHA256";
};

// Document fields, each a field of the table or none.
struct DocumentFields {
  std::optional<SqlName> name, size, modified, sha256;

  bool any() const { return name || size || modified || sha256; }
  // The fields named, each checked as a field name is (an empty name: none).
  static DocumentFields named(const DocumentFieldNames& names);
  // These fields but any that is the transfer's own binary or key field
  // (names compared ignoring case, as databases fold them): a table whose
  // key field is called Name keeps its keys.
  DocumentFields besides(const SqlName& imageField, const std::optional<SqlName>& keyField) const;
};

// What a write stores in the document fields.
struct DocumentValues {
  std::wstring name;
  std::int64_t size = 0;
  std::wstring modified;  // modifiedText; empty for a device, which has no time
  std::wstring sha256;    // sha256Text
};

// A file's last-write time as the document fields store it.
std::wstring modifiedText(const FILETIME& time);
// The time such a text stands for; none for any other text.
std::optional<FILETIME> parseModifiedText(std::wstring_view text);

}  // namespace korvane
