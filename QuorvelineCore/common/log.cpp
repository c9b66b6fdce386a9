#include "QuorvelineCore/common/log.h"

#include <sys/stat.h>
#include <syslog.h>

#include <cstdio>
#include <mutex>

#ifdef QUORVELINE_HAVE_JOURNAL
#include <systemd/sd-journal.h>
#endif

namespace quorveline {

namespace {

std::mutex& sinkMutex() {
    static std::mutex m;
    return m;
}

Log::Sink& sinkSlot() {
    static Log::Sink sink;
    return sink;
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
}

void Log::write(LogLevel level, std::string_view message) const {
    const std::string text(message);
    {
        std::lock_guard lock(sinkMutex());
        if (sinkSlot()) {
            sinkSlot()(level, subsystem_, category_, text);
            return;
        }
    }
#ifdef QUORVELINE_HAVE_JOURNAL
    if (journalAvailable()) {
        sd_journal_send("MESSAGE=%s", text.c_str(), "PRIORITY=%d", syslogPriority(level),
                        "QUORVELINE_SUBSYSTEM=%s", subsystem_.c_str(), "QUORVELINE_CATEGORY=%s",
                        category_.c_str(), "SYSLOG_IDENTIFIER=quorveline", nullptr);
        return;
    }
#endif
    (void)syslogPriority;
    if (level == LogLevel::debug)
        return;
    std::fprintf(stderr, "[%s:%s] %s: %s\n", subsystem_.c_str(), category_.c_str(),
                 levelName(level), text.c_str());
}

std::string escapePeerText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // C1 controls are U+0080..U+009F, encoded in UTF-8 as C2 80..C2 9F.
        if (c == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                char buf[12];
                std::snprintf(buf, sizeof buf, "\\u{%02X}", next);
                out += buf;
                ++i;
                continue;
            }
        }
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            char buf[12];
            std::snprintf(buf, sizeof buf, "\\u{%02X}", c);
            out += buf;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

}  // namespace quorveline
