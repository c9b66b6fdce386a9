#include "QuorvelineScreen/util/dormir.h"

#include <chrono>
#include <cmath>
#include <cstdint>

#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace quorveline {

asio::awaitable<void> dormir(double segundos) {
    const double d = std::isnan(segundos) || segundos < 0 ? 0 : segundos;
    auto executor = co_await asio::this_coro::executor;
    if (d == 0) {
        // Nothing to wait for: let what else is ready run, then go on.
        co_await asio::post(executor, asio::use_awaitable);
        co_return;
    }
    // Beyond this the count does not fit; callers pass a few seconds.
    const double capped = std::min(d, 9.0e9);
    const auto nanos = static_cast<std::uint64_t>(capped * 1'000'000'000.0);
    asio::steady_timer timer(executor);
    timer.expires_after(std::chrono::nanoseconds(static_cast<std::int64_t>(nanos)));
    std::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

}  // namespace quorveline
