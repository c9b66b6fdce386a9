// Plain frames into the receiver in each state before the secure channel:
// the first byte picks how far a valid handshake goes first.

#include <cstdint>

#include "NearbyShare/engine/ukey2_keys.h"
#include "NearbyShare/proto/offline_wire_formats.pb.h"
#include "NearbyShare/proto/securemessage.pb.h"
#include "NearbyShare/proto/ukey.pb.h"
#include "QuorvelineCore/crypto/digest.h"
#include "nearby_fuzzing.h"

using namespace quorveline;
using namespace quorveline::nearby;
namespace nc = location::nearby::connections;

namespace {

// Protobuf serializes into std::string while the connection takes Bytes; the iterator copy keeps
// zero bytes.
Bytes bytesOf(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

struct Script {
    Bytes request;
    Bytes clientInit;
    Bytes clientFinish;
    Bytes response;
};

// Built on the first call and shared by every later input in the process. The key is generated
// then, so the bytes differ between runs but not between inputs of one run.
const Script& script() {
    static const Script s = [] {
        Script out;
        nc::OfflineFrame request;
        request.set_version(nc::OfflineFrame::V1);
        request.mutable_v1()->set_type(nc::V1Frame::CONNECTION_REQUEST);
        // Eighteen bytes come before the text, and the last of them, at index 17, holds 5, the
        // length of "phone"; the whole is 23 bytes. Changing the text means changing that byte
        // too.
        std::string info(18, '\0');
        info[0] = 0x02;
        info[17] = 5;
        info += "phone";
        request.mutable_v1()->mutable_connection_request()->set_endpoint_info(info);
        out.request = bytesOf(request.SerializeAsString());

        const auto key = crypto::P256PrivateKey::generate(false);
        const Bytes point = key.publicKeyX963();
        securemessage::GenericPublicKey publicKey;
        publicKey.set_type(securemessage::EC_P256);
        // An uncompressed X9.63 P-256 point is a format byte, then 32 bytes of x and 32 of y, so x
        // is taken from 1 to 32 and y from 33 to the end.
        publicKey.mutable_ec_p256_public_key()->set_x(
            std::string(point.begin() + 1, point.begin() + 33));
        publicKey.mutable_ec_p256_public_key()->set_y(std::string(point.begin() + 33, point.end()));
        securegcm::Ukey2ClientFinished finished;
        finished.set_public_key(publicKey.SerializeAsString());
        securegcm::Ukey2Message finish;
        finish.set_message_type(securegcm::Ukey2Message::CLIENT_FINISH);
        finish.set_message_data(finished.SerializeAsString());
        out.clientFinish = bytesOf(finish.SerializeAsString());

        // The client init is built after the client finish because it commits to the finished
        // bytes of that message.
        securegcm::Ukey2ClientInit init;
        init.set_version(1);
        init.set_random(std::string(32, 'r'));
        init.set_next_protocol("AES_256_CBC-HMAC_SHA256");
        auto* commitment = init.add_cipher_commitments();
        commitment->set_handshake_cipher(securegcm::P256_SHA512);
        // The hash covers the whole serialized Ukey2Message, not just its data field. The same
        // stored bytes are sent later, since serializing afresh or editing clientFinish after this
        // point could break the match.
        const Bytes digest = crypto::sha512(out.clientFinish);
        commitment->set_commitment(std::string(digest.begin(), digest.end()));
        securegcm::Ukey2Message initMessage;
        initMessage.set_message_type(securegcm::Ukey2Message::CLIENT_INIT);
        initMessage.set_message_data(init.SerializeAsString());
        out.clientInit = bytesOf(initMessage.SerializeAsString());

        nc::OfflineFrame response;
        response.set_version(nc::OfflineFrame::V1);
        response.mutable_v1()->set_type(nc::V1Frame::CONNECTION_RESPONSE);
        response.mutable_v1()->mutable_connection_response()->set_response(
            nc::ConnectionResponseFrame::ACCEPT);
        out.response = bytesOf(response.SerializeAsString());
        return out;
    }();
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    auto connection = fuzzing::newConnection();
    const Script& s = script();
    const Bytes* steps[] = {&s.request, &s.clientInit, &s.clientFinish, &s.response};
    // A first byte of 6 gives depth 2: the request and the client init are processed, then the
    // input's own frames arrive where the client finish would be.
    const int depth = data[0] % 4;
    for (int i = 0; i < depth; ++i) {
        // A copy is passed, so nothing done to the buffer can alter the script that later inputs
        // share.
        Bytes step = *steps[i];
        connection->processReceivedFrame(step);
    }
    fuzzing::forEachFrame(data + 1, size - 1, [&](std::span<const std::uint8_t> frame) {
        // A buffer of the frame's size: reading past it is caught.
        Bytes bytes(frame.begin(), frame.end());
        connection->processReceivedFrame(bytes);
    });
    // The local reference goes before the handlers run, so work still queued meets a connection
    // this function no longer holds.
    connection.reset();
    // Cancelled timers and posted answers complete here, so nothing piles up.
    fuzzing::io().restart();
    // poll runs the handlers that are ready and does not wait for more. Once it runs out of work
    // the context counts as stopped, and without the restart above, the poll for the next input
    // would return without running anything.
    fuzzing::io().poll();
    return 0;
}
