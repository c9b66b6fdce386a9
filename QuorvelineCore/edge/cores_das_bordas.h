#pragma once

// The colour of each edge of our screen set: which device shows which colour,
// a colour mirrored from another computer, and the stored text form kept under
// "arrasto.cores". A plain value.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "QuorvelineCore/protocol/drag_arrange_messages.h"
#include "QuorvelineCore/protocol/edge_vocabulary.h"

namespace quorveline {

class Defaults;

class CoresDasBordas {
  public:
    static constexpr int versaoGuardada = 1;
    static constexpr std::string_view chave = "arrasto.cores";

    CoresDasBordas() = default;
    // White entries are dropped: an edge without an entry is white.
    explicit CoresDasBordas(const std::map<DragSide, CorDaBorda>& cores);

    CorDaBorda operator[](DragSide lado) const;
    // White clears the edge; any other colour paints it.
    void pintar(DragSide lado, CorDaBorda cor);
    const std::map<DragSide, CorDaBorda>& pintadas() const { return pintadas_; }

    // The colour each placed device shows; a device at two edges takes the
    // later one in the order left, right, top, bottom.
    std::map<std::string, CorDaBorda> coresDosAparelhos(
        const std::map<DragSide, std::string>& lugares) const;
    // A computer names the edge of its own screen we sit at, so its colour
    // lands on our opposite edge.
    CoresDasBordas aplicandoEspelho(const DragArrangePayload& carga) const;
    // The payload with the colour of its edge (white when unpainted).
    DragArrangePayload colorindo(const DragArrangePayload& carga) const;

    // {"versao":1,"cores":{...}} with the edges in their fixed order.
    std::string guardado() const;
    // Never fails: anything unreadable leaves the affected edges white.
    static CoresDasBordas deGuardado(std::optional<std::string_view> texto);

    static CoresDasBordas ler(const Defaults& defaults);
    void gravar(Defaults& defaults) const;

    friend bool operator==(const CoresDasBordas&, const CoresDasBordas&) = default;

  private:
    std::map<DragSide, CorDaBorda> pintadas_;
};

}  // namespace quorveline
