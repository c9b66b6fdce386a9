/*
 * Drives one pairing window through its life on a hand-moved clock: opened, tried with proofs,
 * then ended by expiry, consumption, closing, replacement or too many failures. Tests that open it
 * build the right proof from the invitation's token and the two fingerprints, so a proof fits only
 * the invitation it was made from. The window and the test share the clock, and advancing it is
 * what makes the window expire. The last test fixes the strings the rejections turn into.
 */
#include <gtest/gtest.h>

#include <functional>
#include <numeric>

#include "QuorvelineCore/identity/device_identifier.h"
#include "QuorvelineCore/identity/pairing_proof.h"
#include "QuorvelineCore/identity/pairing_window.h"
#include "support/log_capture.h"

using namespace quorveline;
using namespace std::chrono_literals;
using quorveline::testing::LogCapture;
using Rejection = PairingWindow::Rejection;
using Verification = PairingWindow::Verification;

namespace {

// Fills 32 bytes counting up from start, so 50 gives 50 to 81. The fixture's two ranges do not
// overlap, which keeps the fingerprints distinct.
Bytes ascendingBytes(std::uint8_t start) {
    Bytes out(32);
    std::iota(out.begin(), out.end(), start);
    return out;
}

class PairingWindowTest : public ::testing::Test {
  protected:
    const Bytes ownFingerprint = ascendingBytes(0);
    const Bytes clientFingerprint = ascendingBytes(50);
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    // Members initialise in declaration order, so the fingerprint and the clock must stay above
    // the window that is built from them.
    PairingWindow window{DeviceIdentifier::deviceId(ownFingerprint), ownFingerprint, "Estação",
                         clock};

    Bytes rightProof(const PairingInvitation& invitation) const {
        return PairingProof::compute(invitation.token, ownFingerprint, clientFingerprint);
    }
    Verification verify(const Bytes& proof, std::int64_t version = 1) {
        return window.verify(proof, clientFingerprint, version);
    }
    // Valid only while the window is open: std::get throws std::bad_variant_access when the state
    // is Closed.
    int attemptsRemaining() const {
        return std::get<PairingWindow::Open>(window.state()).attemptsRemaining;
    }
};

}  // namespace

TEST_F(PairingWindowTest, ANewWindowIsClosedAndDoesNotCount) {
    LogCapture logs;
    EXPECT_EQ(window.state(), PairingWindow::State(PairingWindow::Closed{}));
    EXPECT_FALSE(window.isOpen());
    EXPECT_EQ(verify(Bytes(32)), Verification::rejected(Rejection::windowClosed));
    EXPECT_TRUE(logs.contains("tentativa de pareamento com a janela fechada"));
}

TEST_F(PairingWindowTest, OpenGivesAnInvitationAndExpiresAfter120Seconds) {
    LogCapture logs;
    const PairingInvitation invitation = window.open("192.168.1.20", 52000);
    EXPECT_TRUE(logs.contains("janela de pareamento aberta por 120s"));
    EXPECT_EQ(invitation.protocolVersion, 1);
    EXPECT_EQ(invitation.deviceId, DeviceIdentifier::deviceId(ownFingerprint));
    EXPECT_EQ(invitation.fingerprint, ownFingerprint);
    EXPECT_EQ(invitation.token.size(), 32u);
    EXPECT_EQ(invitation.displayName, "Estação");
    EXPECT_EQ(invitation.address, "192.168.1.20");
    EXPECT_EQ(invitation.port, 52000);
    // The state holds the deadline, the attempts left and the invitation's number, which is 1 for
    // the first opening.
    EXPECT_EQ(window.state(), PairingWindow::State(PairingWindow::Open{clock->now() + 120s, 5, 1}));

    // The same right proof is accepted every time until the window ends.
    EXPECT_TRUE(verify(rightProof(invitation)).isVerified());
    EXPECT_TRUE(verify(rightProof(invitation)).isVerified());

    // The deadline itself lies outside the window: open at 119 s, closed at exactly 120 s.
    clock->advance(119s);
    EXPECT_TRUE(window.isOpen());
    clock->advance(1s);
    EXPECT_FALSE(window.isOpen());
    EXPECT_EQ(verify(rightProof(invitation)), Verification::rejected(Rejection::windowClosed));

    // Opening again starts over with a new token; the old invitation is dead.
    const PairingInvitation next = window.open();
    EXPECT_NE(next.token, invitation.token);
    EXPECT_FALSE(next.address.has_value());
    EXPECT_FALSE(next.port.has_value());
    EXPECT_EQ(verify(rightProof(invitation)), Verification::rejected(Rejection::invalidProof));
    EXPECT_TRUE(verify(rightProof(next)).isVerified());
}

TEST_F(PairingWindowTest, AnotherProtocolVersionIsRefusedWithoutCounting) {
    const PairingInvitation invitation = window.open();
    // The proof is right, so only the version can be the reason for the refusal.
    EXPECT_EQ(verify(rightProof(invitation), 2),
              Verification::rejected(Rejection::unsupportedVersion));
    EXPECT_EQ(attemptsRemaining(), 5);
}

