#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorveline::app {

// A Quick Share offer waiting for the user's answer.
struct OfertaQuickShare {
    std::string id;
    std::string deQuem;  // the name the sender announces, unverified
    std::vector<std::string> arquivos;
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
