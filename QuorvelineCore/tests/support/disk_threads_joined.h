#pragma once

#include <gtest/gtest.h>

#include "QuorvelineCore/common/disk_threads.h"

namespace quorveline::testing {

// The process's disk threads end with a test program's tests, before its main
// returns, as they do in the application.
class DiskThreadsJoined final : public ::testing::Environment {
  public:
    void TearDown() override { disk_threads::stop(); }
};

// Registered once in each test program that includes this.
inline ::testing::Environment* const diskThreadsJoined =
    ::testing::AddGlobalTestEnvironment(new DiskThreadsJoined);

}  // namespace quorveline::testing
