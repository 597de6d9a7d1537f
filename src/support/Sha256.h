// SHA-256 of a stream of bytes, fed as they pass: a transfer hashes each
// chunk on its way and never reads the file or the field a second time.
// Where the processor has the SHA extensions the blocks go through them;
// elsewhere through portable code giving the same digests.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace korvane {

using Sha256Digest = std::array<std::uint8_t, 32>;

class Sha256 {
 public:
  enum class Blocks { Fastest, Portable };

  explicit Sha256(Blocks blocks = Blocks::Fastest);

  void add(std::span<const std::byte> bytes);
  // The digest of everything added. The object is spent afterwards.
  Sha256Digest finish();

  // Whether this processor has the SHA extensions that Blocks::Fastest uses.
  static bool processorHasShaExtensions();

 private:
  using Compress = void (*)(std::uint32_t* state, const std::uint8_t* blocks, std::size_t count);

  std::array<std::uint32_t, 8> state_;
  std::array<std::uint8_t, 64> pending_{};
  std::size_t pendingBytes_ = 0;
  std::uint64_t totalBytes_ = 0;
  Compress compress_;
};

// 64 lowercase hexadecimal digits, as the document fields store a checksum.
std::wstring sha256Text(const Sha256Digest& digest);
// Whether `text` is such a checksum: 64 lowercase hexadecimal digits.
bool isSha256Text(std::wstring_view text);

}  // namespace korvane
