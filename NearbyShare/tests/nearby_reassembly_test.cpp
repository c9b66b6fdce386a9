// Byte-payload reassembly and its limits, driven frame by frame through a
// receiving connection that continues after a finished handshake.

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/strand.hpp>

#include "NearbyShare/engine/secure_channel.h"
#include "NearbyShare/proto/offline_wire_formats.pb.h"
#include "NearbyShare/proto/wire_format.pb.h"
#include "NearbyShare/receiver/inbound_nearby_connection.h"
#include "support/temp_dir.h"

namespace quorveline::nearby {
namespace {

namespace nc = location::nearby::connections;
using State = InboundNearbyConnection::State;

// Drops what is sent and reports each write as done at once, so the connection never waits for a
// socket. Frames reach the connection by a direct call instead of through the handlers.
class SilentTransport final : public NearbyTransport {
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

struct SecureLink {
    explicit SecureLink(State state) {
        InboundNearbyConnection::Options options;
        options.downloads = temp / "Downloads";
        // The strand belongs to an io_context that is never run. The tests therefore see just what
        // processReceivedFrame does before it returns, with no timers or posted work.
        connection = InboundNearbyConnection::create(std::make_shared<SilentTransport>(), "test",
                                                     asio::make_strand(io), options);
        const SecureChannelKeys keys{Bytes(32, 1), Bytes(32, 2), Bytes(32, 3), Bytes(32, 4)};
        connection->enterSecureStateForTesting(keys, state);
        // The sender seals with the mirrored keys, which makes it the peer of the connection set
        // up above.
        sender.emplace(keys.mirrored());
    }

