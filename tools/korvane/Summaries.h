// What a command says when it has done its work: times, rates and counts.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "TextStream.h"

namespace korvane::cli {

double secondsSince(std::chrono::steady_clock::time_point started);

// " (0.42 s, 3.6 MiB/s)"
std::wstring timing(std::uint64_t bytes, double seconds);

// The summary of a transfer: on standard output, unless that carries the
// bytes read; none when quiet.
void summarise(const TransferOptions& options, const std::wstring& text, const TextStream& stream);

// "1 row", "3 rows".
std::wstring counted(std::uint64_t count, const wchar_t* one, const wchar_t* many);

std::wstring joined(const std::vector<std::wstring>& texts, const wchar_t* separator);

}  // namespace korvane::cli
