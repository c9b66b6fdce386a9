#pragma once

// Shared pieces of the receiver fuzzers: a transport that drops what is sent,
// and a connection built on it with a scratch Downloads folder.

#include <unistd.h>

#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <filesystem>
#include <string>

#include "NearbyShare/receiver/inbound_nearby_connection.h"
#include "QuorvelineCore/common/log.h"

namespace quorveline::nearby::fuzzing {

class DroppingTransport final : public NearbyTransport {
  public:
    void start(Handlers) override {}
    void send(Bytes, std::function<void()> sent) override {
        if (sent)
            sent();
    }
    void finishSending(std::function<void()> done) override {
        if (done)
            done();
    }
    void close() override {}
};

inline asio::io_context& io() {
    static asio::io_context context;
    return context;
}

inline const std::filesystem::path& scratchDownloads() {
    static const std::filesystem::path path = [] {
        std::string pattern = "/tmp/nearby-fuzz-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        return std::filesystem::path(pattern) / "Downloads";
    }();
    return path;
}

// The engine's log lines would drown the fuzzer's own output.
inline void silenceLog() {
    static const bool silenced = [] {
        Log::setSink([](LogLevel, const std::string&, const std::string&, const std::string&) {});
        return true;
    }();
    (void)silenced;
}

inline std::shared_ptr<InboundNearbyConnection> newConnection() {
    silenceLog();
    InboundNearbyConnection::Options options;
    options.downloads = scratchDownloads();
    options.linkOpener = [](const std::string&) { std::abort(); };
    // The disk work at once, on the fuzzer's thread: what an input does is
    // done when it returns.
    options.diskWork = DiskQueue::Where::inPlace;
    return InboundNearbyConnection::create(std::make_shared<DroppingTransport>(), "fuzz",
                                           asio::make_strand(io()), options);
}

// Splits input into frames: a 2-byte big-endian length, then that many bytes
// (the last frame takes what is left).
template <typename F>
void forEachFrame(const std::uint8_t* data, std::size_t size, F&& handle) {
    while (size >= 2) {
        std::size_t length = (std::size_t{data[0]} << 8) | data[1];
        data += 2;
        size -= 2;
        if (length > size)
            length = size;
        handle(std::span<const std::uint8_t>(data, length));
        data += length;
        size -= length;
    }
}

}  // namespace quorveline::nearby::fuzzing
