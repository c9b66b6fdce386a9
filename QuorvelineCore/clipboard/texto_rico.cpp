/*
 * Turns RTF and HTML data into plain UTF-8 text, with one single-use reader for each format.
 * textoDoRtf hands the bytes to LeitorRtf, which walks them once, keeps a stack of group states
 * and gathers UTF-16 text beside a buffer of bytes not yet decoded. textoDoHtml first turns the
 * data into well-formed UTF-8 with decodificarHtml, then LeitorHtml walks that and picks a handler
 * for a tag, a reference or a plain character. Within each reader the handlers share one cursor,
 * which must move past whatever was handled or the loop would not end.
 */
#include "QuorvelineCore/clipboard/texto_rico.h"

#include <unicode/ucnv.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace quorveline {

namespace {

// ---- RTF ---------------------------------------------------------------------

// Groups whose text is not part of the document's characters.
constexpr std::array<std::string_view, 30> kDestinosIgnorados{"fonttbl",
                                                              "colortbl",
                                                              "stylesheet",
                                                              "info",
                                                              "pict",
                                                              "object",
                                                              "header",
                                                              "headerl",
                                                              "headerr",
                                                              "headerf",
                                                              "footer",
                                                              "footerl",
                                                              "footerr",
                                                              "footerf",
                                                              "fldinst",
                                                              "themedata",
                                                              "datastore",
                                                              "latentstyles",
                                                              "listtable",
                                                              "listoverridetable",
                                                              "rsidtbl",
                                                              "xmlnstbl",
                                                              "generator",
                                                              "filetbl",
                                                              "revtbl",
                                                              "pgdsctbl",
                                                              "mmathPr",
                                                              "colorschememapping",
                                                              "expandedcolortbl",
                                                              "nonshppict"};

// Works on a view of the caller's data, which must outlive the reader. Position, group state and
// output are members that ler() does not reset, so a reader serves for one call.
class LeitorRtf {
  public:
    explicit LeitorRtf(std::string_view rtf) : rtf_(rtf) {}

    // Braces save and restore the state, a backslash goes to controle(), and other bytes are
    // document characters in the current code page. For example {\rtf1 a{\b b}\par c} gives "ab",
    // a line feed and "c".
    std::optional<std::string> ler() {
        std::size_t i = 0;
        while (i < rtf_.size() &&
               (rtf_[i] == ' ' || rtf_[i] == '\r' || rtf_[i] == '\n' || rtf_[i] == '\t'))
            ++i;
        // Only this prefix is checked, after leading blanks; what follows is read leniently and
        // cannot turn the result into none.
        if (rtf_.substr(i, 5) != "{\\rtf")
            return std::nullopt;
        pos_ = i;
        while (pos_ < rtf_.size()) {
            const char c = rtf_[pos_];
            if (c == '{') {
                // The inner group starts with a copy of the current state, so groups nested in an
                // ignored one stay ignored too. Its closing brace brings the outer state back.
                pilha_.push_back(estado_);
                ++pos_;
                inicioDeGrupo_ = true;
                continue;
            }
            if (c == '}') {
                if (pilha_.empty())
                    break;  // the document's closing brace
                estado_ = pilha_.back();
                pilha_.pop_back();
                ++pos_;
                inicioDeGrupo_ = false;
                continue;
            }
            if (c == '\\') {
                controle();
                continue;
            }
            inicioDeGrupo_ = false;
            ++pos_;
            if (c == '\r' || c == '\n')
                continue;
            caractere(static_cast<unsigned char>(c));
        }
        descarregarBytes();
        std::string out;
        icu::UnicodeString(false, reinterpret_cast<const UChar*>(texto_.data()),
                           static_cast<int32_t>(texto_.size()))
            .toUTF8String(out);
        return out;
    }

  private:
    struct Estado {
        bool ignorar = false;
        int uc = 1;  // characters that stand in for each \u
    };

    // A literal character (or one byte of \'hh) of the document.
    void caractere(unsigned char byte) {
        if (pularFallback_ > 0) {
            --pularFallback_;
            return;
        }
        if (estado_.ignorar)
            return;
        // Bytes wait here instead of being decoded singly, since a character of a double-byte code
        // page can take two of them.
        bytes_.push_back(static_cast<char>(byte));
    }

