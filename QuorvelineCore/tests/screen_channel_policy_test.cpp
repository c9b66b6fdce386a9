/*
 * Tests the decision to let a paired device open a screen channel, and the values that carry that
 * decision to the screen host. A table runs Policy::authorize through the id, pairing, hosting and
 * token checks, with a lambda in place of the token store that records each call, so both the
 * answer and the spending of a token are checked. An accepted request yields a ScreenAuthorization
 * and the connection's origin maps to a ScreenTransport; both then travel in a ScreenChannelOffer
 * beside the connection and its strand.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ssl/context.hpp>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "QuorvelineCore/common/uuid.h"
#include "QuorvelineCore/identity/device_identifier.h"
#include "QuorvelineCore/screen/screen_channel_offer.h"
#include "QuorvelineCore/screen/screen_channel_policy.h"

using namespace quorveline;
namespace Policy = quorveline::ScreenChannelPolicy;

namespace {

// The values run from 1 to 31 * 7 + 1 = 218, so they fit a byte without wrapping and are all
// different.
Bytes fingerprint() {
    Bytes fp(32);
    for (std::size_t i = 0; i < fp.size(); ++i)
        fp[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return fp;
}

// The id is derived from the same fingerprint the table uses, so this peer, the declared id and
// the certificate agree unless a row changes one of them. The result always holds a value, which
// is why it may be dereferenced further down.
std::optional<TrustedPeer> paired() {
    TrustedPeer peer;
    peer.deviceId = DeviceIdentifier::deviceId(fingerprint());
    peer.displayName = "Tablet";
    return peer;
}

// 43 characters is the length a well-formed token must have; the table refuses 42 and 44.
const std::string goodToken(43, 'x');
const Uuid invited = *Uuid::parse("0b6e5f0c-2f6a-4d8e-9a41-5c3e2d1f0a9b");

TEST(ScreenChannelPolicy, RulesInOrder) {
    const Bytes fp = fingerprint();
    const std::string id = DeviceIdentifier::deviceId(fp);
    const Policy::Refuse mismatch{ErrorCode::unauthorized,
                                  "deviceId não confere com o certificado"};
    const Policy::Refuse notPaired{ErrorCode::notPaired, "aparelho não pareado"};
    const Policy::Refuse noHost{ErrorCode::unsupportedType, "este computador não é monitor"};
    const Policy::Refuse badInvite{ErrorCode::unauthorized, "convite inválido ou vencido"};

    // One call of authorize with its expected outcome. The storeAnswer matters only if the store
    // is asked; in the refused rows that set it anyway, it would lead to an accept if the check
    // under test were skipped.
    struct Case {
        std::string name;
        std::string declared;
        Bytes fingerprint;
        std::optional<TrustedPeer> peer;
        bool hostsScreen;
        std::optional<std::string> token;
        ConnectionOrigin origin;
        std::optional<Uuid> storeAnswer;  // what the token store returns
        Policy::Decision expected;
        bool consumes;  // whether the store is asked
    };
    const auto net = ConnectionOrigin::network();
    // The decision does not depend on the port: the "cable" row uses port 0 and is accepted like
    // any other loopback origin.
    const auto cable = ConnectionOrigin::loopback(50123);
    // A token that is present decides the outcome whatever the origin: a good one gives an invite
    // even on the cable, and a bad one refuses instead of falling back to consent. With no token
    // the origin decides, loopback being accepted outright and the network needing consent.
    const std::vector<Case> cases = {
        // Each check wins over every later one, and no token is spent before the last.
        {"other id", "AAAAAAAAAAAAAAAAAAAAAAAAAA", fp, paired(), true, goodToken, net, invited,
         mismatch, false},
        {"short fingerprint",
         id,
         Bytes(31, 1),
         paired(),
         true,
         std::nullopt,
         cable,
         {},
         mismatch,
         false},
        {"long fingerprint",
         id,
         Bytes(33, 1),
         paired(),
         true,
         std::nullopt,
         cable,
         {},
         mismatch,
         false},
        {"lower-case id",
         [&] {
             // The declared id is compared with its case, so the same id in lower case is a
             // mismatch. The cast to unsigned char is needed because tolower is undefined for
             // negative values other than EOF.
             std::string s = id;
             for (char& c : s)
                 c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
             return s;
         }(),
         fp,
         paired(),
         true,
         std::nullopt,
         cable,
         {},
         mismatch,
         false},
        {"unpaired", id, fp, std::nullopt, true, goodToken, net, invited, notPaired, false},
        {"not a host", id, fp, paired(), false, goodToken, net, invited, noHost, false},
        {"not a host, no token", id, fp, paired(), false, std::nullopt, cable, {}, noHost, false},
        // Malformed tokens never reach the store.
        {"empty token", id, fp, paired(), true, "", net, invited, badInvite, false},
        {"42 chars", id, fp, paired(), true, std::string(42, 'x'), net, invited, badInvite, false},
        {"44 chars", id, fp, paired(), true, std::string(44, 'x'), net, invited, badInvite, false},
        {"plus", id, fp, paired(), true, std::string(42, 'x') + "+", net, invited, badInvite,
         false},
        {"slash", id, fp, paired(), true, std::string(42, 'x') + "/", net, invited, badInvite,
         false},
        {"padding", id, fp, paired(), true, std::string(42, 'x') + "=", net, invited, badInvite,
         false},
        {"unknown token", id, fp, paired(), true, goodToken, net, std::nullopt, badInvite, true},
        {"invited", id, fp, paired(), true, goodToken, net, invited,
         Policy::Accept{ScreenAuthorization::invite(invited)}, true},
        {"invited on the cable", id, fp, paired(), true, goodToken, cable, invited,
         Policy::Accept{ScreenAuthorization::invite(invited)}, true},
        {"cable",
         id,
         fp,
         paired(),
         true,
         std::nullopt,
         ConnectionOrigin::loopback(0),
         {},
         Policy::Accept{ScreenAuthorization::loopback()},
         false},
        {"network",
         id,
         fp,
         paired(),
         true,
         std::nullopt,
         net,
         {},
         Policy::Accept{ScreenAuthorization::needsConsent()},
         false},
    };
    for (const auto& c : cases) {
        // Made anew for each row, so a call recorded in one row cannot satisfy the next.
        std::vector<std::pair<std::string, std::string>> calls;
        const auto consume = [&](std::string_view token, std::string_view deviceId) {
            // Copies both views into strings, as the text they point to need not outlive the call.
            calls.emplace_back(token, deviceId);
            return c.storeAnswer;
        };
        const auto decision = Policy::authorize(c.declared, c.fingerprint, c.peer, c.hostsScreen,
                                                c.token, c.origin, consume);
        EXPECT_EQ(decision, c.expected) << c.name;
        if (c.consumes) {
            // The store must be asked exactly once, with the token first and the declared id
            // second. Rows that set `consumes` must carry a token, since it is dereferenced here.
            EXPECT_EQ(calls, (decltype(calls){{*c.token, c.declared}})) << c.name;
        } else {
            EXPECT_TRUE(calls.empty()) << c.name;
        }
    }
}

TEST(ScreenChannelPolicy, DeclaredIdMatches) {
    const Bytes fp = fingerprint();
    EXPECT_TRUE(Policy::declaredDeviceIdMatches(DeviceIdentifier::deviceId(fp), fp));
    // Input of the wrong length, empty included, has to give false rather than an exception.
    for (std::size_t size : {0u, 16u, 31u, 33u, 64u})
        EXPECT_FALSE(Policy::declaredDeviceIdMatches(DeviceIdentifier::deviceId(fp), Bytes(size)));
}

TEST(ScreenHandoff, TransportAndTextForms) {
    // The loopback port goes over into the transport, and from there into its text form.
    EXPECT_EQ(ScreenTransport::from(ConnectionOrigin::loopback(50123)),
              ScreenTransport::usb(50123));
    EXPECT_EQ(ScreenTransport::from(ConnectionOrigin::network()), ScreenTransport::wifi());
    EXPECT_EQ(ScreenTransport::usb(50123).description(), "usb(loopbackRemotePort: 50123)");
    EXPECT_EQ(ScreenTransport::wifi().description(), "wifi");
    // The id is printed in upper case although it was parsed from lower case.
    EXPECT_EQ(ScreenAuthorization::invite(invited).description(),
              "invite(screenId: 0B6E5F0C-2F6A-4D8E-9A41-5C3E2D1F0A9B)");
    EXPECT_EQ(ScreenAuthorization::loopback().description(), "loopback");
    EXPECT_EQ(ScreenAuthorization::needsConsent().description(), "needsConsent");
    // Equality covers the screen id and not only the kind of authorization; likewise the port
    // below.
    EXPECT_NE(ScreenAuthorization::invite(invited), ScreenAuthorization::invite(Uuid::random()));
    EXPECT_NE(ConnectionOrigin::loopback(1), ConnectionOrigin::loopback(2));
}

// The hand-off carries the connection and its strand as they are: the host
// must keep running the connection's handlers where the server ran them.
TEST(ScreenChannelOffer, CarriesTheConnectionAsIs) {
    // The context is never run and no handshake takes place: the stream serves only as an object
    // whose identity can be compared.
    asio::io_context io;
    asio::ssl::context tls(asio::ssl::context::tls_server);
    auto connection = std::make_shared<ScreenChannelOffer::TlsStream>(io, tls);
    auto strand = asio::make_strand(io.get_executor());
    const ScreenChannelOffer offer{*paired(),
                                   connection,
                                   asio::strand<asio::any_io_executor>(strand),
                                   Bytes{0x01, 0x02},
                                   ScreenTransport::usb(50123),
                                   ScreenAuthorization::loopback()};
    EXPECT_EQ(offer.connection, connection);
    // Wrapping the strand in any_io_executor changes its type but keeps its state. Strands compare
    // equal only when they share that state, so a newly made strand would fail here.
    EXPECT_TRUE(offer.strand == asio::strand<asio::any_io_executor>(strand));
    EXPECT_EQ(offer.peer.displayName, "Tablet");
}

}  // namespace
