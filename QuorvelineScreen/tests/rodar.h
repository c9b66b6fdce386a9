#pragma once

// Runs a coroutine to its end on an io_context of its own, for tests and
// benches that drive the screen code from plain threads.

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

namespace quorveline {

template <typename T>
T rodar(asio::awaitable<T> a) {
    asio::io_context io;
    auto f = asio::co_spawn(io, std::move(a), asio::use_future);
    io.run();
    return f.get();
}

}  // namespace quorveline
