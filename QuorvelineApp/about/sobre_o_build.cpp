#include "QuorvelineApp/about/about_view.h"

// Set for this file alone by the build: `git describe` at configure time and the
// QUORVELINE_SUPPORT_ADDRESS and QUORVELINE_RIGHTS_NOTICE cache values.
#ifndef QUORVELINE_BUILD_ID
#define QUORVELINE_BUILD_ID "?"
#endif
#ifndef QUORVELINE_SUPPORT_ADDRESS
#define QUORVELINE_SUPPORT_ADDRESS ""
#endif
#ifndef QUORVELINE_RIGHTS_NOTICE
#define QUORVELINE_RIGHTS_NOTICE ""
#endif

namespace quorveline::app {

SobreOBuild SobreOBuild::desteBuild(std::string versao) {
    std::string build = QUORVELINE_BUILD_ID;
    if (build.empty())
        build = "?";
    return {std::move(versao), std::move(build), QUORVELINE_RIGHTS_NOTICE,
            QUORVELINE_SUPPORT_ADDRESS};
}

}  // namespace quorveline::app
