// The mirror viewer on GStreamer: webrtcbin answers the phone's offer, every
// video pad it adds is decoded to I420 and fanned out to the renderers of that
// track. webrtcbin calls back on its own threads; those callbacks hold the
// viewer's state weakly, so a closed viewer's late callbacks touch nothing.

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "QuorvelineCore/common/log.h"
#include "QuorvelineMirror/mirror_viewer.h"

namespace quorveline::mirror {

namespace {

namespace ev = viewer_event;

const Log& viewerLog() {
    static const Log log("dev.quorveline.mirror", "viewer");
    return log;
}

// The process-wide "factory": GStreamer is set up once and never torn down.
void ensureGStreamer() {
    static std::once_flag once;
    std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

// The renderers of one remote video track.
class Track {
  public:
    // Attaching the same renderer twice keeps one entry, so it draws each frame once.
    void attach(std::shared_ptr<VideoRenderer> renderer) {
        std::lock_guard lock(mutex_);
        for (const auto& r : renderers_)
            if (r == renderer)
                return;
        renderers_.push_back(std::move(renderer));
    }
    void detach(const VideoRenderer* renderer) {
        std::lock_guard lock(mutex_);
        std::erase_if(renderers_, [&](const auto& r) { return r.get() == renderer; });
    }
    // Copies the list under the lock and draws outside it, so a renderer may attach or detach from
    // within renderFrame without a deadlock. The copies keep the renderers alive meanwhile; one
    // detached during the loop may still receive the current frame.
    void render(const VideoFrame& frame) {
        std::vector<std::shared_ptr<VideoRenderer>> renderers;
        {
            std::lock_guard lock(mutex_);
            renderers = renderers_;
        }
        for (const auto& r : renderers)
            r->renderFrame(frame);
    }

  private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<VideoRenderer>> renderers_;
};

struct RemoteCandidate {
    unsigned mlineIndex;
    std::string line;
};

// Takes ownership of `error` and frees it after copying the message. A null error or a missing
// message gives the fallback.
std::string errorText(GError* error, const char* fallback) {
    std::string text = error && error->message ? error->message : fallback;
    if (error)
        g_error_free(error);
    return text;
}

// The failure a promise's reply carries, if any.
std::optional<std::string> promiseFailure(GstPromise* promise) {
    // Called from change functions, when the promise is already settled, so the wait returns at
    // once. Interrupted and expired promises count as failures.
    if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED)
        return std::string("a operação foi interrompida");
    const GstStructure* reply = gst_promise_get_reply(promise);
    // A missing reply, or one without an "error" field, means success: setting a description has
    // nothing to return.
    if (reply && gst_structure_has_field(reply, "error")) {
        GError* error = nullptr;
        gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
        return errorText(error, "erro desconhecido");
    }
    return std::nullopt;
}

// What every callback shares; the viewer owns it, callbacks hold it weakly.
class Core : public std::enable_shared_from_this<Core> {
  public:
    explicit Core(MirrorViewer::EventHandler onEvent) : onEvent_(std::move(onEvent)) {}

    // The closed test is made under the lock, but the handler runs outside it and on the calling
    // thread, often one of webrtcbin's. The handler may therefore call back into the viewer
    // without a deadlock.
    void emit(const ViewerEvent& event) {
        {
            std::lock_guard lock(mutex_);
            if (closed_)
                return;
        }
        onEvent_(event);
    }
    // Calls the handler directly, because emit would drop the event once closed_ is set. Later
    // events from callbacks still running are silenced from here on.
    void emitClosed() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            remoteTrack_.reset();
            earlyCandidates_.clear();
        }
        onEvent_(ev::Closed{});
    }

