#pragma once

#include <array>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>

#include "QuorvelineCore/session/connection.h"

namespace quorveline {

// A TLS connection over TCP. The socket's executor must be a strand of its own:
// every completion runs there. The socket arrives configured (TlsParameters).
class TlsConnection final : public Connection, public std::enable_shared_from_this<TlsConnection> {
  public:
    enum class Role { client, server };
    using Stream = asio::ssl::stream<asio::ip::tcp::socket>;

    using Strand = asio::strand<asio::any_io_executor>;

    // `socket` was opened or accepted on `strand`.
    static std::shared_ptr<TlsConnection> create(Strand strand, asio::ip::tcp::socket socket,
                                                 std::shared_ptr<asio::ssl::context> context,
                                                 Role role);

    asio::any_io_executor executor() const override;
    void whenClientHello(std::function<void()> heard) override;
    void whenHandshakeBytes(std::function<void(std::size_t)> heard) override;
    bool bytesWaiting() const override;
    void start(CompletionHandler onReady) override;
    void readSome(std::span<std::uint8_t> buffer, ReadHandler handler) override;
    // Raised only from the withdrawn state and lowered whenever asked, so a
    // frame's reads change the socket's setting a few times at most.
    void awaitAtLeast(std::size_t bytes) override;
    void keepLean(bool lean) override;
    void write(std::shared_ptr<const Bytes> bytes, CompletionHandler handler) override;
    void cancel() override;
    void cancelDraining(std::chrono::nanoseconds drain) override;
    std::optional<Bytes> peerFingerprint() const override;
    std::string remoteDescription() const override { return remote_; }
    std::optional<std::uint16_t> remotePort() const override { return remotePort_; }

    // The TLS stream and its strand, for an owner that takes the connection
    // over (a screen channel) once nothing is pending on it and reads the
    // stream itself from then on. The stream is made then, from the link's
    // TLS state and socket; bytes read ahead come first. Call it on the
    // link's strand (a write's completion), where it never waits.
    std::shared_ptr<Stream> handOverStream();
    const Strand& strand() const { return strand_; }

    // A connection closed after it wrote something lingers: it ends its own
    // side (TLS close_notify, then the TCP end of the stream) and reads and
    // throws away what the peer still sends, until the peer ends its stream or
    // sends nothing for lingerQuiet. Bytes arriving at a closed socket make
    // the kernel answer with a reset, and a peer still sending would then
    // fail its write and, often, never read the answer already waiting for
    // it. From the moment the close is asked, lingerLimit (or the longer
    // drain cancelDraining asked for) bounds the whole close (a write still
    // on the wire included). What is thrown away is never decrypted: a peer
    // that ends its side sends the TCP end too, and one that only sends
    // close_notify goes quiet.
    static constexpr std::chrono::seconds lingerLimit{2};
    static constexpr std::chrono::milliseconds lingerQuiet{500};
    // How many connections of this process linger at once; past it a closed
    // connection closes at once, so that a flood of refused links holds few
    // descriptors.
    static constexpr std::size_t maxLingering = 64;
    // Reads of a lingering connection per wake-up, each of at most the
    // buffer's size; the kernel drops the bytes without copying them.
    static constexpr std::size_t lingerReadsPerWake = 16;
    static constexpr std::size_t lingerReadBytes = 4096;
    // Connections of this process lingering now; for tests and figures.
    static std::size_t lingeringCount();

    // Once the link is in use, reads take TLS records straight from the
    // socket, this much at most per system call, into a buffer of the
    // link's own that hands TLS each record as it asks: many records per
    // call, and each copied twice (into TLS's record buffer, and decrypted
    // into the reader's), where the stream made a call per record and
    // copied each three times. The most a peer makes a link hold in
    // received bytes not yet handed to its reader, beyond one record.
    static constexpr std::size_t recordBufferBytes = 256 * 1024;
    // The buffer starts at one whole record and a little: a control link
    // receives short messages and never needs more, and a computer holds
    // many such links. It grows fourfold, up to the size above, only after
    // a call filled it, which is what a link streaming a file does.
    static constexpr std::size_t firstRecordBufferBytes = 17 * 1024;
    // Reads a handler asks for from inside run on in the same turn of the
    // strand, this many at most: beyond that, what else was posted there
    // (the reader's own hold on reading among it) goes first.
    static constexpr std::size_t maxReadsPerTurn = 4;
    // Writes then seal a whole queued write into records in one buffer of
    // ours and hand it to the socket at once, rather than a record at a time
    // through the stream; that buffer holds one queued write (its records
    // and their overhead) at most. Two such buffers take turns; one that
    // grew past this for a large write is let go once written.
    static constexpr std::size_t keptSealBytes = 512 * 1024;

    ~TlsConnection() override;

