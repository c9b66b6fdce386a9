#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QTemporaryFile>

#include <functional>
#include <random>

#include "QuorvelineApp/clipboard/qt_image_codec.h"
#include "QuorvelineApp/clipboard/qt_pasteboard.h"
#include "QuorvelineCore/clipboard/clipboard_do_mac.h"
#include "QuorvelineCore/clipboard/pasteboard.h"
#include "fakes/scratch_dir.h"

namespace quorveline {
namespace {

using C = ConteudoDoClipboard;
using Leitura = Pasteboard::Leitura;

// Runs the event loop until `pronto` holds or the time is up (by default a
// safety net far above what a loaded machine needs).
bool esperar(const std::function<bool()>& pronto, int ms = 30000) {
    QElapsedTimer relogio;
    relogio.start();
    while (!pronto()) {
        if (relogio.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Lets late clipboard notifications arrive.
void drenar(int ms = 300) {
    esperar([] { return false; }, ms);
}

QByteArray comoQ(const Bytes& b) {
    return QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<qsizetype>(b.size()));
}
Bytes comoBytes(const QByteArray& q) {
    return Bytes(q.begin(), q.end());
}

// Another program owning the clipboard: xclip in the foreground serving one
// target, started as our child and stopped by its PID. It reads the data from a
// file rather than a pipe: megabytes through a 64 KiB pipe take many turns
// between two processes, which a loaded machine spreads over many seconds.
class Xclip {
  public:
    Xclip(const QString& alvo, const QByteArray& dados) {
        EXPECT_TRUE(arquivo_.open());
        EXPECT_EQ(arquivo_.write(dados), dados.size());
        EXPECT_TRUE(arquivo_.flush());
        processo_.setProgram(QStringLiteral("xclip"));
        processo_.setArguments(
            {"-quiet", "-selection", "clipboard", "-t", alvo, "-i", arquivo_.fileName()});
        processo_.setStandardInputFile(QProcess::nullDevice());
        processo_.setStandardOutputFile(QProcess::nullDevice());
        processo_.setStandardErrorFile(QProcess::nullDevice());
        processo_.start();
        EXPECT_TRUE(processo_.waitForStarted(5000));
    }
    ~Xclip() {
        if (processo_.state() != QProcess::NotRunning) {
            processo_.kill();  // SIGKILL to this child's PID
            processo_.waitForFinished(5000);
        }
    }
    Xclip(const Xclip&) = delete;
    Xclip& operator=(const Xclip&) = delete;

  private:
    QTemporaryFile arquivo_;
    QProcess processo_;
};

// What `xclip -o` reads; the event loop keeps running so that we can serve the
// selection when it is ours.
QByteArray lerComXclip(const QString& alvo = {}) {
    QProcess processo;
    QStringList args{"-o", "-selection", "clipboard"};
    if (!alvo.isEmpty())
        args << "-t" << alvo;
    processo.start(QStringLiteral("xclip"), args);
    EXPECT_TRUE(processo.waitForStarted(5000));
    QByteArray saida;
    QObject::connect(&processo, &QProcess::readyReadStandardOutput,
                     [&] { saida += processo.readAllStandardOutput(); });
    EXPECT_TRUE(esperar([&] { return processo.state() == QProcess::NotRunning; }));
    saida += processo.readAllStandardOutput();
    return saida;
}

QByteArray codificar(const QImage& img, const char* formato, int qualidade = -1) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(img.save(&buffer, formato, qualidade));
    return out;
}

QImage imagemDeTeste() {
    QImage img(64, 48, QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x)
            img.setPixel(x, y, qRgb(x * 4, y * 5, 200));
    }
    return img;
}

QImage ruido(int w, int h) {
    QImage img(w, h, QImage::Format_RGB888);
    std::mt19937 rng(7);
    for (int y = 0; y < h; ++y) {
        uchar* linha = img.scanLine(y);
        for (int x = 0; x < w * 3; ++x)
            linha[x] = static_cast<uchar>(rng());
    }
    return img;
}

class QtPasteboardTest : public ::testing::Test {
  protected:
    // Puts data on the clipboard through xclip and waits until we see it there:
    // the change, and the format as the toolkit names it.
    std::unique_ptr<Xclip> copiar(const QString& alvo, const QByteArray& dados,
                                  const std::string& formato = {}) {
        const auto antes = pb.changeCount();
        auto x = std::make_unique<Xclip>(alvo, dados);
        const std::string esperado = formato.empty() ? alvo.toStdString() : formato;
        EXPECT_TRUE(esperar([&] {
            if (pb.changeCount() == antes)
                return false;
            const auto f = pb.formatos();
            return std::find(f.begin(), f.end(), esperado) != f.end();
        })) << alvo.toStdString();
        return x;
    }

    // Ownership changes of the previous test must not reach the next one.
    void SetUp() override { drenar(200); }
    void TearDown() override { drenar(200); }