    // True: queued until the offer is applied; false: add it now.
    bool queueIfEarly(const RemoteCandidate& candidate) {
        // The test and the append share one lock with takeEarlyCandidates, so a candidate cannot
        // slip into the queue after it was emptied and be lost there.
        std::lock_guard lock(mutex_);
        if (hasRemoteDescription_)
            return false;
        earlyCandidates_.push_back(candidate);
        return true;
    }
    // Raises the flag and empties the queue in one step. Candidates that came earlier are in the
    // returned list, in order of arrival; later ones are told to go straight to webrtcbin.
    std::vector<RemoteCandidate> takeEarlyCandidates() {
        std::lock_guard lock(mutex_);
        hasRemoteDescription_ = true;
        return std::exchange(earlyCandidates_, {});
    }
    // A newer track replaces the previous one, and attach and detach then reach the newer. After
    // closing, the track is ignored, so a late pad leaves nothing behind in this object.
    void setTrack(std::shared_ptr<Track> track) {
        std::lock_guard lock(mutex_);
        if (!closed_)
            remoteTrack_ = std::move(track);
    }
    std::shared_ptr<Track> track() {
        std::lock_guard lock(mutex_);
        return remoteTrack_;
    }
    void setMids(std::vector<std::string> mids) {
        std::lock_guard lock(mutex_);
        mids_ = std::move(mids);
    }
    // The media id for a media line index. With mids {"video", ""}, index 0 gives "video", while 1
    // (empty) and 2 (out of range) give nothing.
    std::optional<std::string> mid(unsigned index) {
        std::lock_guard lock(mutex_);
        if (index < mids_.size() && !mids_[index].empty())
            return mids_[index];
        return std::nullopt;
    }

  private:
    // Set at construction and not changed afterwards, so it is called without the lock; mutex_
    // guards the fields below it.
    MirrorViewer::EventHandler onEvent_;
    std::mutex mutex_;
    std::shared_ptr<Track> remoteTrack_;
    std::vector<RemoteCandidate> earlyCandidates_;
    std::vector<std::string> mids_;
    bool hasRemoteDescription_ = false;
    bool closed_ = false;
};

using WeakCore = std::weak_ptr<Core>;

// Runs when GLib drops the signal closure, on disconnect or with the element, and frees the
// WeakCore allocated for that handler.
void freeWeakCore(gpointer data, GClosure*) {
    delete static_cast<WeakCore*>(data);
}

// What a promise's completion needs: the viewer weakly, the element strongly.
struct Step {
    WeakCore core;
    // One reference, taken by newStep and returned by the destructor. A copied Step would return
    // it twice, so Steps are passed by pointer and deleted through freeStep.
    GstElement* webrtc;
    std::string answer;
    ~Step() { gst_object_unref(webrtc); }
};

// The added reference keeps webrtcbin alive until the promise is done with, even if the viewer
// drops its pipeline meanwhile.
Step* newStep(const WeakCore& core, GstElement* webrtc, std::string answer = {}) {
    return new Step{core, GST_ELEMENT(gst_object_ref(webrtc)), std::move(answer)};
}
void freeStep(gpointer data) {
    delete static_cast<Step*>(data);
}

// One entry per media line, an empty string where the line has no mid, so that positions still
// match the media line indexes.
std::vector<std::string> midsOf(const GstSDPMessage* sdp) {
    std::vector<std::string> mids;
    for (guint i = 0; i < gst_sdp_message_medias_len(sdp); ++i) {
        const char* mid = gst_sdp_media_get_attribute_val(gst_sdp_message_get_media(sdp, i), "mid");
        mids.emplace_back(mid ? mid : "");
    }
    return mids;
}

// Last link of the negotiation chain. The answer is announced after webrtcbin has accepted it as
// local description, so a failure is not preceded by an answer the phone might already use. The
// text travels in the Step because this promise's reply does not carry it.
void onLocalDescriptionSet(GstPromise* promise, gpointer data) {
    auto* step = static_cast<Step*>(data);
    auto core = step->core.lock();
    if (!core)
        return;
    if (auto failure = promiseFailure(promise))
        core->emit(ev::Failed{*failure});
    else
        core->emit(ev::Answer{step->answer});
}