    // Adds text that is already UTF-16. The pending bytes are decoded first because they come
    // earlier in the document; otherwise a quote or line feed would land ahead of the letters
    // before it.
    void unidades(std::u16string_view u) {
        if (estado_.ignorar)
            return;
        descarregarBytes();
        texto_.append(u);
    }

    // Code-page bytes go through the document's code page (Windows-1252 unless told).
    void descarregarBytes() {
        if (bytes_.empty())
            return;
        UErrorCode erro = U_ZERO_ERROR;
        // Built from the \ansicpg number, so 1250 gives the converter name "windows-1250". A name
        // ICU does not know falls back to windows-1252.
        const std::string nome = "windows-" + std::to_string(codePage_);
        UConverter* conv = ucnv_open(nome.c_str(), &erro);
        if (U_FAILURE(erro) || conv == nullptr) {
            erro = U_ZERO_ERROR;
            conv = ucnv_open("windows-1252", &erro);
        }
        if (U_SUCCESS(erro) && conv != nullptr) {
            icu::UnicodeString u(bytes_.data(), static_cast<int32_t>(bytes_.size()), conv, erro);
            ucnv_close(conv);
            if (U_SUCCESS(erro)) {
                texto_.append(reinterpret_cast<const char16_t*>(u.getBuffer()),
                              static_cast<std::size_t>(u.length()));
                bytes_.clear();
                return;
            }
        }
        // With no usable conversion, each byte becomes the code unit of the same value, as in
        // Latin-1, so 0xE9 still yields é.
        for (char b : bytes_)
            texto_.push_back(static_cast<char16_t>(static_cast<unsigned char>(b)));
        bytes_.clear();
    }

    void controle() {
        ++pos_;  // the backslash
        if (pos_ >= rtf_.size())
            return;
        const char c = rtf_[pos_];
        // Kept before the flag is cleared, because \* and the destination names count just as the
        // first thing in a group.
        const bool eraInicio = inicioDeGrupo_;
        inicioDeGrupo_ = false;
        if (!std::isalpha(static_cast<unsigned char>(c))) {
            ++pos_;
            switch (c) {
                case '\\':
                case '{':
                case '}':
                    caractere(static_cast<unsigned char>(c));
                    return;
                case '\r':
                case '\n':
                    unidades(u"\n");
                    return;
                case '~':
                    unidades(u"\u00A0");
                    return;
                case '_':
                    unidades(u"\u2011");
                    return;
                // RTF uses {\* for destinations that a reader may skip when it does not know them;
                // here the group is ignored whatever its name.
                case '*':
                    if (eraInicio)
                        estado_.ignorar = true;
                    return;
                case '\'': {
                    if (pos_ + 2 > rtf_.size())
                        return;
                    const auto hex = rtf_.substr(pos_, 2);
                    pos_ += 2;
                    // For \'e9 the value is 14 * 16 + 9 = 233, which windows-1252 decodes as é. A
                    // pair with a character that is not a hex digit is dropped.
                    int valor = 0;
                    for (char h : hex) {
                        valor *= 16;
                        if (h >= '0' && h <= '9')
                            valor += h - '0';
                        else if (h >= 'a' && h <= 'f')
                            valor += h - 'a' + 10;
                        else if (h >= 'A' && h <= 'F')
                            valor += h - 'A' + 10;
                        else
                            return;
                    }
                    caractere(static_cast<unsigned char>(valor));
                    return;
                }
                default:
                    return;  // \- (optional hyphen), \| and the like show nothing
            }
        }

        const std::size_t inicio = pos_;
        while (pos_ < rtf_.size() && std::isalpha(static_cast<unsigned char>(rtf_[pos_])))
            ++pos_;
        const std::string_view palavra = rtf_.substr(inicio, pos_ - inicio);
        std::optional<long> numero;
        {
            // A separate cursor reads ahead, and pos_ moves only if digits were found. In \par-x
            // the hyphen is therefore kept as text.
            std::size_t p = pos_;
            bool negativo = false;
            if (p < rtf_.size() && rtf_[p] == '-') {
                negativo = true;
                ++p;
            }
            long valor = 0;
            std::size_t digitos = 0;
            while (p < rtf_.size() && std::isdigit(static_cast<unsigned char>(rtf_[p])) &&
                   digitos < 10) {
                valor = valor * 10 + (rtf_[p] - '0');
                ++p;
                ++digitos;
            }
            if (digitos > 0) {
                numero = negativo ? -valor : valor;
                pos_ = p;
            }
        }
        if (pos_ < rtf_.size() && rtf_[pos_] == ' ')
            ++pos_;  // the delimiter belongs to the control word

        // A listed name silences the rest of its group, up to the brace that restores the state.
        // Elsewhere than at the start of a group the same word has no such effect.
        if (eraInicio && std::find(kDestinosIgnorados.begin(), kDestinosIgnorados.end(), palavra) !=
                             kDestinosIgnorados.end()) {
            estado_.ignorar = true;
            return;
        }
        palavraDeControle(palavra, numero);
    }

