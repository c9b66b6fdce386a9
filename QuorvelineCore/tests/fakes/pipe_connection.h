#pragma once

#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include "QuorvelineCore/session/connection.h"

namespace quorveline::testing {

// An in-memory connection: two ends, each on its own strand. What one end
// writes the other reads, at most `maxChunk` bytes per read, so a test can feed
// a channel one byte at a time.
class PipeConnection final : public Connection,
                             public std::enable_shared_from_this<PipeConnection> {
  public:
    struct Options {
        std::optional<Bytes> peerFingerprint;  // what this end reports of its peer
        std::string remote = "127.0.0.1:50000";
        std::size_t maxChunk = 65536;
        std::error_code startError;
    };

    // Two connected ends: `first` sees `firstOptions`, `second` the other.
    static std::pair<std::shared_ptr<PipeConnection>, std::shared_ptr<PipeConnection>> makePair(
        asio::io_context& io, Options firstOptions, Options secondOptions);

    asio::any_io_executor executor() const override { return strand_; }
    void start(CompletionHandler onReady) override;
    void readSome(std::span<std::uint8_t> buffer, ReadHandler handler) override;
    void write(std::shared_ptr<const Bytes> bytes, CompletionHandler handler) override;
    void cancel() override;
    std::optional<Bytes> peerFingerprint() const override { return options_.peerFingerprint; }
    std::string remoteDescription() const override { return options_.remote; }
    std::optional<std::uint16_t> remotePort() const override { return 50000; }

    bool cancelled() const;

  private:
    PipeConnection(asio::io_context& io, Options options)
        : strand_(asio::make_strand(io)), options_(std::move(options)) {}
    void deliver(Bytes bytes);
    void peerEnded();
    void serveRead();

    asio::strand<asio::io_context::executor_type> strand_;
    Options options_;
    std::weak_ptr<PipeConnection> peer_;
    std::deque<std::uint8_t> inbox_;
    bool peerEnded_ = false;
    bool cancelledFlag_ = false;
    mutable std::mutex flagMutex_;
    std::optional<std::pair<std::span<std::uint8_t>, ReadHandler>> pendingRead_;
};

}  // namespace quorveline::testing