TEST_F(PairingWindowTest, TheFifthFailedAttemptClosesTheWindow) {
    const PairingInvitation invitation = window.open();
    LogCapture logs;
    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(verify(Bytes(32, 1)), Verification::rejected(Rejection::invalidProof));
        EXPECT_TRUE(logs.contains("prova de pareamento inválida (" + std::to_string(i) + "/5)"));
        EXPECT_EQ(attemptsRemaining(), 5 - i);
    }
    // The failure that uses the last attempt is reported as tooManyAttempts, not invalidProof, and
    // from then on even the right proof gets windowClosed.
    EXPECT_EQ(verify(Bytes(32, 1)), Verification::rejected(Rejection::tooManyAttempts));
    EXPECT_TRUE(logs.contains("prova de pareamento inválida (5/5)"));
    EXPECT_TRUE(logs.contains("tentativas esgotadas; fechando a janela"));
    EXPECT_FALSE(window.isOpen());
    EXPECT_EQ(verify(rightProof(invitation)), Verification::rejected(Rejection::windowClosed));
}

TEST_F(PairingWindowTest, ARightProofCountsButOnlyAFailureCloses) {
    const PairingInvitation invitation = window.open();
    // Four failures leave 1 attempt. The two right proofs take it to 0 and then -1 without
    // closing, so the counter may go negative; the next failure finds nothing left and closes the
    // window. That last proof is 31 bytes long, so a wrong length counts as a failed attempt too.
    for (int i = 0; i < 4; ++i)
        verify(Bytes(32, 1));
    EXPECT_TRUE(verify(rightProof(invitation)).isVerified());
    EXPECT_EQ(attemptsRemaining(), 0);
    EXPECT_TRUE(verify(rightProof(invitation)).isVerified());
    EXPECT_EQ(attemptsRemaining(), -1);
    EXPECT_EQ(verify(Bytes(31, 1)), Verification::rejected(Rejection::tooManyAttempts));
    EXPECT_FALSE(window.isOpen());
}

TEST_F(PairingWindowTest, ConsumeAndCloseEndTheWindowOnlyConsumeLogs) {
    PairingInvitation invitation = window.open();
    LogCapture logs;
    window.consume();
    EXPECT_FALSE(window.isOpen());
    EXPECT_EQ(verify(rightProof(invitation)), Verification::rejected(Rejection::windowClosed));
    EXPECT_TRUE(logs.contains("pareamento concluído; janela consumida"));

    invitation = window.open();
    logs.clear();
    window.close();
    window.close();
    EXPECT_FALSE(window.isOpen());
    EXPECT_TRUE(logs.messages().empty());
    // The window is already closed here, yet consume still logs; the capture was cleared above, so
    // the message comes from this call.
    window.consume();
    EXPECT_FALSE(window.isOpen());
    EXPECT_TRUE(logs.contains("pareamento concluído; janela consumida"));
}

// Whoever waits on an invitation's proof learns when it closes before its
// expiry, whichever way, and which invitation a proof was right for; an expiry,
// or closing a window that is closed already, tells nobody.
TEST_F(PairingWindowTest, ListenersAreToldOfEachInvitationThatClosesEarly) {
    int told = 0;
    auto listening = window.whenClosed([&] { ++told; });
    const auto wrong = [&] { verify(Bytes(32, 1)); };
    PairingInvitation invitation;
    // Each opening overwrites the shared invitation, so later steps compute their proofs from the
    // newest token.
    const auto show = [&] { invitation = window.open(); };
    struct Step {
        const char* name;
        std::function<void()> act;
        int tells;
    };
    const Step steps[] = {
        {"opened", show, 0},
        {"closed by the user", [&] { window.close(); }, 1},
        {"closed again", [&] { window.close(); }, 0},
        {"opened", show, 0},
        {"used by a pairing", [&] { window.consume(); }, 1},
        {"used again", [&] { window.consume(); }, 0},
        {"opened", show, 0},
        {"replaced by a new invitation", show, 1},
        {"a right proof", [&] { verify(rightProof(invitation)); }, 0},
        {"three wrong proofs", [&] { wrong(), wrong(), wrong(); }, 0},
        {"the last wrong proof", wrong, 1},
        {"opened", show, 0},
        {"expired", [&] { clock->advance(120s); }, 0},
        {"closed after its expiry", [&] { window.close(); }, 0},
        {"opened after an expiry", show, 0},
    };
    // The steps share one window and run in order, so each relies on the state the previous one
    // left. The right proof, three wrong ones and the last wrong one make 5 attempts, which is why
    // only that last step closes the window.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const int before = told;
        step.act();
        EXPECT_EQ(told - before, step.tells);
    }

    // Each invitation has its own number, and a proof says which it was right for.
    const auto proved = verify(rightProof(invitation)).proved();
    ASSERT_TRUE(proved.has_value());
    // Six openings, counting the replacement and the one after the expiry, give number 6; this
    // right proof has used one of 5 attempts, leaving 4.
    EXPECT_EQ(*proved, (PairingWindow::Open{clock->now() + 120s, 4, 6}));
    EXPECT_EQ(verify(Bytes(32, 1)).proved(), std::nullopt);

    // Dropping the handle ends the subscription. The window is still open, so closing it would
    // otherwise raise the count from 4 to 5.
    listening.reset();
    window.close();
    EXPECT_EQ(told, 4) << "told after it stopped listening";
}

TEST(PairingWindowRejection, RawValuesGoOnTheWire) {
    EXPECT_EQ(json::enumToString(Rejection::windowClosed), "window_closed");
    EXPECT_EQ(json::enumToString(Rejection::invalidProof), "invalid_proof");
    EXPECT_EQ(json::enumToString(Rejection::tooManyAttempts), "too_many_attempts");
    EXPECT_EQ(json::enumToString(Rejection::rejectedByUser), "rejected_by_user");
    EXPECT_EQ(json::enumToString(Rejection::unsupportedVersion), "unsupported_version");
}