    // Handles words that stand for characters or change the decoding. Others, such as \b or \fs24,
    // match no branch and vanish, which is how formatting is dropped.
    void palavraDeControle(std::string_view w, std::optional<long> n) {
        if (w == "par" || w == "line" || w == "sect" || w == "row" || w == "page")
            unidades(u"\n");
        else if (w == "tab" || w == "cell")
            unidades(u"\t");
        else if (w == "emdash")
            unidades(u"\u2014");
        else if (w == "endash")
            unidades(u"\u2013");
        else if (w == "lquote")
            unidades(u"\u2018");
        else if (w == "rquote")
            unidades(u"\u2019");
        else if (w == "ldblquote")
            unidades(u"\u201C");
        else if (w == "rdblquote")
            unidades(u"\u201D");
        else if (w == "bullet")
            unidades(u"\u2022");
        else if (w == "emspace" || w == "enspace" || w == "qmspace")
            unidades(u" ");
        else if (w == "ansicpg" && n && *n > 0)
            codePage_ = *n;
        else if (w == "uc" && n && *n >= 0)
            estado_.uc = static_cast<int>(std::min<long>(*n, 16));
        else if (w == "u" && n) {
            long v = *n;
            if (v < 0)
                v += 65536;
            const char16_t unidade = static_cast<char16_t>(v & 0xFFFF);
            unidades(std::u16string_view(&unidade, 1));
            // In ignored text nothing is counted, as a leftover count would swallow characters
            // after the group ends.
            pularFallback_ = estado_.ignorar ? 0 : estado_.uc;
        }
    }

