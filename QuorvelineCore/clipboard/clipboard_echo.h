#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace quorveline {

// The memory that keeps clipboard sync from bouncing a text between this
// computer and the devices: the clipboard change last handled, fingerprints of
// the last text received and the last text sent, and, for a text a device pushed
// while the clipboard already held it, which devices have it. Fingerprints see
// through line-ending conversion, Unicode normalisation and the cut of long
// texts at the protocol's limit.
struct ClipboardEcho {
    // Hashes (64 lower-case hexadecimal digits) of the whole normalised text and
    // of its cuts at the protocol's limit.
    struct Impressao {
        std::string inteira;
        std::set<std::string> cortes;  // empty for short texts, at most three
        friend bool operator==(const Impressao&, const Impressao&) = default;
    };

    struct JaPresente {
        Impressao impressao;
        std::int64_t changeCount = 0;
        std::set<std::string> quem;
        friend bool operator==(const JaPresente&, const JaPresente&) = default;
    };

    // The verdict on a text just found on the clipboard.
    struct Exame {
        enum class Caso { enviar, eco };
        Caso caso = Caso::eco;
        std::set<std::string> exceto;  // devices that already hold the text

        static Exame enviar(std::set<std::string> exceto) {
            return {Caso::enviar, std::move(exceto)};
        }
        static Exame eco() { return {Caso::eco, {}}; }
        friend bool operator==(const Exame&, const Exame&) = default;
    };

    std::int64_t ultimoChangeCount = 0;
    std::optional<Impressao> ultimoRecebido;
    std::optional<Impressao> ultimoEnviado;
    std::optional<JaPresente> jaPresente;

    explicit ClipboardEcho(std::int64_t changeCount) : ultimoChangeCount(changeCount) {}

    Exame examinar(std::string_view texto);
    void registrarJaPresente(std::string_view texto, const std::string& de,
                             std::int64_t changeCount);
    void registrarRecebido(std::string_view texto, std::int64_t changeCount);
    void registrarEnviado(std::string_view texto, std::int64_t changeCount);
    // True, and the count stored, when it differs from the last one handled.
    bool mudou(std::int64_t changeCount);
    bool jaTratou(std::int64_t changeCount) const { return changeCount == ultimoChangeCount; }
    // examinar, and true unless the text is an echo.
    bool eNovo(std::string_view texto);

    // Whether a received text is what the clipboard already holds, allowing for
    // the cut of the received text at the protocol's limit.
    static bool jaEstaAqui(std::string_view recebido, std::string_view noClipboard);

    static Impressao impressao(std::string_view texto);
    static std::string hash(std::string_view texto);
    // "\r\n" to "\n", then canonical composition (NFC).
    static std::string normalizar(std::string_view texto);
    static bool casam(const Impressao& a, const Impressao& b);

    // Texts are cut here before any normalising or hashing, so a huge copy costs
    // what a 1 MiB one does.
    static constexpr std::size_t limiteDeTrabalho = 1'048'576;

    friend bool operator==(const ClipboardEcho&, const ClipboardEcho&) = default;
};

}  // namespace quorveline
