/*
 * Logs one debug entry per URL, passing the text through escapePeerText first; an empty list logs
 * nothing.
 */
#include "QuorvelineApp/placeholders/placeholder_url_scheme.h"

#include "QuorvelineApp/shell/app_identity.h"
#include "QuorvelineCore/common/log.h"

namespace quorveline::app {

void PlaceholderUrlScheme::abrir(const std::vector<std::string>& urls) {
    const Log log(kLogSubsystem, "url");
    for (const std::string& url : urls)
        log.debug("URL recebido: " + escapePeerText(url));
}

}  // namespace quorveline::app
