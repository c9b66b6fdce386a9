// Clipboard data written by any other program: RTF and HTML decoded to plain
// text, file URI lists, and texts judged for echoes. None may crash, and every
// decoded text must be well-formed UTF-8.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "QuorvelineCore/clipboard/clipboard_echo.h"
#include "QuorvelineCore/clipboard/texto_rico.h"
#include "QuorvelineCore/clipboard/tipos_mime.h"
#include "QuorvelineCore/common/unicode_text.h"

using namespace quorveline;

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    if (auto t = textoDoRtf(input); t && !unicode::isValidUtf8(*t))
        fail("RTF text is not UTF-8");
    if (auto t = textoDoHtml(input); t && !unicode::isValidUtf8(*t))
        fail("HTML text is not UTF-8");

    for (const auto& p : mime::arquivosDaListaDeUris(input)) {
        if (!p.is_absolute() || p.string().find('\0') != std::string::npos)
            fail("file URI gave a bad path");
    }
    mime::arquivosDoGnome(input);

    // Split the input into a received text and a clipboard text.
    const auto meio = size / 2;
    const auto recebido = input.substr(0, meio);
    const auto noClipboard = input.substr(meio);
    ClipboardEcho::jaEstaAqui(recebido, noClipboard);
    if (ClipboardEcho::jaEstaAqui(recebido, recebido) != true)
        fail("a text is not already on a clipboard holding it");
    ClipboardEcho eco(1);
    eco.registrarRecebido(recebido, 2);
    if (eco.examinar(recebido).caso != ClipboardEcho::Exame::Caso::eco)
        fail("a received text is not its own echo");
    return 0;
}
