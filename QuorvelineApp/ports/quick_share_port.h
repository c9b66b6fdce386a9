#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorveline::app {

// The names of an offer's files, shared and never changed once made: an offer
// may name tens of thousands of files, and a copy of it (for a watcher, for
// the window) copies none of them.
class NomesDeArquivos {
  public:
    using const_iterator = std::vector<std::string>::const_iterator;
    using iterator = const_iterator;

    NomesDeArquivos() = default;
    NomesDeArquivos(std::vector<std::string> names)
        : names_(std::make_shared<const std::vector<std::string>>(std::move(names))) {}
    NomesDeArquivos(std::initializer_list<std::string> names)
        : NomesDeArquivos(std::vector<std::string>(names)) {}

    const std::vector<std::string>& lista() const { return names_ ? *names_ : nenhum(); }
    std::size_t size() const { return lista().size(); }
    bool empty() const { return lista().empty(); }
    const std::string& operator[](std::size_t i) const { return lista()[i]; }
    const_iterator begin() const { return lista().begin(); }
    const_iterator end() const { return lista().end(); }

    friend bool operator==(const NomesDeArquivos& a, const NomesDeArquivos& b) {
        return a.names_ == b.names_ || a.lista() == b.lista();
    }
    friend bool operator==(const NomesDeArquivos& a, const std::vector<std::string>& b) {
        return a.lista() == b;
    }

  private:
    static const std::vector<std::string>& nenhum() {
        static const std::vector<std::string> none;
        return none;
    }
    std::shared_ptr<const std::vector<std::string>> names_;
};

// A Quick Share offer waiting for the user's answer.
struct OfertaQuickShare {
    std::string id;
    std::string deQuem;  // the name the sender announces, unverified
    NomesDeArquivos arquivos;
    std::int64_t bytes = 0;
    std::optional<std::string> codigo;
    // Present when a link is offered instead of files: its title ("" when none).
    std::optional<std::string> link;

    friend bool operator==(const OfertaQuickShare&, const OfertaQuickShare&) = default;
};

// The Quick Share bridge.
class QuickSharePort {
  public:
    virtual ~QuickSharePort() = default;
    // Registers with the Quick Share engine and starts advertising; a second call
    // does nothing.
    virtual void ficarVisivel() = 0;
    // Withdraws the advertisement and declines a waiting offer; accepted
    // transfers finish.
    virtual void ficarInvisivel() {}
    virtual bool visivel() const = 0;
    virtual std::optional<OfertaQuickShare> pendente() const { return std::nullopt; }
    // Ids of accepted offers whose transfer has not ended yet.
    virtual std::set<std::string> recebendo() const { return {}; }
    // Answers the pending offer; without one it does nothing.
    virtual void responder(bool /*aceitar*/) {}
    // Called after every real change of pendente, recebendo or visivel.
    virtual void observar(std::function<void()> /*aoMudar*/) {}

    // The id of the offer waiting for the user's answer, if any.
    std::optional<std::string> pendenteId() const {
        auto oferta = pendente();
        return oferta ? std::optional<std::string>(oferta->id) : std::nullopt;
    }
};

}  // namespace quorveline::app
