/*
 * Runs and reports the reliability tables. row runs a case's lambda, turns a thrown std::exception
 * into text, appends whatever afterEach reports, and checks the outcome against the expected text.
 * accepts splits that text at " | " and matches applies the trailing-'*' prefix rule to each
 * alternative. The group counts tries, passes and skips as rows run, and prints the totals line
 * from its destructor, so the line appears when the group leaves scope, after its last row.
 * hresultText names the HRESULTs the rows meet and gives hexadecimal for any other.
 */
#include "CaseTable.h"

#include <oleauto.h>
#include <olectl.h>
#include <doctest/doctest.h>

#include <cstdio>
#include <cstdlib>

#include "TestSupport.h"
#include "support/SystemText.h"

namespace korvane::test {

namespace {

// One acceptable outcome: exactly, or up to a closing '*'.
bool matches(const std::string& pattern, const std::string& outcome) {
  // A trailing '*' compares only the characters before it, so "false: *" accepts "false: File not
  // found". An outcome shorter than that prefix fails the compare, and a bare "*" accepts every
  // outcome.
  if (!pattern.empty() && pattern.back() == '*') return outcome.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
  return pattern == outcome;
}

bool accepts(const std::string& expected, const std::string& outcome) {
  size_t start = 0;
  for (;;) {
    // Each alternative ends at the next " | " or at the end of the text. With "S_OK | S_FALSE" the
    // first pass tries "S_OK", and the second starts three characters past the bar and tries
    // "S_FALSE".
    const size_t bar = expected.find(" | ", start);
    if (matches(expected.substr(start, bar == std::string::npos ? std::string::npos : bar - start), outcome)) {
      return true;
    }
    if (bar == std::string::npos) return false;
    start = bar + 3;
  }
}

}  // namespace

CaseGroup::~CaseGroup() {
  // The skip count is shown only when it is nonzero.
  const std::string skipped = skipped_ ? ", skipped " + std::to_string(skipped_) : std::string();
  std::printf("reliability %s: tried %d, passed %d%s\n", name_.c_str(), tried_, passed_, skipped.c_str());
  std::fflush(stdout);
}

void CaseGroup::skip(const std::string& what, const std::string& reason) {
  ++skipped_;
  std::printf("reliability %s: skipped %s: %s\n", name_.c_str(), what.c_str(), reason.c_str());
  MESSAGE(name_ << ": skipped " << what << ": " << reason);
}

void CaseGroup::row(const std::string& what, const std::string& expected, const std::function<std::string()>& run) {
  ++tried_;
  std::string outcome;
  try {
    outcome = run();
  } catch (const std::exception& e) {
    outcome = std::string("exception: ") + e.what();
  }
  // The check runs even after the lambda threw, and its report is appended to the outcome. A
  // changed state therefore fails the row unless the expected text ends in '*'.
  if (afterEach) {
    const std::string changed = afterEach();
    if (!changed.empty()) outcome += " (changed: " + changed + ")";
  }
  const bool passed = accepts(expected, outcome);
  if (std::getenv("KORVANE_RELIABILITY_VERBOSE")) std::printf("  %s: %s\n", what.c_str(), outcome.c_str());
  if (passed) ++passed_;
  INFO(name_ << ": " << what);
  CHECK_MESSAGE(passed, "expected \"" << expected << "\", came to \"" << outcome << "\"");
}

std::string hresultText(HRESULT hr) {
  switch (hr) {
    case S_OK: return "S_OK";
    case S_FALSE: return "S_FALSE";
    case E_POINTER: return "E_POINTER";
    case E_INVALIDARG: return "E_INVALIDARG";
    case E_NOINTERFACE: return "E_NOINTERFACE";
    case E_UNEXPECTED: return "E_UNEXPECTED";
    case CLASS_E_CLASSNOTAVAILABLE: return "CLASS_E_CLASSNOTAVAILABLE";
    case CLASS_E_NOAGGREGATION: return "CLASS_E_NOAGGREGATION";
    case CONNECT_E_NOCONNECTION: return "CONNECT_E_NOCONNECTION";
    case CONNECT_E_CANNOTCONNECT: return "CONNECT_E_CANNOTCONNECT";
    case DISP_E_BADPARAMCOUNT: return "DISP_E_BADPARAMCOUNT";
    case DISP_E_BADVARTYPE: return "DISP_E_BADVARTYPE";
    case DISP_E_TYPEMISMATCH: return "DISP_E_TYPEMISMATCH";
    case DISP_E_MEMBERNOTFOUND: return "DISP_E_MEMBERNOTFOUND";
    case DISP_E_UNKNOWNNAME: return "DISP_E_UNKNOWNNAME";
    case DISP_E_UNKNOWNINTERFACE: return "DISP_E_UNKNOWNINTERFACE";
    case DISP_E_PARAMNOTFOUND: return "DISP_E_PARAMNOTFOUND";
    case DISP_E_PARAMNOTOPTIONAL: return "DISP_E_PARAMNOTOPTIONAL";
    case DISP_E_BADINDEX: return "DISP_E_BADINDEX";
    case DISP_E_EXCEPTION: return "DISP_E_EXCEPTION";
    case DISP_E_OVERFLOW: return "DISP_E_OVERFLOW";
  }
  return toAnsi(hexCode(hr));
}

}  // namespace korvane::test
