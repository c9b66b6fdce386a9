/*
 * Prepares the private folders that receive promised files, purges old ones and gathers the
 * answers of one drop. The purge opens the base once and reaches everything below it relative to
 * open descriptors, without following links. The gathering object is separate from the folders: it
 * counts answers and keeps regular files under one lock until the count or the deadline completes
 * it.
 */
#include "QuorvelineApp/edge/promessas_do_arrasto.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "QuorvelineCore/common/private_directory.h"
#include "QuorvelineCore/common/uuid.h"

namespace quorveline::PromessasDoArrasto {
namespace {

// Sole owner of a descriptor, closed on destruction. A negative value means none is held, so a
// failed open can be wrapped directly and tested with get().
class Descritor {
  public:
    explicit Descritor(int fd) : fd_(fd) {}
    Descritor(const Descritor&) = delete;
    Descritor& operator=(const Descritor&) = delete;
    ~Descritor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    int soltar() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

// Reads the names through a duplicate, because closedir closes the descriptor it was given and the
// caller still needs its own. The duplicate shares the read position, hence the rewind. The full
// list is built first, so callers can delete entries without disturbing the reading. A failure
// gives an empty list.
std::vector<std::string> nomesEm(int dirFd) {
    std::vector<std::string> nomes;
    Descritor copia(::dup(dirFd));
    if (copia.get() < 0)
        return nomes;
    DIR* dir = ::fdopendir(copia.get());
    if (!dir)
        return nomes;
    // From here the DIR owns the descriptor; keeping it in copia as well would close it twice.
    copia.soltar();
    ::rewinddir(dir);
    while (const dirent* e = ::readdir(dir)) {
        const std::string nome = e->d_name;
        if (nome != "." && nome != "..")
            nomes.push_back(nome);
    }
    ::closedir(dir);
    return nomes;
}

// Removes `nome` inside the open folder: a folder with its contents, anything
// else (a link included) by unlinking the entry itself.
void removerEm(int dirFd, const std::string& nome) {
    struct stat st {};
    if (::fstatat(dirFd, nome.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        // If the entry became a link after the check above, O_NOFOLLOW makes the open fail and the
        // entry is left alone.
        Descritor sub(
            ::openat(dirFd, nome.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sub.get() < 0)
            return;
        // The contents go first, since AT_REMOVEDIR removes only an empty folder.
        for (const std::string& filho : nomesEm(sub.get()))
            removerEm(sub.get(), filho);
        ::unlinkat(dirFd, nome.c_str(), AT_REMOVEDIR);
    } else {
        ::unlinkat(dirFd, nome.c_str(), 0);
    }
}

std::chrono::system_clock::time_point instante(const statx_timestamp& t) {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec)));
}

}  // namespace

std::filesystem::path pastaBase(const char* xdgCacheHome, const char* home) {
    std::filesystem::path cache;
    if (xdgCacheHome && xdgCacheHome[0] == '/')
        cache = xdgCacheHome;
    else
        cache = std::filesystem::path(home ? home : "") / ".cache";
    return cache / "Quorveline" / "arrasto";
}

std::filesystem::path novaPasta(const std::filesystem::path& base) {
    std::error_code ignorado;
    std::filesystem::create_directories(base.parent_path(), ignorado);
    // The base has to pass before anything is made inside it; a failure to create its parents is
    // ignored above because this call comes next.
    ensurePrivateDirectory(base);
    const std::filesystem::path pasta = base / newUppercaseUuid();
    ensurePrivateDirectory(pasta);
    return pasta;
}

int limparAntigas(const std::filesystem::path& base, Clock::WallTime agora,
                  const std::set<std::string>& recebendo) {
    Descritor dir(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0)
        return 0;
    int removidos = 0;
    for (const std::string& nome : nomesEm(dir.get())) {
        // Tested before the age, so a folder still receiving stays however old it is.
        if (recebendo.contains(nome))
            continue;
        struct statx sx {};
        if (::statx(dir.get(), nome.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &sx) !=
            0)
            continue;
        Clock::WallTime nascimento = instante(sx.stx_mtime);
        // The birth time means something only when the file system set this bit in the mask.
        if ((sx.stx_mask & STATX_BTIME) != 0)
            nascimento = std::min(nascimento, instante(sx.stx_btime));
        // An entry aged 86399 seconds stays and one of 86400 goes; one dated in the future has a
        // negative age and stays.
        if (agora - nascimento < retencao)
            continue;
        removerEm(dir.get(), nome);
        ++removidos;
    }
    return removidos;
}

std::vector<std::filesystem::path> ordenar(std::vector<std::filesystem::path> arquivos) {
    std::ranges::stable_sort(arquivos, [](const auto& a, const auto& b) {
        // Bytewise comparison of UTF-8 names gives the same order as their code points.
        return a.filename().string() < b.filename().string();
    });
    return arquivos;
}

// Zero promised files count as one, so the gathering does not complete before any answer or the
// deadline.
Coleta::Coleta(std::size_t prometidos, Clock::Uptime inicio)
    : prometidos_(std::max<std::size_t>(prometidos, 1)), inicio_(inicio) {}

void Coleta::respondeu(const std::filesystem::path& arquivo) {
    std::error_code erro;
    // Looked up before taking the lock, so a slow disk does not hold up other sources. The status
    // is that of the path itself, so a link is not kept even when it points to a regular file.
    const bool comum = !arquivo.empty() && std::filesystem::symlink_status(arquivo, erro).type() ==
                                               std::filesystem::file_type::regular;
    std::lock_guard guarda(lock_);
    // Failures count too, otherwise one failed file would hold the drop until the deadline.
    ++respostas_;
    if (comum)
        arquivos_.push_back(arquivo);
}

bool Coleta::completa(Clock::Uptime agora) const {
    std::lock_guard guarda(lock_);
    // With two answers out of three this is false at 59 seconds and true at 60. The time passed in
    // must come from the same clock as the start.
    return respostas_ >= prometidos_ || agora - inicio_ >= prazoDaColeta;
}

std::vector<std::filesystem::path> Coleta::arquivos() const {
    std::lock_guard guarda(lock_);
    return ordenar(arquivos_);
}

}  // namespace quorveline::PromessasDoArrasto
