#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quorveline {

struct TransferConstants {
    TransferConstants() = delete;

    // Bytes in front of a bulk chunk's data: 2 for the file index, 8 for the offset.
    static constexpr std::size_t bulkHeaderSize = 10;
    // Largest read per chunk, also the read size when a file prefix is re-hashed.
    static constexpr std::size_t chunkSize = 262'144;
    static constexpr std::size_t maxFilesPerTransfer = 1000;
    // Least time between two progress reports of one transfer...
    static constexpr std::chrono::duration<double> progressInterval{0.2};
    // ...unless this many bytes have gone by since the last one.
    static constexpr std::int64_t progressIntervalBytes = 1'048'576;
    // Longest received file name kept, in UTF-8 bytes.
    static constexpr std::size_t maxFilenameBytes = 200;
    // Name given to a received file when nothing usable is left of the offered one.
    static constexpr std::string_view fallbackFilename = "arquivo-recebido";
};

}  // namespace quorveline
