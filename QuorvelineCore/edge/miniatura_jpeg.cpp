/*
 * Shrinks a picture to a base64 JPEG thumbnail within a byte limit, and decodes a JPEG back to
 * RGBA pixels. For a file, the extension selects the decoder, a JPEG is also turned by its EXIF
 * orientation, and the pixels then go to the other base64 overload. That one scales over white and
 * tries one quality after another until the result fits. lerDoPar shares the JPEG decoder but adds
 * a ceiling on the declared side. Pictures that cannot be handled come back as nullopt.
 */
#include "QuorvelineCore/edge/miniatura_jpeg.h"

#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>

#include "QuorvelineCore/identity/device_identifier.h"

namespace quorveline::MiniaturaJPEG {
namespace {

// Lets unique_ptr release the TurboJPEG handle on every early return.
struct FechaTurbo {
    void operator()(void* h) const { tjDestroy(h); }
};
using Turbo = std::unique_ptr<void, FechaTurbo>;

std::string minusculas(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::optional<std::vector<std::uint8_t>> lerArquivo(const std::filesystem::path& arquivo) {
    std::ifstream in(arquivo, std::ios::binary);
    if (!in)
        return std::nullopt;
    // The error_code form reports a failure here instead of throwing.
    std::error_code erro;
    const auto tamanho = std::filesystem::file_size(arquivo, erro);
    // A JPEG file bigger than what may be decoded from it is not a picture we take.
    if (erro || tamanho == 0 || tamanho > maximoDecodificado)
        return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(tamanho));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
        return std::nullopt;
    return bytes;
}

// Decodes at the smallest DCT scale that still gives at least `ladoMaximo`
// pixels on the larger side (or the full size for a small picture); `ladoTeto`
// refuses pictures that declare a larger side.
std::optional<ImagemRGBA> decodificarJPEG(std::span<const std::uint8_t> jpeg, int ladoMaximo,
                                          std::optional<int> ladoTeto) {
    Turbo tj(tjInitDecompress());
    if (!tj || jpeg.empty())
        return std::nullopt;
    int largura = 0, altura = 0, sub = 0, cores = 0;
    if (tjDecompressHeader3(tj.get(), jpeg.data(), static_cast<unsigned long>(jpeg.size()),
                            &largura, &altura, &sub, &cores) != 0)
        return std::nullopt;
    if (largura <= 0 || altura <= 0)
        return std::nullopt;
    // The header alone gives the size, so an oversized picture is refused before any pixel memory
    // is allocated.
    if (ladoTeto && std::max(largura, altura) > *ladoTeto)
        return std::nullopt;

    int quantos = 0;
    tjscalingfactor* fatores = tjGetScalingFactors(&quantos);
    tjscalingfactor escolhido{1, 1};
    int menorLado = std::max(largura, altura);
    for (int i = 0; fatores && i < quantos; ++i) {
        const int lado = TJSCALED(std::max(largura, altura), fatores[i]);
        if (fatores[i].num > fatores[i].denom)
            continue;
        // menorLado starts at the full size, so 1/1 remains when no reduction qualifies. For a
        // 4000 pixel side and ladoMaximo 600, 1/8 gives 500 and is too small, while 1/4 gives 1000
        // and is taken if the library offers it.
        if (lado >= ladoMaximo && lado <= menorLado) {
            menorLado = lado;
            escolhido = fatores[i];
        }
    }
    const int w = TJSCALED(largura, escolhido);
    const int h = TJSCALED(altura, escolhido);
    // The limit applies to the scaled size, so a large picture may pass when its reduction fits.
    // The casts come before the product because it could overflow int.
    if (static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4 > maximoDecodificado)
        return std::nullopt;
    ImagemRGBA imagem{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
    if (tjDecompress2(tj.get(), jpeg.data(), static_cast<unsigned long>(jpeg.size()),
                      imagem.pixels.data(), w, 0, h, TJPF_RGBA, 0) != 0)
        return std::nullopt;
    return imagem;
}

// The EXIF orientation (1 to 8) of a JPEG, 1 when it has none or it cannot
// be read. Cameras store a turned picture as shot and say how to show it.
int orientacaoExif(std::span<const std::uint8_t> jpeg) {
    const auto be16 = [&](std::size_t i) { return jpeg[i] << 8 | jpeg[i + 1]; };
    // Skips the two-byte start marker. Each segment is then 0xFF, a marker byte and a big-endian
    // length that includes its own two bytes.
    std::size_t i = 2;
    while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF) {
        const std::uint8_t marcador = jpeg[i + 1];
        if (marcador == 0xDA || marcador == 0xD9)
            break;
        const std::size_t tamanho = static_cast<std::size_t>(be16(i + 2));
        // A length below 2 would put fim before dados and make the unsigned fim - dados wrap; a
        // length beyond the buffer would read past its end.
        if (tamanho < 2 || i + 2 + tamanho > jpeg.size())
            break;
        const std::size_t dados = i + 4;
        const std::size_t fim = i + 2 + tamanho;
        static constexpr std::uint8_t exif[] = {'E', 'x', 'i', 'f', 0, 0};
        // Asks for the 6-byte signature plus the 8-byte TIFF header, so the reads up to tiff + 7
        // stay inside the segment.
        if (marcador == 0xE1 && fim - dados >= 6 + 8 && std::equal(exif, exif + 6, &jpeg[dados])) {
            const std::size_t tiff = dados + 6;
            // "II" means little-endian and "MM" big-endian; u16 and u32 follow this choice.
            const bool intel = jpeg[tiff] == 'I' && jpeg[tiff + 1] == 'I';
            if (!intel && !(jpeg[tiff] == 'M' && jpeg[tiff + 1] == 'M'))
                return 1;
            const auto u16 = [&](std::size_t k) -> std::uint32_t {
                return intel ? jpeg[k] | jpeg[k + 1] << 8 : jpeg[k] << 8 | jpeg[k + 1];
            };
            const auto u32 = [&](std::size_t k) -> std::uint32_t {
                return intel ? u16(k) | u16(k + 2) << 16 : u16(k) << 16 | u16(k + 2);
            };
            // The directory offset counts from the TIFF header and comes from the file, so it is
            // checked against the segment before use.
            const std::size_t ifd = tiff + u32(tiff + 4);
            if (ifd < tiff || ifd + 2 > fim)
                return 1;
            const std::size_t entradas = u16(ifd);
            // Entries take 12 bytes each; the loop also stops at the segment's end, whatever count
            // the file declares.
            for (std::size_t e = 0; e < entradas && ifd + 2 + (e + 1) * 12 <= fim; ++e) {
                const std::size_t k = ifd + 2 + e * 12;
                // Tag 0x0112 is the orientation and type 3 a 16-bit value, which sits in the first
                // two bytes of the value field at offset 8.
                if (u16(k) == 0x0112 && u16(k + 2) == 3) {
                    const std::uint32_t valor = u16(k + 8);
                    return valor >= 1 && valor <= 8 ? static_cast<int>(valor) : 1;
                }
            }
            return 1;
        }
        i = fim;
    }
    return 1;
}

// The picture as it is meant to be seen, for an EXIF orientation.
ImagemRGBA orientar(ImagemRGBA im, int orientacao) {
    if (orientacao <= 1 || orientacao > 8)
        return im;
    const int w = im.largura;
    const int h = im.altura;
    // Orientations 5 to 8 swap width and height.
    const bool deitada = orientacao >= 5;
    ImagemRGBA saida{deitada ? h : w, deitada ? w : h, std::vector<std::uint8_t>(im.pixels.size())};
    for (int y = 0; y < saida.altura; ++y) {
        for (int x = 0; x < saida.largura; ++x) {
            int sx = x;
            int sy = y;
            // For each output pixel this finds the source pixel. With orientation 6, a 4 × 3
            // picture becomes 3 × 4, and output (0, 0) reads source (0, 2), the bottom left
            // corner: a quarter turn clockwise.
            switch (orientacao) {
                case 2:
                    sx = w - 1 - x;
                    break;
                case 3:
                    sx = w - 1 - x;
                    sy = h - 1 - y;
                    break;
                case 4:
                    sy = h - 1 - y;
                    break;
                case 5:
                    sx = y;
                    sy = x;
                    break;
                case 6:
                    sx = y;
                    sy = h - 1 - x;
                    break;
                case 7:
                    sx = w - 1 - y;
                    sy = h - 1 - x;
                    break;
                case 8:
                    sx = w - 1 - y;
                    sy = x;
                    break;
                default:
                    break;
            }
            std::copy_n(&im.pixels[(static_cast<std::size_t>(sy) * w + sx) * 4], 4,
                        &saida.pixels[(static_cast<std::size_t>(y) * saida.largura + x) * 4]);
        }
    }
    return saida;
}

std::optional<ImagemRGBA> decodificarPNG(const std::filesystem::path& arquivo) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, arquivo.c_str()))
        return std::nullopt;
    // The format has to be set before PNG_IMAGE_SIZE, which computes the buffer size from it, and
    // before the final read, which converts to it.
    png.format = PNG_FORMAT_RGBA;
    const std::size_t bytes = PNG_IMAGE_SIZE(png);
    if (png.width == 0 || png.height == 0 ||
        static_cast<std::size_t>(png.width) * png.height * 4 > maximoDecodificado) {
        // Giving up between the begin and finish calls leaves libpng's state allocated, so it is
        // freed here.
        png_image_free(&png);
        return std::nullopt;
    }
    ImagemRGBA imagem{static_cast<int>(png.width), static_cast<int>(png.height),
                      std::vector<std::uint8_t>(bytes)};
    if (!png_image_finish_read(&png, nullptr, imagem.pixels.data(), 0, nullptr)) {
        png_image_free(&png);
        return std::nullopt;
    }
    return imagem;
}

