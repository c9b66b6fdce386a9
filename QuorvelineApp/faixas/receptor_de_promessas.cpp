/*
 * Reads a promise from the drag's JSON and later collects its files over a Unix stream socket.
 * Parsing accepts a promise only with an absolute path that fits a socket address and at least one
 * type, and `receive` relies on both. The exchange goes in a fixed order: connect, check the
 * peer's user, send the folder, read answer lines. Wherever it stops, the types still unanswered
 * are reported as failed, so the reader is called once per type.
 */
#include "QuorvelineApp/faixas/receptor_de_promessas.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <QMimeData>

#include "QuorvelineCore/common/json.h"

namespace quorveline::app {
namespace {

// Owns the descriptor so that each return from `receive` closes it; a copy would close the same
// descriptor twice.
class SoqueteDaPromessa {
  public:
    SoqueteDaPromessa() : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    SoqueteDaPromessa(const SoqueteDaPromessa&) = delete;
    SoqueteDaPromessa& operator=(const SoqueteDaPromessa&) = delete;
    ~SoqueteDaPromessa() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int fd() const { return fd_; }

  private:
    int fd_;
};

// A file name the source may answer: one entry of the folder, nothing more.
bool nomeSimples(const std::string& nome) {
    // The name is joined to the drop's folder, so ".." or "a/b" could point elsewhere, and a null
    // byte would cut the path short in a system call.
    return !nome.empty() && nome != "." && nome != ".." && nome.find('/') == std::string::npos &&
           nome.find('\0') == std::string::npos;
}

}  // namespace

std::optional<PromiseReceiver> PromiseReceiver::of(const QMimeData* mime) {
    const QString tipo = QString::fromLatin1(mimeType);
    if (!mime || !mime->hasFormat(tipo))
        return std::nullopt;
    return parse(mime->data(tipo).toStdString());
}

std::optional<PromiseReceiver> PromiseReceiver::parse(const std::string& texto) {
    try {
        const json::Json j = json::parse(texto);
        if (!j.is_object() || !j.contains("soquete") || !j.contains("tipos") ||
            !j["soquete"].is_string() || !j["tipos"].is_array())
            return std::nullopt;
        PromiseReceiver r;
        r.soquete_ = j["soquete"].get<std::string>();
        // The path must leave room for its terminating null: with the 108 bytes of `sun_path` on
        // Linux, 107 are accepted and 108 are not.
        if (r.soquete_.empty() || r.soquete_.front() != '/' ||
            r.soquete_.size() >= sizeof(sockaddr_un::sun_path))
            return std::nullopt;
        for (const json::Json& t : j["tipos"]) {
            if (!t.is_string())
                return std::nullopt;
            r.tipos_.push_back(t.get<std::string>());
        }
        if (r.tipos_.empty())
            return std::nullopt;
        return r;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void PromiseReceiver::receive(const std::filesystem::path& dir, const Reader& reader) const {
    std::size_t respondidos = 0;
    // Continues from the count of answers already given: with three types and one answered, it
    // reports two failures.
    const auto falharORestante = [&](const std::string& motivo) {
        for (; respondidos < tipos_.size(); ++respondidos)
            reader({}, motivo);
    };
    SoqueteDaPromessa s;
    if (s.fd() < 0)
        return falharORestante("sem soquete");
    sockaddr_un endereco{};
    endereco.sun_family = AF_UNIX;
    // Copies no terminator; the zeroed structure supplies it, given the length limit kept by
    // `parse`.
    std::memcpy(endereco.sun_path, soquete_.data(), soquete_.size());
    if (::connect(s.fd(), reinterpret_cast<const sockaddr*>(&endereco), sizeof endereco) != 0)
        return falharORestante("a origem não atende");
    // Only a source of this same user may write into our folder.
    ucred quem{};
    socklen_t tamanho = sizeof quem;
    // Must come before the send, so that another user's process never learns the folder.
    if (::getsockopt(s.fd(), SOL_SOCKET, SO_PEERCRED, &quem, &tamanho) != 0 ||
        quem.uid != ::getuid())
        return falharORestante("a origem é de outro usuário");
    // Applies to each `recv`: a source silent for that long makes it return -1, which ends the
    // loop below.
    const timeval espera{static_cast<time_t>(prazo.count()), 0};
    ::setsockopt(s.fd(), SOL_SOCKET, SO_RCVTIMEO, &espera, sizeof espera);
    const std::string pedido = dir.string() + "\n";
    if (::send(s.fd(), pedido.data(), pedido.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(pedido.size()))
        return falharORestante("a origem não leu o pedido");
    // Lines and blocks need not match: after "ok a.txt\nok b" the first line is answered and "ok
    // b" waits here for the next block.
    std::string buffer;
    char bloco[4096];
    while (respondidos < tipos_.size()) {
        const auto fim = buffer.find('\n');
        if (fim == std::string::npos) {
            // Reached only when no whole line is waiting, so it bounds a single unfinished line.
            if (buffer.size() > 64 * 1024)
                return falharORestante("resposta longa demais");
            const ssize_t n = ::recv(s.fd(), bloco, sizeof bloco, 0);
            if (n <= 0)
                return falharORestante("a origem parou de responder");
            buffer.append(bloco, static_cast<std::size_t>(n));
            continue;
        }
        const std::string linha = buffer.substr(0, fim);
        buffer.erase(0, fim + 1);
        // Counted before the reader runs, so a later failure does not report this file again.
        ++respondidos;
        // The prefix takes 3 characters: "ok nota.txt" gives `dir`/nota.txt, while "ok ../x" fails
        // the name test and is reported as unreadable.
        if (linha.starts_with("ok ") && nomeSimples(linha.substr(3)))
            reader(dir / linha.substr(3), std::nullopt);
        else
            reader({}, linha.starts_with("erro ") ? linha.substr(5) : "resposta ilegível");
    }
}

}  // namespace quorveline::app