    void chunk(std::int64_t id, std::optional<std::int64_t> total, std::int64_t offset,
               std::size_t bodyBytes, bool last,
               nc::PayloadTransferFrame::PayloadHeader::PayloadType type =
                   nc::PayloadTransferFrame::PayloadHeader::BYTES,
               std::size_t headerNameBytes = 0) {
        nc::OfflineFrame frame;
        frame.set_version(nc::OfflineFrame::V1);
        frame.mutable_v1()->set_type(nc::V1Frame::PAYLOAD_TRANSFER);
        auto* transfer = frame.mutable_v1()->mutable_payload_transfer();
        transfer->mutable_payload_header()->set_id(id);
        transfer->mutable_payload_header()->set_type(type);
        // Without a total the header carries no size at all, which is different from a size of 0
        // and leaves only the hard limit to stop the payload.
        if (total)
            transfer->mutable_payload_header()->set_total_size(*total);
        if (headerNameBytes > 0)
            transfer->mutable_payload_header()->set_file_name(std::string(headerNameBytes, 'n'));
        transfer->mutable_payload_chunk()->set_offset(offset);
        transfer->mutable_payload_chunk()->set_flags(last ? 1 : 0);
        // The filler byte is a valid protobuf tag, field 1 as a varint, so an even number of them
        // parses: 08 08 sets field 1 to 8.
        if (bodyBytes > 0)
            transfer->mutable_payload_chunk()->set_body(std::string(bodyBytes, '\x08'));
        const std::string bytes = frame.SerializeAsString();
        Bytes sealed =
            sender->seal({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
        // Processing is synchronous, so lastError and isClosed can be read as soon as this
        // returns.
        connection->processReceivedFrame(sealed);
    }

    std::string error() const {
        return connection->lastError() ? connection->lastError()->detail() : "";
    }

    // Members are destroyed in reverse order, so the connection goes before the io_context its
    // strand needs and before the folder it was given.
    quorveline::testing::TempDir temp;
    asio::io_context io;
    std::shared_ptr<InboundNearbyConnection> connection;
    std::optional<SecureChannel> sender;
};

TEST(NearbyReassembly, StopsAtTheAnnouncedSizeAndTheHardLimit) {
    struct Row {
        const char* name;
        std::function<void(SecureLink&)> frames;
        std::string error;
    };
    const std::vector<Row> rows{
        {"5,242,880 announced is accepted",
         [](SecureLink& l) { l.chunk(1, 5'242'880, 0, 100, false); }, ""},
        {"5,242,881 announced is refused",
         [](SecureLink& l) { l.chunk(1, 5'242'881, 0, 1, false); },
         "Payload too large (5242881 bytes)"},
        {"more than announced",
         [](SecureLink& l) {
             // Each chunk fits by itself; it is the sum, 60 + 60 = 120, that passes the announced
             // 100.
             l.chunk(1, 100, 0, 60, false);
             l.chunk(1, 100, 60, 60, false);
         },
         "Payload exceeds its size (120 of 100 bytes)"},
        {"unannounced and past the limit",
         [](SecureLink& l) {
             // The first chunk ends at 3,000,000, below the limit of 5,242,880. The second would
             // end at 6,000,000 and is refused.
             for (int i = 0; i < 2; ++i)
                 l.chunk(1, std::nullopt, i * 3'000'000, 3'000'000, false);
         },
         "Payload exceeds its size (6000000 of 5242880 bytes)"},
        {"gap",
         [](SecureLink& l) {
             // The first chunk brings all 100 bytes without the last flag, so the payload stays
             // open and the next offset must be 100.
             l.chunk(1, 100, 0, 100, false);
             l.chunk(1, 100, 99, 1, true);
         },
         "Unexpected chunk offset 99, expected 100"},
        {"seventeen open payloads",
         [](SecureLink& l) {
             // Each payload gets one byte of ten, so none completes and all of them stay open
             // together. Ids 0 to 16 make seventeen.
             for (int id = 0; id < 17; ++id)
                 l.chunk(id, 10, 0, 1, false);
         },
         "Too many byte payloads in flight"},
        {"a header with a name of 4,000 bytes is read",
         [](SecureLink& l) {
             l.chunk(1, 10, 0, 5, false, nc::PayloadTransferFrame::PayloadHeader::BYTES, 4000);
         },
         ""},
        {"a header made megabytes long by a name is refused, however small its chunk",
         [](SecureLink& l) {
             // The reported size is that of the encoded header: two bytes each for id, type and
             // total size, one for the name's tag, four for its length and 5,000,000 for the name,
             // which gives 5,000,011.
             l.chunk(1, 10, 0, 1, false, nc::PayloadTransferFrame::PayloadHeader::FILE, 5'000'000);
         },
         "Payload header too large (5000011 bytes)"},
        {"interleaved payloads complete independently, streams are ignored",
         [](SecureLink& l) {
             // Offsets are tracked for each payload id: ids 1 and 2 both continue at 2 although
             // other chunks came between. The stream payload is complete and flagged last, yet its
             // filler is not read as a message.
             l.chunk(1, 4, 0, 2, false);
             l.chunk(2, 4, 0, 2, false);
             l.chunk(3, 4, 0, 4, true, nc::PayloadTransferFrame::PayloadHeader::STREAM);
             l.chunk(1, 4, 2, 2, false);
             l.chunk(2, 4, 2, 2, false);
         },
         ""},
    };
    for (const auto& row : rows) {
        // A new link for each row, because an error closes the connection and would hide what the
        // next row does.
        SecureLink link(State::receivingFiles);
        row.frames(link);
        EXPECT_EQ(link.error(), row.error) << row.name;
        // The connection must be closed exactly when the row expects an error, so a limit that
        // only recorded the error would fail here.
        EXPECT_EQ(link.connection->isClosed(), !row.error.empty()) << row.name;
    }
}

TEST(NearbyReassembly, ByteAndFilePayloadsBeforeConsentAreRefused) {
    // A FILE chunk for an id nobody offered, before or after an offer.
    SecureLink unknown(State::receivedPairedKeyResult);
    unknown.chunk(5, 10, 0, 10, false, nc::PayloadTransferFrame::PayloadHeader::FILE);
    EXPECT_EQ(unknown.error(), "File payload ID 5 is not known");

    // Byte payload id 0 with no link offered: read as a Sharing frame, never as a link.
    SecureLink zero(State::receivedPairedKeyResult);
    // The four filler bytes parse as a message whose field 1 is 8 and which holds no introduction,
    // hence the error that names the missing field.
    zero.chunk(0, 4, 0, 4, true);
    EXPECT_EQ(zero.error(), "shareNearbyFrame.v1.introduction");
}

}  // namespace
}  // namespace quorveline::nearby
