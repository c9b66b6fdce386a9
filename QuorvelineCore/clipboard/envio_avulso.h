#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvelineCore/clipboard/clipboard_universal.h"
#include "QuorvelineCore/clipboard/conteudo_do_clipboard.h"
#include "QuorvelineCore/common/clock.h"
#include "QuorvelineCore/common/uuid.h"
#include "QuorvelineCore/protocol/capability.h"
#include "QuorvelineCore/protocol/clipboard_messages.h"
#include "QuorvelineCore/protocol/platform.h"

namespace quorveline {

// A one-shot send puts what is on the clipboard onto chosen devices once: text
// as a manual push, an image as a file for the device's clipboard, files as a
// file transfer. This is its pure logic: the plan per device, the state of one
// send with a line per device, and the rules that finish each line. It sends
// nothing, reads no clipboard and keeps nothing between calls.
struct EnvioAvulso {
    EnvioAvulso() = delete;

    // Why a plan sends nothing.
    struct Recusa {
        enum class Caso {
            grandeDemais,
            vazio,
            naoSuportado,
            pastas,
            desligadoAqui,
            semImagemNoDestino,
            semSenhaNoDestino
        };
        Caso caso = Caso::vazio;
        std::int64_t bytes = 0;  // only for `grandeDemais`

        Recusa(Caso c) : caso(c) {}  // NOLINT: a case without payload reads as a value
        static Recusa grandeDemais(std::int64_t bytes) {
            Recusa r(Caso::grandeDemais);
            r.bytes = bytes;
            return r;
        }
        friend bool operator==(const Recusa&, const Recusa&) = default;
    };

    // The decision for one device.
    struct Plano {
        enum class Caso { texto, imagemDoArquivo, arquivos, recusa, imagem };
        Caso caso = Caso::imagem;
        bool sensivel = false;                    // texto
        bool confirma = false;                    // texto: the device will acknowledge
        std::vector<std::filesystem::path> urls;  // imagemDoArquivo (one), arquivos
        std::optional<Recusa> recusa;             // recusa

        static Plano texto(bool sensivel, bool confirma) {
            return {Caso::texto, sensivel, confirma, {}, std::nullopt};
        }
        static Plano imagemDoArquivo(std::filesystem::path url) {
            return {Caso::imagemDoArquivo, false, false, {std::move(url)}, std::nullopt};
        }
        static Plano arquivos(std::vector<std::filesystem::path> urls) {
            return {Caso::arquivos, false, false, std::move(urls), std::nullopt};
        }
        static Plano recusada(Recusa r) { return {Caso::recusa, false, false, {}, r}; }
        static Plano imagem() { return {Caso::imagem, false, false, {}, std::nullopt}; }
        friend bool operator==(const Plano&, const Plano&) = default;
    };

    enum class Formato { png, refazerComoJPEG };

    // Why a line was refused, here or by the device.
    struct Recusado {
        enum class Caso {
            grandeDemais,
            desligadoLa,
            grandeDemaisLa,
            naoAceitoLa,
            falhaLa,
            pastas,
            desligadoAqui,
            semImagemNoDestino,
            semSenhaNoDestino
        };
        Caso caso = Caso::falhaLa;
        std::int64_t bytes = 0;  // only for `grandeDemais`

        Recusado(Caso c) : caso(c) {}  // NOLINT: a case without payload reads as a value
        static Recusado grandeDemais(std::int64_t bytes) {
            Recusado r(Caso::grandeDemais);
            r.bytes = bytes;
            return r;
        }
        friend bool operator==(const Recusado&, const Recusado&) = default;
    };

    // Where a line stands.
    struct Fase {
        enum class Caso {
            semConfirmacao,
            recusado,
            falhou,
            enviando,
            entregue,
            vazio,
            naoSuportado
        };
        Caso caso = Caso::enviando;
        bool parAntigo = false;          // semConfirmacao
        std::optional<Recusado> recusa;  // recusado
        std::string motivo;              // falhou

