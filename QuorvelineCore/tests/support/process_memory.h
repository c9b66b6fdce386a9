#pragma once

// The test process's own memory figures, for tests that bound what a hostile
// peer can make the server hold.

#include <cstdint>
#include <fstream>
#include <string>

namespace quorveline::testing {

// A line of /proc/self/status ("VmRSS", "VmHWM"), in bytes; -1 when missing.
inline std::int64_t statusBytes(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key + ":", 0) == 0)
            return std::stoll(line.substr(key.size() + 1)) * 1024;
    }
    return -1;
}

// Starts a new peak ("VmHWM") at the present resident size and answers it.
inline std::int64_t startPeakWindow() {
    std::ofstream("/proc/self/clear_refs") << "5";
    return statusBytes("VmRSS");
}

// How far the resident size rose above `start` since startPeakWindow().
inline std::int64_t peakGrowthSince(std::int64_t start) {
    return statusBytes("VmHWM") - start;
}

}  // namespace quorveline::testing