// Box-filtered scale-down to w × h over white, as packed RGB.
std::vector<std::uint8_t> reduzirSobreBranco(const ImagemRGBA& im, int w, int h) {
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
    for (int dy = 0; dy < h; ++dy) {
        const int y0 = static_cast<int>(static_cast<std::int64_t>(dy) * im.altura / h);
        // Each output row averages at least one source row, which also keeps n above zero.
        // Reducing 10 rows to 4 takes rows 0–1, 2–4, 5–6 and 7–9, so none is skipped or counted
        // twice. The products use 64 bits to avoid overflow.
        const int y1 =
            std::max(y0 + 1, static_cast<int>(static_cast<std::int64_t>(dy + 1) * im.altura / h));
        for (int dx = 0; dx < w; ++dx) {
            const int x0 = static_cast<int>(static_cast<std::int64_t>(dx) * im.largura / w);
            const int x1 = std::max(
                x0 + 1, static_cast<int>(static_cast<std::int64_t>(dx + 1) * im.largura / w));
            std::uint64_t soma[3] = {0, 0, 0};
            for (int y = y0; y < y1; ++y) {
                const std::uint8_t* p =
                    im.pixels.data() + (static_cast<std::size_t>(y) * im.largura + x0) * 4;
                for (int x = x0; x < x1; ++x, p += 4) {
                    const unsigned a = p[3];
                    for (int c = 0; c < 3; ++c)
                        soma[c] += (p[c] * a + 255u * (255u - a) + 127u) / 255u;
                }
            }
            const std::uint64_t n =
                static_cast<std::uint64_t>(y1 - y0) * static_cast<std::uint64_t>(x1 - x0);
            std::uint8_t* q = rgb.data() + (static_cast<std::size_t>(dy) * w + dx) * 3;
            for (int c = 0; c < 3; ++c)
                q[c] = static_cast<std::uint8_t>((soma[c] + n / 2) / n);
        }
    }
    return rgb;
}

}  // namespace

