// What the mirror benches share: the aiortc phone's time stamp, read from a
// picture, and a viewer session with that phone on loopback.
#pragma once

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "QuorvelineMirror/mirror_viewer.h"
#include "fakes/python_peer.h"

namespace mirror_bench {

using quorveline::json::Json;
using quorveline::mirror::MirrorViewer;
using quorveline::mirror::VideoFrame;
using quorveline::mirror::VideoRenderer;
using quorveline::mirror::ViewerEvent;
using quorveline::testing::PythonPeer;
namespace ve = quorveline::mirror::viewer_event;

inline std::int64_t monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The phone's stamp: 64 blocks of 16×16 frame pixels, two rows of 32, bit 0
// first, white for one. `level(x, y)` reads the brightness (green or luma) of
// a pixel of the picture at frame coordinates times `scale`.
inline std::uint64_t readStamp(double scale, const std::function<int(int, int)>& level) {
    std::uint64_t value = 0;
    for (int bit = 0; bit < 64; ++bit) {
        const int y = int(((bit / 32) * 16 + 8) * scale);
        const int x = int(((bit % 32) * 16 + 8) * scale);
        if (level(x, y) > 128)
            value |= std::uint64_t(1) << bit;
    }
    return value;
}

// Latencies of stamps as they are seen, with the rate they arrive at.
class Latencies {
  public:
    struct Figures {
        double p50 = 0, p95 = 0, fps = 0;
        std::size_t count = 0;
    };
    // A stamp seen now; only while recording, and only plausible ones (a torn
    // read gives a value far from now).
    void seen(std::int64_t now, std::uint64_t stamp) {
        const double ms = double(now - std::int64_t(stamp)) / 1e6;
        std::lock_guard lock(mutex_);
        if (!recording_ || ms < 0 || ms > 1000)
            return;
        latencies_.push_back(ms);
        if (first_ == 0)
            first_ = now;
        last_ = now;
    }
    void record(bool on) {
        std::lock_guard lock(mutex_);
        recording_ = on;
    }
    Figures figures() {
        std::lock_guard lock(mutex_);
        Figures f;
        std::vector<double> s = latencies_;
        std::sort(s.begin(), s.end());
        f.count = s.size();
        if (s.size() > 1 && last_ > first_) {
            f.p50 = s[s.size() / 2];
            f.p95 = s[std::size_t(double(s.size()) * 0.95)];
            f.fps = double(s.size() - 1) / (double(last_ - first_) / 1e9);
        }
        return f;
    }

  private:
    std::mutex mutex_;
    bool recording_ = false;
    std::vector<double> latencies_;
    std::int64_t first_ = 0;
    std::int64_t last_ = 0;
};

// Reads the stamp from each decoded frame as it reaches a renderer.
class StampReader final : public VideoRenderer, public Latencies {
  public:
    void renderFrame(const VideoFrame& frame) override {
        const std::int64_t now = monotonicNs();
        if (frame.width < 32 * 16 || frame.height < 32)
            return;
        seen(now, readStamp(1.0, [&](int x, int y) {
                 return frame.planes[0][std::ptrdiff_t(y) * frame.strides[0] + x];
             }));
    }
};

class Events {
  public:
    MirrorViewer::EventHandler handler() {
        return [this](const ViewerEvent& e) {
            std::lock_guard lock(mutex_);
            events_.push_back(e);
            changed_.notify_all();
        };
    }
    template <typename E>
    bool waitFor() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] {
            return std::any_of(events_.begin(), events_.end(),
                               [](const ViewerEvent& e) { return std::holds_alternative<E>(e); });
        });
    }
    std::vector<ViewerEvent> all() {
        std::lock_guard lock(mutex_);
        return events_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<ViewerEvent> events_;
};

// A viewer receiving the aiortc phone's stamped stream, its track arrived.
struct Session {
    PythonPeer phone;
    Events events;
    std::unique_ptr<MirrorViewer> viewer;

    // False when the phone's track never arrived.
    bool start(int width, int height, const char* codec = "H264") {
        MirrorViewer::Options options;
        options.localAddresses = {"127.0.0.1"};
        viewer = MirrorViewer::create("bench", events.handler(), options);
        const Json offer = phone.call(
            {{"op", "mirror_offer"}, {"width", width}, {"height", height}, {"codec", codec}});
        for (const Json& c : offer["candidates"])
            viewer->add(c["candidate"], c["sdpMid"].get<std::string>(),
                        c["sdpMLineIndex"].get<std::int64_t>());
        viewer->accept(offer["sdp"]);
        if (!events.waitFor<ve::Answer>() || !events.waitFor<ve::Ice>())
            return false;
        for (const ViewerEvent& e : events.all()) {
            if (auto* a = std::get_if<ve::Answer>(&e))
                phone.call({{"op", "mirror_answer"}, {"sdp", a->sdp}});
        }
        for (const ViewerEvent& e : events.all()) {
            if (auto* i = std::get_if<ve::Ice>(&e))
                phone.call({{"op", "mirror_ice"},
                            {"candidate", i->candidate},
                            {"sdpMid", i->sdpMid.value_or("0")},
                            {"sdpMLineIndex", i->sdpMLineIndex.value_or(0)}});
        }
        return events.waitFor<ve::TrackReceived>();
    }
    void stop() {
        if (viewer)
            viewer->close();
        phone.call({{"op", "mirror_close"}});
    }
};

inline void print(const char* who, int width, int height, const Latencies::Figures& f) {
    std::printf("%4d×%-4d %-22s p50 %6.1f ms   p95 %6.1f ms   %5.1f fps   (%zu frames)\n", width,
                height, who, f.p50, f.p95, f.fps, f.count);
}

}  // namespace mirror_bench
