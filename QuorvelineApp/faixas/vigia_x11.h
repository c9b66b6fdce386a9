#pragma once

// The drag watcher's source on the X server, on a connection of its own: the
// left button from XInput 2 raw events on the root window (seen whatever
// application has the pointer grabbed; moves only while the button is down),
// the owner changes of XdndSelection from XFixes as the change count, and the
// owner's XdndTypeList as what the drag offers. A one-type GTK source sets no
// list; such a drag counts as files and the strips refuse it themselves if
// it is not.

#include <memory>

#include "QuorvelineApp/faixas/vigia_do_arrasto.h"

namespace quorveline::app {

// A source for `display` (the environment's by default).
std::unique_ptr<VigiaDoArrasto::Fonte> fonteDoX11(const char* display = nullptr);

}  // namespace quorveline::app
