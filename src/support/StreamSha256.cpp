/*
 * Feeds a Sha256 either directly or through a ring of slots that a worker thread hashes in order.
 * add fills the current slot; when it is full, handOver marks it with its byte count under the
 * mutex and moves on, waiting until the next slot is free. The worker waits for a marked slot,
 * hashes it outside the lock and marks it free. finish hands over a partly filled slot, sets
 * ended_ and joins before reading the digest, so hash_ is touched by one thread at a time.
 */
#include "support/StreamSha256.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace korvane {

StreamSha256::StreamSha256(std::int64_t expectedBytes, Sha256::Blocks blocks) : hash_(blocks) {
  // Streams that are short or of unknown length (negative) get no slots and no thread; add and
  // finish then go straight to hash_.
  if (expectedBytes < ThreadFrom) return;
  slots_ = std::make_unique_for_overwrite<std::byte[]>(Slots * SlotBytes);
  try {
    worker_ = std::thread(&StreamSha256::hashSlots, this);
  } catch (const std::system_error&) {
    // With no thread running, worker_ is not joinable, so every later call takes the direct path.
    slots_.reset();  // no thread to be had: hashed on this one
  }
}

StreamSha256::~StreamSha256() {
  if (!worker_.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    ended_ = abandoned_ = true;
  }
  changed_.notify_all();
  worker_.join();
}

void StreamSha256::add(std::span<const std::byte> bytes) {
  if (!worker_.joinable()) return hash_.add(bytes);
  while (!bytes.empty()) {
    const std::size_t taken = std::min(bytes.size(), SlotBytes - used_);
    std::memcpy(slots_.get() + filling_ * SlotBytes + used_, bytes.data(), taken);
    used_ += taken;
    bytes = bytes.subspan(taken);
    if (used_ == SlotBytes) handOver();
  }
}

// Hands the slot being filled to the thread and waits, if need be, until the
// next one is free.
void StreamSha256::handOver() {
  std::unique_lock lock(mutex_);
  handed_[filling_] = used_;
  changed_.notify_all();
  filling_ = (filling_ + 1) % Slots;
  used_ = 0;
  // The slot now to be filled may still be queued for the worker from the last lap around the
  // ring.
  changed_.wait(lock, [this] { return handed_[filling_] == 0; });
}

Sha256Digest StreamSha256::finish() {
  if (worker_.joinable()) {
    if (used_ > 0) handOver();
    {
      const std::lock_guard lock(mutex_);
      ended_ = true;
    }
    changed_.notify_all();
    worker_.join();
  }
  return hash_.finish();
}

void StreamSha256::hashSlots() {
  for (std::size_t next = 0;; next = (next + 1) % Slots) {
    std::size_t bytes = 0;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return handed_[next] != 0 || ended_; });
      // With only ended_ set, the worker still hashes every handed slot in order and stops at the
      // first free one; abandoned_ stops it at once.
      if (abandoned_ || handed_[next] == 0) return;
      bytes = handed_[next];
    }
    // Hashed without the lock, so add can fill other slots meanwhile; this slot is not reused
    // until handed_ is cleared below.
    hash_.add({slots_.get() + next * SlotBytes, bytes});
    {
      const std::lock_guard lock(mutex_);
      handed_[next] = 0;
    }
    changed_.notify_all();
  }
}

}  // namespace korvane