    QtPasteboard pb;
    Pasteboard::Geral geral{pb};
};

TEST_F(QtPasteboardTest, TextCopiedElsewhereIsReadAndPushed) {
    const std::string texto = "olá, mundo\nsegunda linha ção";
    ClipboardDoMac politica(pb.changeCount());
    auto x = copiar("UTF8_STRING", QByteArray::fromStdString(texto), "text/plain");
    EXPECT_EQ(Pasteboard::ler(pb), Leitura::deTexto(texto));
    EXPECT_EQ(Pasteboard::lerParaEnvio(pb),
              (Pasteboard::ParaEnvio{C::texto(false), texto, std::nullopt}));
    EXPECT_EQ(politica.verificar({"d1"}, {true, {}}, geral),
              (ClipboardDoMac::Envio{texto, {"d1"}}));
}

TEST_F(QtPasteboardTest, HtmlCopiedElsewhereIsTextForAOneShotSendOnly) {
    auto x = copiar("text/html", QByteArray("<p>Ol&aacute; <b>mundo</b></p>"));
    const auto tipos = Pasteboard::tipos(pb);
    EXPECT_NE(std::find(tipos.begin(), tipos.end(), "public.html"), tipos.end());
    EXPECT_EQ(Pasteboard::lerParaEnvio(pb),
              (Pasteboard::ParaEnvio{C::texto(false), "Olá mundo", std::nullopt}));
    EXPECT_EQ(Pasteboard::ler(pb), Leitura::naoSuportado());
}

TEST_F(QtPasteboardTest, PngAndTiffCopiedElsewhereAreImages) {
    const QImage img = imagemDeTeste();
    const QByteArray png = codificar(img, "PNG");
    {
        auto x = copiar("image/png", png);
        const auto envio = Pasteboard::lerParaEnvio(pb);
        EXPECT_EQ(envio.conteudo, C::imagem(C::Imagem::png, false));
        EXPECT_EQ(envio.imagem, comoBytes(png));  // byte for byte
        EXPECT_EQ(Pasteboard::ler(pb), Leitura::naoSuportado());
    }

    const QByteArray tiff = codificar(img, "TIFF");
    ASSERT_FALSE(tiff.isEmpty());
    auto x = copiar("image/tiff", tiff);
    const auto envio = Pasteboard::lerParaEnvio(pb);
    EXPECT_EQ(envio.conteudo, C::imagem(C::Imagem::tiff, false));
    ASSERT_TRUE(envio.imagem);
    EXPECT_EQ(*envio.imagem, comoBytes(tiff));

    // A TIFF travels as PNG with the same pixels.
    testing::ScratchDir scratch;
    QtImageCodec codec;
    const auto pronta = Pasteboard::prepararImagem(*envio.imagem, C::Imagem::tiff, scratch.path(),
                                                   "Área de transferência 2024-03-05 14.07.09",
                                                   Pasteboard::tetoDaImagem, codec);
    EXPECT_EQ(pronta.url.filename(), "Área de transferência 2024-03-05 14.07.09.png");
    EXPECT_FALSE(pronta.comoJPEG);
    QImage lida(QString::fromStdString(pronta.url.string()), "PNG");
    ASSERT_FALSE(lida.isNull());
    EXPECT_EQ(lida.convertToFormat(QImage::Format_RGB32), img);
}

TEST_F(QtPasteboardTest, ConcealedCopiesAreNeverText) {
    auto x = copiar("x-kde-passwordManagerHint", QByteArray("secret"));
    EXPECT_EQ(Pasteboard::tipos(pb), std::vector<std::string>{"org.nspasteboard.ConcealedType"});
    EXPECT_EQ(Pasteboard::ler(pb), Leitura::naoSuportado());
    EXPECT_EQ(Pasteboard::lerParaEnvio(pb).conteudo, C::naoSuportado());
    const ClipboardDoMac politica(pb.changeCount());
    EXPECT_EQ(politica.responder("d1", {true, {}}, geral),
              ClipboardDoMac::Resposta::recusada(ClipboardUnavailableReason::unsupportedContent));
}

TEST_F(QtPasteboardTest, OurWritesAreServedUnchangedAndAreNotLocalCopies) {
    const std::string texto = "do telefone: ação\r\n\tlinha 2 \xF0\x9F\x98\x80";
    auto x = copiar("UTF8_STRING", QByteArray("antes"), "text/plain");
    ClipboardDoMac politica(pb.changeCount());
    const ClipboardUniversal regras{true, {}};

    ASSERT_EQ(politica.receber(texto, "d1", false, false, regras, geral),
              ClipboardDoMac::Chegada::escrito());
    const auto depois = pb.changeCount();
    EXPECT_TRUE(politica.eco.jaTratou(depois));
    EXPECT_EQ(lerComXclip(), QByteArray::fromStdString(texto));
    drenar();
    EXPECT_EQ(pb.changeCount(), depois);  // serving it changed nothing
    EXPECT_EQ(politica.verificar({"d1", "d2"}, regras, geral), std::nullopt);
    EXPECT_EQ(Pasteboard::ler(pb), Leitura::deTexto(texto));

    // Sensitive text carries the password-manager hint for other programs.
    ASSERT_TRUE(Pasteboard::escrever("hunter2", true, pb));
    EXPECT_TRUE(lerComXclip("TARGETS").contains("x-kde-passwordManagerHint"));
    EXPECT_EQ(lerComXclip("x-kde-passwordManagerHint"), QByteArray("secret"));
    EXPECT_EQ(lerComXclip(), QByteArray("hunter2"));
    EXPECT_EQ(politica.verificar({"d1"}, regras, geral), std::nullopt);

    ASSERT_TRUE(Pasteboard::copiarDoApp("/home/ana/arquivo.pdf", pb));
    EXPECT_TRUE(lerComXclip("TARGETS").contains("application/x-quorveline-interno"));
    EXPECT_EQ(politica.verificar({"d1"}, regras, geral), std::nullopt);

    // A real copy elsewhere afterwards is new.
    x = copiar("UTF8_STRING", QByteArray("copiado depois"), "text/plain");
    EXPECT_EQ(politica.verificar({"d1"}, regras, geral),
              (ClipboardDoMac::Envio{"copiado depois", {"d1"}}));
}

TEST_F(QtPasteboardTest, LargeImagesGoAsJpegOrAreRefused) {
    testing::ScratchDir scratch;
    QtImageCodec codec;

    // An image of megabytes copied elsewhere comes whole, in parts over the X
    // selection. (A few megabytes, not forty: each part has the toolkit's fixed
    // five seconds, which a 40-MB copy overran on a crowded machine.)
    {
        const QByteArray medio = codificar(ruido(1400, 1400), "PNG");
        ASSERT_GT(medio.size(), 5'000'000);
        auto x = copiar("image/png", medio);
        const auto envio = Pasteboard::lerParaEnvio(pb);
        ASSERT_EQ(envio.conteudo, C::imagem(C::Imagem::png, false));
        ASSERT_TRUE(envio.imagem);
        EXPECT_TRUE(*envio.imagem == comoBytes(medio)) << envio.imagem->size();
    }

    // A 40 MB PNG is re-encoded as JPEG under the 32 MiB limit.
    const QByteArray png = codificar(ruido(3700, 3700), "PNG");
    ASSERT_GT(png.size(), 40'000'000);
    const auto pronta = Pasteboard::prepararImagem(comoBytes(png), C::Imagem::png, scratch.path(),
                                                   "grande", Pasteboard::tetoDaImagem, codec);
    EXPECT_TRUE(pronta.comoJPEG);
    EXPECT_EQ(pronta.url.extension(), ".jpg");
    EXPECT_LE(pronta.bytes, Pasteboard::tetoDaImagem);
    EXPECT_EQ(static_cast<std::int64_t>(std::filesystem::file_size(pronta.url)), pronta.bytes);
    const QImage jpeg(QString::fromStdString(pronta.url.string()), "JPEG");
    EXPECT_EQ(jpeg.size(), QSize(3700, 3700));
    RecordProperty("png_bytes", static_cast<int>(png.size()));
    RecordProperty("jpeg_bytes", static_cast<int>(pronta.bytes));

    // A JPEG of 40 MB is never re-encoded: it is too large as it stands.
    const QByteArray grande = codificar(ruido(4600, 4600), "JPEG", 100);
    ASSERT_GT(grande.size(), 40'000'000);
    try {
        Pasteboard::prepararImagem(comoBytes(grande), C::Imagem::jpeg, scratch.path(), "foto",
                                   Pasteboard::tetoDaImagem, codec);
        ADD_FAILURE() << "a JPEG above the limit was accepted";
    } catch (const Pasteboard::FalhaDaImagem& f) {
        EXPECT_EQ(f.caso(), Pasteboard::FalhaDaImagem::Caso::grandeDemais);
        EXPECT_EQ(f.bytes(), grande.size());
    }
    // Bytes no codec can read are refused as unreadable.
    EXPECT_THROW(Pasteboard::prepararImagem(Bytes(100, 'x'), C::Imagem::tiff, scratch.path(), "x",
                                            Pasteboard::tetoDaImagem, codec),
                 Pasteboard::FalhaDaImagem);
}

TEST(QtImageCodec, TransparentAreasBecomeWhiteInJpeg) {
    QImage img(8, 8, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    const QByteArray png = codificar(img, "PNG");
    const auto jpeg = QtImageCodec().paraJPEG(comoBytes(png), 0.9);
    ASSERT_TRUE(jpeg);
    const QImage lida = QImage::fromData(comoQ(*jpeg), "JPEG");
    ASSERT_FALSE(lida.isNull());
    EXPECT_GT(qGray(lida.pixel(4, 4)), 250);
}

}  // namespace
}  // namespace quorveline
