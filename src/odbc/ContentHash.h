// A running 64-bit hash of a stream of bytes, to tell whether bytes read
// again are the bytes read before without keeping them. The stream may come
// in pieces of any size: the same bytes give the same hash however they were
// split. It is a checksum against change, not a defence against an attacker.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace korvane {

class ContentHash {
 public:
  ContentHash();

  void add(std::span<const std::byte> bytes);
  // The hash of the bytes added so far; more may be added afterwards.
  std::uint64_t value() const;
  // How many bytes were added.
  std::uint64_t size() const { return size_; }

 private:
  static constexpr std::size_t StripeSize = 32;

  void addStripe(const std::byte* stripe);

  std::array<std::uint64_t, 4> lanes_;
  std::array<std::byte, StripeSize> pending_{};  // the bytes of a stripe not yet whole
  std::size_t pendingSize_ = 0;
  std::uint64_t size_ = 0;
};

}  // namespace korvane
