#include "QuorvelineCore/admission/admission_gate.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <asio/bind_executor.hpp>
#include <asio/post.hpp>
#include <cerrno>
#include <climits>
#include <optional>
#include <utility>
#include <vector>

namespace quorveline {

// ---- a socket waiting ----------------------------------------------------------

SocketNewcomer::~SocketNewcomer() = default;

std::size_t SocketNewcomer::peek(std::span<std::uint8_t> head, bool& ended) {
    ended = false;
    const int fd = socket.native_handle();
    std::uint8_t probe = 0;
    // At least one byte is asked for, so that an ended stream reads as such.
    const auto into = head.empty() ? std::span<std::uint8_t>(&probe, 1) : head;
    const ssize_t copied = ::recv(fd, into.data(), into.size(), MSG_PEEK | MSG_DONTWAIT);
    if (copied == 0) {
        ended = true;
        return 0;
    }
    if (copied < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            ended = true;
        return 0;
    }
    int waiting = 0;
    if (::ioctl(fd, FIONREAD, &waiting) != 0)
        waiting = 0;
    const std::size_t seen = head.empty() ? 0 : static_cast<std::size_t>(copied);
    return std::max(seen, static_cast<std::size_t>(std::max(waiting, 0)));
}

void SocketNewcomer::setLowWater(int bytes) {
    if (bytes == lowWater_)
        return;
    if (::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes) == 0)
        lowWater_ = bytes;
}

void SocketNewcomer::watch(std::size_t seen, asio::any_io_executor strand,
                           std::function<void()> changed) {
    // The system reports the socket readable only once more than `seen`
    // bytes wait, or once the peer ended or failed.
    setLowWater(static_cast<int>(std::min<std::size_t>(seen + 1, INT_MAX)));
    if (!*waitPending_) {
        *waitPending_ = true;
        socket.async_wait(
            asio::socket_base::wait_read,
            asio::bind_executor(strand, [pending = waitPending_, changed](std::error_code error) {
                *pending = false;
                if (error != asio::error::operation_aborted)
                    changed();
            }));
    }
    // Arming a wait makes the reactor ask the system about the socket again
    // (EPOLL_CTL_MOD): bytes that came before it still wake it.
}

void SocketNewcomer::stopWatching() {
    std::error_code ignored;
    socket.cancel(ignored);
    setLowWater(1);
}

namespace {

// The system's record of the link, if it still has one.
std::optional<tcp_info> tcpInfoOf(const asio::ip::tcp::socket& socket) {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(const_cast<asio::ip::tcp::socket&>(socket).native_handle(), IPPROTO_TCP,
                     TCP_INFO, &info, &size) != 0)
        return std::nullopt;
    return info;
}

}  // namespace

bool SocketNewcomer::peerEnded() const {
    // Past its end (CLOSE_WAIT and after), or reset (CLOSE). No honest peer
    // ends its side before its handshake is over.
    const auto info = tcpInfoOf(socket);
    return !info || info->tcpi_state != TCP_ESTABLISHED;
}

AdmissionPolicy::Duration SocketNewcomer::roundTrip() const {
    const auto info = tcpInfoOf(socket);
    return info ? std::chrono::microseconds{info->tcpi_rtt} : AdmissionPolicy::Duration{};
}

AdmissionPolicy::Duration SocketNewcomer::openingTrip() const {
    // The system noted when it answered the connection (the last data it
    // sent: nothing else was sent yet) and when the peer's first segment of
    // data came (the last acknowledgement it read: later ones come with no
    // news on an idle link), each as how long ago, in milliseconds.
    const auto info = tcpInfoOf(socket);
    if (!info || info->tcpi_last_data_sent <= info->tcpi_last_ack_recv)
        return {};
    return std::chrono::milliseconds{info->tcpi_last_data_sent - info->tcpi_last_ack_recv};
}

AdmissionPolicy::Duration SocketNewcomer::systemConnectedAgo() const {
    // Nothing was sent on it yet: the last data sent is the system's answer
    // to the connection.
    const auto info = tcpInfoOf(socket);
    return info ? std::chrono::milliseconds{info->tcpi_last_data_sent}
                : AdmissionPolicy::Duration{};
}

// ---- the gate ----------------------------------------------------------------------

