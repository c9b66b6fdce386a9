#pragma once

#include <QDBusContext>
#include <QObject>
#include <QStringList>

#include "QuorvelineApp/links/finder_send.h"
#include "QuorvelineApp/ports/send_service_port.h"

namespace quorveline::app {

// Other programs hand files to the application on the session bus: method
// EnviarPeloQuorveline(as) of the interface "dev.quorveline.mac", taking file
// URIs or absolute paths. Main thread only.
class ServicoDeEnvio final : public QObject, public QDBusContext, public ServicoDeEnvioPort {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "dev.quorveline.mac")

  public:
    static constexpr const char* kServico = "dev.quorveline.mac";
    static constexpr const char* kCaminho = "/dev/quorveline/mac";
    static constexpr const char* kSemArquivos = "Nenhum arquivo foi recebido.";

    explicit ServicoDeEnvio(FinderSend finderSend, QObject* parent = nullptr);

  public slots:
    void EnviarPeloQuorveline(const QStringList& arquivos);

  private:
    FinderSend finderSend_;
};

// Publishes the send service on the session bus.
class ServicesMenuDBus final : public ServicesMenuPort {
  public:
    void definirProvedor(ServicoDeEnvioPort& provedor) override;
    void atualizar() override {}
};

}  // namespace quorveline::app
