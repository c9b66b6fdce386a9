#pragma once

// Tells whether files are being dragged anywhere on the desktop, so the top
// and bottom strips show only then. It follows the left button of every
// application: after a press, the first moves after the drag selection
// changed owner read what the drag offers (at most 20 times per press); files
// or promised files put them in the air. The release ends that at once, or
// one second later when it happened on a top or bottom strip, so that the
// drop there can finish before the strip goes. Main thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <QObject>

class QTimer;

namespace quorveline::app {

struct EstadoDoVigia {
    // The drag selection's change count at the last press; none without a press.
    std::optional<std::uint64_t> contagemNoClique;
    // Reads during this press that found no files.
    int leituras = 0;
    bool noAr = false;
    friend bool operator==(const EstadoDoVigia&, const EstadoDoVigia&) = default;
};

class VigiaDoArrasto final : public QObject {
  public:
    enum class Evento { apertou, arrastou, soltou };

    // The desktop side: the left button and moves of every application, the
    // drag selection and the pointer.
    class Fonte {
      public:
        virtual ~Fonte() = default;
        // Starts calling `tratar` of the watcher; false when the desktop offers
        // no way to follow the button.
        virtual bool ligar(VigiaDoArrasto& vigia) = 0;
        virtual void desligar() = 0;
        // How many times the drag selection changed owner.
        virtual std::uint64_t contagem() = 0;
        // The drag offers files or promised files.
        virtual bool temArquivo() = 0;
        // The pointer, in desktop coordinates.
        virtual std::optional<std::pair<double, double>> ondeEsta() = 0;
    };

    static constexpr int maximoDeLeituras = 20;
    static constexpr std::chrono::milliseconds esperaNaFaixa{1000};

    explicit VigiaDoArrasto(std::unique_ptr<Fonte> fonte, QObject* parent = nullptr);
    ~VigiaDoArrasto() override;

    std::function<void(bool)> aoMudar;
    // True when the release at (x, y) missed every top and bottom strip.
    std::function<bool(double x, double y)> soltouForaDasFaixas;

    bool noAr() const { return noAr_; }
    bool ligado() const { return ligado_; }
    const EstadoDoVigia& estado() const { return estado_; }
    // Every read of the drag selection since creation.
    int leiturasFeitas() const { return leiturasFeitas_; }

    void ligar();
    void desligar();
    // The state machine; the source calls it. No allocation on a move.
    void tratar(Evento evento);

  private:
    void publicar(bool noAr);

    std::unique_ptr<Fonte> fonte_;
    bool ligado_ = false;
    bool noAr_ = false;
    EstadoDoVigia estado_;
    int leiturasFeitas_ = 0;
    QTimer* recolher_ = nullptr;
};

}  // namespace quorveline::app
