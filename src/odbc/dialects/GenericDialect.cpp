#include "odbc/dialects/GenericDialect.h"

namespace korvane::odbc {
namespace {

// A driver Korvane knows nothing particular of: ODBC's SQLSTATEs tell its
// failures, a read is a transaction, a field's size is the ODBC function's,
// and a page of a listing is fetched row by row, as SQL has no LIMIT.
class GenericDialect final : public Dialect {
 public:
  GenericDialect() : Dialect(FailureTable{}) {}

  bool limitsRows() const override { return false; }
  bool readsInTransaction() const override { return true; }
};

}  // namespace

const Dialect& genericDialect() {
  static const GenericDialect dialect;
  return dialect;
}

}  // namespace korvane::odbc
