/*
 * Tests shared building blocks of the core: event delivery, UUIDs, JSON, log escaping, clocks, the
 * log's byte budget and programs started apart from the process. The log budget cases run on
 * virtual time through LogOutput, which takes lines in time order and adds up what was written and
 * what the summaries report as folded. One more case goes through Log itself, whose sink and clock
 * are process-wide and must be reset. The last case changes the process's real descriptor limit
 * and puts it back at its end.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/strand.hpp>

#include "QuorvelineCore/common/clock.h"
#include "QuorvelineCore/common/descriptor_limit.h"
#include "QuorvelineCore/common/detached_program.h"
#include "QuorvelineCore/common/event_stream.h"
#include "QuorvelineCore/common/json.h"
#include "QuorvelineCore/common/log.h"
#include "QuorvelineCore/common/log_budget.h"
#include "QuorvelineCore/common/uuid.h"
#include "support/temp_dir.h"

using namespace quorveline;

namespace {

enum class Shade { white, blue };
enum class Role { control, bulk };

}  // namespace

// Having a fallback makes reading lenient: a string that is not in the table, such as "purple",
// gives Shade::white instead of an error.
template <>
struct quorveline::json::EnumStrings<Shade> {
    static constexpr std::array<std::pair<Shade, std::string_view>, 2> values{
        {{Shade::white, "white"}, {Shade::blue, "blue"}}};
    static constexpr Shade fallback = Shade::white;
};

// Without a fallback an unknown string is an error, so reading "nope" as a Role throws.
template <>
struct quorveline::json::EnumStrings<Role> {
    static constexpr std::array<std::pair<Role, std::string_view>, 2> values{
        {{Role::control, "control"}, {Role::bulk, "bulk"}}};
};

// Events wait in the stream until a consumer attaches, which then gets 1 and 2 before 3. After
// finish() an emit is dropped, so 4 never arrives.
TEST(EventStream, EventsEmittedBeforeAttachAreDeliveredInOrder) {
    EventStream<int> stream;
    stream.emit(1);
    stream.emit(2);
    std::vector<int> seen;
    stream.attach(inlinePoster(), [&](const int& v) { seen.push_back(v); });
    stream.emit(3);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
    stream.finish();
    stream.emit(4);
    EXPECT_EQ(seen.size(), 3u);
}

TEST(EventStream, DeliversOnTheConsumerStrandInOrderAcrossProducers) {
    asio::io_context io;
    auto strand = asio::make_strand(io);
    EventStream<int> stream;
    std::vector<int> seen;
    stream.attach(strand, [&](const int& v) { seen.push_back(v); });
    std::thread producer([&] {
        for (int i = 0; i < 1000; ++i)
            stream.emit(i);
    });
    // The io_context is not running yet, so the thousand deliveries wait; run() then calls the
    // handler on this thread alone, which is why seen needs no lock.
    producer.join();
    io.run();
    ASSERT_EQ(seen.size(), 1000u);
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ(seen[i], i);
}

TEST(Uuid, CanonicalFormsAndRejects) {
    const auto u = Uuid::random();
    const auto lower = u.lowercased();
    EXPECT_EQ(lower.size(), 36u);
    // Index 14 follows eight digits, a hyphen, four digits and another hyphen: it is the version
    // digit, 4 for a random UUID.
    EXPECT_EQ(lower[14], '4');
    EXPECT_TRUE(Uuid::isCanonical(lower));
    EXPECT_TRUE(Uuid::isCanonical(u.uppercased()));
    EXPECT_EQ(Uuid::parse(u.uppercased()), u);
    EXPECT_NE(Uuid::random(), u);
    // Several of these miss by one detail: no hyphens, a hyphen one place early at the right
    // length of 36, a digit that is not hexadecimal, 37 characters, and an underscore for the last
    // hyphen.
    for (const char* bad :
         {"", "../x", "0123456789abcdef0123456789abcdef", "0123456-89ab-cdef-0123-456789abcdef0",
          "g1234567-89ab-cdef-0123-456789abcdef", "01234567-89ab-cdef-0123-456789abcdeff",
          "01234567-89ab-cdef-0123_456789abcdef"}) {
        EXPECT_FALSE(Uuid::isCanonical(bad)) << bad;
    }
}

TEST(Json, WriterIsCompactSortedAndRefusesNonFinite) {
    json::Json obj = {{"zeta", 1}, {"alpha", {{"b", true}, {"a", "é/"}}}, {"mid", 1.5}};
    EXPECT_EQ(json::write(obj), R"({"alpha":{"a":"é/","b":true},"mid":1.5,"zeta":1})");
    EXPECT_THROW(json::write(json::Json{{"x", {std::nan("")}}}), json::JsonWriteError);
    EXPECT_THROW(json::write(json::Json{{"x", INFINITY}}), json::JsonWriteError);
}

// optional() treats null and an absent key alike, while required() throws for null. Numbers are
// not bent to fit: 3.5 does not become 3, -1 is refused for an unsigned type, and a string is not
// taken for an integer.
TEST(Json, MemberReadingRules) {
    const auto obj =
        json::parse(R"({"n":null,"i":3,"f":3.5,"neg":-1,"s":"x","e":"purple","r":"nope"})");
    EXPECT_EQ(json::optional<std::string>(obj, "n"), std::nullopt);
    EXPECT_EQ(json::optional<std::string>(obj, "absent"), std::nullopt);
    EXPECT_THROW(json::required<std::string>(obj, "n"), json::JsonReadError);
    EXPECT_EQ(json::required<std::int64_t>(obj, "i"), 3);
    EXPECT_THROW(json::required<std::int64_t>(obj, "f"), json::JsonReadError);
    EXPECT_THROW(json::required<std::uint64_t>(obj, "neg"), json::JsonReadError);
    EXPECT_THROW(json::required<std::int64_t>(obj, "s"), json::JsonReadError);
    EXPECT_EQ(json::required<Shade>(obj, "e"), Shade::white);           // lenient
    EXPECT_THROW(json::required<Role>(obj, "r"), json::JsonReadError);  // strict
    EXPECT_THROW(json::parse("{"), json::JsonReadError);
}

TEST(Log, EscapesControlCharactersOfPeerText) {
    EXPECT_EQ(escapePeerText("a\nb\tc\x1b[31m\x7f"), "a\\nb\\tc\\u{1B}[31m\\u{7F}");
    EXPECT_EQ(escapePeerText("ção \xC2\x85"), "ção \\u{85}");
    // Bytes that are not UTF-8 cannot slip through as raw C1 controls.
    EXPECT_EQ(escapePeerText("a\x9B"
                             "2J\xC3"),
              "a\\x{9B}2J\\x{C3}");
    EXPECT_EQ(escapePeerText("\xED\xA0\x80é"), "\\x{ED}\\x{A0}\\x{80}é");
    // Direction controls and line separators, escaped as the windows show them;
    // other characters of the same blocks pass.
    EXPECT_EQ(escapePeerText("Pixel\u202Egpj.exe\u202C \u2066x\u2069\u061C\u2028\u200F"),
              "Pixel\\u{202E}gpj.exe\\u{202C} \\u{2066}x\\u{2069}\\u{061C}\\u{2028}\\u{200F}");
    EXPECT_EQ(escapePeerText("a\u2014b\u2070\u0610"), "a\u2014b\u2070\u0610");
    // A bounded copy cuts between characters and says how much it left out.
    EXPECT_EQ(escapePeerText("abc", 3), "abc");
    // The limit counts bytes of the input: after a, the two-byte ç would end at byte 3, past the
    // limit of 2, so 1 of the 7 bytes is kept and 6 are left out.
    EXPECT_EQ(escapePeerText("ação\n", 2), "a…(+6 bytes)");
    // 200 of the 1048576 bytes are kept and each is written as two characters, so the longer
    // escapes do not count toward the limit.
    EXPECT_EQ(escapePeerText(std::string(1 << 20, '\r'), 200).size(),
              200 * 2 + std::string("…(+1048376 bytes)").size());
}

TEST(Clock, ManualClockAdvancesBothTimes) {
    ManualClock clock;
    const auto wall = clock.now();
    const auto up = clock.uptime();
    clock.advance(std::chrono::seconds(5));
    EXPECT_EQ(clock.now() - wall, std::chrono::seconds(5));
    EXPECT_EQ(clock.uptime() - up, std::chrono::seconds(5));
    EXPECT_EQ(epochMillis(fromEpochMillis(-1)), -1);
    EXPECT_EQ(epochMillis(Clock::WallTime{std::chrono::microseconds{1900}}), 1);
}

// ---- what all lines of one output may take together ---------------------------

namespace quorveline {
namespace {

using namespace std::chrono_literals;

// Feeds lines to a budget on virtual time and keeps what went out.
struct LogOutput {
    struct Written {
        Clock::Uptime at;
        std::string text;
    };

    void offer(const std::string& text, Clock::Uptime at) {
        ++offered;
        // The extra byte is the line feed that ends a written line. A verdict can carry a summary
        // and also let the line through; the summary then goes out first.
        const auto verdict = budget.take(LogBudget::kindOf(text), text.size() + 1, at);
        if (verdict.summary) {
            written.push_back({at, *verdict.summary});
            std::smatch counted;
            const std::regex pattern("^mais ([0-9]+) linha\\(s\\) do registro omitida\\(s\\)");
            EXPECT_TRUE(std::regex_search(*verdict.summary, counted, pattern)) << *verdict.summary;
            folded += std::stoul(counted[1]);
        }
        if (verdict.write) {
            written.push_back({at, text});
            ++lines;
        }
    }
    // The most bytes written in any 60 s.
    std::size_t busiestMinute() const {
        std::size_t most = 0;
        std::size_t sum = 0;
        std::size_t first = 0;
        // A sliding window over written, which offer() fills in time order: each entry joins the
        // sum, and those 60 s or more older leave it. Lines at 0 s and 60 s are thus never counted
        // together, while lines at 0 s and 59 s are.
        for (std::size_t last = 0; last < written.size(); ++last) {
            sum += written[last].text.size() + 1;
            while (written[last].at - written[first].at >= 60s)
                sum -= written[first++].text.size() + 1;
            most = std::max(most, sum);
        }
        return most;
    }
    bool wrote(const std::string& text) const {
        return std::any_of(written.begin(), written.end(),
                           [&](const Written& w) { return w.text == text; });
    }

    LogBudget budget;
    std::vector<Written> written;
    // Once a summary has told of the latest folds, lines + folded equals offered; between
    // summaries the sum falls short by the folds not told of yet.
    std::size_t offered = 0;
    std::size_t lines = 0;
    std::size_t folded = 0;
};

TEST(LogBudget, FloodsStayUnderTheBoundInEveryMinuteAndEveryLineIsCounted) {
    ASSERT_LE(LogBudget::bytesPerMinuteCeiling({}), std::size_t{64 * 1024});
    struct Case {
        const char* name;
        // The text of the n-th line of the flood.
        std::function<std::string(int)> line;
    };
    const Case cases[] = {
        {"one kind",
         [](int) { return std::string("Unhandled offline frame plaintext: KEEP_ALIVE"); }},
        {"its number in each line",
         [](int n) { return "Connection from 127.0.0." + std::to_string(n % 250) + " closed"; }},
        // A peer's own text at the start of each line makes ever new kinds.
        {"ever new kinds",
         [](int n) {
             // The variation uses letters because a kind ends at the first digit. They run through
             // 26 * 26 * 26 = 17576 combinations before repeating; n = 677 gives "bab".
             return "Estranho " + std::string(1, char('a' + n % 26)) +
                    std::string(1, char('a' + n / 26 % 26)) +
                    std::string(1, char('a' + n / 676 % 26)) + " devolveu um erro";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogOutput out;
        // Ten minutes of a line every 2 ms, then one line when it is over.
        Clock::Uptime at{1000s};
        for (int n = 0; n < 300'000; ++n, at += 2ms)
            out.offer(c.line(n), at);
        // The 30 s gap is longer than the 10 s between summaries, so this call also brings out the
        // count still outstanding; without it the sum checked below could fall short.
        out.offer("a última linha", at + 30s);
        EXPECT_LE(out.busiestMinute(), LogBudget::bytesPerMinuteCeiling({}));
        EXPECT_TRUE(out.wrote("a última linha")) << "the first line of its kind";
        EXPECT_EQ(out.lines + out.folded, out.offered) << "the summaries count every fold";
        EXPECT_GT(out.lines, 100u) << "lines of the flood still go out, a few a second";
    }
}

TEST(LogBudget, ANewKindIsWrittenWhileAnotherFloods) {
    LogOutput out;
    Clock::Uptime at{1000s};
    for (int n = 0; n < 20'000; ++n, at += 1ms)
        out.offer("Unhandled offline frame encrypted: OfflineFrame KEEP_ALIVE", at);
    out.offer("par desconhecido conectou; só pode pedir pareamento", at);
    EXPECT_TRUE(out.wrote("par desconhecido conectou; só pode pedir pareamento"));
    // Its second line, at once, is one more of the flood.
    out.offer("par desconhecido conectou; só pode pedir pareamento (outra vez)", at + 1ms);
    // Both lines share their first 32 bytes and therefore their kind, so the second no longer
    // counts as new.
    EXPECT_FALSE(out.wrote("par desconhecido conectou; só pode pedir pareamento (outra vez)"));
}

TEST(LogBudget, TheSummaryComesWithinItsIntervalAndSaysHowManyWereFolded) {
    LogOutput out;
    // Time stands still here, so nothing is refilled and the loop should soon meet a refused line;
    // the cap of 1000 offers ends it if none comes.
    const Clock::Uptime at{1000s};
    const std::string line(200, 'x');
    // What the buckets hold goes out whole; the first line left out is told
    // of at once.
    while (out.lines == out.offered && out.offered < 1000)
        out.offer(line, at);
    ASSERT_LT(out.lines, out.offered);
    EXPECT_EQ(out.written.back().text,
              "mais 1 linha(s) do registro omitida(s) (no máximo 62 KiB por minuto)");
    for (int n = 0; n < 9; ++n)
        out.offer(line, at);
    // The next summary comes no sooner than 10 s later, with the nine since.
    out.offer("outra coisa", at + 9s);
    // The nine folds wait for their summary: the count is still 1 at 9 s and becomes 1 + 9 = 10 at
    // 10 s. The line offered at 9 s is not among them, so it was written.
    EXPECT_EQ(out.folded, 1u);
    out.offer("outra coisa", at + 10s);
    EXPECT_EQ(out.folded, 10u);
    EXPECT_EQ(out.lines + out.folded, out.offered);
}

TEST(LogBudget, KindsAreTheFixedStartOfALine) {
    struct Case {
        std::string text;
        std::string kind;
    };
    // A kind is the text before the first digit, at most 32 bytes of it. In the fifth case x and
    // fifteen two-byte ç take 31 bytes; a sixteenth would end at 33, so it is left out whole.
    const Case cases[] = {
        {"conexão recebida de 10.0.0.5", "conexão recebida de "},
        {"Unhandled offline frame plaintext: KEEP_ALIVE", "Unhandled offline frame plaintex"},
        {"Unhandled offline frame encrypted: OfflineFrame", "Unhandled offline frame encrypte"},
        {"1 arquivo", ""},
        // Never half a character.
        {"x" + std::string("çççççççççççççççççççç"), "xççççççççççççççç"},
        {"curta", "curta"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LogBudget::kindOf(c.text), c.kind) << c.text;
}

TEST(LogBudget, EveryLoggerSharesItAndNoTextPassesForALineOfItsOwn) {
    auto clock = std::make_shared<ManualClock>();
    Log::setClock(clock);
    std::vector<std::pair<std::string, std::string>> lines;
    Log::setSink([&](LogLevel, const std::string&, const std::string& category,
                     const std::string& message) { lines.emplace_back(category, message); });
    const Log log("dev.quorveline", "teste");
    log.notice("nome \x1b[31mvermelho\tfim");
    log.notice("linha\n[dev.quorveline:teste] notice: forjada");
    log.notice("câmera não encontrada\n  provedor: nenhum");
    for (int n = 0; n < 5000; ++n)
        log.info("Unhandled offline frame plaintext: KEEP_ALIVE");
    // The flood ran with the clock standing still; 10 s later a summary is due and the next line
    // brings it out.
    clock->advance(10s);
    log.info("Unhandled offline frame plaintext: KEEP_ALIVE");
    // Sink and clock must be reset before the checks below: a failed ASSERT returns at once, and
    // the sink would be left holding a reference to the local lines.
    Log::setSink(nullptr);
    Log::setClock(nullptr);

    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0].second, "nome \\u{1B}[31mvermelho\\tfim");
    // A line goes on indented after a line feed, as it would be written.
    EXPECT_EQ(lines[1].second, "linha\n  [dev.quorveline:teste] notice: forjada");
    EXPECT_EQ(lines[2].second, "câmera não encontrada\n  provedor: nenhum");
    std::size_t bytes = 0;
    for (const auto& [category, message] : lines)
        bytes += message.size();
    EXPECT_LE(bytes, LogBudget::bytesPerMinuteCeiling({}));
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const auto& line) {
        return line.first == "log" && line.second.starts_with("mais ");
    })) << "a summary says how many were folded";
}

}  // namespace
}  // namespace quorveline

// ---- programs started apart from this process ------------------------------

namespace quorveline {
namespace {

TEST(DetachedProgram, RunsWithTheSoftDescriptorLimitThisProcessStartedWith) {
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    if (before.rlim_max != RLIM_INFINITY && before.rlim_max < 128)
        GTEST_SKIP() << "a hard limit of " << before.rlim_max << " leaves nothing to raise";
    // Started as a desktop starts the application: the soft limit under the hard one.
    rlimit given = before;
    // At most half the hard limit, so that there is room to raise: a hard limit of 4096 gives
    // 1000, one of 1024 gives 512.
    given.rlim_cur = std::min<rlim_t>(1000, before.rlim_max / 2);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &given), 0);
    EXPECT_GT(raiseDescriptorLimit(), static_cast<long>(given.rlim_cur));
    // The limit from before the raise is remembered; the program started below has to run with
    // that one, not with the raised one.
    EXPECT_EQ(startingDescriptorLimit(), static_cast<long>(given.rlim_cur));

    testing::TempDir dir;
    const auto file = dir.path() / "limite";
    // The script writes under a temporary name and then renames, so the loop below cannot read a
    // half-written file. The path comes right after the script text and is therefore $0 in the
    // shell.
    const auto started = startDetachedProgram(
        "/bin/sh", {"-c", "ulimit -Sn > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"", file.string()});
    ASSERT_TRUE(std::holds_alternative<pid_t>(started)) << std::get<std::string>(started);
    std::string seen;
    for (int i = 0; i < 1000 && seen.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ostringstream text;
        text << std::ifstream(file).rdbuf();
        seen = text.str();
    }
    EXPECT_EQ(seen, std::to_string(given.rlim_cur) + "\n") << "nothing written within 10 s";

    const auto missing = startDetachedProgram("quorveline-programa-que-nao-existe", {});
    ASSERT_TRUE(std::holds_alternative<std::string>(missing));
    EXPECT_EQ(std::get<std::string>(missing),
              "programa não encontrado: quorveline-programa-que-nao-existe");
    ::setrlimit(RLIMIT_NOFILE, &before);
}

}  // namespace
}  // namespace quorveline