std::array<int, 2> tamanhoDaMiniatura(int largura, int altura, int ladoMaximo) {
    // The cap at 1.0 prevents enlarging. For ladoMaximo 256, 4000 × 3000 becomes 256 × 192, while
    // 4000 × 2 would round to a height of 0 and is raised to 1.
    const double escala =
        std::min(static_cast<double>(ladoMaximo) / std::max(largura, altura), 1.0);
    return {std::max(1, static_cast<int>(std::lround(escala * largura))),
            std::max(1, static_cast<int>(std::lround(escala * altura)))};
}

std::optional<std::string> base64(const ImagemRGBA& imagem, int ladoMaximo, std::size_t teto) {
    // The buffer must hold exactly four bytes per pixel, since the reduction indexes it from the
    // dimensions alone.
    if (imagem.largura <= 0 || imagem.altura <= 0 || ladoMaximo <= 0 ||
        imagem.pixels.size() != static_cast<std::size_t>(imagem.largura) * imagem.altura * 4)
        return std::nullopt;
    const auto [w, h] = tamanhoDaMiniatura(imagem.largura, imagem.altura, ladoMaximo);
    const std::vector<std::uint8_t> rgb = reduzirSobreBranco(imagem, w, h);
    Turbo tj(tjInitCompress());
    if (!tj)
        return std::nullopt;
    for (int qualidade : qualidades) {
        // A null pointer makes TurboJPEG allocate the output itself, so each attempt gets its own
        // buffer, which `dono` frees before the next one.
        unsigned char* jpeg = nullptr;
        unsigned long tamanho = 0;
        if (tjCompress2(tj.get(), rgb.data(), w, 0, h, TJPF_RGB, &jpeg, &tamanho, TJSAMP_420,
                        qualidade, 0) != 0) {
            tjFree(jpeg);
            return std::nullopt;
        }
        std::unique_ptr<unsigned char, void (*)(unsigned char*)> dono(jpeg, tjFree);
        // The limit counts JPEG bytes; the base64 text returned is about a third longer.
        if (tamanho <= teto)
            return DeviceIdentifier::base64Encode(std::span<const std::uint8_t>(jpeg, tamanho));
    }
    return std::nullopt;
}