// Middle link of the chain: takes the created answer from the reply, applies it locally and passes
// its text on to onLocalDescriptionSet.
void onAnswerCreated(GstPromise* promise, gpointer data) {
    auto* step = static_cast<Step*>(data);
    auto core = step->core.lock();
    if (!core)
        return;
    if (auto failure = promiseFailure(promise)) {
        core->emit(ev::Failed{*failure});
        return;
    }
    GstWebRTCSessionDescription* answer = nullptr;
    const GstStructure* reply = gst_promise_get_reply(promise);
    // gst_structure_get hands out a copy of the boxed description, which is why each path below
    // frees it.
    if (reply)
        gst_structure_get(reply, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &answer, nullptr);
    if (!answer || !answer->sdp) {
        if (answer)
            gst_webrtc_session_description_free(answer);
        core->emit(ev::Failed{"falha ao responder"});
        return;
    }
    gchar* text = gst_sdp_message_as_text(answer->sdp);
    // Stored before the local description is set, since that starts candidate gathering and
    // onLocalCandidate looks up these ids from another thread.
    core->setMids(midsOf(answer->sdp));
    // newStep copies the text into its own string, so it can be freed right after.
    GstPromise* set = gst_promise_new_with_change_func(
        onLocalDescriptionSet, newStep(step->core, step->webrtc, text), freeStep);
    g_free(text);
    g_signal_emit_by_name(step->webrtc, "set-local-description", answer, set);
    gst_promise_unref(set);
    gst_webrtc_session_description_free(answer);
}

// First link of the chain, run once the offer is applied or has failed. It releases the queued
// candidates and then asks for the answer.
void onRemoteDescriptionSet(GstPromise* promise, gpointer data) {
    auto* step = static_cast<Step*>(data);
    auto core = step->core.lock();
    if (!core)
        return;
    if (auto failure = promiseFailure(promise)) {
        core->emit(ev::Failed{*failure});
        return;
    }
    // Candidates refer to media lines of the offer, so they are held until webrtcbin knows those
    // lines.
    for (const RemoteCandidate& c : core->takeEarlyCandidates())
        g_signal_emit_by_name(step->webrtc, "add-ice-candidate", c.mlineIndex, c.line.c_str());
    GstPromise* create = gst_promise_new_with_change_func(
        onAnswerCreated, newStep(step->core, step->webrtc), freeStep);
    // The null stands for no options, leaving the answer to webrtcbin's defaults.
    g_signal_emit_by_name(step->webrtc, "create-answer", nullptr, create);
    gst_promise_unref(create);
}

void onLocalCandidate(GstElement*, guint mlineIndex, gchar* candidate, gpointer data) {
    auto core = static_cast<WeakCore*>(data)->lock();
    if (!core || !candidate)
        return;
    std::optional<std::int32_t> index;
    // The event's index is signed 32-bit; a larger value is left out rather than wrapped to a
    // negative one.
    if (mlineIndex <= static_cast<guint>(INT32_MAX))
        index = static_cast<std::int32_t>(mlineIndex);
    core->emit(ev::Ice{candidate, core->mid(mlineIndex), index});
}

void onIceConnectionState(GstElement* webrtc, GParamSpec*, gpointer data) {
    auto core = static_cast<WeakCore*>(data)->lock();
    if (!core)
        return;
    GstWebRTCICEConnectionState state = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
    // The notification says that the property changed, not to what, so the value is read back from
    // the element.
    g_object_get(webrtc, "ice-connection-state", &state, nullptr);
    viewerLog().debug("ice: " + std::to_string(static_cast<long>(state)));
    switch (state) {
        // ICE can report both states one after the other, so the handler may receive Connected
        // more than once.
        case GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED:
        case GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED:
            core->emit(ev::Connected{});
            break;
        case GST_WEBRTC_ICE_CONNECTION_STATE_FAILED:
            core->emit(ev::Failed{"a conexão de mídia não se estabeleceu"});
            break;
        case GST_WEBRTC_ICE_CONNECTION_STATE_CLOSED:
            core->emit(ev::Closed{});
            break;
        // Remaining states, a temporary disconnection among them, are logged above and raise no
        // event.
        default:
            break;
    }
}

// The decoded picture of one track, on its streaming thread.
struct SinkContext {
    std::shared_ptr<Track> track;
    // From here down the fields are used by onSample and its helper readColour alone, on the
    // streaming thread, and so need no lock.
    GstVideoInfo info{};
    // Holding a reference keeps this address from being reused by other caps, which makes the
    // pointer comparison in onSample reliable.
    GstCaps* caps = nullptr;
    VideoFrame::Matrix matrix = VideoFrame::Matrix::bt601;
    bool fullRange = false;
    ~SinkContext() {
        if (caps)
            gst_caps_unref(caps);
    }
};

