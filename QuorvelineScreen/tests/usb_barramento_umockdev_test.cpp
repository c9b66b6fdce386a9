// The libusb bus against devices simulated by umockdev (descriptors and sysfs
// attributes through the real libusb): what arrives, the serial and name
// fallbacks, the accessory interface test and the Android interface test.
// Runs under `umockdev-run -d tests/data/usb_cabo.umockdev` (ctest
// screen_tests_umockdev); skipped outside it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "QuorvelineScreen/usb/libusb/barramento_libusb.h"

namespace quorveline {

// Lets GoogleTest print a readable device when a comparison fails. It is found by
// argument-dependent lookup, so it has to stay outside the unnamed namespace below. The id is not
// printed.
void PrintTo(const AparelhoUSB& a, std::ostream* os) {
    *os << std::hex << a.vid << ":" << a.pid << " loc " << a.locationId << " " << a.serial << " / "
        << a.nome;
}

namespace {

TEST(BarramentoUmockdev, ReportsThePresentDevicesWithTheirFallbacks) {
    if (!std::getenv("UMOCKDEV_DIR"))
        GTEST_SKIP() << "runs under umockdev-run";
    BarramentoLibusb barramento;
    std::vector<EventoDoBarramento> eventos;
    // The executor runs each task on the spot. The test reads eventos right afterwards with no
    // lock or wait, so the devices already present must be reported before iniciar() returns.
    ASSERT_TRUE(barramento.iniciar([](std::function<void()> f) { f(); },
                                   [&](const EventoDoBarramento& e) { eventos.push_back(e); }));
    std::vector<AparelhoUSB> aparelhos;
    std::vector<std::uint32_t> acessorios;
    for (const auto& e : eventos) {
        if (const auto* c = std::get_if<EventoDoBarramento::Chegou>(&e.value)) {
            auto a = c->aparelho;
            // The id is the bus's own choice: it must not be zero, and is then cleared so that
            // whole devices can be compared.
            EXPECT_NE(a.id, 0u);
            a.id = 0;
            aparelhos.push_back(a);
        } else if (const auto* i =
                       std::get_if<EventoDoBarramento::InterfaceDeAcessorio>(&e.value)) {
            acessorios.push_back(i->locationId);
        }
    }
    // The order of discovery is not part of what is tested.
    std::sort(aparelhos.begin(), aparelhos.end(),
              [](const auto& a, const auto& b) { return a.locationId < b.locationId; });
    // The location holds the bus number in the top byte, then one hex digit per port: 0x01410000
    // is port 1 of the hub at bus 1, port 4. Where the serial falls back, it is "loc-" and the
    // location in eight hex digits, which stays the same while the device keeps its port.
    EXPECT_EQ(aparelhos, (std::vector<AparelhoUSB>{
                             {0, 0x04E8, 0x6860, 0x01200000, "R52T", "Galaxy Tab"},
                             {0, 0x1234, 0x0001, 0x01300000, "loc-01300000", "Android"},
                             {0, 0x05E3, 0x0608, 0x01400000, "loc-01400000", "USB2.0 Hub"},
                             {0, 0x18D1, 0x2D01, 0x01410000, "ACC1", "Android Accessory"},
                             {0, 0x18D1, 0x2D01, 0x01500000, "ACC2", "Sem interface zero"},
                             {0, 0x18D1, 0x2D00, 0x01600000, "ACC3", "Só entrada"},
                         }));
    // Only interface 0 of an accessory-mode device counts.
    std::sort(acessorios.begin(), acessorios.end());
    // 0x01500000 is absent because it has no interface 0. 0x01600000 is listed although opening it
    // fails below: the event says that the interface exists, not that a channel can be opened on
    // it.
    EXPECT_EQ(acessorios, (std::vector<std::uint32_t>{0x01410000, 0x01600000}));

    EXPECT_TRUE(barramento.temInterfaceAndroid(0x01200000));   // 6/1/1 only
    EXPECT_TRUE(barramento.temInterfaceAndroid(0x01300000));   // 255/66/1
    EXPECT_FALSE(barramento.temInterfaceAndroid(0x01500000));  // 255/255/0
    EXPECT_FALSE(barramento.temInterfaceAndroid(0x01700000));  // nothing there
    // Both failures must arrive as ErroUSB with their own message, so that a missing interface can
    // be told from one lacking the bulk pair.
    try {
        barramento.abrirCanal(0x01500000);
        ADD_FAILURE() << "opened a device without interface 0";
    } catch (const ErroUSB& e) {
        EXPECT_EQ(e.message(), "interface do acessório ainda não apareceu");
    }
    try {
        barramento.abrirCanal(0x01600000);
        ADD_FAILURE() << "opened an interface with a bulk IN endpoint only";
    } catch (const ErroUSB& e) {
        EXPECT_EQ(e.message(), "interface sem o par de endpoints bulk");
    }
    // A second start keeps the first handler and reports nothing again.
    const auto antes = eventos.size();
    EXPECT_TRUE(barramento.iniciar([](std::function<void()> f) { f(); },
                                   [&](const EventoDoBarramento&) { ADD_FAILURE(); }));
    EXPECT_EQ(eventos.size(), antes);
    barramento.parar();
    // Restarting a device the bus does not have gives a failure value with its reason; std::get
    // would throw if the result held anything else.
    EXPECT_EQ(std::get<ResultadoDoReinicio::Falhou>(barramento.reiniciar(1).value).motivo,
              "aparelho saiu do barramento");
}

}  // namespace
}  // namespace quorveline