    std::string_view rtf_;
    std::size_t pos_ = 0;
    bool inicioDeGrupo_ = false;
    Estado estado_;
    std::vector<Estado> pilha_;
    int pularFallback_ = 0;
    long codePage_ = 1252;
    std::string bytes_;
    std::u16string texto_;
};

// ---- HTML --------------------------------------------------------------------

struct Entidade {
    std::string_view nome;
    char32_t cp;
};

// The named references worth knowing in copied web text; Latin-1 letters included.
constexpr Entidade kEntidades[] = {
    {"amp", U'&'},      {"lt", U'<'},     {"gt", U'>'},     {"quot", U'"'},   {"apos", U'\''},
    {"nbsp", U' '},     {"copy", U'©'},   {"reg", U'®'},    {"trade", U'™'},  {"hellip", U'…'},
    {"mdash", U'—'},    {"ndash", U'–'},  {"lsquo", U'‘'},  {"rsquo", U'’'},  {"ldquo", U'“'},
    {"rdquo", U'”'},    {"laquo", U'«'},  {"raquo", U'»'},  {"euro", U'€'},   {"deg", U'°'},
    {"middot", U'·'},   {"bull", U'•'},   {"times", U'×'},  {"divide", U'÷'}, {"iexcl", U'¡'},
    {"iquest", U'¿'},   {"cent", U'¢'},   {"pound", U'£'},  {"yen", U'¥'},    {"sect", U'§'},
    {"para", U'¶'},     {"ordf", U'ª'},   {"ordm", U'º'},   {"plusmn", U'±'}, {"sup1", U'¹'},
    {"sup2", U'²'},     {"sup3", U'³'},   {"frac12", U'½'}, {"frac14", U'¼'}, {"frac34", U'¾'},
    {"shy", U'\u00AD'}, {"Agrave", U'À'}, {"Aacute", U'Á'}, {"Acirc", U'Â'},  {"Atilde", U'Ã'},
    {"Auml", U'Ä'},     {"Aring", U'Å'},  {"AElig", U'Æ'},  {"Ccedil", U'Ç'}, {"Egrave", U'È'},
    {"Eacute", U'É'},   {"Ecirc", U'Ê'},  {"Euml", U'Ë'},   {"Igrave", U'Ì'}, {"Iacute", U'Í'},
    {"Icirc", U'Î'},    {"Iuml", U'Ï'},   {"Ntilde", U'Ñ'}, {"Ograve", U'Ò'}, {"Oacute", U'Ó'},
    {"Ocirc", U'Ô'},    {"Otilde", U'Õ'}, {"Ouml", U'Ö'},   {"Oslash", U'Ø'}, {"Ugrave", U'Ù'},
    {"Uacute", U'Ú'},   {"Ucirc", U'Û'},  {"Uuml", U'Ü'},   {"Yacute", U'Ý'}, {"szlig", U'ß'},
    {"agrave", U'à'},   {"aacute", U'á'}, {"acirc", U'â'},  {"atilde", U'ã'}, {"auml", U'ä'},
    {"aring", U'å'},    {"aelig", U'æ'},  {"ccedil", U'ç'}, {"egrave", U'è'}, {"eacute", U'é'},
    {"ecirc", U'ê'},    {"euml", U'ë'},   {"igrave", U'ì'}, {"iacute", U'í'}, {"icirc", U'î'},
    {"iuml", U'ï'},     {"ntilde", U'ñ'}, {"ograve", U'ò'}, {"oacute", U'ó'}, {"ocirc", U'ô'},
    {"otilde", U'õ'},   {"ouml", U'ö'},   {"oslash", U'ø'}, {"ugrave", U'ù'}, {"uacute", U'ú'},
    {"ucirc", U'û'},    {"uuml", U'ü'},   {"yacute", U'ý'}, {"yuml", U'ÿ'},
};

constexpr std::array<std::string_view, 5> kElementosOcultos{"script", "style", "head", "title",
                                                            "template"};
constexpr std::array<std::string_view, 28> kBlocos{
    "p",      "div",    "li",  "tr",    "h1",         "h2",      "h3",
    "h4",     "h5",     "h6",  "ul",    "ol",         "table",   "pre",
    "hr",     "dt",     "dd",  "dl",    "blockquote", "section", "article",
    "header", "footer", "nav", "aside", "figure",     "main",    "address"};

// Zero, surrogates and values beyond U+10FFFF become U+FFFD, because a numeric reference can name
// any of them and the output must stay valid UTF-8.
void acrescentarUtf8(std::string& out, char32_t cp) {
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        cp = 0xFFFD;
    char buf[4];
    int32_t n = 0;
    UBool erro = false;
    U8_APPEND(reinterpret_cast<uint8_t*>(buf), n, 4, static_cast<UChar32>(cp), erro);
    (void)erro;  // four bytes always hold one scalar
    out.append(buf, static_cast<std::size_t>(n));
}

// Changes ASCII letters only, so the result has the same length and byte offsets as the input.
// LeitorHtml relies on this when it uses positions found in baixo_ on html_.
std::string minusculas(std::string_view s) {
    std::string out(s);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// UTF-8 text of the data: a UTF-16 byte-order mark (or the tell-tale zero bytes of
// UTF-16 little-endian without one) selects UTF-16; invalid UTF-8 is replaced.
std::string decodificarHtml(std::string_view dados) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(dados[i]); };
    icu::UnicodeString u;
    // Without a mark, "<" in UTF-16 little-endian is 3C 00: a nonzero byte, then a zero byte, and
    // an even length select this branch.
    if (dados.size() >= 2 && ((b(0) == 0xFF && b(1) == 0xFE) || (b(0) == 0xFE && b(1) == 0xFF) ||
                              (b(0) != 0 && b(1) == 0 && dados.size() % 2 == 0))) {
        const bool bigEndian = b(0) == 0xFE;
        const std::size_t inicio = (b(0) == 0xFF || b(0) == 0xFE) && b(1) != 0 ? 2 : 0;
        for (std::size_t i = inicio; i + 1 < dados.size(); i += 2) {
            const auto unidade = bigEndian ? static_cast<char16_t>((b(i) << 8) | b(i + 1))
                                           : static_cast<char16_t>((b(i + 1) << 8) | b(i));
            u.append(static_cast<UChar>(unidade));
        }
    } else {
        if (dados.starts_with("\xEF\xBB\xBF"))
            dados.remove_prefix(3);
        u = icu::UnicodeString::fromUTF8(
            icu::StringPiece(dados.data(), static_cast<int32_t>(dados.size())));
    }
    std::string out;
    u.toUTF8String(out);
    return out;
}