// The colour encoding the stream declares; what it leaves open is BT.601 in
// limited range, as the decoder assumes too.
void readColour(SinkContext& context) {
    const GstVideoColorimetry& c = GST_VIDEO_INFO_COLORIMETRY(&context.info);
    switch (c.matrix) {
        case GST_VIDEO_COLOR_MATRIX_BT709:
            context.matrix = VideoFrame::Matrix::bt709;
            break;
        case GST_VIDEO_COLOR_MATRIX_BT2020:
            context.matrix = VideoFrame::Matrix::bt2020;
            break;
        default:
            context.matrix = VideoFrame::Matrix::bt601;
            break;
    }
    // An unknown range compares unequal and so reads as limited.
    context.fullRange = c.range == GST_VIDEO_COLOR_RANGE_0_255;
}

// Runs for each new picture: pulls the sample, refreshes the format when the caps changed, maps
// the planes and draws before returning.
GstFlowReturn onSample(GstAppSink* sink, gpointer data) {
    auto* context = static_cast<SinkContext*>(data);
    // Gives null when the sink is at end of stream or stopped; there is nothing to draw then, and
    // that is not reported as an error.
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample)
        return GST_FLOW_OK;
    GstCaps* caps = gst_sample_get_caps(sample);
    // Caps normally stay the same object from picture to picture, so comparing pointers avoids
    // parsing them for every frame.
    if (caps && caps != context->caps) {
        if (gst_video_info_from_caps(&context->info, caps) &&
            GST_VIDEO_INFO_FORMAT(&context->info) == GST_VIDEO_FORMAT_I420) {
            if (context->caps)
                gst_caps_unref(context->caps);
            context->caps = gst_caps_ref(caps);
            readColour(*context);
        }
    }
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstVideoFrame mapped;
    // Mapped as a video frame: the planes where the decoder's video meta puts
    // them, else where the caps' layout does.
    if (context->caps && buffer &&
        gst_video_frame_map(&mapped, &context->info, buffer, GST_MAP_READ)) {
        VideoFrame frame;
        frame.width = GST_VIDEO_FRAME_WIDTH(&mapped);
        frame.height = GST_VIDEO_FRAME_HEIGHT(&mapped);
        for (guint plane = 0; plane < 3; ++plane) {
            // Points into the mapped buffer without copying. The planes are valid until the unmap
            // below, so a renderer that needs the picture after renderFrame returns has to copy
            // it.
            frame.planes[plane] =
                static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&mapped, plane));
            frame.strides[plane] = GST_VIDEO_FRAME_PLANE_STRIDE(&mapped, plane);
        }
        frame.matrix = context->matrix;
        frame.fullRange = context->fullRange;
        // Draws on the streaming thread. While a slow renderer holds it up, the sink's one-buffer
        // limit discards older pictures.
        context->track->render(frame);
        gst_video_frame_unmap(&mapped);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

void onDecodedPad(GstElement*, GstPad* pad, gpointer data) {
    auto* convert = static_cast<GstElement*>(data);
    GstPad* sinkPad = gst_element_get_static_pad(convert, "sink");
    // decodebin may expose several pads, but videoconvert has one input: the first video pad gets
    // it and later ones find it linked.
    if (!gst_pad_is_linked(sinkPad)) {
        GstCaps* caps = gst_pad_get_current_caps(pad);
        if (!caps)
            caps = gst_pad_query_caps(pad, nullptr);
        // The name belongs to the caps, so they are released after the prefix test.
        const char* name = caps && gst_caps_get_size(caps) > 0
                               ? gst_structure_get_name(gst_caps_get_structure(caps, 0))
                               : "";
        if (g_str_has_prefix(name, "video/"))
            gst_pad_link(pad, sinkPad);
        if (caps)
            gst_caps_unref(caps);
    }
    gst_object_unref(sinkPad);
}