#include <umockdev.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>

namespace quorveline {
namespace {

// Under umockdev-wrapper: a testbed of our own, whose uevents reach libusb's
// hot-plug monitor.
TEST(BarramentoUmockdevHotplug, ArrivalsAndDeparturesComeFromUevents) {
    // The preloaded library is what redirects sysfs and uevents to the testbed, so without it this
    // test has nothing to run against.
    const char* preload = std::getenv("LD_PRELOAD");
    if (!preload || std::string_view(preload).find("libumockdev-preload") == std::string_view::npos)
        GTEST_SKIP() << "runs under umockdev-wrapper";
    UMockdevTestbed* testbed = umockdev_testbed_new();
    std::ifstream arquivo(QUORVELINE_SOURCE_DIR "/QuorvelineScreen/tests/data/usb_cabo.umockdev");
    std::stringstream texto;
    texto << arquivo.rdbuf();
    const std::string tudo = texto.str();
    // The first device (the tablet) is plugged in later.
    const auto segundo = tudo.find("\n\nP:");
    const std::string tablet = tudo.substr(0, segundo + 1);
    ASSERT_TRUE(
        umockdev_testbed_add_from_string(testbed, tudo.substr(segundo + 2).c_str(), nullptr));

    // Here events also arrive later from the bus's monitoring, so every access to eventos while
    // the bus runs takes the lock.
    std::mutex trava;
    std::condition_variable sinal;
    std::vector<EventoDoBarramento> eventos;
    BarramentoLibusb barramento;
    ASSERT_TRUE(barramento.iniciar([](std::function<void()> f) { f(); },
                                   [&](const EventoDoBarramento& e) {
                                       std::lock_guard lock(trava);
                                       eventos.push_back(e);
                                       sinal.notify_all();
                                   }));
    const auto presentes = [&] {
        std::lock_guard lock(trava);
        return eventos.size();
    }();
    // The five are the six devices of the previous test less the tablet; the interfaces are those
    // at 0x01410000 and 0x01600000.
    EXPECT_EQ(presentes, 7u);  // five devices and two accessory interfaces

    ASSERT_TRUE(umockdev_testbed_add_from_string(testbed, tablet.c_str(), nullptr));
    const char* caminho = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2";
    // Adding the description only puts the device into the testbed; the uevent is what announces
    // it. The description has to come first, so that the device can be read when the event is
    // handled.
    umockdev_testbed_uevent(testbed, caminho, "add");
    std::unique_lock lock(trava);
    // The tablet is not in accessory mode, so its arrival adds one event and no interface event: 7
    // + 1 = 8. The wait gives up the lock while it sleeps, which lets the handler append.
    ASSERT_TRUE(sinal.wait_for(lock, std::chrono::seconds(5), [&] { return eventos.size() == 8; }));
    const auto chegou = std::get<EventoDoBarramento::Chegou>(eventos.back().value).aparelho;
    EXPECT_EQ(chegou.serial, "R52T");
    lock.unlock();

    umockdev_testbed_uevent(testbed, caminho, "remove");
    lock.lock();
    ASSERT_TRUE(sinal.wait_for(lock, std::chrono::seconds(5), [&] { return eventos.size() == 9; }));
    // A departure is matched to its arrival by id, so the bus must keep the id it gave out.
    EXPECT_EQ(std::get<EventoDoBarramento::Saiu>(eventos.back().value).id, chegou.id);
    lock.unlock();
    // The bus stops before the testbed it is reading from is released.
    barramento.parar();
    g_object_unref(testbed);
}

}  // namespace
}  // namespace quorveline
