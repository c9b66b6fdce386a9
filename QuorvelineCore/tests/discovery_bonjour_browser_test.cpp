/*
 * Drives a service browser against a fake platform and checks the events it sends: list changes,
 * state changes and malformed announcements. Work is queued on the io_context, so drain() has to
 * run before events are looked at. Results pass from the fake through the browser, which filters,
 * merges and sorts them, into events, and take() removes them from there. Time comes from a manual
 * clock, so lastSeen can be checked exactly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <asio/io_context.hpp>

#include "QuorvelineCore/discovery/bonjour_browser.h"
#include "discovery_testing.h"
#include "fakes/fake_service_browser.h"

namespace quorveline {
namespace {

using namespace quorveline::testing;
using namespace std::chrono_literals;
using Event = BonjourBrowser::Event;
using State = BonjourBrowser::State;

class BonjourBrowserTest : public ::testing::Test {
  protected:
    void drain() {
        // run() returns when no work is left and leaves the context stopped; without restart() the
        // next run() would return at once and deliver nothing.
        io.restart();
        io.run();
    }

    void listen() {
        browser->events(posterFor(io.get_executor()),
                        [this](const Event& e) { events.push_back(e); });
        drain();
    }

    // Starts, registers and lets the platform report ready; forgets those events.
    void startBrowsing() {
        listen();
        browser->start();
        // Runs the queued start, which makes the fake that platform() returns; calling back()
        // while none has been created would be undefined.
        drain();
        platform().report(BrowseState::Kind::ready);
        drain();
        events.clear();
    }

    FakeServiceBrowser& platform() {
        // The mutex guards created, which is shared with the fakes. The last entry is the latest
        // browse: after a stop and a new start there are two.
        std::lock_guard lock(platformLog->mutex);
        return *platformLog->created.back();
    }

    void report(std::vector<BrowseResult> results) {
        platform().report(std::move(results));
        drain();
    }

    // Empties events as it hands them over, so the next check sees just what came afterwards.
    std::vector<Event> take() { return std::exchange(events, {}); }

    static DiscoveredDevice device(const DiscoveryRecord& record, ServiceEndpoint endpoint) {
        // The last field stays at its default; tests check lastSeen against the clock on their
        // own.
        return DiscoveredDevice{record, endpoint, endpoint.name, {}};
    }
    static DiscoveredDevice device(const DiscoveryRecord& record) {
        return device(record, endpointFor(instanceName(record)));
    }
    static Event listed(std::vector<DiscoveredDevice> devices) {
        return BonjourBrowser::DevicesChanged{std::move(devices)};
    }

    // Declaration order matters: browser is built from io, platformLog, self and clock, so these
    // must come before it.
    asio::io_context io;
    std::shared_ptr<FakeServiceBrowser::Log> platformLog =
        std::make_shared<FakeServiceBrowser::Log>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    DiscoveryRecord self = recordFor(99, "Este computador", Platform::macos, ServiceRole::host);
    std::shared_ptr<BonjourBrowser> browser = BonjourBrowser::create(
        io.get_executor(), FakeServiceBrowser::factory(platformLog), self.deviceId, clock);
    std::vector<Event> events;
};

TEST_F(BonjourBrowserTest, ConsumerFirstGetsTheCurrentListThenTheStates) {
    listen();
    // Attaching replays the list, even an empty one, but sends no state.
    EXPECT_EQ(take(), std::vector<Event>{listed({})});
    EXPECT_EQ(browser->state(), State::idle());

    browser->start();
    drain();
    ASSERT_EQ(platformLog->requests, std::vector<std::string>{"_quorveline._tcp local."});
    platform().report(BrowseState::Kind::waiting);  // ignored
    platform().report(BrowseState::Kind::ready);
    platform().report(BrowseState::Kind::ready);
    drain();
    // Waiting causes no event and a second ready changes nothing, so one state event comes out of
    // three reports.
    EXPECT_EQ(take(), std::vector<Event>{BonjourBrowser::StateChanged{State::browsing()}});
    EXPECT_EQ(browser->state(), State::browsing());

    // A new consumer replaces the first and gets the list replayed; the first
    // hears nothing more.
    std::vector<Event> second;
    browser->events(posterFor(io.get_executor()), [&](const Event& e) { second.push_back(e); });
    drain();
    const auto phone = recordFor(1, "Pixel");
    report({resultFor(phone)});
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(second, (std::vector<Event>{listed({}), listed({device(phone)})}));
}

TEST_F(BonjourBrowserTest, ListsDevicesSortedAndLeavesThisComputerOut) {
    startBrowsing();
    const auto lower = recordFor(1, "alpha");
    const auto upper = recordFor(2, "Bravo");
    const auto twinA = recordFor(3, "Gêmeo");
    const auto twinB = recordFor(4, "Gêmeo");
    const auto newer = recordFor(5, "Futuro", Platform::windows, ServiceRole::host, 2);
    report({resultFor(lower), resultFor(twinB), resultFor(self), resultFor(upper), resultFor(newer),
            resultFor(twinA)});

    // Equal names are ordered by device id; the ids come from recordFor, so the test compares them
    // instead of assuming an order.
    auto [first, second] =
        twinA.deviceId < twinB.deviceId ? std::pair{twinA, twinB} : std::pair{twinB, twinA};
    ASSERT_EQ(events.size(), 1u);
    // Six results give five devices, as the browser's own id is left out. Names sort by code value
    // and not by alphabet: Bravo and Futuro come before alpha, since capitals are below small
    // letters.
    const auto& list = std::get<BonjourBrowser::DevicesChanged>(events[0]).devices;
    EXPECT_EQ(list, (std::vector<DiscoveredDevice>{device(upper), device(newer), device(first),
                                                   device(second), device(lower)}));
    EXPECT_FALSE(list[1].record.isCompatibleVersion());  // listed all the same
    EXPECT_EQ(list[0].lastSeen, clock->now());
    EXPECT_EQ(list[0].id(), upper.deviceId);
}

TEST_F(BonjourBrowserTest, ComparesNamesInCanonicalForm) {
    startBrowsing();
    // "É" decomposed (E + combining acute) sorts as the composed form, after "F"
    // would not hold by bytes alone: E (0x45) < F, but É (U+00C9) > F.
    const auto decomposed = recordFor(1, "E\xCC\x81rico");
    const auto plain = recordFor(2, "Fabio");
    report({resultFor(decomposed), resultFor(plain)});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], listed({device(plain), device(decomposed)}));
}

TEST_F(BonjourBrowserTest, EmitsOnlyWhenTheListChanges) {
    startBrowsing();
    const auto phone = recordFor(1, "Pixel");
    const auto firstSeen = clock->now();
    report({resultFor(phone)});
    EXPECT_EQ(take().size(), 1u);

    // A later time alone is no change: no event goes out and lastSeen is not touched, as the
    // replay below shows.
    clock->advance(30s);
    report({resultFor(phone)});
    EXPECT_TRUE(take().empty());
    // The stored entry keeps the time of the set that changed the list.
    listen();
    auto replay = take();
    ASSERT_EQ(replay.size(), 1u);
    EXPECT_EQ(std::get<BonjourBrowser::DevicesChanged>(replay[0]).devices.at(0).lastSeen,
              firstSeen);

    struct Change {
        const char* what;
        BrowseResult result;
    };
    auto renamed = phone;
    renamed.displayName = "Pixel novo";
    auto otherRole = phone;
    otherRole.role = ServiceRole::host;
    auto otherPlatform = phone;
    otherPlatform.platform = Platform::ios;
    auto otherInstance = resultFor(phone);
    otherInstance.endpoint.name = "Outro nome [ABCDEF]";
    auto otherPort = resultFor(phone);
    otherPort.endpoint.port = 5000;
    // Each entry replaces the whole set and is compared with the entry before it, so "role" also
    // undoes the new name, and the last one shows that going back to the first is a change like
    // the others.
    const std::vector<Change> changes{
        {"display name", resultFor(renamed)},
        {"role", resultFor(otherRole)},
        {"platform", resultFor(otherPlatform)},
        {"instance name", otherInstance},
        {"endpoint", otherPort},
        {"back to the first", resultFor(phone)},
    };
    for (const auto& change : changes) {
        clock->advance(1s);
        report({change.result});
        auto got = take();
        ASSERT_EQ(got.size(), 1u) << change.what;
        const auto& list = std::get<BonjourBrowser::DevicesChanged>(got[0]).devices;
        ASSERT_EQ(list.size(), 1u) << change.what;
        EXPECT_EQ(list[0].endpoint, change.result.endpoint) << change.what;
        EXPECT_EQ(list[0].serviceName, change.result.endpoint.name) << change.what;
        EXPECT_EQ(list[0].lastSeen, clock->now()) << change.what;
    }

    report({});
    EXPECT_EQ(take(), std::vector<Event>{listed({})});
}

TEST_F(BonjourBrowserTest, ReportsMalformedAnnouncementsAndListsThemOnceComplete) {
    startBrowsing();
    const auto phone = recordFor(1, "Pixel");
    auto noRole = resultFor(phone);
    noRole.txt->erase("role");
    auto badSelf = resultFor(self);
    (*badSelf.txt)["v"] = "0";
    auto noTxt = resultFor(recordFor(2, "Sem TXT"));
    noTxt.txt.reset();

    // Three results, two events: the one with no TXT at all is passed over in silence, this
    // computer's own malformed announcement is reported too, and the list stays empty and so is
    // not sent.
    report({noRole, badSelf, noTxt});
    EXPECT_EQ(
        take(),
        (std::vector<Event>{
            BonjourBrowser::MalformedAnnouncement{"Pixel [" + phone.deviceId.substr(0, 6) + "]",
                                                  "campo obrigatório ausente: role (chave: role)"},
            BonjourBrowser::MalformedAnnouncement{instanceName(self),
                                                  "versão inválida: 0 (chave: v)"},
        }));

    // Every change of the set reports it again; the completed one is listed.
    report({noRole, resultFor(recordFor(3, "Tablet"))});
    auto got = take();
    // The malformed report comes first, then the list with the tablet, which the bad entry does
    // not hold back.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<BonjourBrowser::MalformedAnnouncement>(got[0]));
    report({resultFor(phone), resultFor(recordFor(3, "Tablet"))});
    EXPECT_EQ(take(), std::vector<Event>{listed({device(phone), device(recordFor(3, "Tablet"))})});
}

TEST_F(BonjourBrowserTest, MalformedReasonIsAlwaysText) {
    startBrowsing();
    auto result = resultFor(recordFor(1, "Pixel"));
    (*result.txt)["role"] = "\xFF\xFE";
    report({result});
    ASSERT_EQ(events.size(), 1u);
    // Neither FF nor FE can begin a UTF-8 sequence, so each becomes its own U+FFFD, the bytes EF
    // BF BD.
    EXPECT_EQ(std::get<BonjourBrowser::MalformedAnnouncement>(events[0]).reason,
              "papel desconhecido: \xEF\xBF\xBD\xEF\xBF\xBD (chave: role)");
}

TEST_F(BonjourBrowserTest, OneEndpointPerDeviceWhateverTheOrderOfInterfaces) {
    startBrowsing();
    const auto phone = recordFor(1, "Pixel");
    // One phone seen on four interfaces. IPv4 is preferred to IPv6 and then the lower interface
    // number wins, so 2 is expected here, although 1 is the lowest.
    const std::vector<BrowseResult> seen{
        resultFor(phone, 3, AddressFamily::ipv6),
        resultFor(phone, 2, AddressFamily::ipv4),
        resultFor(phone, 1, AddressFamily::ipv6),
        resultFor(phone, 4, AddressFamily::ipv4),
    };
    auto order = seen;
    // next_permutation reaches every order only when it starts from the sorted one; four entries
    // give 24 rounds.
    std::sort(order.begin(), order.end(),
              [](const auto& a, const auto& b) { return preferEndpoint(a.endpoint, b.endpoint); });
    int emitted = 0;
    do {
        report(order);
        for (const auto& e : take()) {
            ++emitted;
            EXPECT_EQ(e, listed({device(phone, endpointFor(instanceName(phone), 2))}));
        }
    } while (std::next_permutation(order.begin(), order.end(), [](const auto& a, const auto& b) {
        return preferEndpoint(a.endpoint, b.endpoint);
    }));
    // The first of the 24 reports changes the list; the other 23 lead to the same endpoint and
    // stay silent.
    EXPECT_EQ(emitted, 1);

    // Losing an endpoint that was not chosen changes nothing; losing the chosen
    // one moves to the next by the same rule.
    report({seen[0], seen[1], seen[2]});
    EXPECT_TRUE(take().empty());
    // With both IPv4 entries gone, interface 1 wins over 3.
    report({seen[0], seen[2]});
    EXPECT_EQ(take(), std::vector<Event>{listed({device(
                          phone, endpointFor(instanceName(phone), 1, AddressFamily::ipv6))})});
}

TEST_F(BonjourBrowserTest, StartStopAndRestart) {
    listen();
    browser->start();
    // A second start while the first is under way adds nothing: one platform browser is created.
    browser->start();
    drain();
    ASSERT_EQ(platformLog->created.size(), 1u);
    platform().report(BrowseState::Kind::ready);
    report({resultFor(recordFor(1, "Pixel"))});
    take();

    browser->stop();
    drain();
    EXPECT_EQ(platformLog->cancels, 1);
    // The list is emptied before the state goes idle, so a consumer does not see idle with old
    // devices.
    EXPECT_EQ(take(),
              (std::vector<Event>{listed({}), BonjourBrowser::StateChanged{State::idle()}}));

    browser->start();
    drain();
    ASSERT_EQ(platformLog->created.size(), 2u);
    platform().report(BrowseState::Kind::ready);
    drain();
    EXPECT_EQ(take(), std::vector<Event>{BonjourBrowser::StateChanged{State::browsing()}});
    // What the new browse reports starts from an empty list.
    report({resultFor(recordFor(2, "Tablet"))});
    EXPECT_EQ(take(), std::vector<Event>{listed({device(recordFor(2, "Tablet"))})});

    browser->stop();
    browser->stop();  // no browse left: still an empty list
    drain();
    // Each stop sends its empty list, but idle comes once and after both lists, so the state event
    // must not be expected right behind the first stop's list.
    EXPECT_EQ(take(), (std::vector<Event>{listed({}), listed({}),
                                          BonjourBrowser::StateChanged{State::idle()}}));
}

TEST_F(BonjourBrowserTest, FailureIsReportedOnceAndTheListStays) {
    startBrowsing();
    const auto phone = recordFor(1, "Pixel");
    report({resultFor(phone)});
    take();

    platform().report(BrowseState::Kind::failed, "Daemon connection failed");
    platform().report(BrowseState::Kind::failed, "Daemon connection failed");
    drain();
    // The second failure gives no event, and no empty list is sent: the devices found before it
    // stay listed.
    EXPECT_EQ(take(), std::vector<Event>{
                          BonjourBrowser::StateChanged{State::failed("Daemon connection failed")}});
    EXPECT_EQ(browser->state(), State::failed("Daemon connection failed"));
    listen();
    EXPECT_EQ(take(), std::vector<Event>{listed({device(phone)})});

    // stop() also ends a failed browse and brings the state back to idle.
    browser->stop();
    drain();
    EXPECT_EQ(browser->state(), State::idle());
}

}  // namespace
}  // namespace quorveline
