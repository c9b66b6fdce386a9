#include "QuorvelineCore/tests/python_json_check.h"

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <sys/wait.h>

namespace quorveline::testsupport {

::testing::AssertionResult isPythonCanonical(const std::vector<std::string>& texts) {
    // One text per line: compact JSON escapes every line break, so a raw one is
    // already a failure.
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (texts[i].find('\n') != std::string::npos) {
            return ::testing::AssertionFailure() << "[" << i << "] holds a raw line break";
        }
    }

    std::string path = ::testing::TempDir() + "quorveline-json-XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0)
        return ::testing::AssertionFailure() << "mkstemp failed";
    close(fd);
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        for (const auto& text : texts)
            out << text << '\n';
    }

    // Built by appending: GCC 12 warns falsely (array-bounds) on the chained
    // operator+ form once this file shares a unity batch.
    std::string script = QUORVELINE_SOURCE_DIR;
    script.append("/QuorvelineCore/tests/python/json_canonical.py");
    std::string command = "/usr/bin/python3 '";
    command.append(script).append("' '").append(path).append("' 2>&1");
    std::string output;
    int status = -1;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char chunk[4096];
        std::size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0)
            output.append(chunk, n);
        status = pclose(pipe);
    }
    std::remove(path.c_str());

    if (status == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "python checker (status " << status << "):\n" << output;
}

}  // namespace quorveline::testsupport
