#pragma once

#include <asio/awaitable.hpp>

namespace quorveline {

// Sleeps the calling coroutine on its executor; a negative or NaN duration is
// zero, which only lets the handlers already ready run first. Cancellation ends the sleep early
// without an error: the caller checks whether it should go on.
asio::awaitable<void> dormir(double segundos);

}  // namespace quorveline
