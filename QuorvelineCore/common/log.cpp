/*
 * Brings log messages into a form fit for output and sends them to a sink, the systemd journal or
 * stderr. Log::write escapes and cuts the message, asks a shared budget whether the line may go,
 * then sends the budget's summary and the line. Sink, clock, budget and generation belong to the
 * whole process and share one mutex. Changing the sink or clock resets the budget and raises the
 * generation, by which code with counts of its own can tell that the output changed.
 */
#include "QuorvelineCore/common/log.h"

#include <sys/stat.h>
#include <syslog.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>

#include "QuorvelineCore/common/log_budget.h"
#include "QuorvelineCore/common/unicode_text.h"

#ifdef QUORVELINE_HAVE_JOURNAL
#include <systemd/sd-journal.h>
#endif

namespace quorveline {

namespace {

// Built on first use, so a static initialiser elsewhere can already log. The mutex is not
// recursive: code holding it must not call Log::clock, Log::outputGeneration or output.
std::mutex& sinkMutex() {
    static std::mutex m;
    return m;
}

Log::Sink& sinkSlot() {
    static Log::Sink sink;
    return sink;
}

// Under sinkMutex.
LogBudget& budget() {
    static LogBudget shared;
    return shared;
}

std::shared_ptr<const Clock>& clockSlot() {
    static std::shared_ptr<const Clock> clock;
    return clock;
}

std::uint64_t& generationSlot() {
    static std::uint64_t generation = 0;
    return generation;
}

int syslogPriority(LogLevel level) {
    switch (level) {
        case LogLevel::debug:
            return LOG_DEBUG;
        case LogLevel::info:
            return LOG_INFO;
        case LogLevel::notice:
            return LOG_NOTICE;
        case LogLevel::error:
            return LOG_ERR;
        case LogLevel::fault:
            return LOG_CRIT;
    }
    return LOG_INFO;
}

const char* levelName(LogLevel level) {
    switch (level) {
        case LogLevel::debug:
            return "debug";
        case LogLevel::info:
            return "info";
        case LogLevel::notice:
            return "notice";
        case LogLevel::error:
            return "error";
        case LogLevel::fault:
            return "fault";
    }
    return "info";
}

bool journalAvailable() {
#ifdef QUORVELINE_HAVE_JOURNAL
    // Looked up once and kept for the life of the process; a journal socket that appears later
    // goes unnoticed.
    static const bool available = [] {
        struct stat st {};
        return ::stat("/run/systemd/journal/socket", &st) == 0;
    }();
    return available;
#else
    return false;
#endif
}

}  // namespace

void Log::setSink(Sink sink) {
    std::lock_guard lock(sinkMutex());
    sinkSlot() = std::move(sink);
    budget().reset();
    ++generationSlot();
}

void Log::setClock(std::shared_ptr<const Clock> clock) {
    std::lock_guard lock(sinkMutex());
    clockSlot() = std::move(clock);
    // Uptimes of two clocks need not share a starting point, so what the budget counted by the old
    // one is dropped.
    budget().reset();
    ++generationSlot();
}

std::uint64_t Log::outputGeneration() {
    std::lock_guard lock(sinkMutex());
    return generationSlot();
}

std::shared_ptr<const Clock> Log::clock() {
    std::lock_guard lock(sinkMutex());
    if (clockSlot())
        return clockSlot();
    return SystemClock::shared();
}

namespace {

// One line to the sink, the journal or stderr, as it is.
void output(LogLevel level, const std::string& subsystem, const std::string& category,
            const std::string& text) {
    {
        std::lock_guard lock(sinkMutex());
        if (sinkSlot()) {
            // The sink runs under the mutex, so its calls do not overlap and setSink waits for a
            // running one. A sink must therefore not log or change the sink itself, as that would
            // lock the same mutex again.
            sinkSlot()(level, subsystem, category, text);
            return;
        }
    }
#ifdef QUORVELINE_HAVE_JOURNAL
    if (journalAvailable()) {
        sd_journal_send("MESSAGE=%s", text.c_str(), "PRIORITY=%d", syslogPriority(level),
                        "QUORVELINE_SUBSYSTEM=%s", subsystem.c_str(), "QUORVELINE_CATEGORY=%s",
                        category.c_str(), "SYSLOG_IDENTIFIER=quorveline", nullptr);
        return;
    }
#endif
    (void)syslogPriority;
    // Debug lines reach a sink or the journal, but not stderr.
    if (level == LogLevel::debug)
        return;
    std::fprintf(stderr, "[%s:%s] %s: %s\n", subsystem.c_str(), category.c_str(), levelName(level),
                 text.c_str());
}

// The message as the outputs take it: control characters escaped (a no-op on
// text already escaped) but for line feeds, each following line indented
// unless it already is, so that no text passes for an entry of its own; cut
// at maxLineBytes.
std::string outputText(std::string_view message) {
    std::string out;
    for (std::size_t start = 0;;) {
        // Split before escaping, since escapePeerText would turn a line feed into a visible \n.
        // "a\nb" becomes a, a line feed, two spaces and b.
        const std::size_t end = message.find('\n', start);
        const std::string_view piece = end == std::string_view::npos
                                           ? message.substr(start)
                                           : message.substr(start, end - start);
        if (start > 0) {
            out += '\n';
            if (piece.empty() || piece.front() != ' ')
                out += "  ";
        }
        out += escapePeerText(piece);
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    if (out.size() <= Log::maxLineBytes)
        return out;
    std::size_t cut = Log::maxLineBytes;
    // out[cut] is the first byte to go. While it is a UTF-8 continuation byte the cut moves back,
    // so a character across the limit is dropped whole.
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80)
        --cut;
    // Counts bytes of the escaped text. The note about them comes on top of maxLineBytes.
    const std::size_t left = out.size() - cut;
    out.resize(cut);
    return out + "…(+" + std::to_string(left) + " bytes)";
}

}  // namespace

// The 7 added to the byte count stands for stderr's fixed characters: two brackets, two colons,
// two spaces and the line feed.
void Log::write(LogLevel level, std::string_view message) const {
    const std::string text = outputText(message);
    // The line as stderr has it.
    const std::size_t bytes =
        subsystem_.size() + category_.size() + std::strlen(levelName(level)) + text.size() + 7;
    LogBudget::Verdict verdict;
    {
        // The clock slot is read directly, as Log::clock would lock this mutex again. The lock
        // ends before output, which takes it too.
        std::lock_guard lock(sinkMutex());
        const auto now = (clockSlot() ? clockSlot() : SystemClock::shared())->uptime();
        // The separator keeps category and kind apart: "ab" with "c" and "a" with "bc" give
        // different keys.
        verdict =
            budget().take(category_ + '\x1f' + std::string(LogBudget::kindOf(text)), bytes, now);
    }
    // The summary goes straight to output, so it is not charged to the budget and cannot be folded
    // itself.
    if (verdict.summary)
        output(LogLevel::notice, "dev.quorveline.core", "log", *verdict.summary);
    if (verdict.write)
        output(level, subsystem_, category_, text);
}

namespace {

// The length of the well-formed UTF-8 sequence at `i`, or 0.
std::size_t sequenceLength(std::string_view text, std::size_t i) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = at(i);
    if (c < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // C0 and C1 are left out, as they could only start overlong forms of ASCII characters.
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        // After E0 a second byte below A0 would be overlong; after ED one above 9F would encode a
        // surrogate.
        low = c == 0xE0 ? 0xA0 : 0x80;
        high = c == 0xED ? 0x9F : 0xBF;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        // After F0 a second byte below 90 would be overlong; after F4 one above 8F would pass
        // U+10FFFF.
        low = c == 0xF0 ? 0x90 : 0x80;
        high = c == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The length is checked first, so a sequence cut off by the end of the text is refused without
    // reading beyond it.
    if (i + length > text.size() || at(i + 1) < low || at(i + 1) > high)
        return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if ((at(i + k) & 0xC0) != 0x80)
            return 0;
    }
    return length;
}

// The code point of the well-formed sequence of `length` bytes at `p`.
char32_t codePoint(const char* p, std::size_t length) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(p[k]); };
    if (length == 1)
        return at(0);
    // The mask drops the length bits of the first byte: 1F for two bytes, 0F for three, 07 for
    // four. C3 A9 gives 3, then 3 × 64 + 29 hex, which is E9.
    char32_t c = at(0) & (0xFF >> (length + 1));
    for (std::size_t k = 1; k < length; ++k)
        c = (c << 6) | (at(k) & 0x3F);
    return c;
}

