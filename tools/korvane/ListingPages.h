// The pages of rows a listing answers: a two-dimensional array of VARIANTs,
// (column, row).
#pragma once
#include <oaidl.h>

#include <cstdint>

#include "support/Variant.h"

namespace korvane::cli {

// Ends the command when a call on a listing the server gave fails.
void require(HRESULT hr, const wchar_t* what);

// The rows a listing asks for at a time.
constexpr long listingPage = 1000;

// Element (column, row) of a listing's two-dimensional array.
Variant listingElement(SAFEARRAY* rows, LONG column, LONG row);

std::int64_t wholeNumber(const Variant& value, const wchar_t* what);

}  // namespace korvane::cli
