#include "documents/DocumentStore.h"

#include "documents/DocumentNames.h"
#include "file/BinaryFile.h"
#include "support/Bstr.h"
#include "support/Failure.h"
#include "support/Sha256.h"
#include "support/Variant.h"
#include "transfer/Backends.h"

#include <variant>
#include <vector>

namespace korvane {
namespace {

// The chunk the store's transfers move, and its local checksum pass reads.
constexpr long StoreChunk = 1 << 16;

// A key as the transfers take an ID back: numbers as numbers, a text in
// apostrophes, which a read and a write both take as the text itself.
Variant idOf(const SqlKey& key) {
  Variant id;
  if (const auto* whole = std::get_if<std::int64_t>(&key)) {
    V_VT(id.get()) = VT_I8;
    V_I8(id.get()) = *whole;
  } else if (const auto* above = std::get_if<std::uint64_t>(&key)) {
    V_VT(id.get()) = VT_UI8;
    V_UI8(id.get()) = *above;
  } else if (const auto* real = std::get_if<double>(&key)) {
    id = Variant::real(*real);
  } else {
    id = Variant::text(spellKeyLiteral(key));
  }
  return id;
}

// The SHA-256 of a local file, read once through.
std::wstring localSha256(std::wstring_view fileName) {
  BinaryFile file;
  file.Bind(fileName);
  file.OpenExisting();
  Sha256 hash;
  std::vector<std::byte> chunk(StoreChunk);
  for (;;) {
    const long count = file.ReadBlock(chunk.data(), StoreChunk);
    if (count == 0) break;
    hash.add(std::span(chunk).first(static_cast<std::size_t>(count)));
  }
  file.Close();
  return sha256Text(hash.finish());
}

std::int64_t localSize(std::wstring_view fileName) {
  BinaryFile file;
  file.Bind(fileName);
  file.OpenExisting();
  const std::int64_t size = file.Size();
  file.Close();
  return size;
}

// The store's table; its key and binary fields are never document fields,
// whatever they are called (a table keyed by Name keeps its keys).
DocumentTable documentTable(std::wstring_view table, std::wstring_view imageField, std::wstring_view idField,
                            const DocumentFieldNames& fieldNames) {
  const SqlName image = SqlName::parse(L"Field", imageField);
  const SqlName key = SqlName::parse(L"Key field", idField);
  return {SqlName::parse(L"Table", table), image, key, DocumentFields::named(fieldNames).besides(image, key)};
}

}  // namespace

DocumentStore::DocumentStore(std::wstring connectionString, std::wstring_view table, std::wstring_view imageField,
                             std::wstring_view idField, const DocumentFieldNames& fieldNames)
    : names_{std::wstring(table), std::wstring(imageField), std::wstring(idField)},
      fieldNames_(fieldNames),
      database_(openDatabase(connectionString)),
      rows_(database_->openDocumentRows(documentTable(table, imageField, idField, fieldNames))) {}

void DocumentStore::requireNameField() const {
  if (rows_->fields().name) return;
  throw Failure(FailureKind::NoSuchField,
                L"The table " + names_.table + L" has no name field" +
                    (fieldNames_.name.empty() ? std::wstring(L" (NameField is empty)") : L" " + fieldNames_.name) +
                    L": set NameField to the field that holds the files' names, or store and read by key");
}

PutResult DocumentStore::put(std::wstring_view fileName, std::wstring_view given, bool update, bool allOrNothing,
                             ProgressEvents* events) {
  database_->beginCall();
  const std::wstring name = documentName(given);
  std::optional<NamedRow> existing;
  if (update) {
    requireNameField();
    existing = rows_->latestNamed(name);
  }
  // An equal size is the one case a checksum pass over the local file can
  // spare the database a whole write.
  if (existing && existing->sha256 && existing->size && *existing->size == localSize(fileName)) {
    const std::wstring local = localSha256(fileName);
    if (local == *existing->sha256) return {PutOutcome::Unchanged, existing->key, local};
  }
  const Variant id = existing ? idOf(existing->key) : Variant::missing();
  DocumentTransfer documents{fieldNames_, name, allOrNothing, false};
  const TransferResult result = writeFileToDatabase(*database_, fileName, StoreChunk, names_.table, names_.imageField,
                                                    names_.idField, *id.get(), events, documents);
  // The row found a moment ago went meanwhile: the file goes to a new row.
  if (!result && existing) return put(fileName, given, false, allOrNothing, events);
  return {existing ? PutOutcome::Replaced : PutOutcome::Added, existing ? existing->key : result.storedKey(),
          result.sha256()};
}

TransferResult DocumentStore::readKeyed(const VARIANT& id, std::wstring_view fileName,
                                        const DocumentTransfer& documents, ProgressEvents* events) {
  return readFileFromDatabase(*database_, fileName, StoreChunk, names_.table, names_.imageField, names_.idField, id, events,
                              documents);
}

TransferResult DocumentStore::get(std::wstring_view given, std::wstring_view fileName, bool allOrNothing,
                                  ProgressEvents* events) {
  database_->beginCall();
  const std::wstring name = documentName(given);
  requireNameField();
  const std::optional<NamedRow> row = rows_->latestNamed(name);
  if (!row) return TransferResult::nothing(TransferResult::Nothing::NoRow);
  const Variant id = idOf(row->key);
  return readKeyed(*id.get(), fileName, {fieldNames_, std::nullopt, allOrNothing, true}, events);
}

TransferResult DocumentStore::getByKey(const VARIANT& id, std::wstring_view fileName, bool allOrNothing,
                                       ProgressEvents* events) {
  database_->beginCall();
  return readKeyed(id, fileName, {fieldNames_, std::nullopt, allOrNothing, true}, events);
}

TransferResult DocumentStore::verify(const VARIANT& id) {
  database_->beginCall();
  if (!rows_->fields().sha256) {
    throw Failure(FailureKind::NoChecksum, L"The table " + names_.table + L" has no checksum field" +
                                               (fieldNames_.sha256.empty() ? std::wstring() : L" " + fieldNames_.sha256) +
                                               L": set HashField to the field that holds the files' SHA-256");
  }
  DocumentTransfer documents{fieldNames_, std::nullopt, false, false};
  documents.requireChecksum = true;
  // NUL takes the bytes: a device is written directly, nothing is staged.
  return readKeyed(id, L"NUL", documents, nullptr);
}

std::int64_t DocumentStore::remove(const VARIANT& id) {
  database_->beginCall();
  return rows_->deleteKeyed(parseSqlKey(id));
}

std::int64_t DocumentStore::removeNamed(std::wstring_view given) {
  database_->beginCall();
  const std::wstring name = documentName(given);
  requireNameField();
  return rows_->deleteNamed(name);
}

StoredFilesPage DocumentStore::list(const VARIANT& after, long maxRows) {
  database_->beginCall();
  return listStoredFiles(*database_, names_.table, names_.imageField, names_.idField, after, maxRows, rows_->fields());
}

}  // namespace korvane
