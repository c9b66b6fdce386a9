#pragma once

// A capped selection of items kept in the order they were picked: the first
// picked is the top card of the stack that leaves with them.

#include <algorithm>
#include <optional>
#include <vector>

namespace quorveline {

template <typename Item>
class SelecaoDaBandeja {
  public:
    enum class Toque { marcou, desmarcou, cheia };

    explicit SelecaoDaBandeja(int teto) : teto_(teto) {}

    int teto() const { return teto_; }
    const std::vector<Item>& marcadas() const { return marcadas_; }
    bool vazia() const { return marcadas_.empty(); }

    // 1-based place in the selection.
    std::optional<int> ordem(const Item& x) const {
        const auto it = std::find(marcadas_.begin(), marcadas_.end(), x);
        if (it == marcadas_.end())
            return std::nullopt;
        return static_cast<int>(it - marcadas_.begin()) + 1;
    }

    Toque tocar(const Item& x) {
        const auto it = std::find(marcadas_.begin(), marcadas_.end(), x);
        if (it != marcadas_.end()) {
            marcadas_.erase(it);
            return Toque::desmarcou;
        }
        if (cheia())
            return Toque::cheia;
        marcadas_.push_back(x);
        return Toque::marcou;
    }

    // What a drag started on x carries: x on top, then the rest of the
    // selection in its order. Absent when x could not join a full selection.
    std::optional<std::vector<Item>> pilha(const Item& tocada) const {
        if (!ordem(tocada) && cheia())
            return std::nullopt;
        std::vector<Item> itens{tocada};
        for (const Item& m : marcadas_)
            if (!(m == tocada))
                itens.push_back(m);
        return itens;
    }

    void limpar() { marcadas_.clear(); }

    // Drops the selected items that are no longer offered.
    void reter(const std::vector<Item>& itens) {
        std::erase_if(marcadas_, [&](const Item& m) {
            return std::find(itens.begin(), itens.end(), m) == itens.end();
        });
    }

    friend bool operator==(const SelecaoDaBandeja&, const SelecaoDaBandeja&) = default;

  private:
    bool cheia() const { return static_cast<int>(marcadas_.size()) >= teto_; }

    int teto_;
    std::vector<Item> marcadas_;
};

}  // namespace quorveline
