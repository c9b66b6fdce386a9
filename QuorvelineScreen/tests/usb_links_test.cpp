// The link object: its on/off switch, the policy, and the opened-serials list.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <thread>

#include "QuorvelineCore/common/memory_defaults.h"
#include "QuorvelineScreen/usb/registro_de_trocas_defaults.h"
#include "QuorvelineScreen/usb/usb_screen_links.h"
#include "fakes/test_io.h"
#include "fakes/usb_fakes.h"

namespace quorveline {
namespace {

// Runs the link object on a real executor thread over a fake bus and in-memory settings. Events
// land in a list that the test thread reads under trava.
struct LinksComBarramentoFalso : ::testing::Test {
    void SetUp() override {
        barramento->presentes = {{1, 0x04E8, 0x6860, 0x01200000, "R52T", "Galaxy Tab"}};
        links = std::make_unique<UsbScreenLinks>(
            io, defaults, "MAC", true, [](RespostaDaPorta) {},
            UsbScreenLinks::Dependencias{barramento,
                                         std::make_shared<RegistroDeTrocasDefaults>(defaults),
                                         SystemClock::shared(), nullptr});
        // Attached before the executor starts, so no event handled there can come ahead of the
        // subscriber.
        links->events().attach(inlinePoster(), [this](UsbLinkEvent& e) {
            std::lock_guard lock(trava);
            eventos.push_back(e);
        });
        executor = std::thread([this] { io.run(); });
    }
    // The links are stopped and destroyed while the executor still runs; releasing the work guard
    // afterwards lets run() return, and the join can end.
    void TearDown() override {
        links->stop();
        links.reset();
        guarda.reset();
        executor.join();
    }
    std::size_t quantos() {
        std::lock_guard lock(trava);
        return eventos.size();
    }

    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> guarda{io.get_executor()};
    std::thread executor;
    std::shared_ptr<MemoryDefaults> defaults = std::make_shared<MemoryDefaults>();
    std::shared_ptr<testing::BarramentoFalso> barramento =
        std::make_shared<testing::BarramentoFalso>();
    std::unique_ptr<UsbScreenLinks> links;
    std::mutex trava;
    std::vector<UsbLinkEvent> eventos;
};

TEST_F(LinksComBarramentoFalso, SwitchedOffItTouchesNothingUntilTheNextStart) {
    defaults->setBool("screen.usb", false);
    // Asked before any start, with the switch off: it must neither fail nor wake the bus.
    links->retry("R52T");
    links->start();
    // An arrival is reported half a second after it is seen, so 800 ms would be enough for one to
    // show if the switch were ignored.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_EQ(quantos(), 0u);
    // No callback was handed to the bus, so watching never began.
    EXPECT_FALSE(barramento->aoEvento);

    // A value that is not a boolean does not count as off. The setting is read again at this
    // start, with no new object needed.
    defaults->setString("screen.usb", "sim");
    links->start();
    // quantos takes the lock itself, and the mutex is not recursive, so the test locks only after
    // this wait.
    ASSERT_TRUE(testing::eventually([&] { return quantos() == 1; }));
    std::lock_guard lock(trava);
    EXPECT_EQ(eventos[0], (UsbLinkEvent{UsbLinkEvent::Arrived{
                              {"R52T", 0x04E8, 0x6860, "Galaxy Tab", 0x01200000}, true}}));
    EXPECT_FALSE(links->origin(50000));
}

TEST(RegistroDeTrocasNosDefaults, ListsAreBoundedAndStoredAsTheirKeysSay) {
    auto defaults = std::make_shared<MemoryDefaults>();
    RegistroDeTrocasDefaults registro(defaults);
    const Clock::WallTime hora{std::chrono::seconds(1'700'000'000)};
    // Locations 0 to 32 make 33 records. The list keeps 32 and drops the oldest, so location 1 is
    // now in front.
    for (std::uint32_t i = 0; i < 33; ++i)
        registro.gravar({i, "S" + std::to_string(i), hora});
    auto trocas = registro.trocas();
    ASSERT_EQ(trocas.size(), 32u);
    EXPECT_EQ(trocas.front().locationId, 1u);
    // Location 5 is already listed; writing it again puts the new record last instead of in its
    // old place.
    registro.gravar({5, "novo", hora + std::chrono::seconds(1)});
    trocas = registro.trocas();
    EXPECT_EQ(trocas.back(), (TrocaRegistrada{5, "novo", hora + std::chrono::seconds(1)}));
    const auto dados = defaults->dataValue("screen.usb.trocas");
    ASSERT_TRUE(dados);
    const std::string json(dados->begin(), dados->end());
    // Stored as seconds since 2001-01-01 rather than 1970: 1700000001 - 978307200 = 721692801.
    EXPECT_NE(json.find("\"hora\":721692801"), std::string::npos) << json.substr(0, 200);

    // A record without "hora" spoils the whole list.
    const std::string sem = R"([{"locationId":1,"serial":"A"}])";
    defaults->setData("screen.usb.trocas", Defaults::Bytes(sem.begin(), sem.end()));
    EXPECT_TRUE(registro.trocas().empty());
    // Deleting from an unreadable list must do no harm, and the next write must work. Deleting the
    // last record then removes the key instead of storing an empty list.
    registro.apagar(1);
    registro.gravar({1, "A", hora});
    registro.apagar(1);
    EXPECT_FALSE(defaults->contains("screen.usb.trocas"));

    for (int i = 0; i < 33; ++i)
        registro.marcarQueAbriu("T" + std::to_string(i));
    // T20 is already listed, so it is neither repeated nor moved: the list still runs from T1 to
    // T32.
    registro.marcarQueAbriu("T20");
    auto abriram = *defaults->stringListValue("screen.usb.jaAbriram");
    EXPECT_EQ(abriram.size(), 32u);
    EXPECT_EQ(abriram.front(), "T1");
    EXPECT_EQ(abriram.back(), "T32");
    // An empty request and an unknown serial both leave the stored list as it was.
    UsbScreenLinks::forgetOpenedSerials({}, defaults);
    registro.esquecer({"nenhum"});
    EXPECT_EQ(*defaults->stringListValue("screen.usb.jaAbriram"), abriram);
    UsbScreenLinks::forgetOpenedSerials(abriram, defaults);
    EXPECT_FALSE(defaults->contains("screen.usb.jaAbriram"));
}

}  // namespace
}  // namespace quorveline
