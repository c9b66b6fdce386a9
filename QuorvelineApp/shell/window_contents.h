#pragma once

#include "QuorvelineApp/shell/window_scenes.h"
#include "QuorvelineCore/novidades/ajuda.h"

namespace quorveline::app {

class AppDelegate;
class Workspace;

// The contents of the "novidades" and "about" windows, by scene id; null for the
// other scenes. Pages open through `workspace`, in the language shown now.
WindowScenes::ContentFactory conteudoDeNovidadesESobre(AppDelegate& delegate, Workspace& workspace,
                                                       Ajuda ajuda = Ajuda());

}  // namespace quorveline::app
