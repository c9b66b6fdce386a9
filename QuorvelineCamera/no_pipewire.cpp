/*
 * Offers the camera's pictures to PipeWire as a video source stream and reports back whether it is
 * being watched. conectar hangs the PipeWire loop's descriptor on the Laco, so the library's
 * callbacks and entregar run on the same thread and share Estado without a lock. A state change to
 * or from streaming starts or stops the provider's delivery; the provider then pushes pictures
 * through entregar, which copies each into a stream buffer and triggers a graph cycle.
 */
#include "QuorvelineCamera/no_pipewire.h"

#include <cstring>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wpedantic"
#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#pragma GCC diagnostic pop

#include "QuorvelineCore/camera/camera_ids.h"
#include "QuorvelineCore/common/log.h"

namespace quorveline::camera {

// The listeners registered in conectar keep pointers to the hooks, the event tables and this
// object, so all of them must stay at one address until the stream and the core are gone. Holding
// Estado behind a unique_ptr gives them that.
struct NoPipeWire::Estado {
    Laco& laco;
    ProvedorDeCamera& provedor;
    Log registro{"dev.quorveline.mac.camera", "extensao"};
    pw_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    spa_hook streamHook{};
    spa_hook coreHook{};
    pw_stream_events streamEvents{};
    pw_core_events coreEvents{};
    bool transmitindo = false;
    bool avisouErro = false;

    Estado(Laco& l, ProvedorDeCamera& p) : laco(l), provedor(p) {}
};

namespace {

void aoMudarEstado(void* dados, pw_stream_state antes, pw_stream_state agora, const char* erro) {
    auto* e = static_cast<NoPipeWire::Estado*>(dados);
    (void)antes;
    if (agora == PW_STREAM_STATE_ERROR && erro != nullptr)
        e->registro.error(std::string("nó PipeWire com erro: ") + escapePeerText(erro, 200));
    const bool transmitindo = agora == PW_STREAM_STATE_STREAMING;
    // Only the edges count. A move between two states that are both not streaming, such as paused
    // to error, returns here, so each comecarAEntregar is matched by at most one pararDeEntregar
    // and the provider's watcher count stays right.
    if (transmitindo == e->transmitindo)
        return;
    e->transmitindo = transmitindo;
    if (transmitindo) {
        e->registro.notice("alguém abriu a câmera (PipeWire)");
        e->provedor.comecarAEntregar();
    } else {
        e->registro.notice("a câmera foi fechada (PipeWire)");
        e->provedor.pararDeEntregar();
    }
}

void aoMudarParametro(void* dados, uint32_t id, const spa_pod* param) {
    auto* e = static_cast<NoPipeWire::Estado*>(dados);
    // A null param means the format was cleared, and other parameter ids need no answer; buffers
    // are described only once a format is agreed.
    if (param == nullptr || id != SPA_PARAM_Format)
        return;
    std::uint8_t memoria[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(memoria, sizeof(memoria));
    const int stride = static_cast<int>(kLargura * 4);
    const spa_pod* params[2];
    // Asks for 6 buffers, accepting 2 to 12, each a single block of packed rows with 4 bytes per
    // pixel. entregar relies on this size and skips the copy when a buffer turns out smaller.
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(6, 2, 12), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
        SPA_PARAM_BUFFERS_size, SPA_POD_Int(stride * static_cast<int>(kAltura)),
        SPA_PARAM_BUFFERS_stride, SPA_POD_Int(stride), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
    // Requests a header with each buffer, which is where entregar writes the timestamp.
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size,
        SPA_POD_Int(sizeof(struct spa_meta_header))));
    pw_stream_update_params(e->stream, params, 2);
}

void aoProcessar(void*) {
    // Buffers are filled when a picture is ready (entregar), not on demand.
}

void aoErroDoCore(void* dados, uint32_t id, int seq, int res, const char* mensagem) {
    auto* e = static_cast<NoPipeWire::Estado*>(dados);
    (void)seq;
    (void)res;
    // Errors about other objects are passed over, and avisouErro keeps a broken connection from
    // logging the same loss again and again.
    if (id == PW_ID_CORE && !e->avisouErro) {
        e->avisouErro = true;
        e->registro.error("PipeWire caiu: " + escapePeerText(mensagem ? mensagem : "", 200) +
                          "; a câmera fica só no socket");
    }
}

}  // namespace

NoPipeWire::NoPipeWire(Laco& laco, ProvedorDeCamera& provedor)
    : e_(std::make_unique<Estado>(laco, provedor)) {}

// Takes things down in the reverse of the order conectar made them, since each object uses the one
// created before it. The null checks cover a conectar that stopped halfway, and esquecer does
// nothing if the descriptor was never watched. It must run before the loop is destroyed, as the
// descriptor goes with it.
NoPipeWire::~NoPipeWire() {
    if (e_->stream != nullptr)
        pw_stream_destroy(e_->stream);
    if (e_->core != nullptr)
        pw_core_disconnect(e_->core);
    if (e_->context != nullptr)
        pw_context_destroy(e_->context);
    if (e_->loop != nullptr) {
        e_->laco.esquecer(pw_loop_get_fd(e_->loop));
        pw_loop_leave(e_->loop);
        pw_loop_destroy(e_->loop);
    }
}

