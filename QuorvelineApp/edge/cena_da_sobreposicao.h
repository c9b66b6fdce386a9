#pragma once

// What one screen's overlay draws for edge drag, as a model of layers,
// key-framed tracks and timing curves, without any toolkit: the glow where a
// file touches an edge, the light flash where one leaves or enters, the card
// of a file a device throws in (flying in through a wall, then landing in
// one of six slots at the top right) and a short text label. Time is the
// caller's monotonic clock in seconds; every delayed step (the glow going
// dark, a flash or label going away, a card landing after its fly-in or
// fading after landing) is a deadline that `avancar` runs. Coordinates are
// points from the screen's lower-left corner, y upwards. Main thread only.

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "QuorvelineApp/edge/animacao.h"
#include "QuorvelineApp/edge/chegada_do_arrasto.h"
#include "QuorvelineApp/edge/pilha_do_arrasto.h"
#include "QuorvelineCore/protocol/edge_vocabulary.h"

namespace quorveline {

// A screen's size in points and in millimetres.
struct TelaDoArrasto {
    double larguraPt = 0;
    double alturaPt = 0;
    DragScreen milimetros;

    // A dimension the display does not report (0 or less) is its size in
    // points / 5; each is held to [1, 2000] mm.
    static TelaDoArrasto medir(double larguraPt, double alturaPt, double larguraMm,
                               double alturaMm);
    // Points per millimetre, for both axes.
    double escala() const { return alturaPt / milimetros.heightMm; }
    // Where a drag meets `lado` at `posPt` along it.
    ChegadaDoArrasto::Entrada entrada(DragSide lado, double posPt) const;
    friend bool operator==(const TelaDoArrasto&, const TelaDoArrasto&) = default;
};

class CenaDaSobreposicao {
  public:
    static constexpr double nunca = std::numeric_limits<double>::infinity();
    static constexpr CurvaDeTempo curvaDoVoo{0.5, 0, 0.2, 1};
    static constexpr CurvaDeTempo curvaDaEntrada{0.12, 0.85, 0.25, 1};

    struct Geometria {
        TelaDoArrasto tela;
        // The visible area (without panels and docks), from the screen's bottom.
        double baseVisivel = 0;
        double topoVisivel = 0;
        friend bool operator==(const Geometria&, const Geometria&) = default;
    };

    // What a drag's card shows: the top picture's pixel size (none: an empty
    // card), whether it is an icon, how many pictures lie under it, how many
    // items the drag has.
    struct Desenho {
        std::optional<std::pair<int, int>> capa;
        bool capaEhIcone = false;
        int debaixo = 0;
        std::int64_t total = 1;
        friend bool operator==(const Desenho&, const Desenho&) = default;
    };

    enum class Tipo { luz, carta, rotulo };

    struct Camada {
        std::uint64_t id = 0;
        Tipo tipo = Tipo::carta;
        std::string dragId;
        double largura = 0;
        double altura = 0;
        // model values
        double x = 0;
        double y = 0;
        double opacidade = 1;
        double escala = 1;
        double rotacao = 0;
        Trilha tx, ty, tOpacidade, tEscala, tRotacao;
        CorDaBorda cor = CorDaBorda::white;  // a flash's colour
        // a card's drawing; no value for an empty card
        std::optional<Desenho> desenho;
        std::optional<PilhaDoArrasto> pilha;
        // the badge's centre and scale inside the card
        double seloX = 0;
        double seloY = 0;
        double seloEscala = 1;
        Trilha tSeloX, tSeloY, tSeloEscala;
        std::string texto;  // a label's text
        double sumirEm = nunca;
        // a fly-in's timeout: fades only if still the drag's card
        bool sumirSoSeForFoto = false;
        double removerEm = nunca;
    };

    // A layer as seen at one instant.
    struct Visual {
        double x = 0;
        double y = 0;
        double opacidade = 0;
        double escala = 1;
        double rotacao = 0;
        double seloX = 0;
        double seloY = 0;
        double seloEscala = 1;
    };

