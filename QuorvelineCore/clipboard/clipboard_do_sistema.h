#pragma once

#include <cstdint>
#include <string>

namespace quorveline {

// The result of reading the clipboard's text.
struct LeituraDoPasteboard {
    enum class Caso { texto, indisponivel, vazio, naoSuportado };

    Caso caso = Caso::vazio;
    std::string texto;  // never empty for `texto`, empty otherwise

    static LeituraDoPasteboard deTexto(std::string t) { return {Caso::texto, std::move(t)}; }
    static LeituraDoPasteboard indisponivel() { return {Caso::indisponivel, {}}; }
    static LeituraDoPasteboard vazio() { return {Caso::vazio, {}}; }
    static LeituraDoPasteboard naoSuportado() { return {Caso::naoSuportado, {}}; }

    friend bool operator==(const LeituraDoPasteboard&, const LeituraDoPasteboard&) = default;
};

// How the clipboard policy sees a clipboard.
class ClipboardDoSistema {
  public:
    virtual ~ClipboardDoSistema() = default;
    virtual std::int64_t changeCount() const = 0;
    virtual LeituraDoPasteboard ler() const = 0;
    // Whether the text was stored; sensitive text is marked concealed.
    virtual bool escrever(const std::string& texto, bool sensivel) = 0;
};

}  // namespace quorveline
