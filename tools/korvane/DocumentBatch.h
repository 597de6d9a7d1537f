// A batch of files through the open store, for put and get by name: one
// progress line for the whole batch, a line per file that a script can read
// (its outcome, its row's key and its name, or with --keys-only the key and
// the name), a failed file reported and the next one going on, Ctrl+C
// stopping with the file in hand left as it was, and a closing summary.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "BatchProgress.h"
#include "CommandError.h"
#include "ConsoleInterrupt.h"
#include "DocumentStore.h"

namespace korvane::cli {

// A file of the batch: its stored name, the local file (a put's source, a
// get's target) and its size (as far as known).
struct BatchFile {
  std::wstring name;
  std::wstring path;
  std::uint64_t bytes;
};

// What the call for one file answered.
struct FileResult {
  HRESULT hr;           // a failed call
  bool done;            // the call did its work (else: answered false, or failed)
  const wchar_t* word;  // done: its outcome, one of the batch's words
  std::wstring key;     // done: the key of its row as korvane prints keys
};

struct BatchSettings {
  std::vector<const wchar_t*> words;  // the outcomes a done file may have, in the summary's order
  bool quiet = false;                 // no progress, no summary, no lines but --keys-only's
  bool keysOnly = false;              // each file's line is "<key>\t<name>", an empty key when not done
};

// Calls `one(file, progress, interrupt)` for each file in turn and reports
// as above. Answers MethodFailed when any file failed; throws a CommandError
// with exit code Cancelled when Ctrl+C stopped the batch.
template <class One>
ExitCode runDocumentBatch(const DocumentStore& store, const std::vector<BatchFile>& files,
                          const BatchSettings& settings, One one);

// The pieces of runDocumentBatch that are not templates.
class BatchReport {
 public:
  BatchReport(const BatchSettings& settings, const std::vector<BatchFile>& files);

  BatchProgress& progress() { return progress_; }
  void done(const BatchFile& file, const FileResult& result);
  void failed(const BatchFile& file, const std::wstring& message);
  // Ends the batch: the summary, and for Ctrl+C (`stoppedAt` the file in
  // hand or the next) the lines of the files not done and the CommandError.
  ExitCode end(std::size_t stoppedAt, bool interrupted);

 private:
  void line(const wchar_t* word, const std::wstring& key, const std::wstring& name);

  const BatchSettings& settings_;
  const std::vector<BatchFile>& files_;
  BatchProgress progress_;
  std::vector<std::size_t> counts_;  // per word
  std::size_t failed_ = 0;
  std::uint64_t bytes_ = 0;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

template <class One>
ExitCode runDocumentBatch(const DocumentStore& store, const std::vector<BatchFile>& files,
                          const BatchSettings& settings, One one) {
  BatchReport report(settings, files);
  const ConsoleInterrupt interrupt;
  for (std::size_t at = 0; at < files.size(); ++at) {
    if (interrupt.requested()) return report.end(at, true);
    const BatchFile& file = files[at];
    report.progress().startFile(file.bytes);
    const FileResult result = one(file, report.progress(), interrupt);
    report.progress().finishFile();
    if (result.done) {
      report.done(file, result);
      continue;
    }
    const DocumentStore::Failure failure = store.failure(result.hr, file.name);
    if (failure.kind == kvCancelled) return report.end(at, true);
    report.failed(file, failure.message);
  }
  return report.end(files.size(), false);
}

}  // namespace korvane::cli
