// The app model's members that only the settings window changes.
#include <QTimer>

#include "QuorvelineApp/model/app_model.h"

namespace quorveline::app {

void AppModel::setAceitarSemPerguntar(bool ligado) {
    if (aceitarSemPerguntar() != ligado)
        parts_.defaults->setBool(kChaveAceiteAutomatico, ligado);
}

void AppModel::setRevelarAoReceber(bool ligado) {
    // Stored negated: an absent key means the file manager opens.
    if (revelarAoReceber() != ligado)
        parts_.defaults->setBool(kChaveRevelarDesligado, !ligado);
}

void AppModel::digitarDisplayName(const std::string& name) {
    if (displayName_ != name) {
        displayName_ = name;
        Q_EMIT displayNameChanged();
    }
    parts_.defaults->setString(kChaveDisplayName, name);
    if (!anuncioDoNome_) {
        anuncioDoNome_ = new QTimer(this);
        anuncioDoNome_->setSingleShot(true);
        anuncioDoNome_->setInterval(kIntervaloDoAnuncio);
        connect(anuncioDoNome_, &QTimer::timeout, this, [this] {
            if (!nomePorAnunciar_)
                return;
            nomePorAnunciar_ = false;
            anunciarNome();
            anuncioDoNome_->start();
        });
    }
    // The first keystroke goes out at once; the ones within the interval wait
    // for its end, and only the last of them is advertised.
    if (anuncioDoNome_->isActive()) {
        nomePorAnunciar_ = true;
        return;
    }
    anunciarNome();
    anuncioDoNome_->start();
}

void AppModel::anunciarNome() {
    if (!identity_ || !server_)
        return;
    try {
        server_->updateDiscoveryRecord({1, identity_->deviceId(), identity_->fingerprint(),
                                        displayName_, Platform::macos, ServiceRole::host});
    } catch (const std::exception&) {
        // the name is used from the next start
    }
}

}  // namespace quorveline::app
