#pragma once

// Every text of the arrangement window that depends on state, translated with
// the Portuguese text as the key. Names come in as given; the views shorten
// and escape them where they are drawn.

#include <optional>

#include <QString>

#include "QuorvelineApp/edge/palco_do_organizar.h"
#include "QuorvelineCore/protocol/edge_vocabulary.h"
#include "QuorvelineCore/protocol/platform.h"

namespace quorveline::app::TextosDoOrganizar {

using Zona = PalcoDoOrganizar::Zona;

// The hint under the stage; `levando` absent while nothing is carried.
QString frase(const std::optional<QString>& levando, const std::optional<Zona>& zona,
              const std::optional<QString>& ocupante, bool recusada);
QString nome(std::optional<DragSide> lado);
QString rotulo(DragSide lado, const std::optional<QString>& ocupante, bool recusada);
QString acessibilidade(const QString& nome, std::optional<DragSide> lado, bool conectado,
                       bool arrastoLigado);
QString linhaDoTipo(const QString& tipo, bool conectado, bool arrastoLigado);
QString tipo(TipoDoAparelho tipo, Platform plataforma);
QString semBorda(int quantos);
QString nome(CorDaBorda cor);
// A device's name as it goes into a sentence: on one line, with direction
// marks made visible, and at most 40 characters, so that no name can make a
// sentence wider than the place it is shown in.
QString nomeNaFrase(const QString& nome);
// The line under a device's row while it cannot take the top and bottom edges.
QString avisoDeCimaEEmbaixo(const QString& nome);

}  // namespace quorveline::app::TextosDoOrganizar