// Scans bytes rather than characters: the bytes of a multi-byte UTF-8 character are 0x80 or
// higher, so none can be mistaken for "<", "&" or a blank. One object serves for one call to
// ler().
class LeitorHtml {
  public:
    // html_ is declared before baixo_ and so is initialised first; swapping the two fields would
    // make the lower-case copy from a string not yet constructed.
    explicit LeitorHtml(std::string html) : html_(std::move(html)), baixo_(minusculas(html_)) {}

    std::string ler() {
        while (pos_ < html_.size()) {
            const char c = html_[pos_];
            if (c == '<') {
                marcacao();
            } else if (c == '&') {
                entidade();
            } else {
                texto(c);
                ++pos_;
            }
        }
        // Trailing blanks and line breaks are layout, not text.
        while (!out_.empty() && (out_.back() == '\n' || out_.back() == ' ' || out_.back() == '\t'))
            out_.pop_back();
        return out_;
    }

  private:
    // Outside a pre element a run of blanks becomes one space, and none is added at the start of
    // the output or after a space, tab or line feed. So "a", a line end, two spaces and "b" give
    // "a b". The caller moves pos_.
    void texto(char c) {
        if (pre_ > 0) {
            out_.push_back(c);
            return;
        }
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
            if (!out_.empty() && out_.back() != ' ' && out_.back() != '\n' && out_.back() != '\t')
                out_.push_back(' ');
            return;
        }
        out_.push_back(c);
    }

    // Ends the current line without making blank ones: one p closed and another opened right after
    // give a single line feed. Nothing is added while the output is empty.
    void quebra() {
        while (!out_.empty() && out_.back() == ' ')
            out_.pop_back();
        if (!out_.empty() && out_.back() != '\n')
            out_.push_back('\n');
    }

    void entidade() {
        const auto fim = html_.find(';', pos_);
        if (fim == std::string::npos || fim - pos_ > 12) {
            texto('&');
            ++pos_;
            return;
        }
        const std::string_view nome(html_.data() + pos_ + 1, fim - pos_ - 1);
        std::optional<char32_t> cp;
        if (nome.size() > 1 && nome[0] == '#') {
            const bool hex = nome[1] == 'x' || nome[1] == 'X';
            const std::string_view digitos = nome.substr(hex ? 2 : 1);
            char32_t v = 0;
            bool valido = !digitos.empty();
            for (char d : digitos) {
                int x = -1;
                if (d >= '0' && d <= '9')
                    x = d - '0';
                else if (hex && d >= 'a' && d <= 'f')
                    x = d - 'a' + 10;
                else if (hex && d >= 'A' && d <= 'F')
                    x = d - 'A' + 10;
                // Testing v before the multiplication keeps it from overflowing: at most 0x10FFFF
                // * 16 + 15 is reached, which fits in 32 bits. A final value above the limit
                // passes here and is replaced by acrescentarUtf8.
                if (x < 0 || v > 0x10FFFF) {
                    valido = false;
                    break;
                }
                v = v * (hex ? 16 : 10) + static_cast<char32_t>(x);
            }
            if (valido)
                cp = v;
        } else {
            for (const auto& e : kEntidades) {
                if (e.nome == nome) {
                    cp = e.cp;
                    break;
                }
            }
        }
        if (!cp) {
            texto('&');
            ++pos_;
            return;
        }
        pos_ = fim + 1;
        if (*cp == U' ' || *cp == 0xA0) {
            out_.push_back(' ');  // a non-breaking space is kept, not collapsed
            return;
        }
        acrescentarUtf8(out_, *cp);
    }

    // Consumes one tag, comment or lone "<" and moves pos_ past it. Names are compared in lower
    // case, attributes are ignored, and a tag that fits no case below leaves no trace in the
    // output.
    void marcacao() {
        if (html_.compare(pos_, 4, "<!--") == 0) {
            const auto fim = html_.find("-->", pos_ + 4);
            pos_ = fim == std::string::npos ? html_.size() : fim + 3;
            return;
        }
        std::size_t p = pos_ + 1;
        const bool fecha = p < html_.size() && html_[p] == '/';
        if (fecha)
            ++p;
        const std::size_t inicioDoNome = p;
        while (p < html_.size() && std::isalnum(static_cast<unsigned char>(html_[p])))
            ++p;
        // A doctype or an XML declaration passes this test with an empty name, which matches no
        // element, and is skipped up to its ">".
        if (p == inicioDoNome && !(p < html_.size() && (html_[p] == '!' || html_[p] == '?'))) {
            texto('<');  // a lone "<" is text
            ++pos_;
            return;
        }
        const std::string nome =
            minusculas(std::string_view(html_).substr(inicioDoNome, p - inicioDoNome));
        const auto fimDaMarca = fimDaMarcacao(p);
        // Set before the search below, since buscarFechamento() starts from pos_.
        pos_ = fimDaMarca;

        if (!fecha && std::find(kElementosOcultos.begin(), kElementosOcultos.end(), nome) !=
                          kElementosOcultos.end()) {
            const auto fim = buscarFechamento(nome);
            pos_ = fim;
            return;
        }
        // Unlike quebra(), this adds a line feed even after another one, so two br in a row leave
        // a blank line.
        if (nome == "br") {
            while (!out_.empty() && out_.back() == ' ')
                out_.pop_back();
            out_.push_back('\n');
            return;
        }
        // Counts depth, so an inner closing tag does not end an outer pre, and a stray closing tag
        // cannot take it below zero. The line break for pre itself follows below, through kBlocos.
        if (nome == "pre")
            pre_ = fecha ? std::max(0, pre_ - 1) : pre_ + 1;
        if (nome == "td" || nome == "th") {
            // The tab separates cells, so the first in a row gets none: the break made by its tr
            // has left the output empty or at a line feed. Cells "a" and "b" give "a", a tab and
            // "b".
            if (!fecha && !out_.empty() && out_.back() != '\n')
                out_.push_back('\t');
            return;
        }
        if (std::find(kBlocos.begin(), kBlocos.end(), nome) != kBlocos.end())
            quebra();
    }

    // The position after the ">" that closes a tag, quoted attribute values skipped.
    std::size_t fimDaMarcacao(std::size_t p) const {
        // In title="a > b" the ">" lies inside quotes and does not end the tag. A tag or quote
        // left open runs to the end of the data.
        char aspas = 0;
        for (; p < html_.size(); ++p) {
            const char c = html_[p];
            if (aspas != 0) {
                if (c == aspas)
                    aspas = 0;
            } else if (c == '"' || c == '\'') {
                aspas = c;
            } else if (c == '>') {
                return p + 1;
            }
        }
        return html_.size();
    }

    // The position after "</nome ...>", or the end of the data.
    std::size_t buscarFechamento(const std::string& nome) const {
        // nome is already in lower case and is sought in baixo_, so the case of the closing tag
        // does not matter; the offset found is valid in html_ too.
        const std::string alvo = "</" + nome;
        const auto achado = baixo_.find(alvo, pos_);
        if (achado == std::string::npos)
            return html_.size();
        return fimDaMarcacao(achado + alvo.size());
    }

    std::string html_;
    std::string baixo_;  // the same text in lower case, for finding closing tags
    std::size_t pos_ = 0;
    int pre_ = 0;
    std::string out_;
};

}  // namespace

std::optional<std::string> textoDoRtf(std::string_view rtf) {
    return LeitorRtf(rtf).ler();
}

std::optional<std::string> textoDoHtml(std::string_view html) {
    return LeitorHtml(decodificarHtml(html)).ler();
}

}  // namespace quorveline
