#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "QuorvelineMirror/video_renderer.h"

namespace quorveline::mirror {

namespace viewer_event {
// The local description (our answer) is set.
struct Answer {
    std::string sdp;
    friend bool operator==(const Answer&, const Answer&) = default;
};
// A local ICE candidate was gathered.
struct Ice {
    std::string candidate;
    std::optional<std::string> sdpMid;
    std::optional<std::int32_t> sdpMLineIndex;
    friend bool operator==(const Ice&, const Ice&) = default;
};
// A step of the negotiation failed, or ICE failed.
struct Failed {
    std::string message;
    friend bool operator==(const Failed&, const Failed&) = default;
};
// A remote video track arrived.
struct TrackReceived {
    friend bool operator==(const TrackReceived&, const TrackReceived&) = default;
};
// ICE reached connected or completed.
struct Connected {
    friend bool operator==(const Connected&, const Connected&) = default;
};
// close() ran, or ICE reached closed.
struct Closed {
    friend bool operator==(const Closed&, const Closed&) = default;
};
}  // namespace viewer_event

using ViewerEvent =
    std::variant<viewer_event::Answer, viewer_event::Ice, viewer_event::Failed,
                 viewer_event::TrackReceived, viewer_event::Connected, viewer_event::Closed>;

// The computer's receive-only end of one mirror session: the phone offers, the
// viewer answers, relays candidates as events and draws the phone's video into
// the renderers attached to the current remote track. Call every operation on
// one thread (the application's main thread); events arrive on any thread.
class MirrorViewer {
  public:
    using EventHandler = std::function<void(const ViewerEvent&)>;

    struct Options {
        // Addresses the ICE agent gathers on; empty: every interface.
        std::vector<std::string> localAddresses;
        // The receive jitter buffer in milliseconds. A mirror on the local
        // network gains nothing from waiting: 20 ms more cost it a p95 of ~50 ms
        // against ~16 ms at 720×1280 (bench_mirror_latency).
        unsigned latencyMillis = 0;
    };

    virtual ~MirrorViewer() = default;

    const std::string& mirrorId() const { return mirrorId_; }

    // Applies the phone's offer and answers; results come only as events.
    virtual void accept(const std::string& offer) = 0;
    // A remote candidate; kept until the offer is applied. A missing media-line
    // index is 0; a negative one is refused.
    virtual void add(const std::string& candidate, const std::optional<std::string>& sdpMid,
                     std::optional<std::int64_t> sdpMLineIndex) = 0;
    // Adds or removes a renderer of the current remote track; nothing without one.
    virtual void attach(std::shared_ptr<VideoRenderer> renderer) = 0;
    virtual void detach(const VideoRenderer* renderer) = 0;
    // Ends the session and emits Closed on the caller's thread. No event follows.
    virtual void close() = 0;

    // The GStreamer answerer.
    static std::unique_ptr<MirrorViewer> create(std::string mirrorId, EventHandler onEvent,
                                                Options options);
    static std::unique_ptr<MirrorViewer> create(std::string mirrorId, EventHandler onEvent) {
        return create(std::move(mirrorId), std::move(onEvent), Options{});
    }

  protected:
    explicit MirrorViewer(std::string mirrorId) : mirrorId_(std::move(mirrorId)) {}

  private:
    std::string mirrorId_;
};

}  // namespace quorveline::mirror