std::shared_ptr<AdmissionGate> AdmissionGate::create(asio::any_io_executor strand,
                                                     AdmissionPolicy::Limits limits,
                                                     FirstMessage firstMessage, Hooks hooks) {
    return std::shared_ptr<AdmissionGate>(
        new AdmissionGate(std::move(strand), limits, std::move(firstMessage), std::move(hooks)));
}

AdmissionGate::AdmissionGate(asio::any_io_executor strand, AdmissionPolicy::Limits limits,
                             FirstMessage firstMessage, Hooks hooks)
    : strand_(strand),
      policy_(limits),
      firstMessage_(std::move(firstMessage)),
      hooks_(std::move(hooks)),
      wake_(strand) {
    if (hooks_.unreadHere)
        policy_.unreadHere(hooks_.unreadHere);
}

std::size_t AdmissionGate::look(Newcomer& newcomer, bool& whole, bool& ended) const {
    std::array<std::uint8_t, 64> head{};
    const std::size_t wanted = std::min(firstMessage_.headBytes, head.size());
    const std::size_t waiting = newcomer.peek(std::span(head.data(), wanted), ended);
    whole = false;
    if (ended || waiting < wanted || !firstMessage_.length)
        return waiting;
    const auto length = firstMessage_.length(std::span<const std::uint8_t>(head.data(), wanted));
    whole = length && waiting >= *length;
    return waiting;
}

void AdmissionGate::arrive(std::unique_ptr<Newcomer> newcomer, const std::string& address) {
    if (closed_)
        return;
    bool whole = false;
    bool ended = false;
    const std::size_t bytes = look(*newcomer, whole, ended);
    if (ended)
        return;  // gone before it was seen: nothing to keep
    const Id id = ++nextId_;
    const auto at = now();
    const AdmissionPolicy::Arrival arrival{
        .whole = whole,
        .bytes = bytes,
        .roundTrip = newcomer->roundTrip(),
        .openingTrip = bytes > 0 ? newcomer->openingTrip() : AdmissionPolicy::Duration{},
        .known = newcomer->known(),
        .connectedAgo = newcomer->connectedAgo()};
    waiting_.emplace(id, Waiting{std::move(newcomer), address, bytes, whole});
    auto actions = policy_.arrive(id, address, arrival, at);
    if (!whole)
        watch(id);
    settle(std::move(actions));
}

void AdmissionGate::watch(Id id) {
    const auto it = waiting_.find(id);
    if (it == waiting_.end())
        return;
    it->second.newcomer->watch(it->second.seen, strand_, [weak = weak_from_this(), id] {
        if (auto self = weak.lock(); self && !self->closed_)
            self->waiterChanged(id);
    });
}

void AdmissionGate::waiterChanged(Id id) {
    const auto it = waiting_.find(id);
    if (it == waiting_.end() || it->second.whole)
        return;
    bool whole = false;
    bool ended = false;
    const std::size_t bytes = look(*it->second.newcomer, whole, ended);
    if (ended) {
        // Its peer gave up while it waited: an end like any other.
        policy_.leave(id);
        waiting_.erase(it);
        if (hooks_.waiterLeft)
            hooks_.waiterLeft();
        settle({});
        return;
    }
    const auto at = now();
    if (bytes > it->second.seen)
        policy_.heard(id, bytes - it->second.seen, at);
    it->second.seen = std::max(it->second.seen, bytes);
    if (whole) {
        it->second.whole = true;
        it->second.newcomer->stopWatching();
        policy_.heardWhole(id, at);
    } else {
        watch(id);
    }
    settle({});
}

bool AdmissionGate::mayAccept() {
    if (closed_)
        return false;
    const auto at = now();
    if (policy_.mayAccept(at))
        return true;
    if (!std::exchange(acceptPaused_, true) && hooks_.acceptPaused)
        hooks_.acceptPaused();
    armWake();
    return false;
}

void AdmissionGate::progress(Id id, std::size_t owedAtMost) {
    policy_.progress(id, now(), owedAtMost);
    settle({});
}

