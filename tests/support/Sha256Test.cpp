// SHA-256 as the transfers compute it, chunk by chunk: the published test
// vectors, the same digest whatever the chunks' sizes, and the processor's
// SHA extensions giving the portable code's digests; the stream hash of
// the transfers, on a thread of its own or not, giving the same digests.
#include <windows.h>
#include <doctest/doctest.h>

#include "support/Sha256.h"
#include "support/StreamSha256.h"

#include <cstddef>
#include <random>
#include <string>
#include <vector>

using korvane::Sha256;
using korvane::sha256Text;

namespace {

// Each char becomes one byte, with no encoding applied.
std::vector<std::byte> bytesOf(const std::string& text) {
  std::vector<std::byte> bytes(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) bytes[i] = static_cast<std::byte>(text[i]);
  return bytes;
}

// The digest of `bytes` fed in chunks of `chunk` bytes (the last shorter).
std::wstring digestInChunks(const std::vector<std::byte>& bytes, std::size_t chunk, Sha256::Blocks blocks) {
  // The last chunk is what remains: 10 bytes in chunks of 3 go in as 3, 3, 3 and 1. Empty input
  // adds nothing and goes straight to finish.
  Sha256 hash(blocks);
  for (std::size_t at = 0; at < bytes.size(); at += chunk) {
    hash.add(std::span(bytes).subspan(at, std::min(chunk, bytes.size() - at)));
  }
  return sha256Text(hash.finish());
}

}  // namespace

// The chunk sizes fall around the 64-byte block: below it, on it and just past it. 1 << 20 is more
// than any input here, so each input also goes in with one add.
TEST_CASE("the published vectors, in both block implementations and in chunks of any size") {
  const struct {
    const char* what;
    std::string input;
    const wchar_t* digest;
  } cases[] = {
      {"empty", "", L"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", L"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"448 bits, padding in a second block", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       L"248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"896 bits", "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       L"cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {"a million a's", std::string(1000000, 'a'),
       L"cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    INFO(c.what);
    const std::vector<std::byte> bytes = bytesOf(c.input);
    // Fastest and Portable must both give the published digest.
    for (const Sha256::Blocks blocks : {Sha256::Blocks::Fastest, Sha256::Blocks::Portable}) {
      for (const std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{63}, std::size_t{64},
                                      std::size_t{65}, std::size_t{4096}, std::size_t{1} << 20}) {
        CAPTURE(chunk);
        CHECK(digestInChunks(bytes, chunk, blocks) == c.digest);
      }
    }
  }
}

TEST_CASE("the processor's SHA extensions, where it has them, agree with the portable code on random data") {
  MESSAGE("SHA extensions: " << (Sha256::processorHasShaExtensions() ? "yes" : "no"));
  // A fixed seed makes the random data the same on every run.
  std::mt19937 random(20240611);
  // 55 bytes is the most that pads within one block (55 + 1 + 8 = 64); 56 needs a second block;
  // 119 is 64 + 55.
  for (const std::size_t size : {std::size_t{55}, std::size_t{56}, std::size_t{119}, std::size_t{100000}}) {
    std::vector<std::byte> bytes(size);
    for (std::byte& b : bytes) b = static_cast<std::byte>(random());
    CAPTURE(size);
    // The chunk sizes differ on purpose, so agreement covers both the block code and the way
    // chunks are split.
    CHECK(digestInChunks(bytes, 4096, Sha256::Blocks::Fastest) == digestInChunks(bytes, 7, Sha256::Blocks::Portable));
  }
}

TEST_CASE("a checksum's text is 64 lowercase hexadecimal digits") {
  // Only exactly 64 lowercase hexadecimal digits pass: upper case, 63 digits and a non-hex
  // character each fail.
  CHECK(korvane::isSha256Text(L"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
  CHECK_FALSE(korvane::isSha256Text(L"E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"));
  CHECK_FALSE(korvane::isSha256Text(L"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b85"));
  CHECK_FALSE(korvane::isSha256Text(L"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b85g"));
}

TEST_CASE("a transfer's stream hash gives Sha256's digest, on a thread of its own or not") {
  using korvane::StreamSha256;
  std::mt19937 random(20261214);
  const std::size_t slot = StreamSha256::SlotBytes, threadFrom = static_cast<std::size_t>(StreamSha256::ThreadFrom);
  // The announced length is -1 when it is not known. A length of at least ThreadFrom puts hashing
  // on its own thread even when fewer bytes arrive, or none.
  const struct {
    const char* what;
    std::size_t size;
    std::int64_t expected;  // as announced to the stream hash
  } cases[] = {
      {"short, hashed on the caller's thread", 1000, 1000},
      {"length not known", 3 * slot + 17, -1},
      {"the whole ring and more, one byte into a slot", 2 * StreamSha256::Slots * slot + 1, threadFrom},
      {"ends where a slot ends", 3 * slot, threadFrom},
      {"announced long, nothing came", 0, threadFrom},
      {"announced longer than it came", slot / 2, threadFrom},
  };
  for (const auto& c : cases) {
    CAPTURE(c.what);
    std::vector<std::byte> bytes(c.size);
    for (std::byte& b : bytes) b = static_cast<std::byte>(random());
    const std::wstring expected = digestInChunks(bytes, 4096, Sha256::Blocks::Portable);
    // slot + 3 makes chunks that cross slot boundaries at a different place each time.
    for (const std::size_t chunk : {std::size_t{1000}, std::size_t{65536}, slot + 3}) {
      CAPTURE(chunk);
      StreamSha256 hash(c.expected);
      // A hash is on its own thread exactly when the announced length reaches ThreadFrom, so -1
      // and 1000 stay on the caller's thread.
      CHECK(hash.onItsOwnThread() == (c.expected >= StreamSha256::ThreadFrom));
      for (std::size_t at = 0; at < bytes.size(); at += chunk) {
        hash.add(std::span(bytes).subspan(at, std::min(chunk, bytes.size() - at)));
      }
      CHECK(sha256Text(hash.finish()) == expected);
    }
  }
}

TEST_CASE("a stream hash given up before its end lets its thread go") {
  // A transfer that fails midway never asks for the digest.
  std::vector<std::byte> bytes(korvane::StreamSha256::SlotBytes * 9 + 5, std::byte{7});
  // Each hash is destroyed without finish after a growing part of the bytes, none at all on
  // attempt 0; the test passes by returning.
  for (int attempt = 0; attempt < 20; ++attempt) {
    korvane::StreamSha256 hash(korvane::StreamSha256::ThreadFrom);
    hash.add(std::span(bytes).first(static_cast<std::size_t>(attempt) * 100000));
  }
}
