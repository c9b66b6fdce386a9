#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorveline {

// The plain characters of formatted clipboard text, for a one-shot send of a copy
// that carries no plain-text flavour. Formatting, pictures, tables of fonts and
// colours and field codes are dropped; paragraphs become line feeds.

// RTF data; none when it does not start as an RTF document.
std::optional<std::string> textoDoRtf(std::string_view rtf);

// HTML data in UTF-8 or, with a byte-order mark, UTF-16; none when it cannot be
// decoded as text.
std::optional<std::string> textoDoHtml(std::string_view html);

}  // namespace quorveline