  private:
    TlsConnection(Strand strand, asio::ip::tcp::socket socket,
                  std::shared_ptr<asio::ssl::context> context, Role role);
    // The TLS state and the socket: ours, or the stream's once handed over.
    SSL* ssl() const;
    asio::ip::tcp::socket& socket();
    // The TLS state, made once the peer has sent something for it: a link
    // that stays silent holds none.
    std::error_code makeTls();
    // The handshake runs on the socket directly: TLS reads through our
    // source, seals into our buffer, and we write what it sealed. While the
    // peer owes its part, no buffer of records is kept.
    void handshake(const std::shared_ptr<CompletionHandler>& onReady);
    void awaitHandshakeBytes(const std::shared_ptr<CompletionHandler>& onReady);
    void handshakeOver(CompletionHandler& onReady, std::error_code error);
    // TLS's report of each handshake message read or written.
    static void handshakeMessage(int written, int version, int contentType, const void* bytes,
                                 std::size_t length, SSL* ssl, void* self);
    // Makes the stream, which reads and writes through its own paths from
    // now on.
    void endDirectIo();
    void readDirect(std::span<std::uint8_t> buffer, ReadHandler handler);
    // Takes what TLS has for `buffer`; false when the socket must be waited for.
    bool tryRead(std::span<std::uint8_t> buffer, std::size_t& count, std::error_code& error);
    void awaitReadable(std::span<std::uint8_t> buffer, ReadHandler handler);
    // Runs the handler, then the read it asked for from inside, if any, up
    // to maxReadsPerTurn reads in one turn of the strand.
    void deliver(ReadHandler handler, std::error_code error, std::size_t count);
    // A read asked for from a handler, started in a turn of its own.
    void resumeRead(std::span<std::uint8_t> buffer, ReadHandler handler);
    void writeDirect(const std::shared_ptr<const Bytes>& bytes);
    // Records for `bytes` appended to sealed_.
    std::error_code seal(const Bytes& bytes);
    void wrote(std::error_code error);
    // Decrypts records into `buffer` until it is full, the socket is empty
    // or TLS fails (`error`).
    std::size_t takeRecords(std::span<std::uint8_t> buffer, std::error_code& error);
    void writeNext();
    // Ends our side of the stream and lingers, or closes at once when
    // nothing was written, the close took its whole limit already or too
    // many connections linger.
    // cancel() with the close bounded by `limit` from now.
    void cancelWithin(std::chrono::nanoseconds limit);
    // Frees the state of a handshake that will not finish now.
    void dropUnfinishedHandshake();
    void shutdownAndLinger();
    // Our close_notify, after whatever TLS sealed on its own and did not
    // send yet; empty when TLS cannot say it (the stream handed over, or
    // records of the stream's own still unsent).
    Bytes sealCloseNotify();
    void awaitDiscard();
    // Reads and drops what the peer sent; false once the connection closed.
    bool discardWaiting();
    void awaitQuiet();
    void closeSocket();

    Strand strand_;
    std::shared_ptr<asio::ssl::context> context_;
    asio::ip::tcp::socket socket_;  // until a stream takes it
    SSL* ssl_ = nullptr;            // likewise
    std::shared_ptr<Stream> stream_;
    Role role_;
    asio::steady_timer lingerTimer_;
    std::chrono::steady_clock::time_point closeDeadline_{};
    std::chrono::steady_clock::time_point lastHeard_{};
    std::string remote_;
    std::optional<std::uint16_t> remotePort_;
    std::deque<std::pair<std::shared_ptr<const Bytes>, CompletionHandler>> writes_;
    bool writing_ = false;
    bool ready_ = false;
    bool lean_ = false;  // keepLean: no record buffer kept between reads
    bool cancelled_ = false;
    bool closing_ = false;
    bool lingering_ = false;  // holds one of the maxLingering places
    bool wroteAnything_ = false;
    int readLowWater_ = 1;  // the socket's receive low-water mark
    bool direct_ = false;   // reads and writes go to the socket, not through a stream
    bool handOverAsked_ = false;
    Bytes sealed_;                 // records TLS wrote, not yet handed to the socket
    Bytes sending_;                // records on their way to the socket
    std::error_code readFailure_;  // a direct read's failure, final
    struct PendingRead {
        std::span<std::uint8_t> buffer;
        ReadHandler handler;
    };
    bool delivering_ = false;  // a read's handler is running
    std::optional<PendingRead> nextRead_;
    std::optional<Bytes> fingerprint_;
    std::function<void()> clientHello_;  // server role: runs once a ClientHello is answered
    std::function<void(std::size_t)> handshakeBytes_;  // until the TLS state takes it
    std::atomic<int> socketFd_{-1};                    // for bytesWaiting(); -1 once closed
    Bytes closeNotify_;  // our last records, on their way while lingering
};

}  // namespace quorveline
