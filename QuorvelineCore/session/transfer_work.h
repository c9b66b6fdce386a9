#pragma once

#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace quorveline {

// Where the file work of transfers runs (disk reads and writes, hashing,
// re-reading resumed prefixes, syncing): a small pool of threads of its own,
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
    using Strand = asio::strand<asio::thread_pool::executor_type>;
    // Shared by every server of the process and never torn down, so a job that
    // releases the last owner of a server never has to join its own thread.
    static asio::thread_pool& pool();

    std::mutex mutex_;
    std::map<std::string, Strand> strands_;
};

}  // namespace quorveline