void AdmissionGate::heard(Id id, std::size_t bytes, std::size_t announced) {
    const bool spared = policy_.isSpared(id);
    const auto at = now();
    policy_.heard(id, bytes, at, announced);
    // What it changes is a moment to come, not a decision now, unless the
    // bytes that kept it in its place were read, or they show its message
    // cannot be whole in time: it may make way at once, once the handler
    // that read them is over.
    if (!spared && !(policy_.waitingCount() > 0 && policy_.mayMakeWay(id, at))) {
        armWake();
        return;
    }
    asio::post(strand_, [weak = weak_from_this()] {
        if (auto self = weak.lock(); self && !self->closed_)
            self->settle({});
    });
}

void AdmissionGate::awaitingUs(Id id) {
    policy_.awaitingUs(id);
    settle({});
}

void AdmissionGate::pausedByUs(Id id) {
    policy_.pausedByUs(id, now());
    settle({});
}

void AdmissionGate::resumedByUs(Id id) {
    policy_.resumedByUs(id, now());
    armWake();
}

void AdmissionGate::placeEnded(Id id) {
    const auto it = placedAt_.find(id);
    if (it == placedAt_.end())
        return;
    longestPlaced_ = std::max(longestPlaced_, now() - it->second);
    placedAt_.erase(it);
}

void AdmissionGate::leave(Id id) {
    placeEnded(id);
    policy_.leave(id);
    waiting_.erase(id);
    settle({});
}

void AdmissionGate::dropWaiters() {
    for (const auto& [id, waiter] : waiting_)
        policy_.leave(id);
    waiting_.clear();
    acceptPaused_ = false;
}

void AdmissionGate::close() {
    dropWaiters();
    closed_ = true;
    wake_.cancel();
    wakeAt_.reset();
}

void AdmissionGate::settle(std::vector<AdmissionPolicy::Action> actions) {
    if (closed_)
        return;
    if (settling_) {
        // A hook called back: what it changed is served once it returns.
        for (const auto& action : actions)
            apply(action);
        again_ = true;
        return;
    }
    settling_ = true;
    for (const auto& action : actions)
        apply(action);
    do {
        again_ = false;
        for (const auto& action : policy_.serve(now()))
            apply(action);
    } while (again_ && !closed_);
    settling_ = false;
    if (closed_)
        return;
    if (acceptPaused_ && policy_.mayAccept(now())) {
        acceptPaused_ = false;
        if (hooks_.acceptMore)
            hooks_.acceptMore();
    }
    armWake();
}

void AdmissionGate::apply(const AdmissionPolicy::Action& action) {
    using Kind = AdmissionPolicy::Action::Kind;
    switch (action.kind) {
        case Kind::place: {
            const auto it = waiting_.find(action.id);
            if (it == waiting_.end())
                return;
            auto newcomer = std::move(it->second.newcomer);
            waiting_.erase(it);
            if (hooks_.closeWaitersWhosePeerLeft && newcomer->peerEnded()) {
                // Gone while it waited: its place goes to the next at once.
                policy_.leave(action.id);
                again_ = true;
                if (hooks_.waiterLeft)
                    hooks_.waiterLeft();
                return;
            }
            newcomer->stopWatching();
            placedAt_[action.id] = now();
            hooks_.place(std::move(newcomer), action.id);
            return;
        }
        case Kind::makeWay:
            placeEnded(action.id);
            hooks_.makeWay(action.id, action.age, action.why);
            return;
        case Kind::turnAway: {
            const auto it = waiting_.find(action.id);
            if (it == waiting_.end())
                return;
            const std::string address = std::move(it->second.address);
            waiting_.erase(it);  // closes it, unread
            if (hooks_.turnedAway)
                hooks_.turnedAway(address);
            if (hooks_.waiterLeft)
                hooks_.waiterLeft();
            return;
        }
    }
}

void AdmissionGate::armWake() {
    const auto current = now();
    const auto next = policy_.nextCheck(current);
    if (!next || (wakeAt_ && *wakeAt_ <= *next && *wakeAt_ > current))
        return;
    wakeAt_ = next;
    wake_.expires_at(*next);
    wake_.async_wait([weak = weak_from_this(), at = *next](const std::error_code& error) {
        auto self = weak.lock();
        if (error || !self || self->closed_ || self->wakeAt_ != at)
            return;
        self->wakeAt_.reset();
        self->settle({});
    });
}

}  // namespace quorveline
