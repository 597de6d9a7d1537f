// The ODBC backend of DatabaseSession, on the wide ODBC functions.
//
// Writing runs in one transaction (autocommit off): update commits, and a
// session closed or failing before update leaves the database as it was.
// The field is streamed with data-at-execution parameters. Chunks are handed
// to the driver gathered into pieces of up to PieceSize bytes, so that small
// chunks do not cost a driver call each; update sends what is still gathered
// before it saves, so the field holds exactly the chunks appended.
//
// A driver that must know the whole length before the first byte is given
// the expected length (expectBytes) and the pieces as they come, while a
// temporary file keeps a copy of them. When the chunks make exactly that
// length, update saves the row as sent. When they do not (a cancel, a file
// that changed meanwhile), no statement may carry a length that differs from
// its bytes: the statement is cancelled, and update sends the copy with its
// own length. Memory never holds more than a piece either way.
//
// An existing row is changed through its row identifier (SQLSpecialColumns,
// else the primary key), so that of rows with equal keys only the one found
// is written.
//
// Names go into SQL as SqlName renders them, with the driver's identifier
// quote for enclosed parts; the key of a read is a bound parameter.
#pragma once
#include "file/SpoolFile.h"
#include "transfer/DatabaseSession.h"
#include "transfer/OdbcHandles.h"
#include "transfer/OdbcValues.h"

#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace korvane {

class OdbcSession final : public DatabaseSession {
 public:
  OdbcSession(const std::wstring& connectionString, const SessionSource& source);
  ~OdbcSession() override;

  bool atEnd() override;
  void moveNext() override;
  Variant value(const SqlName& field) override;
  std::int64_t actualSize(const SqlName& field) override;
  Variant getChunk(const SqlName& field, long length) override;
  std::optional<std::size_t> readBytes(const SqlName& field, std::span<std::byte> buffer) override;
  void addNew() override;
  void appendChunk(const SqlName& field, const VARIANT& chunk) override;
  void appendBytes(const SqlName& field, std::span<const std::byte> chunk) override;
  std::span<std::byte> chunkRoom(std::size_t size) override;
  void expectBytes(const SqlName& field, std::int64_t total) override;
  void update() override;
  void close() override;

  // The most bytes handed to the driver at once while writing.
  static constexpr std::size_t PieceSize = 1 << 20;

 private:
  // A column of the rows' statement that a field name can ask for.
  struct Field {
    std::wstring name;
    SQLUSMALLINT column;
    SQLSMALLINT sqlType;
  };
  enum class Target { Current, NewRow };

  // The longest length a data-at-execution parameter can declare.
  static constexpr std::int64_t MaxDeclaredLength = std::numeric_limits<SQLLEN>::max() + SQL_LEN_DATA_AT_EXEC_OFFSET;

  void failIfLockedWhileConnecting();
  void openTableRows(const TableRows& rows);
  void openKeyedRow(const KeyedRow& row);
  std::vector<std::wstring> rowIdentifier(const odbc::Statement& probe, const SqlName& table);
  void executeRows(const std::wstring& sql);
  void fetch();
  const Field& field(const SqlName& name) const;
  const Field& currentField(const SqlName& name) const;
  std::wstring sql(const SqlName& name) const { return name.render(quote_); }

  void beginStore(SQLLEN lengthIndicator);
  void cancelStore();
  std::byte* pieceBuffer();
  void handOver(std::span<const std::byte> piece);
  void handOverGathered();
  void sendPiece(std::span<const std::byte> bytes);
  void finishStore();
  void executeDirect(const std::wstring& statement);

  odbc::Environment environment_;
  std::unique_ptr<odbc::Connection> connection_;
  wchar_t quote_ = L'"';
  bool needsLength_ = false;

  std::wstring table_;                        // as SQL
  std::wstring imageField_;                   // as SQL
  std::wstring imageName_;                    // as the database names the column
  std::vector<std::wstring> identityColumns_; // as SQL: the row identifier
  odbc::Statement rows_;
  std::vector<Field> fields_;
  bool onRow_ = false;
  std::vector<std::wstring> identity_;        // the current row's identifier values
  std::vector<SQLSMALLINT> identityTypes_;
  std::optional<Variant> currentValue_;       // a value already taken from the current row

  Target target_ = Target::Current;
  odbc::Statement store_;
  std::vector<std::wstring> storeIdentity_;   // bound while store_ runs
  std::vector<SQLLEN> storeIndicators_;
  SQLLEN storeLength_ = 0;
  bool storing_ = false;
  std::int64_t expected_ = -1;                // the bytes the chunks should make, if told
  std::int64_t sent_ = 0;                     // bytes sent to the driver by the store
  std::unique_ptr<SpoolFile> spool_;          // a copy, for a driver that needs the length
  std::unique_ptr<std::byte[]> piece_;        // PieceSize bytes, made at the first chunk
  std::size_t gathered_ = 0;                  // bytes of piece_ not yet handed to the driver
};

}  // namespace korvane
