/*
 * Caches a display's bounds for a short time and drops the cached value when the X server reports
 * a change. The caches enrol in one shared registry, which starts a watcher thread when a
 * registration finds none and stops it when the last cache leaves. The watcher turns RandR events
 * into `notificar`, which calls the caches with the registry unlocked. Leaving waits for a call
 * still in flight, and a watcher that is stopped from its own thread is set aside to be joined
 * later.
 */
#include "QuorvelineScreen/display/limites_do_display.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include "QuorvelineScreen/channel/engine_clock.h"
#include "QuorvelineScreen/display/telas_randr.h"
#include "QuorvelineScreen/util/x11/conexao_x11.h"

namespace quorveline {

std::shared_ptr<LimitesDoDisplay> LimitesDoDisplay::criar(std::uint32_t displayID, Leitor ler,
                                                          Relogio relogio) {
    if (!ler)
        ler = [](std::uint32_t id) { return limitesDoDisplay(id); };
    if (!relogio)
        relogio = [] { return MonotonicEngineClock().nanos(); };
    // Shared ownership is required: `registrar` enrols through `weak_from_this`.
    return std::shared_ptr<LimitesDoDisplay>(
        new LimitesDoDisplay(displayID, std::move(ler), std::move(relogio)));
}

LimitesDoDisplay::LimitesDoDisplay(std::uint32_t displayID, Leitor ler, Relogio relogio)
    : displayID_(displayID), ler_(std::move(ler)), relogio_(std::move(relogio)) {}

LimitesDoDisplay::~LimitesDoDisplay() {
    // Can run on the watcher thread, when the pointer held by `notificar` is the last one.
    desregistrar();
}

void LimitesDoDisplay::registrar() {
    {
        std::lock_guard lock(trava_);
        if (ficha_)
            return;
        // Zero marks a registration in progress, so a second call returns above. The registry is
        // then called without `trava_`, because it may join an old watcher that needs this lock to
        // finish a notification.
        ficha_ = 0;
    }
    const auto ficha = RegistroDeReconfiguracao::compartilhado().registrar(weak_from_this());
    std::lock_guard lock(trava_);
    ficha_ = ficha;
}

void LimitesDoDisplay::desregistrar() {
    std::optional<std::uint64_t> ficha;
    {
        std::lock_guard lock(trava_);
        // Taking the token out makes a repeated call harmless. The lock must be released before
        // the registry is called, since that waits for notifications which lock `trava_`
        // themselves.
        std::swap(ficha, ficha_);
    }
    if (ficha && *ficha != 0)
        RegistroDeReconfiguracao::compartilhado().desregistrar(*ficha);
}

Retangulo LimitesDoDisplay::limites() {
    std::lock_guard lock(trava_);
    const std::int64_t agora = relogio_();
    // A value read at 1.0 s serves up to and including 1.5 s. An empty rectangle is not reused, so
    // the next call reads again.
    if (valido_ && !cache_.vazio() && agora - lidoEm_ <= 500'000'000)
        return cache_;
    cache_ = ler_(displayID_);
    lidoEm_ = agora;
    valido_ = true;
    return cache_;
}

void LimitesDoDisplay::limitesReconfigurados(bool soOInicio) {
    // The notice that a change is about to start is ignored: the bounds are still the old ones.
    if (soOInicio)
        return;
    std::lock_guard lock(trava_);
    lidoEm_ = 0;
    valido_ = false;
}

RegistroDeReconfiguracao& RegistroDeReconfiguracao::compartilhado() {
    static RegistroDeReconfiguracao r;
    return r;
}

RegistroDeReconfiguracao::~RegistroDeReconfiguracao() {
    std::unique_lock lock(trava_);
    pararVigia(lock);
    juntarAposentados(lock);
}

std::uint64_t RegistroDeReconfiguracao::registrar(std::weak_ptr<LimitesDoDisplay> limites) {
    std::unique_lock lock(trava_);
    juntarAposentados(lock);
    const auto ficha = proxima_++;
    inscritos_[ficha] = std::move(limites);
    // If the watcher could not start, the token is still valid, the cache lives by its age limit
    // alone, and the next registration tries again.
    if (!vigia_.joinable())
        iniciarVigia();
    return ficha;
}

void RegistroDeReconfiguracao::desregistrar(std::uint64_t ficha) {
    std::unique_lock lock(trava_);
    inscritos_.erase(ficha);
    // Once this returns on another thread, no call for this token is running. The notifying thread
    // skips the wait, as it would be waiting for itself.
    if (notificador_ != std::this_thread::get_id())
        livre_.wait(lock, [&] { return emVoo_[ficha] == 0; });
    emVoo_.erase(ficha);
    if (inscritos_.empty())
        pararVigia(lock);
    juntarAposentados(lock);
}

std::size_t RegistroDeReconfiguracao::registrados() const {
    std::lock_guard lock(trava_);
    return inscritos_.size();
}

void RegistroDeReconfiguracao::notificar(bool soOInicio) {
    // Strong pointers keep each cache alive through its call, even if its last outside owner lets
    // go meanwhile.
    std::vector<std::pair<std::uint64_t, std::shared_ptr<LimitesDoDisplay>>> vivos;
    {
        std::lock_guard lock(trava_);
        for (const auto& [ficha, fraco] : inscritos_)
            if (auto l = fraco.lock()) {
                vivos.emplace_back(ficha, std::move(l));
                ++emVoo_[ficha];
            }
        notificador_ = std::this_thread::get_id();
    }
    for (auto& [ficha, l] : vivos) {
        l->limitesReconfigurados(soOInicio);
        std::lock_guard lock(trava_);
        --emVoo_[ficha];
        livre_.notify_all();
    }
    {
        std::lock_guard lock(trava_);
        notificador_ = {};
    }
}

void RegistroDeReconfiguracao::iniciarVigia() {
    // The connection gets a raw pointer to this flag; the thread's copy keeps it alive until the
    // connection is closed.
    auto perdida = std::make_shared<std::atomic<bool>>(false);
    Display* x = abrirConexaoX11(nullptr, perdida.get());
    if (!x)
        return;
    int evento = 0, erro = 0;
    if (!XRRQueryExtension(x, &evento, &erro)) {
        fecharConexaoX11(x);
        return;
    }
    XRRSelectInput(x, DefaultRootWindow(x),
                   RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    // Pushes the selection out to the server now, so changes from here on are reported.
    XSync(x, False);
    paraParar_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // The thread keeps its own copy, because `pararVigia` resets the member and a later watcher
    // replaces it.
    const int efd = paraParar_;
    vigia_ = std::thread([this, x, efd, evento, perdida] {
        // A server that went leaves nothing to watch.
        while (!perdida->load()) {
            pollfd fds[2] = {{ConnectionNumber(x), POLLIN, 0}, {efd, POLLIN, 0}};
            // Events may already sit in Xlib's queue, where poll on the socket would not see them
            // and could sleep on.
            if (!XPending(x))
                ::poll(fds, 2, -1);
            if (fds[1].revents & POLLIN)
                break;
            bool mudou = false;
            // Drains the whole queue first, so a burst of events ends in one notification.
            while (!perdida->load() && XPending(x)) {
                XEvent ev;
                XNextEvent(x, &ev);
                if (ev.type == evento + RRScreenChangeNotify || ev.type == evento + RRNotify)
                    mudou = true;
            }
            if (mudou)
                notificar(false);
        }
        fecharConexaoX11(x);
    });
}

// Entered and left with the lock held, but it may be released in between: the watcher could need
// it inside `notificar`, and joining it with the lock held would never end.
void RegistroDeReconfiguracao::pararVigia(std::unique_lock<std::mutex>& lock) {
    if (!vigia_.joinable())
        return;
    const std::uint64_t um = 1;
    (void)!::write(paraParar_, &um, sizeof um);
    // Leaves `vigia_` not joinable, so a registration made during the join can start a new
    // watcher.
    auto t = std::move(vigia_);
    const int efd = paraParar_;
    paraParar_ = -1;
    if (t.get_id() == std::this_thread::get_id()) {
        // From inside a notification (the last cache let go of there): the
        // loop finds the eventfd, still open, when this returns.
        aposentados_.push_back({std::move(t), efd});
        return;
    }
    lock.unlock();
    t.join();
    ::close(efd);
    lock.lock();
}

void RegistroDeReconfiguracao::juntarAposentados(std::unique_lock<std::mutex>& lock) {
    std::vector<Aposentado> prontos;
    std::erase_if(aposentados_, [&](Aposentado& a) {
        // A thread cannot join itself; its entry stays for a later call from another thread.
        if (a.vigia.get_id() == std::this_thread::get_id())
            return false;
        // Moved out under the lock, so no two callers join the same thread.
        prontos.push_back(std::move(a));
        return true;
    });
    if (prontos.empty())
        return;
    lock.unlock();
    for (Aposentado& a : prontos) {
        a.vigia.join();
        ::close(a.paraParar);
    }
    lock.lock();
}

}  // namespace quorveline
