/*
 * Turns what the strips ask and report into calls on the app model. The queries read the model's
 * arrangement, colours and targets at each call, while the drag events go on to `saidas()` with a
 * description built from the live strip. That description is made at the entry and kept for the
 * moves that follow. The model is held through a weak pointer tested at each use, so without it
 * the lists are empty, the count is zero, the colour is white and drops are refused.
 */
#include "QuorvelineApp/faixas/bordas_do_modelo.h"

#include <QPointer>

#include "QuorvelineApp/model/app_model.h"
#include "QuorvelineApp/shell/diagnostic_log.h"

namespace quorveline::app {
namespace {

class ArredoresDoModelo final : public BordasDaMesa::Arredores {
  public:
    explicit ArredoresDoModelo(AppModel& model) : model_(&model) {}

    std::vector<std::pair<DragSide, std::string>> destinos() const override {
        std::vector<std::pair<DragSide, std::string>> lista;
        if (!model_)
            return lista;
        const auto alvos = model_->alvosDoArrasto();
        // Sides are asked in the order of `dragSideTodas`; one without a destination is left out,
        // so the list may be shorter than the number of sides.
        for (DragSide lado : dragSideTodas) {
            if (auto id = model_->arranjo().destino(lado, alvos, model_->arrasto().ultimoAparelho))
                lista.emplace_back(lado, std::move(*id));
        }
        return lista;
    }
    int quantosAlvos() const override {
        return model_ ? static_cast<int>(model_->alvosDoArrasto().size()) : 0;
    }
    CorDaBorda cor(DragSide lado) const override {
        return model_ ? model_->cores()[lado] : CorDaBorda::white;
    }
    void encostou(Borda& b, const Borda::Arquivos& arquivos, int n, double pos) override {
        // Stored even without a model, so the moves that follow find a description for this side.
        noAr_ = daSaida(b);
        if (model_)
            model_->saidas().encostou(*noAr_, arquivos, n, pos);
    }
    void itensDemais(Borda& b, int /*quantos*/, double pos) override {
        if (model_)
            model_->saidas().itensDemais(daSaida(b), pos);
    }
    // Called on every pointer move: the strip's description made at the entry
    // is reused, so a move copies no name.
    void andou(Borda& b, double pos) override {
        // A move with no entry before it, or on another side, builds the description again.
        if (!noAr_ || noAr_->lado != b.lado())
            noAr_ = daSaida(b);
        if (model_)
            model_->saidas().andou(*noAr_, pos);
    }
    void saiu(Borda& /*b*/) override {
        if (model_)
            model_->saidas().saiu();
    }
    bool podeSoltar(Borda& b) override { return model_ && model_->saidas().podeSoltar(daSaida(b)); }
    void soltou(Borda& b, const Borda::Arquivos& arquivos, double pos) override {
        // The drop describes the strip afresh and does not depend on an earlier entry or move.
        if (model_)
            model_->saidas().soltou(daSaida(b), arquivos, pos);
    }
    void registrar(const std::string& linha) override { DiagnosticLog::write(linha); }

  private:
    static SaidasDoArrasto::Borda daSaida(const Borda& b) {
        return {b.lado(),    b.tela().quadro.largura, b.tela().quadro.altura,
                b.tela().mm, b.tela().nome,           b.cor};
    }

    QPointer<AppModel> model_;
    std::optional<SaidasDoArrasto::Borda> noAr_;
};

}  // namespace

std::unique_ptr<BordasDaMesa::Arredores> arredoresDoModelo(AppModel& model) {
    return std::make_unique<ArredoresDoModelo>(model);
}

}  // namespace quorveline::app