// Frame threading holds each picture back by one frame per decoding thread;
// slice threading decodes in place.
void onDecoderAdded(GstBin*, GstElement* element, gpointer) {
    GstElementFactory* factory = gst_element_get_factory(element);
    const char* name = factory ? GST_OBJECT_NAME(factory) : nullptr;
    // The property is looked up first because not every avdec_ element has it, and setting a
    // missing one would raise a GLib warning.
    if (name && g_str_has_prefix(name, "avdec_") &&
        g_object_class_find_property(G_OBJECT_GET_CLASS(element), "thread-type"))
        gst_util_set_object_arg(G_OBJECT(element), "thread-type", "slice");
}

// Gives null when the plugin is not installed, which callers have to check. The new element's
// reference is floating: the bin it is added to takes it over.
GstElement* make(const char* factory) {
    return gst_element_factory_make(factory, nullptr);
}

// Drops what the phone sends besides video.
void discard(GstElement* pipeline, GstPad* pad) {
    // A pad left unlinked would return a not-linked error upstream as soon as data arrived, so
    // unwanted media still needs a sink.
    GstElement* sink = make("fakesink");
    if (!sink)
        return;
    // Without sync, buffers are dropped on arrival instead of at their time; without async, the
    // pipeline's state change does not wait for this sink's first buffer.
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    gst_bin_add(GST_BIN(pipeline), sink);
    // The pipeline is already running, and an element added to it does not take on its state by
    // itself.
    gst_element_sync_state_with_parent(sink);
    GstPad* sinkPad = gst_element_get_static_pad(sink, "sink");
    gst_pad_link(pad, sinkPad);
    gst_object_unref(sinkPad);
}

struct PadContext {
    WeakCore core;
    GstElement* pipeline;  // owns the viewer's webrtcbin; outlives its signals
};

void freePadContext(gpointer data, GClosure*) {
    delete static_cast<PadContext*>(data);
}

// Builds the branch decodebin, videoconvert, capsfilter, appsink for a video pad that webrtcbin
// adds, on one of its threads. Other media go to discard, and so does video when an element is
// missing, so the rest of the session keeps flowing.
void onRemotePad(GstElement*, GstPad* pad, gpointer data) {
    auto* context = static_cast<PadContext*>(data);
    auto core = context->core.lock();
    if (!core || GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
        return;
    // Current caps may not be set on a fresh pad; the query then gives what it could carry.
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps)
        caps = gst_pad_query_caps(pad, nullptr);
    const GstStructure* s =
        caps && gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
    const char* media = s ? gst_structure_get_string(s, "media") : nullptr;
    // Compared before the caps are released, because `media` points into them.
    const bool video = media && std::string(media) == "video";
    if (caps)
        gst_caps_unref(caps);
    if (!video) {
        discard(context->pipeline, pad);
        return;
    }

    GstElement* decode = make("decodebin");
    GstElement* convert = make("videoconvert");
    GstElement* filter = make("capsfilter");
    GstElement* sink = make("appsink");
    if (!decode || !convert || !filter || !sink) {
        // None of these is in a bin yet, so each one that was created has to be released by hand.
        for (GstElement* e : {decode, convert, filter, sink})
            if (e)
                gst_object_unref(e);
        viewerLog().error("sem elementos para decodificar o vídeo");
        discard(context->pipeline, pad);
        return;
    }
    // The decoder's own I420 passes through untouched; anything else it
    // produces is converted to it.
    GstCaps* i420 = gst_caps_from_string("video/x-raw,format=I420");
    g_object_set(filter, "caps", i420, nullptr);
    gst_caps_unref(i420);
    // The newest picture only: a late frame is worth nothing on a live mirror.
    g_object_set(sink, "sync", FALSE, "max-buffers", 1u, "drop", TRUE, "enable-last-sample", FALSE,
                 nullptr);
    // Shared by the sink context, which feeds it, and Core, through which the viewer attaches
    // renderers; either may let go first.
    auto track = std::make_shared<Track>();
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = onSample;
    // The appsink owns the SinkContext from here and deletes it through the lambda when the
    // callbacks are dropped.
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, new SinkContext{track},
                               [](gpointer p) { delete static_cast<SinkContext*>(p); });
    // Connected before decodebin starts, or the pads and decoders it adds early would be missed.
    g_signal_connect(decode, "pad-added", G_CALLBACK(onDecodedPad), convert);
    g_signal_connect(decode, "element-added", G_CALLBACK(onDecoderAdded), nullptr);

    gst_bin_add_many(GST_BIN(context->pipeline), decode, convert, filter, sink, nullptr);
    // Elements can be linked once they share a parent, so this follows the adding. decodebin is
    // absent because its output pad appears later, in onDecodedPad.
    gst_element_link_many(convert, filter, sink, nullptr);
    // From the sink upwards, so that every element is ready before the one feeding it starts.
    for (GstElement* e : {sink, filter, convert, decode})
        gst_element_sync_state_with_parent(e);
    GstPad* decodeSink = gst_element_get_static_pad(decode, "sink");
    // Linked last: data begins to flow into a branch that is already running.
    gst_pad_link(pad, decodeSink);
    gst_object_unref(decodeSink);

    // Stored before the event is sent, so a handler that attaches a renderer on TrackReceived
    // finds the track.
    core->setTrack(track);
    core->emit(ev::TrackReceived{});
}

