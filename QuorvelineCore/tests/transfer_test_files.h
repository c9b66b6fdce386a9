/*
 * Supplies the transfer tests with a temporary folder, repeatable file content and a second way to
 * compute what sender and receiver should produce. A test usually makes bytes with patternBytes(),
 * cuts them with chunksOf() and compares the outcome through readFile() and sha256Text(). The
 * functions keep no state, so equal arguments give equal bytes and chunks.
 */
#pragma once

// Real files in a private temporary folder for the transfer tests.

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "QuorvelineCore/common/random.h"
#include "QuorvelineCore/transfer/bulk_chunk.h"
#include "QuorvelineCore/transfer/transfer_text.h"

namespace quorveline::testing_files {

namespace fs = std::filesystem;

class TempDir {
  public:
    TempDir() {
        // mkdtemp replaces the X characters in place, so it needs a writable string, and pattern
        // holds the real path afterwards.
        std::string pattern = ::testing::TempDir() + "quorveline-transfer-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp");
        path_ = pattern;
    }
    ~TempDir() {
        // The error_code overloads keep the destructor from throwing. Owner rights are put back
        // first, as a test may have taken them from the folder and it could not be emptied without
        // them.
        std::error_code ignored;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// Deterministic, non-repeating-looking content.
inline Bytes patternBytes(std::size_t count, std::uint32_t seed = 1) {
    Bytes out(count);
    // A state of 0 would stay 0 in the shifts below; the + 1 makes seed 0 start from 1. A shorter
    // count with the same seed gives a prefix of the longer result.
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x);
    }
    return out;
}

inline void writeFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// A path that cannot be opened reads as empty.
inline Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One-shot SHA-256, independent of the incremental digest under test.
inline std::string sha256Text(const Bytes& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(bytes.data(), bytes.size(), digest);
    return TransferText::encode(std::span<const std::uint8_t>(digest, sizeof digest));
}

// The chunks a sender would cut from `bytes` for file `index`, from `from` on.
inline std::vector<BulkChunk> chunksOf(std::int64_t index, const Bytes& bytes, std::size_t from = 0,
                                       std::size_t size = 262'144) {
    std::vector<BulkChunk> out;
    // With the default size, 600,000 bytes give chunks at 0, 262,144 and 524,288, the last with
    // 75,712 bytes.
    for (std::size_t o = from; o < bytes.size(); o += size) {
        const std::size_t n = std::min(size, bytes.size() - o);
        out.push_back(BulkChunk{index, static_cast<std::int64_t>(o),
                                Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(o),
                                      bytes.begin() + static_cast<std::ptrdiff_t>(o + n))});
    }
    // Happens for empty content, or when from is already at the end: one chunk without bytes still
    // marks the position.
    if (out.empty())
        out.push_back(BulkChunk{index, static_cast<std::int64_t>(from), {}});
    return out;
}

// Every entry below `root`, relative to it.
inline std::set<std::string> tree(const fs::path& root) {
    // Folders are listed too, and links to folders are not entered.
    std::set<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        out.insert(fs::relative(entry.path(), root).string());
    return out;
}

}  // namespace quorveline::testing_files
