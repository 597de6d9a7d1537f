// What a case must leave as it found it: the files of a folder and the rows
// of a table, as one comparable text.
#pragma once
#include <string>

#include "TransferFixture.h"

namespace korvane::test {

// The names, sizes and contents (hashed) of the files in the fixture's
// folder, and the keys and fields of the rows of its table.
std::string snapshotOf(TransferFixture& fixture);

// An afterEach for a CaseGroup: empty while the fixture's folder and table
// are as they were when it was made, else what differs.
class Unchanged {
 public:
  explicit Unchanged(TransferFixture& fixture) : fixture_(fixture), before_(snapshotOf(fixture)) {}
  std::string operator()() const;

 private:
  TransferFixture& fixture_;
  std::string before_;
};

}  // namespace korvane::test
