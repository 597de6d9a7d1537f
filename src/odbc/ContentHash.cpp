/*
 * Keeps four 64-bit lanes, each fed one 8-byte word of every 32-byte stripe. Bytes short of a
 * whole stripe wait in pending_ until the next add fills it. value folds the lanes, the total
 * length and the waiting bytes into one result without changing any state.
 */
#include "odbc/ContentHash.h"

#include <bit>
#include <cstring>

namespace korvane {
namespace {

// Odd 64-bit constants with well-mixed bits.
constexpr std::uint64_t Prime1 = 0x9E3779B185EBCA87ull;
constexpr std::uint64_t Prime2 = 0xC2B2AE3D27D4EB4Full;
constexpr std::uint64_t Prime3 = 0x165667B19E3779F9ull;
constexpr std::uint64_t Prime4 = 0x85EBCA77C2B2AE63ull;
constexpr std::uint64_t Prime5 = 0x27D4EB2F165667C5ull;

// memcpy reads the eight bytes at any alignment, in the host's byte order.
std::uint64_t word(const std::byte* bytes) {
  std::uint64_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

// Multiplies the input, adds it to the lane, then rotates and multiplies again, so each input bit
// reaches many lane bits.
std::uint64_t mix(std::uint64_t lane, std::uint64_t input) {
  return std::rotl(lane + input * Prime2, 31) * Prime1;
}

}  // namespace

// The unsigned subtraction wraps modulo 2^64.
ContentHash::ContentHash() : lanes_{Prime1 + Prime2, Prime2, 0, 0 - Prime1} {}

void ContentHash::addStripe(const std::byte* stripe) {
  // Lane i takes bytes 8*i to 8*i+7 of the stripe.
  for (std::size_t lane = 0; lane < lanes_.size(); ++lane) lanes_[lane] = mix(lanes_[lane], word(stripe + 8 * lane));
}

void ContentHash::add(std::span<const std::byte> bytes) {
  size_ += bytes.size();
  // Waiting bytes are topped up first; for example, 8 waiting plus an add of 30 takes 24 to make a
  // stripe and keeps 6.
  if (pendingSize_ > 0) {
    const std::size_t taken = std::min(StripeSize - pendingSize_, bytes.size());
    std::memcpy(pending_.data() + pendingSize_, bytes.data(), taken);
    pendingSize_ += taken;
    bytes = bytes.subspan(taken);
    // An empty span, or one too short to finish the stripe, returns here with the bytes kept.
    if (pendingSize_ < StripeSize) return;
    addStripe(pending_.data());
    pendingSize_ = 0;
  }
  for (; bytes.size() >= StripeSize; bytes = bytes.subspan(StripeSize)) addStripe(bytes.data());
  // The rest, fewer than 32 bytes, waits for the next add or for value.
  std::memcpy(pending_.data(), bytes.data(), bytes.size());
  pendingSize_ = bytes.size();
}

std::uint64_t ContentHash::value() const {
  std::uint64_t hash = std::rotl(lanes_[0], 1) + std::rotl(lanes_[1], 7) + std::rotl(lanes_[2], 12) +
                       std::rotl(lanes_[3], 18);
  for (const std::uint64_t lane : lanes_) hash = (hash ^ mix(0, lane)) * Prime1 + Prime4;
  // Adding the count makes the length part of the hash.
  hash += size_;
  std::size_t at = 0;
  // Leftover bytes are mixed in as whole 8-byte words first, then one byte at a time.
  for (; at + 8 <= pendingSize_; at += 8) hash = std::rotl(hash ^ mix(0, word(&pending_[at])), 27) * Prime1 + Prime4;
  for (; at < pendingSize_; ++at) hash = std::rotl(hash ^ (std::to_integer<std::uint64_t>(pending_[at]) * Prime5), 11) * Prime1;
  // The final shifts and multiplies spread every input bit over the whole result.
  hash ^= hash >> 33;
  hash *= Prime2;
  hash ^= hash >> 29;
  hash *= Prime3;
  hash ^= hash >> 32;
  return hash;
}

}  // namespace korvane
