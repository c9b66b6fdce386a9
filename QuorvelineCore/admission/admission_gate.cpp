#include "QuorvelineCore/admission/admission_gate.h"

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

namespace quorveline {

std::size_t SocketNewcomer::peek(std::span<std::uint8_t> head, bool& ended) {
    ended = false;
    const int fd = socket.native_handle();
    const ssize_t copied = ::recv(fd, head.data(), head.size(), MSG_PEEK | MSG_DONTWAIT);
    if (copied == 0 && !head.empty()) {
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
    return std::max(static_cast<std::size_t>(copied), static_cast<std::size_t>(waiting));
}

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
      wake_(strand) {}

bool AdmissionGate::heardWhole(Newcomer& newcomer, bool& ended) const {
    std::array<std::uint8_t, 64> head{};
    const std::size_t wanted = std::min(firstMessage_.headBytes, head.size());
    const std::size_t waiting = newcomer.peek(std::span(head.data(), wanted), ended);
    if (ended || waiting < wanted || !firstMessage_.length)
        return false;
    const auto length = firstMessage_.length(std::span<const std::uint8_t>(head.data(), wanted));
    return length && waiting >= *length;
}

void AdmissionGate::arrive(std::unique_ptr<Newcomer> newcomer, const std::string& address) {
    if (closed_)
        return;
    bool ended = false;
    const bool whole = heardWhole(*newcomer, ended);
    if (ended)
        return;  // gone before it was seen: nothing to keep
    const Id id = ++nextId_;
    waiting_.emplace(id, Waiting{std::move(newcomer), address});
    settle(policy_.arrive(id, address, whole, now()));
}

bool AdmissionGate::mayAccept() {
    if (closed_)
        return false;
    if (policy_.mayAccept(now()))
        return true;
    acceptPaused_ = true;
    armWake();
    return false;
}

void AdmissionGate::progress(Id id) {
    policy_.progress(id, now());
    settle({});
}

void AdmissionGate::awaitingUs(Id id) {
    policy_.awaitingUs(id);
    settle({});
}

void AdmissionGate::leave(Id id) {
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
            hooks_.place(std::move(newcomer), action.id);
            return;
        }
        case Kind::makeWay:
            hooks_.makeWay(action.id, action.age);
            return;
        case Kind::turnAway: {
            const auto it = waiting_.find(action.id);
            if (it == waiting_.end())
                return;
            const std::string address = std::move(it->second.address);
            waiting_.erase(it);  // closes it, unread
            if (hooks_.turnedAway)
                hooks_.turnedAway(address);
            return;
        }
    }
}

void AdmissionGate::lookAtWaiters() {
    for (const Id id : policy_.waitersNotHeard()) {
        const auto it = waiting_.find(id);
        if (it == waiting_.end())
            continue;
        bool ended = false;
        if (heardWhole(*it->second.newcomer, ended))
            policy_.heardWhole(id);
        else if (ended) {
            // Its peer gave up while it waited: an end like any other.
            policy_.leave(id);
            waiting_.erase(it);
        }
    }
}

void AdmissionGate::armWake() {
    const auto current = now();
    auto next = policy_.nextCheck(current);
    if (!policy_.waitersNotHeard().empty()) {
        const auto look = current + lookInterval;
        if (!next || look < *next)
            next = look;
    }
    if (acceptPaused_ && !next)
        next = current + lookInterval;
    if (!next || (wakeAt_ && *wakeAt_ <= *next))
        return;
    wakeAt_ = next;
    wake_.expires_at(*next);
    wake_.async_wait([weak = weak_from_this()](const std::error_code& error) {
        auto self = weak.lock();
        if (error || !self || self->closed_)
            return;
        self->wakeAt_.reset();
        self->lookAtWaiters();
        self->settle({});
    });
}

}  // namespace quorveline
