#pragma once

#include <sys/types.h>

#include <string>
#include <variant>
#include <vector>

namespace quorveline {

// What a detached program's standard output and error are.
enum class DetachedOutput {
    inherited,  // this process's own
    discarded,  // /dev/null
};

// Starts a program this process never waits for (a file or link opener, a
// settings program, a helper that outlives it): a grandchild in a session of
// its own, adopted by init, with standard input from /dev/null, no other
// descriptor of this process, no blocked or ignored signals, and the soft
// open-files limit this process started with. `program` is looked up in PATH
// unless it holds a slash. Returns the program's pid once it runs, or why it
// could not start (in Portuguese, for the log). Any thread; it waits only for
// the program's exec.
std::variant<pid_t, std::string> startDetachedProgram(
    const std::string& program, const std::vector<std::string>& arguments,
    DetachedOutput output = DetachedOutput::inherited);

}  // namespace quorveline
