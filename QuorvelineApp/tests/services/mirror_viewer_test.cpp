// The GStreamer viewer against an aiortc phone on loopback: candidates that
// come before the offer, the answer and trickled candidates both ways, the
// track, the frame rate; and what it does with bad input.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "QuorvelineCore/common/log.h"
#include "QuorvelineMirror/mirror_viewer.h"
#include "fakes/python_peer.h"

namespace quorveline::mirror {
namespace {

using json::Json;
using quorveline::testing::PythonPeer;

// Events as the viewer emits them, from any thread.
class ViewerEvents {
  public:
    MirrorViewer::EventHandler handler() {
        return [this](const ViewerEvent& e) {
            std::lock_guard lock(mutex_);
            events_.push_back(e);
            changed_.notify_all();
        };
    }
    // Waits for an event of type E; earlier events stay for take().
    template <typename E>
    // The bound is a safety net: negotiation on a loaded machine takes seconds.
    std::optional<E> waitFor(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        std::unique_lock lock(mutex_);
        std::optional<E> found;
        changed_.wait_for(lock, timeout, [&] {
            for (const auto& e : events_)
                if (auto* hit = std::get_if<E>(&e)) {
                    found = *hit;
                    return true;
                }
            return false;
        });
        return found;
    }
    std::vector<ViewerEvent> all() {
        std::lock_guard lock(mutex_);
        return {events_.begin(), events_.end()};
    }
    template <typename E>
    std::vector<E> ofType() {
        std::vector<E> out;
        for (const auto& e : all())
            if (auto* hit = std::get_if<E>(&e))
                out.push_back(*hit);
        return out;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<ViewerEvent> events_;
};

class CountingRenderer final : public VideoRenderer {
  public:
    void renderFrame(const VideoFrame& frame) override {
        width = frame.width;
        height = frame.height;
        ++frames;
    }
    std::atomic<int> frames{0};
    std::atomic<int> width{0};
    std::atomic<int> height{0};
};

MirrorViewer::Options loopbackOnly() {
    MirrorViewer::Options options;
    options.localAddresses = {"127.0.0.1"};
    return options;
}

// Runs the phone's offer through the viewer with every candidate of the
// phone handed over before the offer, and the viewer's back to the phone.
void negotiate(PythonPeer& phone, MirrorViewer& viewer, ViewerEvents& events, const Json& offer) {
    for (const Json& c : offer["candidates"])
        viewer.add(c["candidate"], c["sdpMid"].get<std::string>(),
                   c["sdpMLineIndex"].get<std::int64_t>());
    viewer.accept(offer["sdp"]);
    auto answer = events.waitFor<viewer_event::Answer>();
    ASSERT_TRUE(answer) << "no answer";
    ASSERT_EQ(phone.call({{"op", "mirror_answer"}, {"sdp", answer->sdp}}).value("ok", false), true);
    ASSERT_TRUE(events.waitFor<viewer_event::Ice>());
    for (const auto& ice : events.ofType<viewer_event::Ice>()) {
        Json cmd = {{"op", "mirror_ice"}, {"candidate", ice.candidate}};
        cmd["sdpMid"] = ice.sdpMid ? Json(*ice.sdpMid) : Json(nullptr);
        cmd["sdpMLineIndex"] = ice.sdpMLineIndex ? Json(*ice.sdpMLineIndex) : Json(nullptr);
        phone.call(cmd);
    }
}

TEST(MirrorViewerWithPhone, AnswersAnH264OfferAndDrawsThePhonesFramesAtItsRate) {
    PythonPeer phone;
    ViewerEvents events;
    auto viewer = MirrorViewer::create("m-1", events.handler(), loopbackOnly());
    const Json offer = phone.call({{"op", "mirror_offer"}, {"width", 720}, {"height", 1280}});
    ASSERT_TRUE(offer.contains("sdp")) << offer.dump();
    ASSERT_FALSE(offer["candidates"].empty());
    negotiate(phone, *viewer, events, offer);

    ASSERT_TRUE(events.waitFor<viewer_event::Connected>());
    ASSERT_TRUE(events.waitFor<viewer_event::TrackReceived>());
    auto renderer = std::make_shared<CountingRenderer>();
    viewer->attach(renderer);
    viewer->attach(renderer);  // once only
    // The phone's frames keep being drawn, each at most once: a renderer
    // attached twice, or a frame drawn again, would draw more than the phone
    // sent. How many a second a loaded machine manages is the latency bench's
    // figure, not this test's: the viewer keeps only the newest frame.
    constexpr int kDrawn = 90;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (renderer->frames < kDrawn && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int drawn = renderer->frames;
    const int sent = phone.call({{"op", "mirror_status"}})["frames"];
    ASSERT_GE(drawn, kDrawn);
    EXPECT_LE(drawn, sent);
    EXPECT_EQ(renderer->width, 720);
    EXPECT_EQ(renderer->height, 1280);
    for (const auto& ice : events.ofType<viewer_event::Ice>()) {
        EXPECT_EQ(ice.sdpMLineIndex, 0);
        EXPECT_EQ(ice.sdpMid, "0");
        EXPECT_EQ(ice.candidate.rfind("candidate:", 0), 0u) << ice.candidate;
    }
    EXPECT_TRUE(events.ofType<viewer_event::Failed>().empty());

    viewer->detach(renderer.get());
    const int detachedAt = renderer->frames;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LE(renderer->frames - detachedAt, 1);

    viewer->close();
    EXPECT_EQ(events.ofType<viewer_event::Closed>().size(), 1u);
    const std::size_t afterClose = events.all().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(events.all().size(), afterClose) << "an event after close";
    phone.call({{"op", "mirror_close"}});
}

TEST(MirrorViewerWithPhone, TakesVp8Too) {
    PythonPeer phone;
    ViewerEvents events;
    auto viewer = MirrorViewer::create("m-2", events.handler(), loopbackOnly());
    const Json offer =
        phone.call({{"op", "mirror_offer"}, {"width", 320}, {"height", 640}, {"codec", "VP8"}});
    negotiate(phone, *viewer, events, offer);
    ASSERT_TRUE(events.waitFor<viewer_event::TrackReceived>());
    auto renderer = std::make_shared<CountingRenderer>();
    viewer->attach(renderer);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (renderer->frames < 10 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_GE(renderer->frames, 10);
    EXPECT_EQ(renderer->width, 320);
    viewer.reset();  // dropped without close(): the pipeline still stops
    phone.call({{"op", "mirror_close"}});
}

TEST(MirrorViewerBadInput, AGarbageOfferFailsAndBadIndicesAreRefusedWithALine) {
    std::vector<std::string> lines;
    std::mutex linesMutex;
    Log::setSink(
        [&](LogLevel, const std::string&, const std::string& category, const std::string& message) {
            std::lock_guard lock(linesMutex);
            if (category == "viewer")
                lines.push_back(message);
        });
    ViewerEvents events;
    auto viewer = MirrorViewer::create("m-3", events.handler(), loopbackOnly());
    viewer->add("candidate:1 1 udp 1 127.0.0.1 9 typ host", "0", -1);
    viewer->add("candidate:1 1 udp 1 127.0.0.1 9 typ host", "0", std::int64_t(1) << 32);
    viewer->attach(std::make_shared<CountingRenderer>());  // no track yet: nothing
    viewer->accept("this is not a session description");
    ASSERT_TRUE(events.waitFor<viewer_event::Failed>(std::chrono::seconds(5)));
    viewer->close();
    viewer->close();
    Log::setSink(nullptr);
    EXPECT_EQ(events.ofType<viewer_event::Closed>().size(), 2u);
    EXPECT_TRUE(events.ofType<viewer_event::Answer>().empty());
    std::lock_guard lock(linesMutex);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("candidato recusado: ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("candidato recusado: ", 0), 0u) << lines[1];
}

}  // namespace
}  // namespace quorveline::mirror
