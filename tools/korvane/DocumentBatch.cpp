/*
 * BatchReport keeps the bookkeeping of a batch that needs no template: a count per outcome word,
 * the failed files and the bytes done, and a shared progress display with each file's line printed
 * above it. runDocumentBatch drives it by calling done or failed once for each file, then end
 * once. end stops the progress display and writes the summary to standard error. When Ctrl+C
 * stopped the batch, end also writes the remaining --keys-only lines and throws the Cancelled
 * error.
 */
#include "DocumentBatch.h"

#include <cwctype>

#include "Summaries.h"
#include "TextStream.h"

namespace korvane::cli {
namespace {

// Adds up the sizes given for the files, which is the byte total the progress display counts
// toward.
std::uint64_t totalBytes(const std::vector<BatchFile>& files) {
  std::uint64_t bytes = 0;
  for (const BatchFile& file : files) bytes += file.bytes;
  return bytes;
}

std::wstring capitalised(std::wstring word) {
  if (!word.empty()) word[0] = static_cast<wchar_t>(std::towupper(word[0]));
  return word;
}

}  // namespace

// settings and files are held by reference, so both must outlive the report. counts_ starts with
// one zero per outcome word.
BatchReport::BatchReport(const BatchSettings& settings, const std::vector<BatchFile>& files)
    : settings_(settings),
      files_(files),
      progress_(progressStyleFor(standardError(), settings.quiet), standardError(), files.size(), totalBytes(files)),
      counts_(settings.words.size()) {}

// keysOnly is checked before quiet, so with both set the key lines are still written. A failed
// file passes an empty key.
void BatchReport::line(const wchar_t* word, const std::wstring& key, const std::wstring& name) {
  if (settings_.keysOnly) {
    progress_.writeAbove(standardOutput(), key + L"\t" + name + L"\n");
  } else if (!settings_.quiet) {
    progress_.writeAbove(standardOutput(), std::wstring(word) + L"\t" + key + L"\t" + name + L"\n");
  }
}

void BatchReport::done(const BatchFile& file, const FileResult& result) {
  for (std::size_t i = 0; i < settings_.words.size(); ++i) {
    // Words are compared by text, not by pointer. A word that is not in settings.words adds to no
    // count but still gets its line.
    if (std::wstring_view(settings_.words[i]) == result.word) ++counts_[i];
  }
  // This adds the file's listed size, not a count of bytes actually moved.
  bytes_ += file.bytes;
  line(result.word, result.key, file.name);
}

void BatchReport::failed(const BatchFile& file, const std::wstring& message) {
  ++failed_;
  progress_.writeAbove(standardError(), L"korvane: " + file.name + L": " + message + L"\n");
  line(L"failed", L"", file.name);
}

// The progress display is ended first, so the lines and the summary below are not mixed with it.
ExitCode BatchReport::end(std::size_t stoppedAt, bool interrupted) {
  progress_.end();
  if (interrupted) {
    // The file in hand is left as it was; with --keys-only every file has its line.
    for (std::size_t at = stoppedAt; at < files_.size(); ++at) {
      // Only --keys-only writes lines for the files not done, each with an empty key, so every
      // file gets exactly one line. For example, with 5 files stopped at 2, lines follow for files
      // 2, 3 and 4.
      if (settings_.keysOnly) standardOutput().write(L"\t" + files_[at].name + L"\n");
    }
  }
  if (!settings_.quiet) {
    std::wstring summary;
    for (std::size_t i = 0; i < settings_.words.size(); ++i) {
      // The first word is capitalised and the others follow commas. For example, words {stored,
      // replaced} with counts 3 and 1 give "Stored 3, replaced 1".
      summary += (summary.empty() ? capitalised(settings_.words[i]) : std::wstring(L", ") + settings_.words[i]) + L" " +
                 std::to_wstring(counts_[i]);
    }
    summary += L", failed " + std::to_wstring(failed_) + L": " + counted(files_.size(), L"file", L"files") + L", " +
               std::to_wstring(bytes_) + L" bytes" + timing(bytes_, secondsSince(started_)) + L"\n";
    standardError().write(summary);
  }
  // The summary is written before the throw, so an interrupted batch still reports what was done.
  if (interrupted) {
    const std::wstring inHand =
        stoppedAt < files_.size() ? files_[stoppedAt].name + L" and the files after it were left as they were"
                                  : std::wstring(L"every file was done");
    throw CommandError(Cancelled, L"stopped by Ctrl+C after " + std::to_wstring(stoppedAt) + L" of " +
                                      std::to_wstring(files_.size()) + L" files: " + inHand);
  }
  // A single failed file makes the exit code MethodFailed, even when every other file was done.
  return failed_ == 0 ? Success : MethodFailed;
}

}  // namespace korvane::cli
