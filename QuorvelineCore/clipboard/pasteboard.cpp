/*
 * Reads and writes the desktop clipboard through a PasteboardBackend and turns clipboard images
 * into files. For a send, the backend's formats are mapped to type identifiers,
 * ConteudoDoClipboard picks the case, and the data for that case is then fetched. ler is the
 * stricter reader: it declines excluded types and takes only the backend's plain text.
 * prepararImagem stores each image in a folder of its own, and limparImagensAntigas removes
 * entries past a given age.
 */
#include "QuorvelineCore/clipboard/pasteboard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "QuorvelineCore/clipboard/texto_rico.h"
#include "QuorvelineCore/clipboard/tipos_mime.h"
#include "QuorvelineCore/common/private_directory.h"
#include "QuorvelineCore/common/uuid.h"

namespace quorveline {

namespace {

// The backend's own spelling of a format, found by its normalised name.
std::optional<std::string> formatoPresente(const std::vector<std::string>& formatos,
                                           std::string_view normalizado) {
    // Returns the string as the backend listed it, because that spelling is what gets passed back
    // to dados. If several normalise to the same name, the first wins.
    for (const auto& f : formatos) {
        if (mime::normalizar(f) == normalizado)
            return f;
    }
    return std::nullopt;
}

// The first non-empty data among the formats that announce a type identifier.
std::optional<Bytes> dadosDoTipo(const PasteboardBackend& pb,
                                 const std::vector<std::string>& formatos, std::string_view tipo) {
    // Candidates are tried in the order formatosDoTipo lists them; one that is absent, unreadable
    // or empty gives way to the next.
    for (auto candidato : mime::formatosDoTipo(tipo)) {
        if (auto f = formatoPresente(formatos, candidato)) {
            auto d = pb.dados(*f);
            if (d && !d->empty())
                return d;
        }
    }
    return std::nullopt;
}

std::string comoTexto(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

Bytes comoBytes(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

std::vector<ConteudoDoClipboard::Arquivo> arquivosDe(const PasteboardBackend& pb,
                                                     const std::vector<std::string>& formatos) {
    std::vector<std::filesystem::path> caminhos;
    if (auto f = formatoPresente(formatos, mime::listaDeUris)) {
        if (auto d = pb.dados(*f))
            caminhos = mime::arquivosDaListaDeUris(comoTexto(*d));
    }
    // The GNOME format is consulted only when the URI list is missing, unreadable or yields no
    // path, so the two are never merged.
    if (caminhos.empty()) {
        if (auto f = formatoPresente(formatos, mime::copiadosDoGnome)) {
            if (auto d = pb.dados(*f))
                caminhos = mime::arquivosDoGnome(comoTexto(*d));
        }
    }
    std::vector<ConteudoDoClipboard::Arquivo> out;
    out.reserve(caminhos.size());
    for (auto& c : caminhos) {
        std::error_code ec;
        // The error_code overload keeps a missing or unreadable path from throwing. Such a path
        // counts as a file and stays in the list, while a link to a folder counts as a folder.
        const bool pasta = std::filesystem::is_directory(c, ec) && !ec;
        // The folder test has to come before this line, because c is moved from here.
        out.push_back({std::move(c), pasta});
    }
    return out;
}

// A file name of one path component whatever the caller passed.
std::string nomeSeguro(std::string nome) {
    // Without this, a slash in the name would point into another folder; "a/b" becomes "a-b".
    std::replace(nome.begin(), nome.end(), '/', '-');
    // A null would cut the path short when it reaches open as a C string. Removing nulls before
    // the test below also gives a name made only of them the default.
    nome.erase(std::remove(nome.begin(), nome.end(), '\0'), nome.end());
    if (nome.empty() || nome == "." || nome == "..")
        nome = "imagem";
    return nome;
}

// errno must still hold the value of the failed call on entry.
[[noreturn]] void lancarErrno(const std::string& oque) {
    throw std::system_error(errno, std::generic_category(), oque);
}

void gravarNovo(const std::filesystem::path& arquivo, const Bytes& bytes) {
    // O_EXCL turns an existing file into an error instead of overwriting it, O_NOFOLLOW refuses a
    // symbolic link as the last component, and mode 0600 leaves access to the owner alone.
    const int fd =
        ::open(arquivo.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        lancarErrno(arquivo.string());
    std::size_t escrito = 0;
    // write may take fewer bytes than asked, so each round resumes at escrito: 1,000 bytes of
    // which 600 were taken leave 400 for the next call.
    while (escrito < bytes.size()) {
        const auto n = ::write(fd, bytes.data() + escrito, bytes.size() - escrito);
        if (n < 0) {
            // A signal interrupted the call before it wrote anything, so the same range is tried
            // again.
            if (errno == EINTR)
                continue;
            // Saved first, because close and unlink may overwrite errno. The incomplete file is
            // removed before the error is thrown.
            const int e = errno;
            ::close(fd);
            ::unlink(arquivo.c_str());
            throw std::system_error(e, std::generic_category(), arquivo.string());
        }
        escrito += static_cast<std::size_t>(n);
    }
    // Some file systems report a delayed write error only at close, so a failure here discards the
    // file too.
    if (::close(fd) != 0) {
        const int e = errno;
        ::unlink(arquivo.c_str());
        throw std::system_error(e, std::generic_category(), arquivo.string());
    }
}

}  // namespace

Pasteboard::FalhaDaImagem Pasteboard::FalhaDaImagem::grandeDemais(std::int64_t bytes) {
    return FalhaDaImagem(Caso::grandeDemais, bytes,
                         "imagem grande demais: " + std::to_string(bytes) + " bytes");
}

Pasteboard::FalhaDaImagem Pasteboard::FalhaDaImagem::ilegivel() {
    return FalhaDaImagem(Caso::ilegivel, 0, "imagem ilegível");
}

std::vector<std::string> Pasteboard::tipos(const PasteboardBackend& pb) {
    return mime::tiposDosFormatos(pb.formatos(),
                                  [&pb](const std::string& f) { return pb.dados(f); });
}

bool Pasteboard::write(const std::string& texto, PasteboardBackend& pb) {
    return pb.escrever({texto, {}, false});
}

Pasteboard::Leitura Pasteboard::ler(const PasteboardBackend& pb) {
    const auto t = tipos(pb);
    // Has to come before saiNoAutomatico, which accepts an empty list.
    if (t.empty())
        return Leitura::vazio();
    // Excluded types are turned away before pb.texto() is called.
    if (!ConteudoDoClipboard::saiNoAutomatico(t))
        return Leitura::naoSuportado();
    auto texto = pb.texto();
    // Types without any text give naoSuportado, whereas text that is present but empty gives
    // vazio.
    if (!texto)
        return Leitura::naoSuportado();
    if (texto->empty())
        return Leitura::vazio();
    return Leitura::deTexto(std::move(*texto));
}

bool Pasteboard::escrever(const std::string& texto, bool sensivel, PasteboardBackend& pb) {
    EscritaNoPasteboard escrita{texto, {}, false};
    // The hint and the local-only flag go in the same write call as the text, not in a later one.
    if (sensivel) {
        escrita.extras.emplace_back(mime::dicaDeSenha, comoBytes(mime::valorDaDicaDeSenha));
        escrita.soNesteComputador = true;
    }
    return pb.escrever(escrita);
}

bool Pasteboard::copiarDoApp(const std::string& texto, PasteboardBackend& pb) {
    // Some toolkits drop formats with no data, so the marker carries one byte.
    return pb.escrever({texto, {{std::string(mime::interno), comoBytes("1")}}, false});
}

std::optional<std::string> Pasteboard::textoPuro(const PasteboardBackend& pb) {
    // Any text from the backend wins, even an empty string; RTF and HTML are tried only when it
    // has none.
    if (auto texto = pb.texto())
        return texto;
    const auto formatos = pb.formatos();
    // RTF is preferred to HTML, and RTF that cannot be turned into text falls through to it.
    if (auto rtf = dadosDoTipo(pb, formatos, "public.rtf")) {
        if (auto t = textoDoRtf(comoTexto(*rtf)))
            return t;
    }
    if (auto html = dadosDoTipo(pb, formatos, "public.html")) {
        if (auto t = textoDoHtml(comoTexto(*html)))
            return t;
    }
    return std::nullopt;
}

Pasteboard::ParaEnvio Pasteboard::lerParaEnvio(const PasteboardBackend& pb) {
    const auto formatos = pb.formatos();
    const auto t =
        mime::tiposDosFormatos(formatos, [&pb](const std::string& f) { return pb.dados(f); });
    std::vector<ConteudoDoClipboard::Arquivo> arquivos;
    // If the type is announced but no path can be read, the list stays empty and decidir answers
    // naoSuportado.
    if (std::find(t.begin(), t.end(), ConteudoDoClipboard::Tipo::arquivo) != t.end())
        arquivos = arquivosDe(pb, formatos);
    // The desktop clipboard holds one item.
    const long itens = t.empty() ? 0 : 1;
    const auto conteudo = ConteudoDoClipboard::decidir(t, itens, arquivos);

    switch (conteudo.caso()) {
        case ConteudoDoClipboard::Caso::texto: {
            // textoPuro can also draw text from RTF or HTML, which covers a clipboard classified
            // as text by its formatted types alone. When nothing comes out, the result becomes
            // vazio.
            auto texto = textoPuro(pb);
            if (!texto || texto->empty())
                return {ConteudoDoClipboard::vazio(), std::nullopt, std::nullopt};
            return {conteudo, std::move(texto), std::nullopt};
        }
        case ConteudoDoClipboard::Caso::imagem: {
            // rawValue gives the public identifier even when a legacy name made decidir choose the
            // image. An announced image without data becomes naoSuportado.
            auto bytes =
                dadosDoTipo(pb, formatos, ConteudoDoClipboard::rawValue(conteudo.tipoDaImagem()));
            if (!bytes)
                return {ConteudoDoClipboard::naoSuportado(), std::nullopt, std::nullopt};
            return {conteudo, std::nullopt, std::move(bytes)};
        }
        // Files and refusals need no extra data, since the content already carries the urls or the
        // reason.
        default:
            return {conteudo, std::nullopt, std::nullopt};
    }
}

std::filesystem::path Pasteboard::pastaDasImagens() {
    return privateRuntimeDirectory() / "Quorveline-clipboard";
}

Pasteboard::ImagemPronta Pasteboard::prepararImagem(const Bytes& imagem,
                                                    ConteudoDoClipboard::Imagem formato,
                                                    const std::filesystem::path& em,
                                                    const std::string& nome, std::int64_t teto,
                                                    const ImageCodec& codec) {
    using Imagem = ConteudoDoClipboard::Imagem;
    std::string extensao = formato == Imagem::jpeg ? "jpg" : "png";
    Bytes bytes = imagem;
    bool comoJPEG = false;

    // TIFF and HEIC become PNG first, and the limit is then tested on that PNG, not on the
    // original: with a teto of 32 MB, a 2 MB HEIC that grows to 40 MB as PNG goes on to paraJPEG.
    if (!ConteudoDoClipboard::atravessaComoEsta(formato)) {
        auto png = codec.paraPNG(bytes);
        if (!png || png->empty())
            throw FalhaDaImagem::ilegivel();
        bytes = std::move(*png);
    }
    // A JPEG is never re-encoded: another pass would only lose quality.
    if (formato != Imagem::jpeg && static_cast<std::int64_t>(bytes.size()) > teto) {
        auto jpeg = codec.paraJPEG(bytes, 0.9);
        if (!jpeg || jpeg->empty())
            throw FalhaDaImagem::ilegivel();
        bytes = std::move(*jpeg);
        // Set only when the limit forced the change; an image that arrived as JPEG returns false
        // here.
        comoJPEG = true;
        extensao = "jpg";
    }
    // Catches both a JPEG that arrived too large and a re-encoded one that is still too large.
    // Nothing is on disk yet, so throwing leaves nothing behind.
    if (static_cast<std::int64_t>(bytes.size()) > teto)
        throw FalhaDaImagem::grandeDemais(static_cast<std::int64_t>(bytes.size()));

    // Each image alone in its own folder, so equal names never collide.
    ensurePrivateDirectory(em);
    const auto pasta = em / Uuid::random().uppercased();
    // mkdir fails on an existing name, so a folder already there is never reused.
    if (::mkdir(pasta.c_str(), 0700) != 0)
        lancarErrno(pasta.string());
    const auto arquivo = pasta / (nomeSeguro(nome) + "." + extensao);
    gravarNovo(arquivo, bytes);
    return {arquivo, static_cast<std::int64_t>(bytes.size()), comoJPEG};
}

void Pasteboard::limparImagensAntigas(const std::filesystem::path& em, double idade,
                                      Clock::WallTime agora) {
    std::error_code ec;
    std::filesystem::directory_iterator it(em, ec);
    // A folder that does not exist or cannot be opened means there is nothing to clean.
    if (ec)
        return;
    for (const auto& entrada : it) {
        struct stat st {};
        bool velha = true;  // a date that cannot be read counts as infinitely old
        // lstat dates a link itself and not its target. For a stored image, the date is that of
        // its folder, which changes when a file is added or removed there.
        if (::lstat(entrada.path().c_str(), &st) == 0) {
            const auto data = Clock::WallTime(std::chrono::duration_cast<Clock::WallTime::duration>(
                std::chrono::seconds(st.st_mtim.tv_sec) +
                std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
            const std::chrono::duration<double> passou = agora - data;
            // idade is in seconds and the comparison is strict: with 3600, an entry exactly one
            // hour old stays. A date in the future gives a negative age, which a non-negative
            // idade keeps.
            velha = passou.count() > idade;
        }
        if (velha) {
            std::error_code ignorado;
            // A failed removal is ignored so that the loop goes on to the other entries.
            std::filesystem::remove_all(entrada.path(), ignorado);
        }
    }
}

}  // namespace quorveline
