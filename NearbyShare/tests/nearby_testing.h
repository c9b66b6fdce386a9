/*
 * Turns hex text into bytes and runs Python helper scripts as child processes, handing their
 * closing JSON object back to the calling test or throwing with their output.
 */
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "QuorvelineCore/common/random.h"
#include "support/subprocess.h"

namespace quorveline::nearby::testing {

inline Bytes fromHex(const std::string& text) {
    Bytes out;
    // Two digits make one byte, so "0aff" gives 10, 255; an odd last digit is dropped, and a pair
    // that starts with no hex digit makes stoi throw.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

// Runs one of the Python helpers with the generated message modules on its path
// and parses the JSON object it prints last.
inline nlohmann::json runPython(const std::string& script, const std::vector<std::string>& args,
                                std::chrono::milliseconds timeout = std::chrono::seconds{60}) {
    // env sets PYTHONPATH for the child alone, replacing an inherited one.
    std::vector<std::string> argv{
        "/usr/bin/env", std::string("PYTHONPATH=") + NEARBY_PYTHON_MESSAGES_DIR, "/usr/bin/python3",
        std::string(NEARBY_PYTHON_DIR) + "/" + script};
    argv.insert(argv.end(), args.begin(), args.end());
    quorveline::testing::ChildProcess child(argv, true);
    const auto result = child.wait(timeout);
    // Log lines may come first: in "log\n{}" the match is at 3 and parsing starts at 4. Output
    // that opens with the object has no newline before it and is taken whole.
    const auto brace = result.output.rfind("\n{");
    const std::string last =
        brace == std::string::npos ? result.output : result.output.substr(brace + 1);
    if (result.exitCode != 0 || last.empty() || last[0] != '{')
        throw std::runtime_error(script + " failed: " + result.output);
    return nlohmann::json::parse(last);
}

}  // namespace quorveline::nearby::testing
