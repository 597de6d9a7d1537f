/*
 * Decides from a column's declared type whether SQLite gives it text affinity, and builds the
 * NotBinary failures for a write into a field that is declared as text or holds text or a number.
 * The affinity test upper-cases the type and looks for substrings in it. The refusals only compose
 * messages from the names' text and the declared type.
 */
#include "database/FieldTypes.h"

#include <algorithm>
#include <cwctype>
#include <string>

namespace korvane {

bool hasSqliteTextAffinity(std::wstring_view declaredType) {
  std::wstring upper(declaredType);
  std::transform(upper.begin(), upper.end(), upper.begin(), [](wchar_t c) { return std::towupper(c); });
  const auto names = [&](std::wstring_view part) { return upper.find(part) != std::wstring::npos; };
  // INT is tested first because it outranks the text words: "VARCHAR(20)" and "clob" give true,
  // while "POINT" and "CHARINT" hold INT and give false.
  return !names(L"INT") && (names(L"CHAR") || names(L"CLOB") || names(L"TEXT"));
}

Failure textFieldRefused(const SqlName& table, const SqlName& field, std::wstring_view declaredType) {
  return Failure(FailureKind::NotBinary, L"Field " + field.text() + L" of " + table.text() +
                                             L" is a text field (" + std::wstring(declaredType) +
                                             L"): a file written there would replace its text; give the table's "
                                             L"binary field (BLOB, bytea, ...)");
}

Failure heldValueRefused(const SqlName& table, const SqlName& field, HeldValue held) {
  // Any HeldValue other than Text is worded as a number.
  const wchar_t* what = held == HeldValue::Text ? L"text" : L"a number";
  return Failure(FailureKind::NotBinary, L"The row's field " + field.text() + L" of " + table.text() + L" holds " +
                                             what + L", not a file's bytes, and a write replaces only a Null or " +
                                             L"binary value: give the row's binary field, or set this one to Null " +
                                             L"first if its value may go");
}

}  // namespace korvane
