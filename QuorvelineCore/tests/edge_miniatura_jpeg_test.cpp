/*
 * Checks the making of small JPEG thumbnails, from raw pixels or picture files, and the reading of
 * those received from another device. Pictures are drawn by an outside encoder, turned into base64
 * under a side limit and a byte cap, then decoded again to check size and colours. The received
 * side is tested with altered headers, and a child process measures how much memory a refusal
 * takes.
 */
#include "QuorvelineCore/edge/miniatura_jpeg.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "QuorvelineCore/identity/device_identifier.h"
#include "support/temp_dir.h"

namespace quorveline {
namespace {

// Test pictures are drawn by python3-pil, an encoder that is not ours.
void desenharComPil(const std::string& programa) {
    // The shell gets the program inside single quotes, so the Python text must use double quotes
    // and contain no single quote.
    const std::string comando = "/usr/bin/python3 -c '" + programa + "'";
    // A fatal assertion leaves just this helper, which therefore has to return void; the calling
    // test goes on.
    ASSERT_EQ(std::system(comando.c_str()), 0) << programa;
}

// Undoes the base64 and decodes with the reader used for received pictures. A failure is recorded
// and an empty 0 by 0 image returned, so the caller's size checks fail as well.
ImagemRGBA lerMiniatura(const std::optional<std::string>& base64) {
    EXPECT_TRUE(base64);
    if (!base64)
        return {};
    const auto jpeg = DeviceIdentifier::base64Decode(*base64);
    EXPECT_TRUE(jpeg);
    auto imagem = MiniaturaJPEG::lerDoPar(*jpeg);
    EXPECT_TRUE(imagem);
    return imagem.value_or(ImagemRGBA{});
}

// Fills an opaque image from a fixed seed, so each run gets the same pixels. Noise compresses
// badly, which makes the byte cap matter.
ImagemRGBA ruido(int w, int h) {
    ImagemRGBA im{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
    std::uint32_t x = 12345;
    for (std::size_t i = 0; i < im.pixels.size(); ++i) {
        x = x * 1103515245u + 12345u;
        // Uses the top byte because the low bits of such a generator repeat after short cycles.
        // Each fourth byte is alpha and stays 255.
        im.pixels[i] = (i % 4 == 3) ? 255 : static_cast<std::uint8_t>(x >> 24);
    }
    return im;
}

// statm counts in pages and its second number is the resident set, hence the scaling by page size
// to kB.
long residenteEmKb() {
    std::ifstream statm("/proc/self/statm");
    long paginas = 0;
    long residentes = 0;
    statm >> paginas >> residentes;
    return residentes * (::sysconf(_SC_PAGESIZE) / 1024);
}

// How far a refused read raised the peak resident memory, in kB; measured in
// a child process so that nothing else of the test run counts.
long picoAoRecusar(const std::vector<std::uint8_t>& jpeg) {
    // The child sends its measurement through this pipe. If it dies first, the parent's read comes
    // up short and the result is -1, the same value as for a picture that was wrongly accepted.
    int canal[2];
    if (::pipe(canal) != 0)
        return -1;
    const pid_t filho = ::fork();
    if (filho == 0) {
        // Taken in the child just before the read, so memory already held from the parent is
        // subtracted from the peak.
        const long antes = residenteEmKb();
        const bool leu = MiniaturaJPEG::lerDoPar(jpeg).has_value();
        rusage uso{};
        ::getrusage(RUSAGE_SELF, &uso);
        // Linux gives ru_maxrss in kB, the unit of residenteEmKb, so the two can be subtracted.
        const long subiu = leu ? -1 : uso.ru_maxrss - antes;
        [[maybe_unused]] const auto escrito = ::write(canal[1], &subiu, sizeof subiu);
        ::_exit(0);
    }
    ::close(canal[1]);
    long subiu = -1;
    if (::read(canal[0], &subiu, sizeof subiu) != sizeof subiu)
        subiu = -1;
    ::close(canal[0]);
    ::waitpid(filho, nullptr, 0);
    return subiu;
}

TEST(MiniaturaJPEG, ScalesTheLargerSideDownNeverUp) {
    // The short side scales by the same factor and is rounded: 10 × 160/1000 = 1.6 gives 2. For a
    // height of 1 the 0.16 is held at 1, since a side of 0 would be no picture. 50 by 30 already
    // fits and keeps its size.
    EXPECT_EQ(MiniaturaJPEG::tamanhoDaMiniatura(1000, 10, 160), (std::array<int, 2>{160, 2}));
    EXPECT_EQ(MiniaturaJPEG::tamanhoDaMiniatura(1000, 1, 160), (std::array<int, 2>{160, 1}));
    EXPECT_EQ(MiniaturaJPEG::tamanhoDaMiniatura(50, 30, 240), (std::array<int, 2>{50, 30}));

    const ImagemRGBA tira = lerMiniatura(MiniaturaJPEG::base64(ruido(1000, 10), 160, 16384));
    EXPECT_EQ(tira.largura, 160);
    EXPECT_EQ(tira.altura, 2);
    EXPECT_FALSE(MiniaturaJPEG::base64(ruido(10, 10), 0, 16384));
    EXPECT_FALSE(MiniaturaJPEG::base64(ImagemRGBA{}, 160, 16384));
}

TEST(MiniaturaJPEG, FallsDownTheQualityLadderAndGivesUpPastTheCap) {
    const ImagemRGBA im = ruido(240, 240);
    // A cap of 1 MiB is ample for 240 by 240 pixels, so this gives the size of the unconstrained
    // encoding.
    const auto solta = MiniaturaJPEG::base64(im, 240, 1u << 20);
    ASSERT_TRUE(solta);
    const std::size_t bytes80 = DeviceIdentifier::base64Decode(*solta)->size();
    // One byte less than that size forces a smaller encoding; at 200 bytes no step fits and
    // nothing is returned.
    const auto apertada = MiniaturaJPEG::base64(im, 240, bytes80 - 1);
    ASSERT_TRUE(apertada);
    EXPECT_LT(DeviceIdentifier::base64Decode(*apertada)->size(), bytes80);
    EXPECT_FALSE(MiniaturaJPEG::base64(im, 240, 200));
}

TEST(MiniaturaJPEG, ReadsFilesFlattensTransparencyOnWhiteAndRefusesOthers) {
    testing::TempDir dir;
    const auto png = dir.path() / "meio.PNG";
    const auto foto = dir.path() / "foto.jpg";
    desenharComPil(
        "from PIL import Image\n"
        "im = Image.new(\"RGBA\", (400, 300), (0, 0, 255, 255))\n"
        "im.paste((0, 0, 0, 0), (0, 0, 200, 300))\n"
        "im.save(\"" +
        png.string() +
        "\")\n"
        "Image.new(\"RGB\", (2000, 1500), (200, 30, 30)).save(\"" +
        foto.string() + "\")");

    // 400 by 300 scales by 0.6 to 240 by 180, which puts the seam between transparent and blue at
    // x = 120. The samples at 20 and 220 lie far from it, and the limits leave room for JPEG loss.
    // The transparent pixels are stored as black, so merely dropping alpha would give black.
    const ImagemRGBA meio = lerMiniatura(MiniaturaJPEG::base64(png, 240, 49152));
    ASSERT_EQ(meio.largura, 240);
    ASSERT_EQ(meio.altura, 180);
    const auto pixel = [&](int x, int y, int c) {
        return static_cast<int>(
            meio.pixels[(static_cast<std::size_t>(y) * meio.largura + x) * 4 + c]);
    };
    for (int c = 0; c < 3; ++c)
        EXPECT_GE(pixel(20, 90, c), 245) << c;  // white where it was transparent
    EXPECT_LE(pixel(220, 90, 0), 20);
    EXPECT_GE(pixel(220, 90, 2), 230);

    const ImagemRGBA grande = lerMiniatura(MiniaturaJPEG::base64(foto, 240, 49152));
    EXPECT_EQ(grande.largura, 240);
    EXPECT_EQ(grande.altura, 180);

    // The temporary stream closes at the end of the statement, so the text is on disk before it is
    // read.
    std::ofstream(dir.path() / "nota.txt") << "texto";
    std::ofstream(dir.path() / "quebrada.jpg") << "not a jpeg at all";
    EXPECT_FALSE(MiniaturaJPEG::base64(dir.path() / "nota.txt", 240, 49152));
    EXPECT_FALSE(MiniaturaJPEG::base64(dir.path() / "quebrada.jpg", 240, 49152));
    EXPECT_FALSE(MiniaturaJPEG::base64(dir.path() / "ausente.png", 240, 49152));
}

TEST(MiniaturaJPEG, TurnsPhotosAsTheirCameraSaysTheyAreSeen) {
    testing::TempDir dir;
    // Red on the left half, blue on the right, stored with each orientation.
    desenharComPil(
        "from PIL import Image\n"
        "im = Image.new(\"RGB\", (400, 200), (0, 0, 255))\n"
        "im.paste((255, 0, 0), (0, 0, 200, 200))\n"
        "for o in (1, 3, 6, 8):\n"
        "    exif = Image.Exif()\n"
        "    exif[0x0112] = o\n"
        "    im.save(\"" +
        dir.path().string() + "/o%d.jpg\" % o, exif=exif)\n");
    // The stored 400 by 200 becomes 240 by 120; orientations 6 and 8 are quarter turns and swap
    // the sides. Each point is the centre of the red half after turning.
    const struct {
        int orientacao;
        int largura, altura;
        int vermelhoX, vermelhoY;  // a point that must be red once turned
    } casos[] = {
        {1, 240, 120, 30, 60},   // as stored
        {3, 240, 120, 210, 60},  // upside down: red on the right
        {6, 120, 240, 60, 30},   // turned clockwise: the left half on top
        {8, 120, 240, 60, 210},  // turned anticlockwise: the left half at the bottom
    };
    for (const auto& c : casos) {
        const auto arquivo = dir.path() / ("o" + std::to_string(c.orientacao) + ".jpg");
        const ImagemRGBA m = lerMiniatura(MiniaturaJPEG::base64(arquivo, 240, 49152));
        ASSERT_EQ(m.largura, c.largura) << c.orientacao;
        ASSERT_EQ(m.altura, c.altura) << c.orientacao;
        const std::uint8_t* p =
            &m.pixels[(static_cast<std::size_t>(c.vermelhoY) * m.largura + c.vermelhoX) * 4];
        // Red and blue are checked with some slack, as JPEG does not keep exact values.
        EXPECT_GE(p[0], 200) << c.orientacao;
        EXPECT_LE(p[2], 60) << c.orientacao;
    }
}

TEST(MiniaturaJPEG, RefusesPicturesThatDeclareAHugeSizeBeforeDecoding) {
    testing::TempDir dir;
    const auto pequena = dir.path() / "pequena.jpg";
    desenharComPil(
        "from PIL import Image\n"
        "Image.new(\"RGB\", (64, 64), (10, 200, 10)).save(\"" +
        pequena.string() + "\", quality=90)");
    std::ifstream in(pequena, std::ios::binary);
    std::vector<std::uint8_t> jpeg((std::istreambuf_iterator<char>(in)), {});
    // The untouched file must be accepted first, or the later refusal could have another cause
    // than the declared size.
    ASSERT_TRUE(MiniaturaJPEG::lerDoPar(jpeg));

    // Rewrite the frame header to declare 65535 × 65535.
    std::size_t i = 2;
    // Walks the segments after the two-byte start marker until the baseline frame header, FF C0. A
    // segment's length is big-endian and includes its own two bytes but not the marker, hence the
    // extra 2.
    while (i + 8 < jpeg.size() && !(jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0))
        i += 2 + (static_cast<std::size_t>(jpeg[i + 2]) << 8 | jpeg[i + 3]);
    ASSERT_LT(i + 8, jpeg.size());
    // Offsets 5 and 6 from the marker hold the height, 7 and 8 the width.
    for (std::size_t k : {i + 5, i + 6, i + 7, i + 8})
        jpeg[k] = 0xFF;
    jpeg.resize(48 * 1024, 0);
    EXPECT_FALSE(MiniaturaJPEG::lerDoPar(jpeg));
    const long subiu = picoAoRecusar(jpeg);
    EXPECT_GE(subiu, 0) << "refused in the child too";
    // The declared size is over four billion pixels, so decoding into a full buffer would go far
    // beyond these 8 MiB. Staying below shows that the refusal comes before such an allocation.
    EXPECT_LT(subiu, 8 * 1024) << "kB more at the peak";

    const auto enorme = dir.path() / "enorme.jpg";
    std::ofstream(enorme, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg.data()),
               static_cast<std::streamsize>(jpeg.size()));
    EXPECT_FALSE(MiniaturaJPEG::base64(enorme, 240, 49152));

    // A picture a device may send is at most 1024 px a side.
    const auto limite = dir.path() / "limite.jpg";
    // One pixel over the limit in width, while the height of 20 is tiny: the limit holds for each
    // side, not for the area.
    desenharComPil(
        "from PIL import Image\n"
        "Image.new(\"RGB\", (1025, 20)).save(\"" +
        limite.string() + "\")");
    std::ifstream li(limite, std::ios::binary);
    std::vector<std::uint8_t> largo((std::istreambuf_iterator<char>(li)), {});
    EXPECT_FALSE(MiniaturaJPEG::lerDoPar(largo));
}

}  // namespace
}  // namespace quorveline
