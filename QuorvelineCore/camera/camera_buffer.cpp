/*
 * Writes and reads the JSON that describes a video frame, makes sealed memory files for pixels,
 * and checks a received descriptor against its description. A reader parses with lerQuadro first,
 * which checks only that members are present and of the right kind, then passes the result to
 * recusaDoBuffer, which judges the values and the file itself.
 */
#include "QuorvelineCore/camera/camera_buffer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "QuorvelineCore/camera/camera_ids.h"

namespace quorveline::camera {

std::string textoDoQuadro(const DescricaoDoQuadro& q) {
    nlohmann::json j = {{"op", "frame"},       {"buffer", q.buffer}, {"width", q.largura},
                        {"height", q.altura},  {"stride", q.stride}, {"size", q.tamanho},
                        {"format", q.formato}, {"pts", q.pts}};
    // Written only when true; lerQuadro takes a missing member as false.
    if (q.espera)
        j["placeholder"] = true;
    return j.dump();
}

namespace {

bool inteiro(const nlohmann::json& j, const char* chave, std::int64_t& valor) {
    const auto it = j.find(chave);
    if (it == j.end() || !it->is_number_integer())
        return false;
    // The parser stores non-negative integers as unsigned. One above 2^63 - 1, such as
    // 9223372036854775808, would turn negative in the conversion below, so it is refused first.
    if (it->is_number_unsigned() &&
        it->get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return false;
    valor = it->get<std::int64_t>();
    return true;
}

}  // namespace

std::optional<DescricaoDoQuadro> lerQuadro(std::string_view texto, std::string& motivo) {
    // With exceptions turned off, malformed text comes back as a discarded value, handled here
    // like any other refusal.
    const auto j = nlohmann::json::parse(texto, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        motivo = "mensagem ilegível";
        return std::nullopt;
    }
    DescricaoDoQuadro q;
    std::int64_t pts = 0;
    if (!inteiro(j, "buffer", q.buffer) || !inteiro(j, "width", q.largura) ||
        !inteiro(j, "height", q.altura) || !inteiro(j, "stride", q.stride) ||
        !inteiro(j, "size", q.tamanho)) {
        motivo = "quadro sem as medidas";
        return std::nullopt;
    }
    const auto formato = j.find("format");
    if (formato == j.end() || !formato->is_string()) {
        motivo = "quadro sem formato";
        return std::nullopt;
    }
    q.formato = formato->get<std::string>();
    if (!inteiro(j, "pts", pts) || pts < 0) {
        motivo = "pts inválido";
        return std::nullopt;
    }
    q.pts = static_cast<std::uint64_t>(pts);
    const auto espera = j.find("placeholder");
    q.espera = espera != j.end() && espera->is_boolean() && espera->get<bool>();
    return q;
}

DescritorUnico criarMemfd(const char* nome, std::size_t tamanho) {
    // Sealing must be allowed at creation; without MFD_ALLOW_SEALING the F_ADD_SEALS call below
    // fails.
    DescritorUnico fd(::memfd_create(nome, MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd)
        return {};
    // The size is set before the seals, because F_SEAL_GROW would refuse the ftruncate. No write
    // seal is added, so the pixels can still be filled in. On failure the wrapper closes the file.
    if (::ftruncate(fd.get(), static_cast<off_t>(tamanho)) != 0 ||
        ::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0)
        return {};
    return fd;
}

std::optional<std::string> recusaDoBuffer(int fd, const DescricaoDoQuadro& q) {
    if (q.formato != kFormato)
        return "formato " + q.formato;
    if (q.largura != kLargura || q.altura != kAltura)
        return "tamanho " + std::to_string(q.largura) + "x" + std::to_string(q.altura);
    if (q.stride < kStrideMinimo || q.stride > kStrideMinimo * 4)
        return "stride " + std::to_string(q.stride);
    // The stride is already bounded, so this product cannot overflow: 5120 × 720 = 3,686,400 bytes
    // at least, 20480 × 720 = 14,745,600 at most.
    const std::int64_t minimo = q.stride * kAltura;
    if (q.tamanho < minimo)
        return "size " + std::to_string(q.tamanho);
    if (fd < 0)
        return "sem descritor";
    // Only memory files carry seals; a plain file or pipe answers EINVAL.
    const int selos = ::fcntl(fd, F_GET_SEALS);
    if (selos < 0)
        return "não é memfd";
    // Checked before the size: once this seal is seen, the length read below can no longer drop.
    if ((selos & F_SEAL_SHRINK) == 0)
        return "memfd sem selo contra encolher";
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < q.tamanho)
        return "memfd menor que o quadro";
    return std::nullopt;
}

}  // namespace quorveline::camera
