/*
 * Feeds bytes into a SHA-256 stream on a helper thread while the caller does other work. The
 * constructor queues a job for a process-wide set of threads, one of them runs the stream's
 * update, and wait blocks until that is done and passes on any exception. The caller must leave
 * the stream alone and keep the bytes alive until then.
 */
#include "QuorvelineCore/crypto/sha256_alongside.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace quorveline::crypto {

// One update call and its outcome. The mutex guards done, waited and error; stream and bytes are
// set before the job is posted and stay unchanged.
struct Sha256Alongside::Job {
    Sha256Stream* stream = nullptr;
    std::span<const std::uint8_t> bytes;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool waited = false;
    std::exception_ptr error;

    void run() {
        std::exception_ptr failure;
        try {
            stream->update(bytes);
        } catch (...) {
            failure = std::current_exception();
        }
        // Notified under the lock: the waiter may free the job as soon as it
        // sees `done`.
        std::lock_guard guard(mutex);
        error = failure;
        done = true;
        finished.notify_one();
    }
};

namespace {

class HashHelpers {
  public:
    static HashHelpers& shared() {
        // Never torn down: its threads live as long as the process.
        static auto* helpers = new HashHelpers;
        return *helpers;
    }

    void post(Sha256Alongside::Job* job) {
        {
            std::lock_guard guard(mutex_);
            jobs_.push_back(job);
        }
        ready_.notify_one();
    }

  private:
    HashHelpers() {
        for (std::size_t i = 0; i < Sha256Alongside::helperThreads; ++i)
            std::thread([this] { serve(); }).detach();
    }

    void serve() {
        for (;;) {
            Sha256Alongside::Job* job = nullptr;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [this] { return !jobs_.empty(); });
                job = jobs_.front();
                jobs_.pop_front();
            }
            // Runs with the queue unlocked, so posting and the other helpers are not held up by
            // the hashing.
            job->run();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Sha256Alongside::Job*> jobs_;
};

}  // namespace

Sha256Alongside::Sha256Alongside(Sha256Stream& stream, std::span<const std::uint8_t> bytes)
    : job_(std::make_unique<Job>()) {
    job_->stream = &stream;
    job_->bytes = bytes;
    // Short input is hashed on the calling thread before the constructor returns; a failure is
    // still stored for wait.
    if (bytes.size() < minHandedOverBytes) {
        job_->run();
        return;
    }
    HashHelpers::shared().post(job_.get());
}

// Has to block, because a helper may still be using the job, the stream and the bytes through
// plain pointers.
Sha256Alongside::~Sha256Alongside() {
    try {
        wait();
    } catch (...) {
        // a failure nobody asked for goes with the job
    }
}

void Sha256Alongside::wait() {
    std::unique_lock lock(job_->mutex);
    job_->finished.wait(lock, [this] { return job_->done; });
    // A stored failure is thrown once only; later calls, including the destructor's, return
    // quietly.
    if (job_->waited)
        return;
    job_->waited = true;
    if (job_->error)
        std::rethrow_exception(job_->error);
}

}  // namespace quorveline::crypto
