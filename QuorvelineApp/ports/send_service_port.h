#pragma once

namespace quorveline::app {

// The provider that takes files handed to the application by the desktop to send.
class ServicoDeEnvioPort {
  public:
    virtual ~ServicoDeEnvioPort() = default;
};

// The desktop's menu of services offered to other applications.
class ServicesMenuPort {
  public:
    virtual ~ServicesMenuPort() = default;
    virtual void definirProvedor(ServicoDeEnvioPort& provedor) = 0;
    virtual void atualizar() = 0;
};

}  // namespace quorveline::app
