#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "QuorvelineCore/common/disk_queue.h"

namespace quorveline {

// Where the file work of transfers runs (disk reads and writes, hashing,
// re-reading resumed prefixes, syncing, moving): the process's disk threads,
// so a slow disk or a big file never holds up the server's strand or a
// connection's. Work given under one key (a transfer id) runs one job at a
// time, in the order it was given.
class TransferWork {
  public:
    TransferWork() = default;
    TransferWork(const TransferWork&) = delete;
    TransferWork& operator=(const TransferWork&) = delete;

    void post(const std::string& key, std::function<void()> job);
    // The key's ordering ends once its queued jobs have run; later jobs under
    // it start a new sequence.
    void forget(const std::string& key);

  private:
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<DiskQueue>> queues_;
};

}  // namespace quorveline
