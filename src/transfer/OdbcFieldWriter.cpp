#include "transfer/OdbcFieldWriter.h"

#include "support/Failure.h"

#include <algorithm>

namespace korvane::odbc {
namespace {

std::wstring storeStatement(const RowTarget& target) {
  if (!target.row) return L"INSERT INTO " + target.table + L" (" + target.imageField + L") VALUES (?)";
  std::wstring statement = L"UPDATE " + target.table + L" SET " + target.imageField + L" = ? WHERE ";
  for (size_t i = 0; i < target.row->columns.size(); ++i) {
    statement += (i ? L" AND " : L"") + target.row->columns[i] + L" = ?";
  }
  return statement;
}

// Runs a statement with a data-at-execution parameter up to the point where
// the driver asks for the parameter's data.
void awaitData(const Statement& statement, SQLRETURN rc) {
  if (rc != SQL_NEED_DATA) {
    check(rc, statement);
    throw Failure(L"The ODBC driver did not ask for the field's data");
  }
}

class StreamingWriter final : public FieldWriter {
 public:
  StreamingWriter(const Connection& connection, const RowTarget& target)
      : stream_(connection, target, SQL_DATA_AT_EXEC) {}

  void put(std::span<const std::byte> piece) override { stream_.put(piece); }
  void finish(std::span<std::byte>) override { stream_.finish(); }

 private:
  ParameterStream stream_;
};

class CopyingWriter final : public FieldWriter {
 public:
  CopyingWriter(const Connection& connection, RowTarget target, std::int64_t expectedBytes)
      : connection_(connection), target_(std::move(target)), declared_(expectedBytes) {
    if (declared_ > 0 && declared_ <= ParameterStream::MaxDeclaredLength) {
      stream_.emplace(connection_, target_, SQL_LEN_DATA_AT_EXEC(declared_));
    }
  }

  void put(std::span<const std::byte> piece) override {
    copy_.write(piece);
    if (!stream_) return;
    if (stream_->sent() + static_cast<std::int64_t>(piece.size()) > declared_) {
      // More than the length declared: from here on the copy alone goes on.
      stream_.reset();
      return;
    }
    stream_->put(piece);
  }

  void finish(std::span<std::byte> scratch) override {
    if (!(stream_ && stream_->sent() == declared_)) sendCopy(scratch);
    stream_->finish();
  }

 private:
  // The pieces did not make the length declared: the copy goes instead,
  // with the length it has.
  void sendCopy(std::span<std::byte> scratch) {
    stream_.reset();
    if (copy_.size() > ParameterStream::MaxDeclaredLength) throw Failure(L"The field is too long for the ODBC driver");
    stream_.emplace(connection_, target_, SQL_LEN_DATA_AT_EXEC(copy_.size()));
    copy_.rewind();
    for (auto bytes = copy_.read(scratch); !bytes.empty(); bytes = copy_.read(scratch)) stream_->put(bytes);
  }

  const Connection& connection_;
  const RowTarget target_;
  const std::int64_t declared_;
  SpoolFile copy_;
  std::optional<ParameterStream> stream_;  // none once the pieces outgrew the length declared
};

}  // namespace

ParameterStream::ParameterStream(const Connection& connection, const RowTarget& target, SQLLEN lengthIndicator)
    : statement_(connection.newStatement()), lengthIndicator_(lengthIndicator) {
  std::wstring text = storeStatement(target);
  check(SQLPrepareW(statement_.get(), reinterpret_cast<SQLWCHAR*>(text.data()), SQL_NTS), statement_);
  // The token handed back by SQLParamData is the parameter number.
  check(SQLBindParameter(statement_.get(), 1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, 0, 0,
                         reinterpret_cast<SQLPOINTER>(1), 0, &lengthIndicator_),
        statement_);
  if (target.row) {
    identity_ = target.row->values;
    identityIndicators_.assign(identity_.size(), SQL_NTS);
    for (size_t i = 0; i < identity_.size(); ++i) {
      std::wstring& value = identity_[i];
      check(SQLBindParameter(statement_.get(), static_cast<SQLUSMALLINT>(i + 2), SQL_PARAM_INPUT, SQL_C_WCHAR,
                             target.row->types[i], std::max<SQLULEN>(value.size(), 1), 0, value.data(),
                             static_cast<SQLLEN>((value.size() + 1) * sizeof(wchar_t)), &identityIndicators_[i]),
            statement_);
    }
  }
  awaitData(statement_, SQLExecute(statement_.get()));
  try {
    SQLPOINTER token = nullptr;
    awaitData(statement_, SQLParamData(statement_.get(), &token));
  } catch (...) {
    SQLCancel(statement_.get());
    throw;
  }
  waitingForData_ = true;
}

ParameterStream::~ParameterStream() {
  if (waitingForData_) SQLCancel(statement_.get());
}

void ParameterStream::put(std::span<const std::byte> bytes) {
  check(SQLPutData(statement_.get(), const_cast<std::byte*>(bytes.data()), static_cast<SQLLEN>(bytes.size())),
        statement_);
  sent_ += static_cast<std::int64_t>(bytes.size());
}

void ParameterStream::finish() {
  // A field of no bytes is still sent, as an empty piece.
  static constexpr std::byte none{};
  if (sent_ == 0) put({&none, 0});
  SQLPOINTER token = nullptr;
  const SQLRETURN rc = SQLParamData(statement_.get(), &token);
  waitingForData_ = false;
  if (rc != SQL_NO_DATA) check(rc, statement_);
  SQLLEN changed = 0;
  check(SQLRowCount(statement_.get(), &changed), statement_);
  if (changed != 1) throw Failure(L"The row to write was changed or deleted meanwhile");
}

std::unique_ptr<FieldWriter> startFieldWriter(const Connection& connection, const DriverTraits& driver,
                                              RowTarget target, std::int64_t expectedBytes) {
  if (driver.needsLongDataLength) return std::make_unique<CopyingWriter>(connection, std::move(target), expectedBytes);
  return std::make_unique<StreamingWriter>(connection, target);
}

}  // namespace korvane::odbc
