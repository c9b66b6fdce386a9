#pragma once

namespace quorveline::app {

// Whether a compositing manager runs on the application's X screen (it owns
// the selection _NET_WM_CM_S<screen>); false off X11.
bool temCompositor();

}  // namespace quorveline::app
