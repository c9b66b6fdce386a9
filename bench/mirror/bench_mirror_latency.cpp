// Glass-to-glass latency of the phone mirror. An aiortc phone stamps each
// frame with its CLOCK_MONOTONIC time in a strip of black and white blocks;
// the GStreamer viewer reads the stamp from each decoded frame as it
// reaches a renderer. In the same run an aiortc answerer receives the same
// kind of stream and reads the stamps the same way: the reference. Prints p50,
// p95 and the frame rate of both at 720×1280 and 1080×2400 with the
// differences, then a VP8 row of the viewer alone.
// Loopback only: run it under scripts/with-test-services.
#include "stamped_mirror.h"

namespace {

using namespace mirror_bench;

constexpr int kSeconds = 8;

Latencies::Figures viaViewer(int width, int height, const char* codec = "H264") {
    Session session;
    if (!session.start(width, height, codec))
        return {};
    auto reader = std::make_shared<StampReader>();
    session.viewer->attach(reader);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    reader->record(true);
    std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
    reader->record(false);
    session.stop();
    return reader->figures();
}

Latencies::Figures viaReference(int width, int height) {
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
    Latencies::Figures f;
    f.count = stats.value("count", 0);
    f.p50 = stats.value("p50", 0.0);
    f.p95 = stats.value("p95", 0.0);
    f.fps = stats.value("fps", 0.0);
    return f;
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
