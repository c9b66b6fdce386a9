/*
 * Watches the folder of the virtual camera's socket and logs when an entry with the socket's name
 * is created, deleted or moved. The folder is watched rather than the socket because the socket
 * may not exist yet. The inotify descriptor and its Qt notifier live together in Vigia, which is
 * kept only once the setup has succeeded.
 */
#include "QuorvelineApp/camera/dispositivos_de_camera.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <QSocketNotifier>

#include "QuorvelineCore/common/log.h"
#include "QuorvelineCore/common/private_directory.h"

namespace quorveline::app {

struct DispositivosDeCamera::Vigia {
    int fd = -1;
    std::unique_ptr<QSocketNotifier> aviso;
    // The notifier must go before its descriptor is closed. Members are destroyed only after this
    // body runs, so the reset has to be explicit.
    ~Vigia() {
        aviso.reset();
        if (fd >= 0)
            ::close(fd);
    }
};

DispositivosDeCamera::DispositivosDeCamera(std::optional<std::filesystem::path> socket)
    : socket_(std::move(socket)) {}

// Defined here because destroying the unique_ptr needs the complete Vigia type, which the header
// only declares.
DispositivosDeCamera::~DispositivosDeCamera() = default;

void DispositivosDeCamera::observarDispositivos() {
    const Log logger("dev.quorveline.mac", "camera-sink");
    // A second call keeps the existing watch. After a failed setup vigia_ is still null, so a
    // later call tries again.
    if (vigia_ || !socket_)
        return;
    auto vigia = std::make_unique<Vigia>();
    vigia->fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    try {
        ensurePrivateDirectory(socket_->parent_path());
    } catch (const std::exception& e) {
        logger.error(std::string("não foi possível observar a lista de câmeras: ") + e.what());
        return;
    }
    if (vigia->fd < 0 ||
        ::inotify_add_watch(vigia->fd, socket_->parent_path().c_str(),
                            IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM) < 0) {
        logger.error("não foi possível observar a lista de câmeras: " + std::to_string(errno));
        return;
    }
    const std::string nome = socket_->filename().string();
    const int fd = vigia->fd;
    vigia->aviso = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(vigia->aviso.get(), &QSocketNotifier::activated, [fd, nome, logger] {
        alignas(inotify_event) char buf[4096];
        bool mudou = false;
        // The descriptor is non-blocking, so reading until nothing is left ends the loop instead
        // of hanging. A burst of events yields one log line.
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof(buf));
            if (n <= 0)
                break;
            for (ssize_t i = 0; i < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + i);
                if (e->len > 0 && nome == e->name)
                    mudou = true;
                // Records vary in length: a 16-byte header followed by len bytes of padded name.
                // With len 16, the next one starts 32 bytes on.
                i += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
        if (mudou)
            logger.notice("a lista de câmeras do sistema mudou");
    });
    vigia_ = std::move(vigia);
}

}  // namespace quorveline::app
