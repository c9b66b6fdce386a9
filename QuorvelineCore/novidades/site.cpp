#include "QuorvelineCore/novidades/site.h"

// Set for this file alone by the build (the QUORVELINE_SITE_ROOT cache value), so a
// change of site rebuilds one file.
#ifndef QUORVELINE_SITE_ROOT
#define QUORVELINE_SITE_ROOT ""
#endif

namespace quorveline::site {

std::string_view raiz() {
    std::string_view root = QUORVELINE_SITE_ROOT;
    while (!root.empty() && root.back() == '/')
        root.remove_suffix(1);
    return root;
}

}  // namespace quorveline::site
