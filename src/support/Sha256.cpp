/*
 * Computes SHA-256 incrementally. add gathers bytes into 64-byte blocks and hands whole blocks to
 * a compression function. finish pads the last partial block with the message length and reads the
 * digest out of the state. The compression function is chosen once per object: the SHA-instruction
 * one when Fastest is asked for and the processor reports the extensions, otherwise the portable
 * one. Both update the same eight-word state. The digest can also be written and checked as
 * lowercase hexadecimal text.
 */
#include "support/Sha256.h"

#include <cpuid.h>
#include <immintrin.h>

#include <cstring>

namespace korvane {
namespace {

// Read by both compression functions, four entries per group of rounds on the SHA instruction
// path.
constexpr std::uint32_t roundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr std::array<std::uint32_t, 8> initialState = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// n is 2 to 25 at every call here, so neither shift reaches 32.
constexpr std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

std::uint32_t bigEndian32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

void compressPortable(std::uint32_t* state, const std::uint8_t* blocks, std::size_t count) {
  for (; count > 0; --count, blocks += 64) {
    std::uint32_t w[64];
    // The first 16 words are the block's bytes read big-endian; the other 48 are derived from
    // earlier words.
    for (int t = 0; t < 16; ++t) w[t] = bigEndian32(blocks + 4 * t);
    for (int t = 16; t < 64; ++t) {
      const std::uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
      const std::uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
      w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    // The working variables start from the state and are added back after 64 rounds, so each block
    // builds on all the blocks before it.
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int t = 0; t < 64; ++t) {
      const std::uint32_t t1 =
          h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + roundConstants[t] + w[t];
      const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

// The SHA extensions keep the state as two registers, ABEF and CDGH, and
// take the message four words at a time.
__attribute__((target("sha,sse4.1"))) void compressWithShaExtensions(std::uint32_t* state,
                                                                     const std::uint8_t* blocks,
                                                                     std::size_t count) {
  const __m128i byteOrder = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
  // The state is stored as words a to h; these shuffles regroup it into the ABEF and CDGH
  // registers the instructions take, and the stores at the end undo this.
  const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

  for (; count > 0; --count, blocks += 64) {
    const __m128i abefBefore = abef, cdghBefore = cdgh;
    __m128i w[16];
    // Each of the 16 groups does four rounds. Groups 0 to 3 load message words; later groups
    // derive four new words from the four groups before them.
    for (int group = 0; group < 16; ++group) {
      if (group < 4) {
        w[group] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * group)),
                                    byteOrder);
      } else {
        __m128i x = _mm_sha256msg1_epu32(w[group - 4], w[group - 3]);
        x = _mm_add_epi32(x, _mm_alignr_epi8(w[group - 1], w[group - 2], 4));
        w[group] = _mm_sha256msg2_epu32(x, w[group - 1]);
      }
      __m128i message = _mm_add_epi32(
          w[group], _mm_loadu_si128(reinterpret_cast<const __m128i*>(roundConstants + 4 * group)));
      // sha256rnds2 does two rounds with the low two message words; the shuffle brings the high
      // two down for the next two rounds.
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
      message = _mm_shuffle_epi32(message, 0x0E);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, message);
    }
    // As in the portable code, the state from before the block is added back after its 64 rounds.
    abef = _mm_add_epi32(abef, abefBefore);
    cdgh = _mm_add_epi32(cdgh, cdghBefore);
  }

  // Back into a-to-h order, the layout finish reads the digest from.
  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

bool detectShaExtensions() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // Leaf 1 reports SSSE3 and SSE4.1, which the shuffles and blends need. Leaf 7 reports SHA and is
  // read only when the processor has that leaf.
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  const bool sse41 = (ecx & bit_SSE4_1) != 0, ssse3 = (ecx & bit_SSSE3) != 0;
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  return sse41 && ssse3 && (ebx & bit_SHA) != 0;
}

}  // namespace

bool Sha256::processorHasShaExtensions() {
  // Detected once per process; the initialization of a static local is thread-safe.
  static const bool has = detectShaExtensions();
  return has;
}

Sha256::Sha256(Blocks blocks)
    : state_(initialState),
      compress_(blocks == Blocks::Fastest && processorHasShaExtensions() ? &compressWithShaExtensions
                                                                         : &compressPortable) {}

void Sha256::add(std::span<const std::byte> bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::size_t size = bytes.size();
  // Every byte added counts toward the length that finish writes into the padding.
  totalBytes_ += size;
  // Bytes pending from an earlier add are completed into one block first; if this add cannot
  // complete it, they keep waiting.
  if (pendingBytes_ > 0) {
    const std::size_t taken = std::min(size, pending_.size() - pendingBytes_);
    std::memcpy(pending_.data() + pendingBytes_, data, taken);
    pendingBytes_ += taken;
    data += taken;
    size -= taken;
    if (pendingBytes_ < pending_.size()) return;
    compress_(state_.data(), pending_.data(), 1);
    pendingBytes_ = 0;
  }
  // With nothing pending, 150 bytes compress two blocks and leave 22 pending.
  const std::size_t wholeBlocks = size / 64;
  if (wholeBlocks > 0) compress_(state_.data(), data, wholeBlocks);
  std::memcpy(pending_.data(), data + wholeBlocks * 64, size % 64);
  pendingBytes_ = size % 64;
}

Sha256Digest Sha256::finish() {
  const std::uint64_t bits = totalBytes_ * 8;
  std::uint8_t tail[128]{};
  std::memcpy(tail, pending_.data(), pendingBytes_);
  tail[pendingBytes_] = 0x80;
  // The padding needs a 0x80 byte and eight length bytes after the data. Up to 55 pending bytes
  // leave room in one block; otherwise two are needed. With 60 pending, 0x80 goes at 60 and the
  // length at 120 to 127.
  const std::size_t tailBytes = pendingBytes_ < 56 ? 64 : 128;
  for (int i = 0; i < 8; ++i) tail[tailBytes - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
  compress_(state_.data(), tail, tailBytes / 64);
  Sha256Digest digest;
  for (std::size_t i = 0; i < 8; ++i) {
    // Each state word is written most significant byte first.
    for (std::size_t b = 0; b < 4; ++b) digest[4 * i + b] = static_cast<std::uint8_t>(state_[i] >> (24 - 8 * b));
  }
  return digest;
}

std::wstring sha256Text(const Sha256Digest& digest) {
  static constexpr wchar_t digits[] = L"0123456789abcdef";
  std::wstring text;
  text.reserve(64);
  for (const std::uint8_t byte : digest) {
    // High nibble first: the byte 0x3c gives "3c".
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

bool isSha256Text(std::wstring_view text) {
  if (text.size() != 64) return false;
  for (const wchar_t c : text) {
    // Uppercase digits are refused, the form sha256Text never writes.
    if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'))) return false;
  }
  return true;
}

}  // namespace korvane
