// The SHA-256 a transfer computes of the bytes it moves, fed chunk by chunk
// as Sha256 is. A stream known to be long is hashed on a thread of its own,
// beside the transfer's reads and writes, instead of after each of them on
// the transfer's thread: hashing takes about as long as the engine's own
// work on a large field, and a second processor, where there is one, does it
// meanwhile. Each chunk is copied into one of a few slots of fixed size,
// which the thread hashes in order; the transfer waits only when all of
// them are still to be hashed. A short stream, or one of unknown length, is
// hashed on the transfer's thread: a thread would cost more than it saves.
#pragma once
#include "support/Sha256.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

namespace korvane {

class StreamSha256 {
 public:
  // `expectedBytes`: the stream's length as known before its first byte,
  // negative when it is not known.
  explicit StreamSha256(std::int64_t expectedBytes, Sha256::Blocks blocks = Sha256::Blocks::Fastest);
  // Stops the thread, if any, without waiting for what it has not hashed.
  ~StreamSha256();
  StreamSha256(const StreamSha256&) = delete;
  StreamSha256& operator=(const StreamSha256&) = delete;

  void add(std::span<const std::byte> bytes);
  // The digest of everything added. The object is spent afterwards.
  Sha256Digest finish();

  // Whether the bytes are hashed on a thread of their own.
  bool onItsOwnThread() const { return worker_.joinable(); }

  // The shortest stream hashed on a thread of its own.
  static constexpr std::int64_t ThreadFrom = std::int64_t{4} << 20;
  // Slots of a piece each: every slot handed over is a wake-up of the
  // thread, which under Wine is a request to the Wine server (slots of 256
  // KiB made 4,000 of them for 1 GiB).
  static constexpr std::size_t SlotBytes = std::size_t{1} << 20;
  static constexpr std::size_t Slots = 3;

 private:
  void handOver();
  void hashSlots();

  Sha256 hash_;
  std::unique_ptr<std::byte[]> slots_;  // Slots of SlotBytes each
  std::size_t filling_ = 0;             // the slot the transfer fills
  std::size_t used_ = 0;                // bytes in it
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t handed_[Slots] = {};      // bytes handed over per slot, 0 for a free slot
  bool ended_ = false;                  // nothing more will be handed over
  bool abandoned_ = false;              // the thread stops without hashing the rest
  std::thread worker_;
};

}  // namespace korvane