void appendEscaped(std::string& out, const char* format, unsigned value) {
    char buf[12];
    std::snprintf(buf, sizeof buf, format, value);
    out += buf;
}

}  // namespace

// Besides the controls, the invisible direction and line-separator characters
// are escaped (\u{202E}), as the windows show them: a name must not read as
// another one in the log either.
std::string escapePeerText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t length = sequenceLength(text, i);
        if (length == 0) {
            // A stray byte: in a Latin-1 terminal 0x9B alone starts a sequence.
            appendEscaped(out, "\\x{%02X}", c);
            ++i;
            continue;
        }
        // C1 controls are U+0080..U+009F, encoded in UTF-8 as C2 80..C2 9F.
        if (length == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            appendEscaped(out, "\\u{%02X}", static_cast<unsigned char>(text[i + 1]));
            i += 2;
            continue;
        }
        if (length > 1 && unicode::isLayoutControl(codePoint(text.data() + i, length))) {
            appendEscaped(out, "\\u{%04X}", codePoint(text.data() + i, length));
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            appendEscaped(out, "\\u{%02X}", c);
        } else {
            // A backslash passes unchanged; escaping it would alter text that was escaped before
            // it reached Log::write, which escapes again.
            out.append(text.substr(i, length));
        }
        i += length;
    }
    return out;
}

std::string escapePeerText(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes)
        return escapePeerText(text);
    // The limit applies before escaping, so the result can be longer. With maxBytes 4, "abcé" has
    // five bytes and the cut falls inside the é; it moves back to 3 and the note says +2 bytes.
    std::size_t cut = maxBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return escapePeerText(text.substr(0, cut)) + "…(+" + std::to_string(text.size() - cut) +
           " bytes)";
}

}  // namespace quorveline
