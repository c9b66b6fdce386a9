// What the user sees of the phone mirror. The aiortc phone's stamped stream is
// drawn by the mirror window's picture widget, and a second X connection reads
// the stamp back from the window's pixels on the server: the frame on screen.
// In the same run the stamp is also read as each frame reaches the renderer,
// so the row shows what drawing costs on top of decoding. CPU is the whole
// process's (less the reading thread's) per core: first while the viewer
// decodes and GStreamer's video converter turns every frame into BGRA, as a
// bare decode-and-convert pipeline does (the reference), then while the
// window shows the picture instead.
// Loopback and a private X server only:
//   scripts/with-test-services scripts/with-xvfb build/bench/bench_mirror_on_screen
#include <sys/resource.h>

#include <cmath>

#include <QApplication>
#include <QMetaObject>

#include "QuorvelineApp/mirror/video_na_tela.h"
#include "QuorvelineMirror/bgra_converter.h"
#include "stamped_mirror.h"

// Xlib's macros (Bool, Status) must come after every Qt header.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace mirror_bench;
using namespace std::chrono_literals;

constexpr int kSeconds = 8;

double processCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Polls the stamp strip of a window on the X server every millisecond and
// records each new stamp the moment it is read.
class ScreenStamps : public Latencies {
  public:
    ScreenStamps(unsigned long window, double scale)
        : thread_([this, window, scale] { run(window, scale); }) {}
    ~ScreenStamps() {
        stop_ = true;
        thread_.join();
    }
    double cpuSeconds() const { return cpu_.load(); }

  private:
    void run(unsigned long window, double scale) {
        Display* display = XOpenDisplay(nullptr);
        if (!display)
            return;
        const unsigned w = unsigned(std::ceil(32 * 16 * scale));
        const unsigned h = unsigned(std::ceil(32 * scale));
        std::uint64_t last = 0;
        while (!stop_) {
            XImage* image = XGetImage(display, window, 0, 0, w, h, AllPlanes, ZPixmap);
            const std::int64_t now = monotonicNs();
            if (image) {
                const std::uint64_t stamp = readStamp(
                    scale, [&](int x, int y) { return int((XGetPixel(image, x, y) >> 8) & 0xff); });
                XDestroyImage(image);
                if (stamp != last) {
                    last = stamp;
                    seen(now, stamp);
                }
            }
            cpu_ = threadCpuSeconds();
            std::this_thread::sleep_for(1ms);
        }
        XCloseDisplay(display);
    }

    std::atomic<bool> stop_{false};
    std::atomic<double> cpu_{0};
    std::thread thread_;
};

// The reference's conversion: each frame turned into full-size BGRA by
// GStreamer's video converter, as videoconvert does, in the frame's colours.
class GstConversion final : public VideoRenderer {
  public:
    void renderFrame(const VideoFrame& frame) override {
        const double start = threadCpuSeconds();
        bgra_.resize(std::size_t(frame.width) * std::size_t(frame.height) * 4);
        converter_.convert(frame, bgra_.data(), frame.width * 4);
        std::lock_guard lock(mutex_);
        seconds_ += threadCpuSeconds() - start;
    }
    double seconds() {
        std::lock_guard lock(mutex_);
        return seconds_;
    }

  private:
    quorveline::mirror::BgraConverter converter_;
    std::vector<std::uint8_t> bgra_;
    std::mutex mutex_;
    double seconds_ = 0;
};

struct Row {
    Latencies::Figures renderer;
    Latencies::Figures screen;
    double referenceCpu = 0;  // % of a core, decode and convert only
    double convertCpu = 0;    // % of a core, of it the conversion
    double windowCpu = 0;     // % of a core, also shown in the window
};

// Runs on a worker thread; the widget lives on the main thread.
Row measure(QApplication& app, int width, int height, double scale) {
    Row row;
    {
        Session session;
        if (!session.start(width, height))
            return row;
        auto reader = std::make_shared<StampReader>();
        auto conversion = std::make_shared<GstConversion>();
        session.viewer->attach(reader);
        session.viewer->attach(conversion);
        std::this_thread::sleep_for(2s);
        const double before = processCpuSeconds();
        const double converting = conversion->seconds();
        std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
        row.referenceCpu = (processCpuSeconds() - before) / kSeconds * 100;
        row.convertCpu = (conversion->seconds() - converting) / kSeconds * 100;
        session.stop();
    }
    std::unique_ptr<quorveline::app::VideoNaTela> view;
    unsigned long window = 0;
    std::shared_ptr<VideoRenderer> drawn;
    QMetaObject::invokeMethod(
        &app,
        [&] {
            view = std::make_unique<quorveline::app::VideoNaTela>();
            view->resize(int(width * scale), int(height * scale));
            view->move(0, 0);
            view->show();
            window = view->winId();
            drawn = view->renderer();
        },
        Qt::BlockingQueuedConnection);
    {
        Session session;
        if (session.start(width, height)) {
            auto reader = std::make_shared<StampReader>();
            session.viewer->attach(reader);
            session.viewer->attach(drawn);
            ScreenStamps screen(window, scale);
            std::this_thread::sleep_for(2s);
            const double before = processCpuSeconds() - screen.cpuSeconds();
            reader->record(true);
            screen.record(true);
            std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
            reader->record(false);
            screen.record(false);
            row.windowCpu = (processCpuSeconds() - screen.cpuSeconds() - before) / kSeconds * 100;
            row.renderer = reader->figures();
            row.screen = screen.figures();
            session.stop();
        }
    }
    QMetaObject::invokeMethod(
        &app, [&] { view.reset(); }, Qt::BlockingQueuedConnection);
    return row;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);  // each row closes its window
    struct Size {
        int width, height;
        double scale;
    };
    const Size sizes[] = {{720, 1280, 0.5}, {1080, 2400, 0.3}};
    std::vector<Row> rows;
    std::thread worker([&] {
        for (const Size& s : sizes)
            rows.push_back(measure(app, s.width, s.height, s.scale));
        QMetaObject::invokeMethod(&app, &QApplication::quit, Qt::QueuedConnection);
    });
    app.exec();
    worker.join();
    std::printf("the mirror on screen over %d s of an aiortc phone's stamped H.264 stream\n",
                kSeconds);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Size& s = sizes[i];
        const Row& r = rows[i];
        print("at the renderer", s.width, s.height, r.renderer);
        print("on screen", s.width, s.height, r.screen);
        std::printf(
            "          on screen − renderer: p50 %+.1f ms, p95 %+.1f ms (target p95 ≤ +17)\n",
            r.screen.p50 - r.renderer.p50, r.screen.p95 - r.renderer.p95);
        std::printf(
            "          CPU decode+convert %.0f %% (convert %.0f %%), shown in a %dx%d window "
            "%.0f %% of a core: ×%.2f (target ≤ 1.2)\n",
            r.referenceCpu, r.convertCpu, int(s.width * s.scale), int(s.height * s.scale),
            r.windowCpu, r.referenceCpu > 0 ? r.windowCpu / r.referenceCpu : 0.0);
    }
    return 0;
}
