/*
 * Forwards the model's desktop requests to the edge strips and the mirror driver, and shows
 * landing notices itself. Strips and driver are attached after construction, through ligarBordas
 * and ligarEspelho; until then their calls do nothing and the queries answer idle, false or null.
 * Mirror state is not copied here but read from the driver at each question.
 */
#include "QuorvelineApp/shell/desktop_extensions.h"

#include <QGuiApplication>
#include <QScreen>

#include "QuorvelineApp/faixas/bordas_da_mesa.h"
#include "QuorvelineApp/shell/gerenciador_de_arquivos.h"
#include "QuorvelineApp/views/arrasto/aviso_do_finder.h"

namespace quorveline::app {

// Constructor and destructor are defined here because the header only forward-declares the notice
// and strip classes, and unique_ptr needs the complete types to destroy them.
DesktopExtensions::DesktopExtensions() = default;
DesktopExtensions::~DesktopExtensions() = default;

void DesktopExtensions::ligarBordas(std::unique_ptr<BordasDaMesa> bordas) {
    bordas_ = std::move(bordas);
}

void DesktopExtensions::atualizarBordas(bool registrar) {
    if (bordas_)
        bordas_->atualizarBordas(registrar);
}

void DesktopExtensions::pararArrasto() {
    if (bordas_)
        bordas_->pararArrasto();
}

void DesktopExtensions::revelar(const std::filesystem::path& file) {
    mostrarNoGerenciador({file});
}

// Does nothing without files or without a primary screen, and then an earlier notice stays open.
void DesktopExtensions::avisarPouso(const std::vector<std::filesystem::path>& files) {
    QScreen* tela = QGuiApplication::primaryScreen();
    if (files.empty() || !tela)
        return;
    // Under the first landing slot at the top right: a 64-point card whose
    // centre sits 70 points from the right and 60 below the top of the
    // available area, the notice 8 points under it.
    const QRect area = tela->geometry();
    // The 32 is half of the 64-point card. On a 1920-wide screen starting at 0, with the available
    // area starting at 27, the point is x = 1850 and y = 119 plus the notice's margin.
    const QPoint embaixoDe(area.left() + area.width() - 70,
                           tela->availableGeometry().top() + 60 + 32 + AvisoDoFinder::margem);
    if (aviso_)
        aviso_->fechar();
    // Keeps the closing notice alive while it fades. The assignment destroys the one kept before
    // it, so at most two exist at a time.
    avisoAnterior_ = std::move(aviso_);
    aviso_ = std::make_unique<AvisoDoFinder>(files, embaixoDe, tela);
}

void DesktopExtensions::ligarEspelho(MirrorDriver::Arredores arredores) {
    espelho_ = std::make_unique<MirrorDriver>(std::move(arredores));
}

void DesktopExtensions::eventoDoEspelho(const ControlServerEvent& event) {
    if (espelho_)
        espelho_->handle(event);
}

void DesktopExtensions::aparelhoSaiu(const std::string& deviceId) {
    if (espelho_)
        espelho_->aparelhoSaiu(deviceId);
}

bool DesktopExtensions::espelhoEmAndamento() const {
    return espelho_ && espelho_->mirror().phase.running();
}

ModelExtensions::FaseDoEspelho DesktopExtensions::faseDoEspelho() const {
    if (!espelho_)
        return FaseDoEspelho::idle;
    using K = MirrorState::Phase::Kind;
    // Translates the driver's phases one by one into the model's own enum, without a default, so
    // that a compiler can warn when a new phase is not handled. The return after the switch covers
    // values outside the enum.
    switch (espelho_->mirror().phase.kind) {
        case K::declined:
            return FaseDoEspelho::declined;
        case K::stopped:
            return FaseDoEspelho::stopped;
        case K::failed:
            return FaseDoEspelho::failed;
        case K::idle:
            return FaseDoEspelho::idle;
        case K::requesting:
            return FaseDoEspelho::requesting;
        case K::negotiating:
            return FaseDoEspelho::negotiating;
        case K::live:
            return FaseDoEspelho::live;
    }
    return FaseDoEspelho::idle;
}

bool DesktopExtensions::temMirrorViewer() const {
    return espelho_ && espelho_->mirrorViewer() != nullptr;
}

void DesktopExtensions::startMirror(const std::string& deviceId, MirrorQuality quality,
                                    MirrorSource source, std::optional<MirrorFacing> facing) {
    if (espelho_)
        espelho_->startMirror(deviceId, quality, source, facing);
}

void DesktopExtensions::startControl() {
    if (espelho_)
        espelho_->startControl();
}

void DesktopExtensions::escolherFonteDaJanela(MirrorSource source) {
    if (!espelho_)
        return;
    // Changes only the source: the whole choice is read, altered and written back, which keeps the
    // other settings of the window.
    AlvoDoEspelho::EscolhaDaJanela escolha = espelho_->escolhaDaJanela();
    escolha.fonte = source;
    espelho_->setEscolhaDaJanela(std::move(escolha));
}

}  // namespace quorveline::app
