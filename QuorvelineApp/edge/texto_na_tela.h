#pragma once

// Marks a text that this Qt-free code hands to the windows, which show it through
// the translations: the English text is in translations/quorveline_en.ts, and the
// translations check finds the marked texts there.
#define TEXTO_NA_TELA(texto) texto
