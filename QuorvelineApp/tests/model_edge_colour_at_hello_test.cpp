// A restarted application over the real control server, with a phone written
// in Python: the arrangement and edge colours stored by the last run reach the
// placed phone as its first "drag.color", answered to its hello.
#include <gtest/gtest.h>

#include "QuorvelineApp/model/app_model.h"
#include "QuorvelineApp/model/core_services.h"
#include "QuorvelineCore/common/memory_defaults.h"
#include "QuorvelineCore/edge/cores_das_bordas.h"
#include "QuorvelineCore/identity/device_identifier.h"
#include "fakes/fake_services.h"
#include "fakes/python_peer.h"
#include "support/paired_phone.h"
#include "support/temp_dir.h"

namespace quorveline::app {
namespace {

using namespace quorveline::app::testing;
using json::Json;
using quorveline::testing::PythonPeer;

class EdgeColourAtHelloTest : public ::testing::Test {
  protected:
    std::string confiar(PythonPeer& peer) {
        const Json identity = peer.call({{"op", "identity"}});
        EXPECT_TRUE(quorveline::testing::pairedPhoneWritten(dir.path() / "data", identity, "Pixel"))
            << "the paired phone was not written";
        return identity["device_id"];
    }
    std::unique_ptr<AppModel> modelo(std::shared_ptr<Defaults> defaults) {
        AppModel::Parts parts;
        parts.services = CoreServices::make(std::make_shared<CoreServices>(dir.path() / "data"));
        parts.defaults = std::move(defaults);
        parts.diagnostico = [this](std::string_view text) { log->add(std::string(text)); };
        parts.iniciarDiagnostico = [] {};
        parts.hostName = "estacao";
        parts.defaultDownloads = [this] {
            return std::optional<std::filesystem::path>(dir.path() / "Recebidos");
        };
        return std::make_unique<AppModel>(std::move(parts));
    }
    // The first message of that type the phone receives, or null.
    Json primeira(const std::string& tipo) {
        Json achada;
        waitUntil([&] {
            const Json got = celular.call({{"op", "recv"}, {"id", "p"}, {"timeout", 0.05}});
            if (got.value("frame_type", 0) == 1 && got["message"]["type"] == tipo)
                achada = got["message"]["payload"];
            return !achada.is_null();
        });
        return achada;
    }

    quorveline::testing::TempDir dir;
    PythonPeer celular;
    std::shared_ptr<SharedJournal> log = std::make_shared<SharedJournal>();
};

TEST_F(EdgeColourAtHelloTest, APlacedPhoneGetsItsStoredEdgeColourAtItsHello) {
    const std::string id = confiar(celular);
    // What the last run stored: the phone on the right edge, that edge green.
    auto defaults = std::make_shared<MemoryDefaults>();
    ArranjoDasBordas arranjo;
    arranjo.mover(id, DragSide::right);
    arranjo.gravar(*defaults);
    CoresDasBordas cores;
    cores.pintar(DragSide::right, CorDaBorda::green);
    cores.pintar(DragSide::left, CorDaBorda::red);
    cores.gravar(*defaults);

    auto model = modelo(defaults);
    model->start();
    ASSERT_TRUE(waitUntil([&] { return model->status().kind == ServerStatus::Kind::running; }));
    ASSERT_EQ(celular.call({{"op", "connect"}, {"id", "p"}, {"port", model->status().port}})
                  .value("ok", false),
              true);
    celular.call({{"op", "hello"},
                  {"id", "p"},
                  {"fields", {{"capabilities", Json::array({"drag", "drag.color"})}}}});
    const Json cor = primeira("drag.color");
    ASSERT_FALSE(cor.is_null()) << "no drag.color after the hello";
    EXPECT_EQ(cor["color"], "green") << cor.dump();
    model->stop();
}

}  // namespace
}  // namespace quorveline::app
