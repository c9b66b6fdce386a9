/*
 * Drives the sending side of a drag through its events, touch, move, drop and leave, and checks
 * which messages go out and in what order. A touch asks for the start message to be prepared, and
 * nothing reaches the device until that preparation calls back. Then come the start, spaced edge
 * updates, and either launch and offer or a cancel. A fake of the surroundings records the
 * messages and log lines, holds the clock, and lets each test choose when a preparation finishes,
 * so late and failed ones can be played out.
 */
#include "QuorvelineApp/edge/saidas_do_arrasto.h"

#include <gtest/gtest.h>

#include "QuorvelineCore/common/json.h"

namespace quorveline {
namespace {

using namespace std::chrono_literals;
using enum DragSide;

// Stands in for everything outside the class under test. Callbacks given to preparar are kept, not
// run, until a test calls completar with their index. Messages of all kinds go into the one list
// enviados, so their relative order can be compared.
class ArredoresDaSaida final : public SaidasDoArrasto::Arredores {
  public:
    std::map<DragSide, std::string> destinos{{left, "fone"}};
    std::vector<std::pair<std::string, SaidasDoArrasto::Pronto>> preparos;
    std::vector<std::string> enviados;  // "type device" in order
    std::vector<std::string> linhas;
    ModeloDoArrasto::Instante relogio{0};
    int ids = 0;