    struct Brilho {
        double x = 0;
        double y = 0;
        double opacidade = 0;  // model: above 0 is lit
        Trilha tOpacidade;
        bool deitado = false;
        double largura = 0;
        double altura = 0;
        std::optional<std::pair<DragSide, CorDaBorda>> corAcesa;
        CorDaBorda corPintada = CorDaBorda::white;
        // grows whenever the gradient is repainted
        std::uint64_t pintura = 0;
    };

    // The files of a landing and the top centre of their notice (8 points
    // below the landed card).
    using AoPousar =
        std::function<void(const std::vector<std::string>& arquivos, double x, double y)>;

    explicit CenaDaSobreposicao(const Geometria& geometria);

    void acende(const ChegadaDoArrasto::Entrada& e, double intensidade, CorDaBorda cor,
                double agora);
    void apagaBrilho(double agora);
    void clarao(DragSide lado, double posPt, CorDaBorda cor, double agora);
    // The text's measured size; the label adds its padding.
    void aviso(const std::string& texto, double larguraDoTexto, double alturaDoTexto, DragSide lado,
               double posPt, double agora);
    void inicio(const std::string& dragId, const Desenho& desenho);
    void lanca(const std::string& dragId, const ChegadaDoArrasto::Entrada& e, double larguraMm,
               double velocidadeMmPorS, CorDaBorda cor, double agora);
    void pousa(const std::string& dragId, const std::vector<std::string>& arquivos, double agora);
    // The registry's clean-ups: a drag everywhere, and a drag kept elsewhere.
    void descarta(const std::string& dragId, double agora);
    void ficaSoNaOutra(const std::string& dragId, double agora);
    void mostrar(double segundos, double agora);
    // The screen changed size or went away.
    void medir(const Geometria& geometria);
    void esconder();

    // Runs every deadline up to `agora`.
    void avancar(double agora);
    bool visivel() const { return visivel_; }
    bool animando(double agora) const;
    // The earliest pending deadline, if any.
    double proximoPrazo() const;

    Visual visual(const Camada& camada, double agora) const;
    double opacidadeDoBrilho(double agora) const;

    const Geometria& geometria() const { return geometria_; }
    double escala() const { return geometria_.tela.escala(); }
    const std::vector<Camada>& camadas() const { return camadas_; }
    const Brilho& brilho() const { return brilho_; }
    bool aceso() const { return brilho_.opacidade > 0; }
    bool temDesenho(const std::string& dragId) const { return desenhos_.contains(dragId); }
    const Camada* foto(const std::string& dragId) const;
    std::optional<std::uint64_t> rotuloDoAviso() const { return rotulo_; }
    double ocupadaAte() const { return ocupadaAte_; }
    int pousadas() const { return pousadas_; }

    AoPousar aoPousar;

  private:
    void medirBrilho();
    void luz(double x, double y, CorDaBorda cor, double agora);
    void voar(const std::string& dragId, const std::vector<std::string>& arquivos, double agora);
    void seloAcompanha(Camada& carta, const std::string& dragId, double s, double agora);
    void sumir(Camada& camada, double agora);
    Camada camadaDoArrasto(const std::string& dragId, double largura);
    Camada* porId(std::uint64_t id);
    Camada& inserir(Camada camada);
    void tirarFoto(const std::string& dragId, double agora);

    Geometria geometria_;
    Brilho brilho_;
    std::vector<Camada> camadas_;
    std::map<std::string, std::uint64_t> fotos_;
    std::map<std::string, double> fimDaEntrada_;
    std::map<std::string, Desenho> desenhos_;
    struct PousoPendente {
        std::string dragId;
        std::vector<std::string> arquivos;
        double em = 0;
    };
    std::vector<PousoPendente> pendentes_;
    std::optional<std::uint64_t> rotulo_;
    int pousadas_ = 0;
    double apagarEm_ = nunca;
    double ocupadaAte_ = -nunca;
    bool visivel_ = false;
    std::uint64_t proximoId_ = 1;
};

}  // namespace quorveline
