#pragma once

#include <string>

namespace quorveline {

// How a screen channel ended; reported once, with the first reason.
class FimDoCanal {
  public:
    enum class Kind {
        // The network failed; the text is the system's description.
        erro,
        // The peer broke the framing; the text is the framing error's message.
        protocolo,
        // The peer closed its side.
        eof,
        // We closed the channel.
        fechadoLocalmente,
    };

    static FimDoCanal erro(std::string text) { return {Kind::erro, std::move(text)}; }
    static FimDoCanal protocolo(std::string text) { return {Kind::protocolo, std::move(text)}; }
    static FimDoCanal eof() { return {Kind::eof, {}}; }
    static FimDoCanal fechadoLocalmente() { return {Kind::fechadoLocalmente, {}}; }

    Kind kind() const { return kind_; }
    // Empty for eof and fechadoLocalmente.
    const std::string& text() const { return text_; }
    std::string description() const;

    friend bool operator==(const FimDoCanal&, const FimDoCanal&) = default;

  private:
    FimDoCanal(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
};

inline std::string FimDoCanal::description() const {
    switch (kind_) {
        case Kind::erro:
            return "erro(" + text_ + ")";
        case Kind::protocolo:
            return "protocolo(" + text_ + ")";
        case Kind::eof:
            return "eof";
        case Kind::fechadoLocalmente:
            break;
    }
    return "fechadoLocalmente";
}

}  // namespace quorveline
