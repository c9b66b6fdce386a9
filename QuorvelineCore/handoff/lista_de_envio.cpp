/*
 * Hands a list of file paths to another process through a private folder. The sending side writes
 * the paths as a JSON array under a random name and puts that file's path in a link; the reading
 * side takes a path, checks its name, place, type and owner, reads it and deletes it. The checks
 * come before the first byte is read, and the outcome tells a refused list from one that was
 * accepted but could not be understood.
 */
#include "QuorvelineCore/handoff/lista_de_envio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "QuorvelineCore/common/files.h"
#include "QuorvelineCore/common/json.h"
#include "QuorvelineCore/common/private_directory.h"
#include "QuorvelineCore/common/uuid.h"

namespace quorveline::handoff {

namespace {

constexpr std::size_t kMaiorLista = 8u << 20;
constexpr std::string_view kPrefixo = "envio-";
constexpr std::string_view kSufixo = ".json";

bool absoluta(const char* value) {
    return value && value[0] == '/';
}

std::optional<std::filesystem::path> realPath(const std::filesystem::path& path) {
    // realpath needs a buffer of at least PATH_MAX bytes when the caller supplies one.
    char buffer[PATH_MAX];
    if (!::realpath(path.c_str(), buffer))
        return std::nullopt;
    return std::filesystem::path(buffer);
}

LeituraDaLista recusada(std::string motivo) {
    return {LeituraDaLista::Caso::recusada, {}, std::move(motivo)};
}

}  // namespace

// Takes the first base that is an absolute path; an unset, empty or relative value is passed over,
// as it would make the folder depend on the working directory. With only a home of /home/u the
// result is /home/u/.cache/quorveline/envio.
std::filesystem::path pastaDeEnvio(const char* runtimeDir, const char* cacheHome,
                                   const char* home) {
    std::filesystem::path base;
    if (absoluta(runtimeDir))
        base = runtimeDir;
    else if (absoluta(cacheHome))
        base = cacheHome;
    else if (absoluta(home))
        base = std::filesystem::path(home) / ".cache";
    else
        throw PrivateDirectoryError("sem pasta para a entrega de arquivos");
    const auto nossa = base / "quorveline";
    // The parent is made private before the folder inside it is.
    ensurePrivateDirectory(nossa);
    const auto pasta = nossa / "envio";
    ensurePrivateDirectory(pasta);
    return pasta;
}

std::filesystem::path pastaDeEnvio() {
    return pastaDeEnvio(std::getenv("XDG_RUNTIME_DIR"), std::getenv("XDG_CACHE_HOME"),
                        std::getenv("HOME"));
}

std::string novoNomeDeLista() {
    return std::string(kPrefixo) + Uuid::random().uppercased() + std::string(kSufixo);
}

bool ehNomeDeLista(std::string_view name) {
    // The exact length is checked first, so the substr calls below stay in range and the middle is
    // the 36 characters of a UUID.
    if (name.size() != kPrefixo.size() + 36 + kSufixo.size())
        return false;
    if (name.substr(0, kPrefixo.size()) != kPrefixo ||
        name.substr(name.size() - kSufixo.size()) != kSufixo)
        return false;
    return Uuid::isCanonical(name.substr(kPrefixo.size(), 36));
}

std::string codificarLista(const std::vector<std::string>& paths) {
    json::Json array = json::Json::array();
    for (const auto& path : paths)
        array.push_back(path);
    return array.dump();
}

std::filesystem::path gravarLista(const std::vector<std::string>& paths,
                                  const std::filesystem::path& pasta) {
    const auto lista = pasta / novoNomeDeLista();
    const std::string text = codificarLista(paths);
    // Written atomically, so a reader does not meet a half-written list, and readable by the owner
    // only because it reveals file paths.
    files::writeAtomically(
        lista, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
        files::Permissions::ownerOnly);
    return lista;
}

std::string linkDeEnvio(const std::filesystem::path& lista) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out = "quorveline://send?lista=";
    // Works on bytes, so a space becomes %20 and "é" in UTF-8 becomes %C3%A9. They must be
    // unsigned: a negative char shifted right would index before the hex table.
    for (const unsigned char c : lista.string()) {
        const bool livre = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~' ||
                           c == '/';
        if (livre) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

LeituraDaLista lerLista(const std::filesystem::path& lista, const std::filesystem::path& pasta) {
    // Checked before touching the disk, so a path with any other name is neither opened nor
    // deleted.
    if (!ehNomeDeLista(lista.filename().string()))
        return recusada("nome fora do padrão");
    const auto real = realPath(lista);
    const auto realDaPasta = realPath(pasta);
    const auto realDoPai = realPath(lista.parent_path().empty() ? "." : lista.parent_path());
    if (!real || !realDaPasta || !realDoPai)
        return recusada("caminho inexistente");
    // The link's own last component must be the file itself, not a symbolic
    // link that resolves to something else.
    if (*realDoPai / lista.filename() != *real)
        return recusada("link simbólico");
    // Both sides are resolved, so symbolic links higher up in the path do not matter, and a
    // subfolder does not count as the folder.
    if (real->parent_path() != *realDaPasta)
        return recusada("fora da pasta de entrega");

    // O_NOFOLLOW covers a link put there after the checks above; O_NONBLOCK keeps the open from
    // hanging on a FIFO, which the next test then refuses.
    const int fd = ::open(real->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return recusada("não abriu");
    struct stat info {};
    // Asks about the open descriptor, not the path, so the answer concerns the very file that will
    // be read.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        ::close(fd);
        return recusada("não é um arquivo comum deste usuário");
    }
    std::string text;
    bool grande = false;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
        // Tested after each chunk, so memory use passes the 8 MiB limit by one buffer at most.
        if (text.size() > kMaiorLista) {
            grande = true;
            break;
        }
    }
    ::close(fd);
    ::unlink(real->c_str());

    LeituraDaLista out;
    // Unreadable until proven otherwise: each early return below reports this case with no files.
    // The unlink has already run by now, whereas the refusals above leave the file in place.
    out.caso = LeituraDaLista::Caso::ilegivel;
    if (grande)
        return out;
    try {
        const json::Json array = json::Json::parse(text);
        if (!array.is_array())
            return out;
        std::vector<std::filesystem::path> arquivos;
        for (const auto& item : array) {
            // One item that is not a string rejects the whole list, so a partial one is never
            // handed on.
            if (!item.is_string())
                return out;
            arquivos.emplace_back(item.get<std::string>());
        }
        out.caso = LeituraDaLista::Caso::lida;
        out.arquivos = std::move(arquivos);
    } catch (const std::exception&) {
        // not JSON: unreadable
    }
    return out;
}

}  // namespace quorveline::handoff