        static Fase semConfirmacao(bool parAntigo) {
            return {Caso::semConfirmacao, parAntigo, std::nullopt, {}};
        }
        static Fase recusado(Recusado r) { return {Caso::recusado, false, r, {}}; }
        static Fase falhou(std::string motivo) {
            return {Caso::falhou, false, std::nullopt, std::move(motivo)};
        }
        static Fase enviando() { return {Caso::enviando, false, std::nullopt, {}}; }
        static Fase entregue() { return {Caso::entregue, false, std::nullopt, {}}; }
        static Fase vazio() { return {Caso::vazio, false, std::nullopt, {}}; }
        static Fase naoSuportado() { return {Caso::naoSuportado, false, std::nullopt, {}}; }
        friend bool operator==(const Fase&, const Fase&) = default;
    };

    // What goes to one device.
    struct Tipo {
        enum class Caso { arquivos, texto, imagem };
        Caso caso = Caso::texto;
        long arquivos = 0;  // only for `arquivos`

        static Tipo deArquivos(long n) { return {Caso::arquivos, n}; }
        static Tipo texto() { return {Caso::texto, 0}; }
        static Tipo imagem() { return {Caso::imagem, 0}; }
        friend bool operator==(const Tipo&, const Tipo&) = default;
    };

    enum class Aviso { soAPrimeiraImagem, enviadaComoJPEG, soOComecoDoTexto };

    // One target.
    struct Linha {
        std::optional<std::string> deviceId;  // none for the line of unsendable content
        std::string nome;
        Platform plataforma = Platform::unknown;
        Tipo tipo;
        std::optional<std::string> correlacao;  // clipboard id of a push, or transfer id
        Fase fase;
        friend bool operator==(const Linha&, const Linha&) = default;
    };

    // One send.
    struct Estado {
        Uuid id;
        Clock::WallTime inicio;
        std::vector<Linha> linhas;
        std::set<Aviso> avisos;

        // No line is on its way any more.
        bool terminou() const;
        // An acknowledgement from `de`; true when a line changed.
        bool registrar(const ClipboardAckPayload& ack, const std::string& de);
        // The wait for `correlacao` expired; true when a line changed.
        bool expirar(const std::string& correlacao);
        void avisarSeCortou(std::string_view textoEnviado);
        // True when an acknowledgement is now awaited for this transfer.
        bool transferenciaTerminou(const std::string& transferId);
        bool transferenciaFalhou(const std::string& transferId, const std::string& motivo);

        friend bool operator==(const Estado&, const Estado&) = default;
    };

    // Files larger than this go as files, not as a clipboard image (32 MiB).
    static constexpr std::int64_t tetoDaImagem = 33'554'432;
    // The most files one send offers.
    static constexpr std::size_t maxArquivos = 1000;

    using TamanhoDoArquivo =
        std::function<std::optional<std::int64_t>(const std::filesystem::path&)>;

    static Plano planejar(const ConteudoDoClipboard& conteudo, const std::string& para,
                          const std::set<Capability>& capacidades, const ClipboardUniversal& regras,
                          const TamanhoDoArquivo& tamanhoDoArquivo);
    static std::optional<Recusa> recusaDoConteudo(const ConteudoDoClipboard& conteudo);
    static Tipo tipo(const ConteudoDoClipboard& conteudo);
    static Fase fase(const Recusa& recusa);
    static Formato formato(std::int64_t bytesPNG, std::int64_t teto);
    static bool cabe(std::int64_t bytes, std::int64_t teto);
    // "<base> yyyy-MM-dd HH.mm.ss" in the given IANA time zone ("" for the system's).
    static std::string nomeDaImagem(std::string_view base, Clock::WallTime em,
                                    std::string_view fuso);
    // Whether a file's extension names a PNG or JPEG image.
    static bool imagemQueAtravessa(const std::filesystem::path& url);
};

}  // namespace quorveline