    std::optional<std::string> destino(DragSide lado) const override {
        const auto it = destinos.find(lado);
        return it == destinos.end() ? std::nullopt : std::optional(it->second);
    }
    double yDaSaida(const SaidasDoArrasto::Borda&, double posPt,
                    const std::string&) const override {
        return posPt / 1000;
    }
    void preparar(const std::string& dragId, const std::vector<std::string>&, const DragScreen&,
                  SaidasDoArrasto::Pronto pronto) override {
        preparos.emplace_back(dragId, std::move(pronto));
    }
    // Entries stay in preparos after they run, so indexes go on counting across several touches in
    // one test. With legivel false the callback gets nullopt, as for files that cannot be read.
    void completar(std::size_t i, bool legivel = true) {
        const std::string dragId = preparos.at(i).first;
        preparos.at(i).second(
            legivel ? std::optional(DragStartPayload(dragId, "a.png", 1, std::nullopt, std::nullopt,
                                                     {300, 200}, 2, std::nullopt))
                    : std::nullopt);
    }
    void mandarInicio(const DragStartPayload& inicio, const std::string& deviceId,
                      DragSide) override {
        enviados.push_back("drag.start " + deviceId + " " + inicio.dragId());
    }
    void mandar(const std::string& deviceId, const DragMessage& m) override {
        std::string linha = std::string(m.type()) + " " + deviceId;
        if (const auto* l = std::get_if<DragLaunchPayload>(&m.payload()))
            linha += " " + json::write(l->toJson());
        enviados.push_back(linha);
    }
    std::optional<std::string> enviar(const std::string& deviceId,
                                      const std::vector<std::string>& arquivos,
                                      const std::string& dragId) override {
        enviados.push_back("offer " + deviceId + " " + dragId + " " +
                           std::to_string(arquivos.size()));
        return "t1";
    }
    std::string novoDragId() override { return "drag-" + std::to_string(++ids); }
    ModeloDoArrasto::Instante agora() const override { return relogio; }
    void registrar(const std::string& linha) override { linhas.push_back(linha); }
};

struct CenaDaSaida {
    ModeloDoArrasto arrasto;
    ArredoresDaSaida arredores;
    SaidasDoArrasto::Palco palco;
    // Initialised from the three members above, so it must stay below them. Tests change arrasto
    // and arredores directly to steer it.
    SaidasDoArrasto saidas{arrasto, arredores, palco};
    SaidasDoArrasto::Borda esquerda{left, 1600, 1000, {300, 200}, "DUMMY0", CorDaBorda::red};
    const std::vector<std::string> dois{"/a.png", "/b.png"};
};

TEST(SaidasDoArrasto, StartAfterThumbnailsThenSpacedEdgesThenLaunchAndOffer) {
    CenaDaSaida c;
    c.saidas.encostou(c.esquerda, c.dois, 2, 500);
    c.saidas.andou(c.esquerda, 510);  // no edge before the start
    c.arredores.completar(0);
    // Of five moves three send an edge: at 0, 16 and 40 ms. The one at 10 ms comes 10 after the
    // last sent, the one at 20 only 4 after, and both are dropped.
    for (const auto t : {0ms, 10ms, 16ms, 20ms, 40ms}) {
        c.arredores.relogio = t;
        c.saidas.andou(c.esquerda, 520);
    }
    ASSERT_TRUE(c.saidas.podeSoltar(c.esquerda));
    // The fake turns position 250 into y 0.25, the value expected in the launch. The launch goes
    // before the offer.
    c.saidas.soltou(c.esquerda, c.dois, 250);
    EXPECT_EQ(
        c.arredores.enviados,
        (std::vector<std::string>{
            "drag.start fone drag-1", "drag.edge fone", "drag.edge fone", "drag.edge fone",
            R"(drag.launch fone {"dragId":"drag-1","side":"left","speedMmPerS":150,"widthMm":30,"y":0.25})",
            "offer fone drag-1 2"}));
    EXPECT_EQ(c.arredores.linhas.back(), "drag.launch e oferta t1 para fone");
    // The exit is remembered with drag id, device, side and position.
    EXPECT_EQ(c.saidas.ultimaSaida(), (UltimaSaida{"drag-1", "fone", left, 250}));
    EXPECT_EQ(c.arrasto.ultimoAparelho, "fone");
}

TEST(SaidasDoArrasto, DropBeforeTheStartIsReadySendsItOnceThenLaunches) {
    CenaDaSaida c;
    c.saidas.encostou(c.esquerda, c.dois, 2, 500);
    // Dropping while the preparation is still running only notes the drop. Its callback then sends
    // start, launch and offer in one go.
    c.saidas.soltou(c.esquerda, c.dois, 500);
    EXPECT_TRUE(c.arredores.enviados.empty());
    c.arredores.completar(0);
    ASSERT_EQ(c.arredores.enviados.size(), 3u);
    EXPECT_EQ(c.arredores.enviados[0], "drag.start fone drag-1");
    EXPECT_EQ(c.arredores.linhas.back(),
              "drag.launch e oferta t1 para fone, com o drag.start montado ao soltar");
    EXPECT_EQ(c.arredores.preparos.size(), 1u);  // the touch's preparation was kept
}

TEST(SaidasDoArrasto, LeavingCancelsOnlyAStartedDragAndStalePreparationsSendNothing) {
    CenaDaSaida c;
    c.saidas.encostou(c.esquerda, c.dois, 2, 500);
    // Nothing has been sent yet, so there is nothing to cancel. The late callback belongs to a
    // drag that is over and must not send a start.
    c.saidas.saiu();
    c.arredores.completar(0);
    EXPECT_TRUE(c.arredores.enviados.empty());

    c.saidas.encostou(c.esquerda, c.dois, 2, 500);
    c.arredores.completar(1);
    c.saidas.saiu();
    // The second call finds no drag, so a single cancel goes out. The id is drag-2 because the
    // first touch had already used one.
    c.saidas.saiu();
    EXPECT_EQ(c.arredores.enviados,
              (std::vector<std::string>{"drag.start fone drag-2", "drag.cancel fone"}));

    // Unreadable files: nothing leaves.
    c.arredores.enviados.clear();
    c.saidas.encostou(c.esquerda, c.dois, 2, 500);
    c.arredores.completar(2, false);
    EXPECT_TRUE(c.arredores.enviados.empty());
    EXPECT_EQ(c.arredores.linhas.back(), "drag.start para fone não saiu: arquivo ilegível");
}

TEST(SaidasDoArrasto, PromisesSendNothingUntilTheDrop) {
    CenaDaSaida c;
    // An empty list with a count of 3 means the files are only promised. There is nothing to make
    // a thumbnail from, so no preparation is asked for.
    c.saidas.encostou(c.esquerda, {}, 3, 500);
    c.saidas.andou(c.esquerda, 600);
    EXPECT_TRUE(c.arredores.preparos.empty());
    EXPECT_EQ(c.arredores.linhas.back(),
              "arquivo encostou na borda left de DUMMY0 para fone: 3 promessa(s), o início sai ao "
              "soltar");
    // The real paths arrive only now, so the preparation starts here and its callback sends all
    // three messages.
    c.saidas.soltou(c.esquerda, {"/p/a", "/p/b", "/p/c"}, 600);
    c.arredores.completar(0);
    ASSERT_EQ(c.arredores.enviados.size(), 3u);
    EXPECT_EQ(c.arredores.enviados[2], "offer fone drag-1 3");
}

TEST(SaidasDoArrasto, RefusedDragsAndEdgesWithoutDevicesDropNothing) {
    CenaDaSaida c;
    SaidasDoArrasto::Borda direita = c.esquerda;
    direita.lado = right;
    // An edge without a device starts no drag: it takes no id and asks for no preparation. That is
    // why the next touch is still drag-1 and its preparation has index 0.
    c.saidas.encostou(direita, c.dois, 2, 500);
    EXPECT_EQ(c.arredores.linhas.back(), "arquivo encostou na borda right: nenhum aparelho recebe");
    EXPECT_FALSE(c.saidas.podeSoltar(direita));

    c.saidas.encostou(c.esquerda, c.dois, 2, 500);
    c.arredores.completar(0);
    c.arrasto.saidaRecusada("drag-1");
    // Clears the start already sent, so the empty check below covers only what follows the
    // refusal.
    c.arredores.enviados.clear();
    c.saidas.andou(c.esquerda, 700);
    EXPECT_FALSE(c.saidas.podeSoltar(c.esquerda));
    EXPECT_TRUE(c.arredores.enviados.empty());  // no edge, and no cancel once refused
    EXPECT_EQ(c.arredores.linhas.back(), "soltar na borda recusado: o aparelho já tinha recusado");
}

TEST(SaidasDoArrasto, ElevenFilesAtTheDropCancelAStartedDrag) {
    CenaDaSaida c;
    c.saidas.encostou(c.esquerda, c.dois, 2, 500);
    c.arredores.completar(0);
    // The number of files is checked again at the drop, whatever the touch announced. Too many
    // stop the launch and the offer, and since the start had gone out, the device gets a cancel.
    c.saidas.soltou(c.esquerda, std::vector<std::string>(11, "/x"), 500);
    EXPECT_EQ(c.arredores.enviados,
              (std::vector<std::string>{"drag.start fone drag-1", "drag.cancel fone"}));
    EXPECT_EQ(c.arredores.linhas.back(),
              "soltou na borda left: 11 arquivos, acima do limite, nada sai");
}

}  // namespace
}  // namespace quorveline
