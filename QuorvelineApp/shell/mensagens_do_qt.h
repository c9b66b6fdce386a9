#pragma once

#include <QtGlobal>

namespace quorveline::app {

// Sends Qt's own messages (its warnings about an image a phone sent that does
// not decode, for one) through the application's log, under the budget every
// line shares, instead of straight to standard error. A fatal message still
// goes out whole before Qt ends the process. Call once, before the
// application object; handlers installed later pass messages on to it.
// Returns the handler it replaced.
QtMessageHandler encaminharMensagensDoQt();

}  // namespace quorveline::app
