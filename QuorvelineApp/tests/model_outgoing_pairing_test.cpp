// The app model inviting a computer seen on the network to pair, over a fake
// control-client link.
#include <gtest/gtest.h>

#include "QuorvelineApp/model/app_model.h"
#include "fakes/fake_services.h"

namespace quorveline::app {
namespace {

using namespace quorveline::app::testing;
using Caso = EventoDoCliente::Caso;
using E = EventoDoCliente;

// Builds a computer as discovery would report it. The fingerprint is random on each call, so a
// test that compares it has to keep the device it got. The name is "Laptop" whatever the ID, which
// is why that name appears in the expected texts.
DiscoveredDevice computer(const std::string& deviceId, Platform platform = Platform::windows) {
    DiscoveredDevice d;
    d.record = {1, deviceId, secureRandomBytes(32), "Laptop", platform, ServiceRole::host};
    d.endpoint.address = "10.0.0.9";
    d.endpoint.port = 7000;
    return d;
}

class OutgoingPairingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        model = std::make_unique<AppModel>(rig.parts());
        model->start();
        // Waits for discovery to start and then pumps once more, so the work queued by start() is
        // done before a test asks for a pairing.
        ASSERT_TRUE(waitUntil([&] { return rig.journal->contains("discovery.start"); }));
        pumpEvents();
    }

    // Speaks for the newest link, so pedirPareamento has to come first: before it there may be no
    // client to take. The events are pumped because the model handles them on its event loop.
    void send(EventoDoCliente event) {
        rig.clients.back()->emit(std::move(event));
        pumpEvents();
    }

    // Valid only while an attempt exists; after fecharPareamentoSaindo there is nothing to refer
    // to.
    const AppModel::PareamentoSaindo& attempt() { return *model->pareamentoSaindo(); }

    // Declared before model, so the rig is destroyed after the model built from its parts.
    ModelRig rig;
    std::unique_ptr<AppModel> model;
};

TEST_F(OutgoingPairingTest, AnAcceptedInvitationShowsTheCodeThenPairedAndEndsTheLink) {
    const auto device = computer("LAPTOPID");
    model->pedirPareamento(device);
    EXPECT_EQ(attempt().status, "conectando…");
    EXPECT_TRUE(rig.journal->contains("client.connect(10.0.0.9)"));

    send(E::de(Caso::handshakeCompleted));
    EXPECT_EQ(attempt().code, "123 456");
    EXPECT_EQ(attempt().status, "confirme em Laptop");

    // The client records the computer before it reports the result.
    TrustedPeer peer;
    peer.deviceId = "LAPTOPID";
    peer.fingerprint = DeviceIdentifier::base64URLEncode(device.record.fingerprint);
    peer.displayName = "Laptop";
    peer.platform = Platform::windows;
    // Done by hand because the link is a fake. It comes before the result so that peers() already
    // has the computer when the model reports success.
    rig.trustStore->add(peer);
    send(E::resultado(true));
    EXPECT_EQ(attempt().status, "pareado");
    EXPECT_TRUE(attempt().terminou);
    ASSERT_EQ(model->peers().size(), 1u);
    EXPECT_TRUE(rig.journal->contains("client.disconnect"));
    EXPECT_TRUE(rig.diagnostics->contains("pareado com Laptop (sem QR)"));

    // The link closes after success too, and that must not turn "pareado" into "a conexão caiu".
    send(E::de(Caso::closed));
    EXPECT_EQ(attempt().status, "pareado");
    EXPECT_FALSE(model->podeParear(device));
}

TEST_F(OutgoingPairingTest, EachWayAnAttemptEndsHasItsPhrase) {
    struct Case {
        EventoDoCliente event;
        std::string phrase;
    };
    // A known reason code gets a phrase of its own, an unknown one such as too_many_attempts is
    // shown as it came, and a refusal without a reason reads as a computer that cannot pair this
    // way.
    const std::vector<Case> cases{
        {E::resultado(false), "esse computador ainda não aceita pareamento sem QR"},
        {E::resultado(false, "rejected_by_user"), "o outro computador recusou"},
        {E::resultado(false, "invalid_proof"), "a identidade não confere"},
        {E::resultado(false, "too_many_attempts"), "too_many_attempts"},
        {E::de(Caso::fingerprintMismatch), "o certificado não confere com o anunciado"},
        {E::falha("recusada"), "a conexão falhou"},
        {E::de(Caso::closed), "a conexão caiu"},
    };
    for (const auto& c : cases) {
        // The same ID is invited again each round, so a finished attempt must not stand in the way
        // of a new one.
        model->pedirPareamento(computer("OTHER"));
        send(E::de(Caso::handshakeCompleted));
        send(c.event);
        EXPECT_EQ(attempt().status, c.phrase);
        EXPECT_TRUE(attempt().terminou);
        send(E::de(Caso::closed));  // the link's end changes nothing after that
        EXPECT_EQ(attempt().status, c.phrase);
    }
    // The detail "recusada" goes to the diagnostics, while the user sees just the general phrase.
    EXPECT_TRUE(rig.diagnostics->contains("pareamento com Laptop falhou: recusada"));
}

TEST_F(OutgoingPairingTest, ANewAttemptIsNotTouchedByTheEndOfTheEarlierLink) {
    model->pedirPareamento(computer("FIRST"));
    // Kept because clients.back() will be the second link after the next invitation.
    auto first = rig.clients.back();
    model->pedirPareamento(computer("SECOND"));
    first->emit(E::de(Caso::closed));
    pumpEvents();
    EXPECT_EQ(attempt().deviceId, "SECOND");
    EXPECT_EQ(attempt().status, "conectando…");
    EXPECT_FALSE(attempt().terminou);

    model->fecharPareamentoSaindo();
    EXPECT_FALSE(model->pareamentoSaindo());
}

TEST_F(OutgoingPairingTest, ALinkThatCannotOpenFailsAtOnce) {
    // Set before the second model makes its client. That model is built from the same rig, so its
    // lines reach the same diagnostics.
    rig.failClientConnect = true;
    ModelRig& r = rig;
    AppModel m(r.parts());
    m.start();
    ASSERT_TRUE(waitUntil([&] { return m.identity().has_value(); }));
    m.pedirPareamento(computer("X"));
    // Checked without pumping events: the failure is reported within the call itself.
    EXPECT_EQ(m.pareamentoSaindo()->status, "a conexão falhou");
    EXPECT_TRUE(m.pareamentoSaindo()->terminou);
    EXPECT_TRUE(rig.diagnostics->contains("FALHA em pedir pareamento a Laptop: sem rota"));
}

TEST_F(OutgoingPairingTest, OnlyNewDesktopComputersCanBePaired) {
    // The platform is acceptable, as the last line shows, so it is the computer's own ID that
    // rules it out.
    EXPECT_FALSE(model->podeParear(computer(rig.identity.deviceId(), Platform::macos)));
    EXPECT_FALSE(model->podeParear(computer("PHONE", Platform::android)));
    EXPECT_FALSE(model->podeParear(computer("PHONE", Platform::ios)));
    EXPECT_TRUE(model->podeParear(computer("NEW", Platform::windows)));
    EXPECT_TRUE(model->podeParear(computer("NEW", Platform::macos)));
}

}  // namespace
}  // namespace quorveline::app
