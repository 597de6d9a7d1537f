// The pages of rows a listing answers: a two-dimensional array of VARIANTs,
// (column, row).
#pragma once
#include <oaidl.h>

#include <cstdint>
#include <functional>

#include "support/Variant.h"

namespace korvane::cli {

// Ends the command when a call on a listing the server gave fails.
void require(HRESULT hr, const wchar_t* what);

// The rows a listing asks for at a time.
constexpr long listingPage = 1000;

// Element (column, row) of a listing's two-dimensional array.
Variant listingElement(SAFEARRAY* rows, LONG column, LONG row);

std::int64_t wholeNumber(const Variant& value, const wchar_t* what);

// One page of a listing: its array, its columns and its rows.
struct ListingPage {
  SAFEARRAY* rows;
  LONG columns;
  LONG count;
};

// Reads a listing a page at a time, in key order: `ask(after, page)` calls
// the method (`method`, for the messages) for the rows after the key `after`
// (missing: from the first), and throws for a failure; `visit(page)`
// answers whether to go on. A full page may end a run of equal keys; the
// next starts after its last key, which is a row's.
void forEachPage(const wchar_t* method, const std::function<void(const VARIANT& after, VARIANT* page)>& ask,
                 const std::function<bool(const ListingPage& page)>& visit);

}  // namespace korvane::cli