// On failure the objects made so far stay in Estado, and the destructor releases them.
bool NoPipeWire::conectar() {
    pw_init(nullptr, nullptr);
    e_->loop = pw_loop_new(nullptr);
    if (e_->loop == nullptr)
        return false;
    // Entering marks this thread as the one that runs the loop; the destructor leaves it again
    // before destroying it.
    pw_loop_enter(e_->loop);
    e_->context = pw_context_new(e_->loop, nullptr, 0);
    if (e_->context != nullptr)
        e_->core = pw_context_connect(e_->context, nullptr, 0);
    if (e_->core == nullptr) {
        e_->registro.notice("sem PipeWire: a câmera fica só no socket");
        return false;
    }
    pw_loop* loop = e_->loop;
    // A timeout of 0 handles what is ready and returns, so the Laco is not blocked inside
    // PipeWire.
    e_->laco.vigiar(pw_loop_get_fd(loop), [loop] { pw_loop_iterate(loop, 0); });
    // Messages to the daemon go out when its loop turns, not when they are made.
    e_->laco.antesDeDormir([loop] { pw_loop_iterate(loop, 0); });
    e_->coreEvents.version = PW_VERSION_CORE_EVENTS;
    e_->coreEvents.error = aoErroDoCore;
    pw_core_add_listener(e_->core, &e_->coreHook, &e_->coreEvents, e_.get());

    const std::string nome(kNomeDaCamera);
    pw_properties* props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE, "Camera",
        PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_NODE_NAME, "quorveline-camera",
        PW_KEY_NODE_DESCRIPTION, nome.c_str(), PW_KEY_NODE_NICK, nome.c_str(), nullptr);
    // The stream takes ownership of props, so they are not freed here, even when creation fails.
    e_->stream = pw_stream_new(e_->core, nome.c_str(), props);
    if (e_->stream == nullptr) {
        e_->registro.error("não foi possível criar o nó PipeWire");
        return false;
    }
    e_->streamEvents.version = PW_VERSION_STREAM_EVENTS;
    e_->streamEvents.state_changed = aoMudarEstado;
    e_->streamEvents.param_changed = aoMudarParametro;
    e_->streamEvents.process = aoProcessar;
    pw_stream_add_listener(e_->stream, &e_->streamHook, &e_->streamEvents, e_.get());

    std::uint8_t memoria[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(memoria, sizeof(memoria));
    spa_rectangle tamanho =
        SPA_RECTANGLE(static_cast<uint32_t>(kLargura), static_cast<uint32_t>(kAltura));
    spa_fraction taxa = SPA_FRACTION(static_cast<uint32_t>(kFps), 1);
    const spa_pod* params[1];
    // Size, format and rate are single values, not ranges, so a consumer either agrees to exactly
    // this picture or gets no link.
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_Id(SPA_VIDEO_FORMAT_BGRA), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&tamanho),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&taxa)));
    // DRIVER makes this node set the pace of the graph, which entregar does with
    // pw_stream_trigger_process. MAP_BUFFERS has the library map the memory, so that datas[0].data
    // can be written directly. A negative result is an errno with its sign turned, hence -r.
    const int r = pw_stream_connect(
        e_->stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), params,
        1);
    if (r < 0) {
        e_->registro.error("não foi possível ligar o nó PipeWire: " +
                           std::string(std::strerror(-r)));
        return false;
    }
    return true;
}

void NoPipeWire::entregar(const std::uint8_t* bgra, int stride, std::uint64_t pts) {
    if (!e_->transmitindo || e_->stream == nullptr)
        return;
    pw_buffer* b = pw_stream_dequeue_buffer(e_->stream);
    if (b == nullptr)
        return;  // the consumer still holds every buffer: this picture is missed
    spa_buffer* buf = b->buffer;
    spa_data& d = buf->datas[0];
    const std::uint32_t destStride = static_cast<std::uint32_t>(kLargura * 4);
    const std::uint32_t precisa = destStride * static_cast<std::uint32_t>(kAltura);
    if (d.data != nullptr && d.maxsize >= precisa) {
        auto* destino = static_cast<std::uint8_t*>(d.data);
        // Rows are copied one at a time because the source stride may be wider than the packed
        // destination row.
        for (std::int64_t y = 0; y < kAltura; ++y)
            std::memcpy(destino + y * destStride, bgra + y * stride, destStride);
        d.chunk->offset = 0;
        d.chunk->size = precisa;
        d.chunk->stride = static_cast<std::int32_t>(destStride);
    } else {
        // The dequeued buffer must still be queued below or the stream would lose it, so it goes
        // out marked as holding no bytes.
        d.chunk->size = 0;
    }
    // The header is present only if it was negotiated, so its absence is not an error.
    if (auto* h = static_cast<spa_meta_header*>(
            spa_buffer_find_meta_data(buf, SPA_META_Header, sizeof(spa_meta_header)))) {
        h->pts = static_cast<int64_t>(pts);
        h->flags = 0;
        h->seq = 0;
        h->dts_offset = 0;
    }
    pw_stream_queue_buffer(e_->stream, b);
    // Queuing alone does not start a cycle on a driver node; this call sends the picture on now.
    pw_stream_trigger_process(e_->stream);
}

}  // namespace quorveline::camera
