// Glass-to-glass latency of the phone mirror. An aiortc phone stamps each
// frame with its CLOCK_MONOTONIC time in a strip of black and white blocks;
// the GStreamer viewer reads the stamp from each decoded BGRA frame as it
// reaches a renderer. In the same run an aiortc answerer receives the same
// kind of stream and reads the stamps the same way: the reference. Prints p50,
// p95 and the frame rate of both at 720×1280 and 1080×2400 with the
// differences, then a VP8 row of the viewer alone.
// Loopback only: run it under scripts/with-test-services.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "QuorvelineMirror/mirror_viewer.h"
#include "fakes/python_peer.h"

namespace {

using quorveline::json::Json;
using quorveline::mirror::MirrorViewer;
using quorveline::mirror::VideoFrame;
using quorveline::mirror::VideoRenderer;
using quorveline::mirror::ViewerEvent;
using quorveline::testing::PythonPeer;
namespace ve = quorveline::mirror::viewer_event;

std::int64_t monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Reads the phone's stamp: 64 blocks of 16×16, two rows of 32, bit 0 first.
class StampReader final : public VideoRenderer {
  public:
    void renderFrame(const VideoFrame& frame) override {
        const std::int64_t now = monotonicNs();
        if (frame.width < 32 * 16 || frame.height < 32)
            return;
        std::uint64_t value = 0;
        for (int bit = 0; bit < 64; ++bit) {
            const int y = (bit / 32) * 16 + 8;
            const int x = (bit % 32) * 16 + 8;
            const std::uint8_t green = frame.bgra[y * frame.stride + x * 4 + 1];
            if (green > 128)
                value |= std::uint64_t(1) << bit;
        }
        std::lock_guard lock(mutex_);
        if (!recording_)
            return;
        latencies_.push_back(double(now - std::int64_t(value)) / 1e6);
        if (first_ == 0)
            first_ = now;
        last_ = now;
    }
    void record(bool on) {
        std::lock_guard lock(mutex_);
        recording_ = on;
    }
    struct Figures {
        double p50 = 0, p95 = 0, fps = 0;
        std::size_t count = 0;
    };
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

constexpr int kSeconds = 8;

StampReader::Figures viaViewer(int width, int height, const char* codec = "H264") {
    PythonPeer phone;
    Events events;
    MirrorViewer::Options options;
    options.localAddresses = {"127.0.0.1"};
    auto viewer = MirrorViewer::create("bench", events.handler(), options);
    const Json offer = phone.call(
        {{"op", "mirror_offer"}, {"width", width}, {"height", height}, {"codec", codec}});
    for (const Json& c : offer["candidates"])
        viewer->add(c["candidate"], c["sdpMid"].get<std::string>(),
                    c["sdpMLineIndex"].get<std::int64_t>());
    viewer->accept(offer["sdp"]);
    if (!events.waitFor<ve::Answer>() || !events.waitFor<ve::Ice>())
        return {};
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
    if (!events.waitFor<ve::TrackReceived>())
        return {};
    auto reader = std::make_shared<StampReader>();
    viewer->attach(reader);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    reader->record(true);
    std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
    reader->record(false);
    viewer->close();
    phone.call({{"op", "mirror_close"}});
    return reader->figures();
}

StampReader::Figures viaReference(int width, int height) {
    PythonPeer phone;
    PythonPeer reference;
    const Json offer = phone.call({{"op", "mirror_offer"}, {"width", width}, {"height", height}});
    const Json answer = reference.call(
        {{"op", "mirror_reference"}, {"sdp", offer["sdp"]}, {"candidates", offer["candidates"]}});
    phone.call({{"op", "mirror_answer"}, {"sdp", answer["sdp"]}});
    std::this_thread::sleep_for(std::chrono::seconds(2));
    reference.call({{"op", "mirror_reference_stats"}, {"reset", true}});
    std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
    const Json stats = reference.call({{"op", "mirror_reference_stats"}});
    phone.call({{"op", "mirror_close"}});
    StampReader::Figures f;
    f.count = stats.value("count", 0);
    f.p50 = stats.value("p50", 0.0);
    f.p95 = stats.value("p95", 0.0);
    f.fps = stats.value("fps", 0.0);
    return f;
}

void print(const char* who, int width, int height, const StampReader::Figures& f) {
    std::printf("%4d×%-4d %-16s p50 %6.1f ms   p95 %6.1f ms   %5.1f fps   (%zu frames)\n", width,
                height, who, f.p50, f.p95, f.fps, f.count);
}

}  // namespace

int main() {
    std::printf("glass-to-glass latency over %d s of an aiortc phone's stamped H.264 stream\n",
                kSeconds);
    for (auto [width, height] : {std::pair{720, 1280}, std::pair{1080, 2400}}) {
        const auto viewer = viaViewer(width, height);
        const auto reference = viaReference(width, height);
        print("viewer", width, height, viewer);
        print("aiortc reference", width, height, reference);
        if (reference.p50 > 0)
            std::printf(
                "          p50 viewer − reference %+.1f ms (target ≤ +5), "
                "viewer p95 %.1f ms (target ≤ 50)\n",
                viewer.p50 - reference.p50, viewer.p95);
    }
    // aiortc's VP8 encoder alone manages fewer frames: a decode row, no reference.
    print("viewer, VP8", 720, 1280, viaViewer(720, 1280, "VP8"));
    return 0;
}
