#pragma once

// The probes run as coroutines on worker threads while Qt owns the main
// thread; everything that touches a widget or a screen goes through here.

#include <optional>
#include <type_traits>
#include <utility>

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>
#include <QtCore/QThread>

namespace quorveline::SondasDeTela {

// Runs `f` on Qt's main thread and waits for its result.
template <typename F>
auto naPrincipal(F f) -> decltype(f()) {
    using R = decltype(f());
    auto* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread())
        return f();
    if constexpr (std::is_void_v<R>) {
        QMetaObject::invokeMethod(
            app, [&f] { f(); }, Qt::BlockingQueuedConnection);
    } else {
        std::optional<R> r;
        QMetaObject::invokeMethod(
            app, [&f, &r] { r.emplace(f()); }, Qt::BlockingQueuedConnection);
        return std::move(*r);
    }
}

}  // namespace quorveline::SondasDeTela
