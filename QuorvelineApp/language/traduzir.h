#pragma once

#include <QString>

namespace quorveline::app {

// A text shown on screen: looked up in the translations, the Portuguese text
// as the key.
QString traduzir(const char* portuguese);

}  // namespace quorveline::app
