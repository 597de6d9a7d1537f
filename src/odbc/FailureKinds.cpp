#include "odbc/FailureKinds.h"

namespace korvane::odbc {
namespace {

constexpr StateKind OdbcStates[] = {
    {L"42S02", FailureKind::NoSuchTable},
    {L"42S22", FailureKind::NoSuchField},
    // A connection not made: refused, unreachable, the login refused, or a
    // data source or driver the driver manager does not find.
    {L"08001", FailureKind::ConnectionFailed},
    {L"08004", FailureKind::ConnectionFailed},
    {L"28000", FailureKind::ConnectionFailed},
    {L"IM", FailureKind::ConnectionFailed},
    // Any other of class 08: a connection that was made and broke.
    {L"08", FailureKind::ConnectionLost},
    {L"HYT00", GaveUp},
    {L"40001", GaveUp},  // a serialization failure
    {L"25006", FailureKind::DatabaseReadOnly},
};

const StateKind* findState(std::span<const StateKind> table, std::wstring_view state) {
  for (const StateKind& entry : table) {
    if (entry.state == state) return &entry;
  }
  for (const StateKind& entry : table) {
    if (entry.state.size() == 2 && state.starts_with(entry.state)) return &entry;
  }
  return nullptr;
}

const CodeKind* findCode(std::span<const CodeKind> table, SQLINTEGER code) {
  for (const CodeKind& entry : table) {
    if (entry.code == code) return &entry;
  }
  return nullptr;
}

}  // namespace

FailureKind failureKind(const FailureTable& own, std::wstring_view sqlState, SQLINTEGER nativeError) {
  if (const StateKind* byState = findState(own.states, sqlState)) return byState->kind;
  if (const CodeKind* byCode = findCode(own.codes, nativeError)) return byCode->kind;
  if (const StateKind* odbc = findState(OdbcStates, sqlState)) return odbc->kind;
  return FailureKind::Unclassified;
}

}  // namespace korvane::odbc