// Runs on the thread that posted the message. Errors are written to the log and raise no viewer
// event.
GstBusSyncReply onBusMessage(GstBus*, GstMessage* message, gpointer) {
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        viewerLog().error("pipeline: " + errorText(error, "erro desconhecido"));
    }
    // Nobody pops this bus: keeping messages would only grow it.
    return GST_BUS_DROP;
}

class GstMirrorViewer final : public MirrorViewer {
  public:
    GstMirrorViewer(std::string mirrorId, EventHandler onEvent, Options options)
        : MirrorViewer(std::move(mirrorId)),
          core_(std::make_shared<Core>(std::move(onEvent))),
          options_(std::move(options)) {}

    // Stops the pipeline without announcing Closed; that event is sent by close.
    ~GstMirrorViewer() override { teardown(); }

    void accept(const std::string& offer) override {
        ensureGStreamer();
        GstSDPMessage* sdp = nullptr;
        // Parsed before the teardown, so an unusable offer leaves a running session as it was.
        if (gst_sdp_message_new_from_text(offer.c_str(), &sdp) != GST_SDP_OK || !sdp ||
            gst_sdp_message_medias_len(sdp) == 0) {
            if (sdp)
                gst_sdp_message_free(sdp);
            core_->emit(ev::Failed{"a oferta não é uma descrição de sessão válida"});
            return;
        }
        // A second offer starts over with a new pipeline, while core_ and its event handler stay.
        teardown();
        pipeline_ = gst_pipeline_new(nullptr);
        webrtc_ = make("webrtcbin");
        if (!pipeline_ || !webrtc_) {
            gst_sdp_message_free(sdp);
            // Not in the pipeline yet, so it is released here. Clearing the pointer keeps teardown
            // from touching it.
            if (webrtc_)
                gst_object_unref(webrtc_);
            webrtc_ = nullptr;
            teardown();
            core_->emit(ev::Failed{"não foi possível criar a conexão de mídia"});
            return;
        }
        gst_bin_add(GST_BIN(pipeline_), webrtc_);
        g_object_set(webrtc_, "latency", options_.latencyMillis, nullptr);
        // Addresses are added before negotiation, ahead of candidate gathering. With an empty list
        // the agent keeps its own choice of addresses.
        GObject* ice = nullptr;
        g_object_get(webrtc_, "ice-agent", &ice, nullptr);
        if (ice) {
            for (const std::string& address : options_.localAddresses) {
                gboolean added = FALSE;
                g_signal_emit_by_name(ice, "add-local-ip-address", address.c_str(), &added);
            }
            g_object_unref(ice);
        }
        const WeakCore weak = core_;
        // Every handler gets a heap context of its own, freed with its closure; the ids are kept
        // so that teardown can disconnect them.
        handlers_.push_back(g_signal_connect_data(webrtc_, "on-ice-candidate",
                                                  G_CALLBACK(onLocalCandidate), new WeakCore(weak),
                                                  freeWeakCore, GConnectFlags(0)));
        handlers_.push_back(g_signal_connect_data(
            webrtc_, "notify::ice-connection-state", G_CALLBACK(onIceConnectionState),
            new WeakCore(weak), freeWeakCore, GConnectFlags(0)));
        handlers_.push_back(g_signal_connect_data(webrtc_, "pad-added", G_CALLBACK(onRemotePad),
                                                  new PadContext{weak, pipeline_}, freePadContext,
                                                  GConnectFlags(0)));
        GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline_));
        gst_bus_set_sync_handler(bus, onBusMessage, nullptr, nullptr);
        gst_object_unref(bus);

        // webrtcbin handles negotiation on a thread that runs once it has been started, so this
        // comes before the description is set.
        if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
            gst_sdp_message_free(sdp);
            teardown();
            core_->emit(ev::Failed{"não foi possível criar a conexão de mídia"});
            return;
        }
        // Takes over `sdp`: the exits above free it themselves, from here on freeing the
        // description does.
        GstWebRTCSessionDescription* description =
            gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, sdp);
        // Starts the asynchronous chain: remote description, create answer, local description.
        // accept returns without waiting, and the outcome arrives as an Answer or Failed event.
        GstPromise* promise = gst_promise_new_with_change_func(onRemoteDescriptionSet,
                                                               newStep(weak, webrtc_), freeStep);
        g_signal_emit_by_name(webrtc_, "set-remote-description", description, promise);
        gst_promise_unref(promise);
        gst_webrtc_session_description_free(description);
    }

    void add(const std::string& candidate, const std::optional<std::string>&,
             std::optional<std::int64_t> sdpMLineIndex) override {
        // webrtcbin takes the index unsigned: a negative or oversized one would
        // name another media line.
        const std::int64_t index = sdpMLineIndex.value_or(0);
        // Cast to unsigned, -1 would become 4294967295.
        if (index < 0 || index > INT32_MAX) {
            viewerLog().error("candidato recusado: índice de mídia " + std::to_string(index) +
                              " fora do alcance");
            return;
        }
        const RemoteCandidate remote{static_cast<unsigned>(index), candidate};
        if (core_->queueIfEarly(remote))
            return;
        // Null before a successful accept and after close.
        if (!webrtc_)
            return;
        g_signal_emit_by_name(webrtc_, "add-ice-candidate", remote.mlineIndex, remote.line.c_str());
    }

    void attach(std::shared_ptr<VideoRenderer> renderer) override {
        // Before TrackReceived there is no track and the renderer is not remembered, so callers
        // attach after that event.
        if (auto track = core_->track(); track && renderer)
            track->attach(std::move(renderer));
    }

    void detach(const VideoRenderer* renderer) override {
        if (auto track = core_->track())
            track->detach(renderer);
    }

    // Stops the pipeline first, so decoding has ended when the handler hears Closed.
    void close() override {
        teardown();
        core_->emitClosed();
    }

  private:
    // Only on the owner's thread: a streaming thread never stops the pipeline.
    void teardown() {
        // Disconnected before the pipeline stops, so that the state changes of stopping do not
        // come back as events. A second call finds both pointers null and does nothing.
        if (webrtc_) {
            for (gulong handler : handlers_)
                g_signal_handler_disconnect(webrtc_, handler);
            handlers_.clear();
            webrtc_ = nullptr;  // owned by the pipeline
        }
        if (pipeline_) {
            // An element has to be in the NULL state before its last reference goes; this also
            // waits for the streaming threads to end.
            gst_element_set_state(pipeline_, GST_STATE_NULL);
            gst_object_unref(pipeline_);
            pipeline_ = nullptr;
        }
    }

    // The one lasting strong reference: callbacks lock theirs for a single call.
    std::shared_ptr<Core> core_;
    Options options_;
    GstElement* pipeline_ = nullptr;
    GstElement* webrtc_ = nullptr;
    // Signal ids that belong to the current webrtc_ and are meaningless on another element.
    std::vector<gulong> handlers_;
};

}  // namespace

// Creates no pipeline and does not initialise GStreamer; both wait for the first accept.
std::unique_ptr<MirrorViewer> MirrorViewer::create(std::string mirrorId, EventHandler onEvent,
                                                   Options options) {
    return std::make_unique<GstMirrorViewer>(std::move(mirrorId), std::move(onEvent),
                                             std::move(options));
}

}  // namespace quorveline::mirror