std::optional<std::string> base64(const std::filesystem::path& arquivo, int ladoMaximo,
                                  std::size_t teto) {
    if (ladoMaximo <= 0)
        return std::nullopt;
    const std::string ext = minusculas(arquivo.extension().string());
    std::optional<ImagemRGBA> imagem;
    if (ext == ".jpg" || ext == ".jpeg" || ext == ".jpe") {
        if (auto bytes = lerArquivo(arquivo)) {
            imagem = decodificarJPEG(*bytes, ladoMaximo, std::nullopt);
            // Turning after the decode works on the already reduced pixels. The file bytes are
            // still needed, because the decoded image carries no orientation.
            if (imagem)
                imagem = orientar(std::move(*imagem), orientacaoExif(*bytes));
        }
    } else if (ext == ".png") {
        imagem = decodificarPNG(arquivo);
    }
    if (!imagem)
        return std::nullopt;
    return base64(*imagem, ladoMaximo, teto);
}

std::optional<ImagemRGBA> lerDoPar(std::span<const std::uint8_t> jpeg) {
    // Using one constant as both target and ceiling means an accepted picture is decoded at its
    // full size: anything larger has been refused, and a smaller one is not reduced.
    return decodificarJPEG(jpeg, ladoMaximoDoPar, ladoMaximoDoPar);
}

}  // namespace quorveline::MiniaturaJPEG
