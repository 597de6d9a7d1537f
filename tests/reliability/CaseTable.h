// The reliability suite's tables: each case is a row with the outcome it must
// come to, written as one line of text ("E_POINTER", "false: File not found",
// "true"). A group runs its rows, checks each outcome (and, after each row,
// whatever the group says must not have changed), and prints
//   reliability <group>: tried N, passed M
// which scripts/test collects into the run's summary.
#pragma once
#include <windows.h>

#include <functional>
#include <string>

namespace korvane::test {

class CaseGroup {
 public:
  explicit CaseGroup(std::string name) : name_(std::move(name)) {}
  ~CaseGroup();
  CaseGroup(const CaseGroup&) = delete;
  CaseGroup& operator=(const CaseGroup&) = delete;

  // Run after every row: empty when all is as it must be, otherwise what
  // changed, which fails the row.
  std::function<std::string()> afterEach;

  // Runs one row. A row whose outcome is one of several acceptable ones
  // lists them separated by " | "; an outcome ending in '*' matches every
  // outcome that begins with what comes before it (a database's message).
  void row(const std::string& what, const std::string& expected, const std::function<std::string()>& run);
  // A row that this machine cannot run, with the reason; it is printed and
  // counted apart.
  void skip(const std::string& what, const std::string& reason);

 private:
  std::string name_;
  int tried_ = 0;
  int passed_ = 0;
  int skipped_ = 0;
};

// The name of an HRESULT the rows meet ("S_OK", "E_POINTER", ...), or its
// value in hexadecimal.
std::string hresultText(HRESULT hr);

}  // namespace korvane::test
