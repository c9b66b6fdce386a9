/*
 * Exercises Pasteboard against an in-memory clipboard: reading, writing, preparing images and
 * clearing old ones. Two read paths are contrasted: ler hands out text only for a plain, unmarked
 * copy, while lerParaEnvio also takes rich text, images, files and concealed text. A copiar call
 * replaces what the clipboard held, so a check concerns the latest copy alone. The image tests put
 * FakeCodec in place of a real encoder, because the sizes it returns choose the path through
 * prepararImagem, and they work inside scratch folders.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "QuorvelineCore/clipboard/pasteboard.h"
#include "QuorvelineCore/clipboard/tipos_mime.h"
#include "fakes/memory_pasteboard.h"
#include "fakes/scratch_dir.h"

namespace quorveline {
namespace {

using C = ConteudoDoClipboard;
using Leitura = Pasteboard::Leitura;
using testing::MemoryPasteboard;

const std::string kUtf8(mime::textoUtf8);

TEST(Pasteboard, ReadsOnlyUnmarkedPlainTextForSync) {
    MemoryPasteboard pb;
    // A clipboard offering no format and one offering empty text must both read as vazio, not as
    // naoSuportado.
    pb.copiar({});
    EXPECT_EQ(Pasteboard::ler(pb), Leitura::vazio());
    pb.copiarTexto("");
    EXPECT_EQ(Pasteboard::ler(pb), Leitura::vazio());
    pb.copiarTexto("olá");
    EXPECT_EQ(Pasteboard::ler(pb), Leitura::deTexto("olá"));
    pb.copiar({{"image/png", "\x89PNG"}});
    EXPECT_EQ(Pasteboard::ler(pb), Leitura::naoSuportado());
    pb.copiar({{"text/rtf", "{\\rtf1 x}"}});
    EXPECT_EQ(Pasteboard::ler(pb), Leitura::naoSuportado());
    // The text alone would be readable; the hint beside it is what makes ler refuse the whole
    // copy.
    pb.copiar({{kUtf8, "senha"}, {"x-kde-passwordManagerHint", "secret"}});
    EXPECT_EQ(Pasteboard::ler(pb), Leitura::naoSuportado());
    // A file copy can carry its path as text too. The file list wins, so "/etc/hosts" is not taken
    // for text the user copied.
    pb.copiar({{"text/uri-list", "file:///etc/hosts\r\n"}, {kUtf8, "/etc/hosts"}});
    EXPECT_EQ(Pasteboard::ler(pb), Leitura::naoSuportado());
    // Text the app itself copied must not come back as text to sync, so ler has to refuse it even
    // though the write succeeded.
    ASSERT_TRUE(Pasteboard::copiarDoApp("quorveline://pair/abc", pb));
    EXPECT_EQ(Pasteboard::ler(pb), Leitura::naoSuportado());
    // The geral adapter is the same reader over the same clipboard.
    pb.copiarTexto("x");
    Pasteboard::Geral geral(pb);
    EXPECT_EQ(geral.ler(), Leitura::deTexto("x"));
    EXPECT_EQ(geral.changeCount(), pb.changeCount());
}

TEST(Pasteboard, WritesReceivedTextConcealedWhenSensitive) {
    MemoryPasteboard pb;
    const auto antes = pb.changeCount();
    ASSERT_TRUE(Pasteboard::escrever("hunter2", true, pb));
    // Greater than, not exactly one more: a write may raise the count by several steps.
    EXPECT_GT(pb.changeCount(), antes);
    EXPECT_EQ(pb.texto(), "hunter2");
    EXPECT_TRUE(pb.soNesteComputador);
    EXPECT_EQ(Pasteboard::tipos(pb), (std::vector<std::string>{"public.utf8-plain-text",
                                                               "org.nspasteboard.ConcealedType"}));
    EXPECT_EQ(Pasteboard::ler(pb), Leitura::naoSuportado());
    // The concealed mark hides the text from ler, yet a one-shot send still finds it and carries
    // the sensitivity along as the true flag.
    EXPECT_EQ(Pasteboard::lerParaEnvio(pb).conteudo, C::texto(true));

    ASSERT_TRUE(Pasteboard::escrever("aberto", false, pb));
    // The earlier sensitive write had set this flag, so an ordinary write has to clear it again,
    // and the concealed type has to go as well.
    EXPECT_FALSE(pb.soNesteComputador);
    EXPECT_EQ(Pasteboard::tipos(pb), std::vector<std::string>{"public.utf8-plain-text"});
    EXPECT_EQ(Pasteboard::ler(pb), Leitura::deTexto("aberto"));

    // With the fake refusing writes, the three writing functions must report failure through their
    // result.
    pb.recusarEscritas = true;
    EXPECT_FALSE(Pasteboard::escrever("x", false, pb));
    EXPECT_FALSE(Pasteboard::copiarDoApp("x", pb));
    EXPECT_FALSE(Pasteboard::write("x", pb));
}

TEST(Pasteboard, ReadsTextOfAnyFlavourForAOneShotSend) {
    MemoryPasteboard pb;
    pb.copiar({{"text/rtf", "{\\rtf1\\ansi Ol\\'e1}"}});
    // The escape \'e1 is one byte in the ANSI code page, 0xE1, which becomes á in the UTF-8
    // result.
    EXPECT_EQ(Pasteboard::lerParaEnvio(pb), (Pasteboard::ParaEnvio{C::texto(false), "Olá", {}}));
    pb.copiar({{"text/html", "<p>a &amp; b</p>"}});
    EXPECT_EQ(Pasteboard::lerParaEnvio(pb), (Pasteboard::ParaEnvio{C::texto(false), "a & b", {}}));
    // A flavour that fails to decode passes to the next.
    pb.copiar({{"text/rtf", "not rtf"}, {"text/html", "<i>h</i>"}});
    EXPECT_EQ(Pasteboard::textoPuro(pb), "h");
    // Text that turns out empty is nothing to send.
    pb.copiar({{kUtf8, ""}});
    EXPECT_EQ(Pasteboard::lerParaEnvio(pb), (Pasteboard::ParaEnvio{C::vazio(), {}, {}}));
    pb.copiar({});
    EXPECT_EQ(Pasteboard::lerParaEnvio(pb), (Pasteboard::ParaEnvio{C::vazio(), {}, {}}));
    pb.copiar({{"application/x-other", "?"}});
    // Something is on the clipboard but no reader knows it, which must stay distinct from vazio.
    EXPECT_EQ(Pasteboard::lerParaEnvio(pb), (Pasteboard::ParaEnvio{C::naoSuportado(), {}, {}}));
}

TEST(Pasteboard, ReadsImageBytesAndFilesForAOneShotSend) {
    MemoryPasteboard pb;
    pb.copiar({{"image/tiff", "II*\0"}, {kUtf8, "legenda"}});
    auto envio = Pasteboard::lerParaEnvio(pb);
    EXPECT_EQ(envio.conteudo, C::imagem(C::Imagem::tiff, false));
    // The literal offered above ends at its first NUL when taken as a C string, so three bytes
    // arrive. The image also outranks the caption, which is why texto stays unset.
    EXPECT_EQ(envio.imagem, Bytes({'I', 'I', '*'}));
    EXPECT_EQ(envio.texto, std::nullopt);

    pb.copiar({{"image/png", ""}});
    // An image of no bytes counts as unsupported, unlike empty text, which counts as vazio.
    EXPECT_EQ(Pasteboard::lerParaEnvio(pb).conteudo, C::naoSuportado());

    testing::ScratchDir scratch;
    std::filesystem::create_directory(scratch / "pasta");
    { std::ofstream(scratch / "a b.txt") << "x"; }
    const std::string base = "file://" + scratch.path().string();
    pb.copiar({{"text/uri-list", base + "/pasta\r\n" + base + "/a%20b.txt\r\n"},
               {"image/png", "\x89PNG"}});
    // The list beats the PNG offered beside it, the folder drops out, and %20 turns back into a
    // space, leaving the single file.
    EXPECT_EQ(Pasteboard::lerParaEnvio(pb).conteudo, C::arquivos({scratch / "a b.txt"}));
    pb.copiar({{"text/uri-list", base + "/pasta\r\n"}});
    // With folders alone nothing remains to send, and the result says so instead of giving an
    // empty file list.
    EXPECT_EQ(Pasteboard::lerParaEnvio(pb).conteudo, C::soPastas());
}

// Encodes by rule: PNG and JPEG outputs of fixed sizes, or a failure.
class FakeCodec final : public ImageCodec {
  public:
    // Size in bytes of the output to fake; left empty, that encoding fails.
    std::optional<std::size_t> png;
    std::optional<std::size_t> jpeg;
    // Mutable because the overridden encoders are const. A count of zero proves the input was
    // passed on without re-encoding.
    mutable int chamadas = 0;
    mutable double qualidade = 0;

    std::optional<Bytes> paraPNG(const Bytes&) const override {
        ++chamadas;
        return png ? std::optional<Bytes>(Bytes(*png, 'p')) : std::nullopt;
    }
    std::optional<Bytes> paraJPEG(const Bytes&, double q) const override {
        ++chamadas;
        qualidade = q;
        return jpeg ? std::optional<Bytes>(Bytes(*jpeg, 'j')) : std::nullopt;
    }
};

// file_size returns an unsigned type; the cast lets it be compared with the signed limit without a
// sign mismatch.
std::int64_t tamanho(const std::filesystem::path& p) {
    return static_cast<std::int64_t>(std::filesystem::file_size(p));
}

TEST(Pasteboard, PreparesImagesUnderTheLimit) {
    testing::ScratchDir scratch;
    const auto pasta = scratch / "imagens";
    FakeCodec codec;
    constexpr std::int64_t teto = 1000;

    // A PNG exactly at the limit is written unchanged.
    const Bytes png(teto, 'x');
    // The input is a run of 'x', not a real PNG: at 1000 bytes against a limit of 1000 it is
    // accepted on its declared kind and size, without decoding.
    auto pronta = Pasteboard::prepararImagem(png, C::Imagem::png, pasta, "Área 1", teto, codec);
    EXPECT_EQ(pronta.url.filename(), "Área 1.png");
    EXPECT_EQ(pronta.bytes, teto);
    EXPECT_FALSE(pronta.comoJPEG);
    EXPECT_EQ(codec.chamadas, 0);
    EXPECT_EQ(tamanho(pronta.url), teto);

    // A TIFF becomes PNG; a PNG above the limit becomes JPEG at quality 0.9.
    codec.png = 500;
    pronta = Pasteboard::prepararImagem(Bytes(10, 't'), C::Imagem::tiff, pasta, "t", teto, codec);
    EXPECT_EQ(pronta.url.extension(), ".png");
    EXPECT_EQ(pronta.bytes, 500);
    codec.png = 5000;
    codec.jpeg = 900;
    // The PNG form comes to 5000 bytes, over the limit of 1000, so JPEG is tried next and its 900
    // bytes fit.
    pronta = Pasteboard::prepararImagem(Bytes(10, 'h'), C::Imagem::heic, pasta, "h", teto, codec);
    EXPECT_EQ(pronta.url.extension(), ".jpg");
    EXPECT_TRUE(pronta.comoJPEG);
    EXPECT_EQ(pronta.bytes, 900);
    EXPECT_DOUBLE_EQ(codec.qualidade, 0.9);

    // Same name, same moment: each lands in a folder of its own.
    const auto a = Pasteboard::prepararImagem(png, C::Imagem::png, pasta, "igual", teto, codec);
    const auto b = Pasteboard::prepararImagem(png, C::Imagem::png, pasta, "igual", teto, codec);
    EXPECT_NE(a.url.parent_path(), b.url.parent_path());
    EXPECT_EQ(a.url.filename(), b.url.filename());
    struct stat st {};
    ASSERT_EQ(::stat(a.url.parent_path().c_str(), &st), 0);
    // st_mode also holds the file type, so the mask keeps only the permission bits. Folder and
    // file must both be closed to group and others.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(a.url.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Pasteboard, RefusesImagesThatStayTooLargeOrCannotBeRead) {
    testing::ScratchDir scratch;
    const auto pasta = scratch / "imagens";
    FakeCodec codec;
    constexpr std::int64_t teto = 1000;
    // Turns the exception into a value so its details can be checked. An empty result means
    // nothing was thrown, hence the ASSERT_TRUE before each dereference.
    const auto falha = [&](const Bytes& b,
                           C::Imagem kind) -> std::optional<Pasteboard::FalhaDaImagem> {
        try {
            Pasteboard::prepararImagem(b, kind, pasta, "x", teto, codec);
        } catch (const Pasteboard::FalhaDaImagem& f) {
            return f;
        }
        return std::nullopt;
    };

    // A JPEG is never re-encoded.
    auto f = falha(Bytes(teto + 1, 'j'), C::Imagem::jpeg);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->caso(), Pasteboard::FalhaDaImagem::Caso::grandeDemais);
    EXPECT_EQ(f->bytes(), teto + 1);
    EXPECT_EQ(codec.chamadas, 0);

    // The PNG has 1001 bytes and its JPEG 1007, both over 1000; the failure reports the JPEG's
    // size, not the input's.
    codec.jpeg = teto + 7;
    f = falha(Bytes(teto + 1, 'p'), C::Imagem::png);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->bytes(), teto + 7);

    // A codec that gives no output leads to ilegivel, whether JPEG or PNG was wanted.
    codec.jpeg.reset();
    f = falha(Bytes(teto + 1, 'p'), C::Imagem::png);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->caso(), Pasteboard::FalhaDaImagem::Caso::ilegivel);
    f = falha(Bytes(10, 't'), C::Imagem::tiff);  // no PNG from this codec
    ASSERT_TRUE(f);
    EXPECT_EQ(f->caso(), Pasteboard::FalhaDaImagem::Caso::ilegivel);

    // Nothing is written before the size test.
    EXPECT_FALSE(std::filesystem::exists(pasta));
}

TEST(Pasteboard, ImagesLiveInThePrivateRuntimeFolder) {
    testing::ScratchDir scratch;
    const char* antes = std::getenv("XDG_RUNTIME_DIR");
    // Copied before setenv, which may invalidate the pointer getenv returned.
    const std::optional<std::string> salvo =
        antes ? std::optional<std::string>(antes) : std::nullopt;
    ::setenv("XDG_RUNTIME_DIR", scratch.path().c_str(), 1);
    const auto pasta = Pasteboard::pastaDasImagens();
    // Restored ahead of the checks, so a failing assertion cannot leave the changed variable to
    // later tests.
    if (salvo)
        ::setenv("XDG_RUNTIME_DIR", salvo->c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(pasta, scratch / "quorveline/Quorveline-clipboard");
    struct stat st {};
    // Nothing else here creates this folder, so asking for the path must already have made it,
    // with owner-only access.
    ASSERT_EQ(::stat((scratch / "quorveline").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Pasteboard, RemovesImagesOlderThanTheAge) {
    testing::ScratchDir scratch;
    // A fixed present makes the ages exact to the second.
    const auto agora = Clock::WallTime(std::chrono::seconds(1'800'000'000));
    // The folder is dated after its file is written, since adding an entry would reset the
    // folder's own modification time. ASSERT_EQ leaves only this lambda, which therefore returns
    // nothing.
    const auto datar = [&](const std::string& nome, int segundosAntes) {
        const auto p = scratch / nome;
        std::filesystem::create_directory(p);
        { std::ofstream(p / "img.png") << "x"; }
        const timespec ts[2] = {{1'800'000'000 - segundosAntes, 0},
                                {1'800'000'000 - segundosAntes, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0);
    };
    datar("velha", 3601);
    datar("limite", 3600);
    datar("nova", 10);
    Pasteboard::limparImagensAntigas(scratch.path(), 3600, agora);
    EXPECT_FALSE(std::filesystem::exists(scratch / "velha"));
    // An age of exactly 3600 seconds is kept; removal starts beyond it, as with 3601.
    EXPECT_TRUE(std::filesystem::exists(scratch / "limite"));
    EXPECT_TRUE(std::filesystem::exists(scratch / "nova"));

    // A folder that does not exist yet is no error.
    Pasteboard::limparImagensAntigas(scratch / "ausente", 3600, agora);
}

}  // namespace
}  // namespace quorveline
