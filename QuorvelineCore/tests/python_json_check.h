#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QuorvelineCore/common/random.h"

namespace quorveline::testsupport {

// Whether each text is exactly what Python's
// json.dumps(json.loads(text), sort_keys=True, separators=(",", ":"), ensure_ascii=False)
// gives back. Runs one /usr/bin/python3 for the whole batch.
::testing::AssertionResult isPythonCanonical(const std::vector<std::string>& texts);

inline void expectPythonCanonical(const std::vector<std::string>& texts) {
    EXPECT_TRUE(isPythonCanonical(texts));
}

inline void expectPythonCanonical(const std::string& bytes) {
    EXPECT_TRUE(isPythonCanonical({bytes}));
}

inline std::string asText(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace quorveline::testsupport
