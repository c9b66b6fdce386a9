#pragma once

#include <string_view>

namespace quorveline::site {

// The product site's root ("https://host", no trailing slash) that this build was
// configured with; empty when it has none, and then nothing goes online for it.
std::string_view raiz();

}  // namespace quorveline::site
