#pragma once

#include <QString>
#include <string>

#include "QuorvelineApp/language/traduzir.h"

namespace quorveline::app {

// A text from a device (a name, a file name) made safe to show on one line:
// line breaks, control characters and the invisible direction marks that could
// reorder what the user reads appear as visible escapes (\n, \u{202E}).
QString textoDeUmaLinha(const std::string& text);
QString textoDeUmaLinha(const QString& text);

}  // namespace quorveline::app
