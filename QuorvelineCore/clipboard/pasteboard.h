#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "QuorvelineCore/clipboard/clipboard_do_sistema.h"
#include "QuorvelineCore/clipboard/conteudo_do_clipboard.h"
#include "QuorvelineCore/clipboard/image_codec.h"
#include "QuorvelineCore/clipboard/pasteboard_backend.h"
#include "QuorvelineCore/common/clock.h"
#include "QuorvelineCore/common/error.h"
#include "QuorvelineCore/common/random.h"

namespace quorveline {

// The only code of the clipboard features that reads or writes the clipboard:
// text for sync and requests, received text, the application's own copies, the
// content of a one-shot send, and clipboard images turned into files.
class Pasteboard {
  public:
    Pasteboard() = delete;

    using Leitura = LeituraDoPasteboard;

    // What a one-shot send starts from.
    struct ParaEnvio {
        ConteudoDoClipboard conteudo = ConteudoDoClipboard::vazio();
        std::optional<std::string> texto;  // only for `texto`
        std::optional<Bytes> imagem;       // only for `imagem`
        friend bool operator==(const ParaEnvio&, const ParaEnvio&) = default;
    };

    // An image written to disk for sending.
    struct ImagemPronta {
        std::filesystem::path url;
        std::int64_t bytes = 0;
        bool comoJPEG = false;
        friend bool operator==(const ImagemPronta&, const ImagemPronta&) = default;
    };

    class FalhaDaImagem : public Error {
      public:
        enum class Caso { grandeDemais, ilegivel };
        static FalhaDaImagem grandeDemais(std::int64_t bytes);
        static FalhaDaImagem ilegivel();
        Caso caso() const { return caso_; }
        std::int64_t bytes() const { return bytes_; }

      private:
        FalhaDaImagem(Caso caso, std::int64_t bytes, const std::string& message)
            : Error(message), caso_(caso), bytes_(bytes) {}
        Caso caso_;
        std::int64_t bytes_;
    };

    // The clipboard behind the policy's interface; every call reads it anew.
    class Geral final : public ClipboardDoSistema {
      public:
        explicit Geral(PasteboardBackend& backend) : backend_(backend) {}
        std::int64_t changeCount() const override { return backend_.changeCount(); }
        Leitura ler() const override { return Pasteboard::ler(backend_); }
        bool escrever(const std::string& texto, bool sensivel) override {
            return Pasteboard::escrever(texto, sensivel, backend_);
        }

      private:
        PasteboardBackend& backend_;
    };

    // The largest image a one-shot send carries (32 MiB).
    static constexpr std::int64_t tetoDaImagem = 33'554'432;

    // The clipboard's type identifiers, in the owner's order.
    static std::vector<std::string> tipos(const PasteboardBackend& pb);

    // Replaces the contents with plain text and no marker.
    static bool write(const std::string& texto, PasteboardBackend& pb);
    // The plain text for sync: marked, file and own copies are never text here.
    static Leitura ler(const PasteboardBackend& pb);
    // Text that arrived from a device; sensitive text is concealed and kept here.
    static bool escrever(const std::string& texto, bool sensivel, PasteboardBackend& pb);
    // Text the application copies itself, marked so that sync never sends it.
    static bool copiarDoApp(const std::string& texto, PasteboardBackend& pb);
    // Text of any flavour: plain, else RTF, else HTML.
    static std::optional<std::string> textoPuro(const PasteboardBackend& pb);
    // Classification plus the text or the image bytes, for a one-shot send.
    static ParaEnvio lerParaEnvio(const PasteboardBackend& pb);

    // "Quorveline-clipboard" in this user's private temporary folder.
    static std::filesystem::path pastaDasImagens();
    // Converts as needed and writes the image alone in a new folder inside `em`.
    // Throws FalhaDaImagem, PrivateDirectoryError or the file system's errors.
    static ImagemPronta prepararImagem(const Bytes& imagem, ConteudoDoClipboard::Imagem formato,
                                       const std::filesystem::path& em, const std::string& nome,
                                       std::int64_t teto, const ImageCodec& codec);
    // Removes the entries of `em` last modified more than `idade` seconds before
    // `agora`. Never fails.
    static void limparImagensAntigas(const std::filesystem::path& em, double idade,
                                     Clock::WallTime agora);
};

}  // namespace quorveline
