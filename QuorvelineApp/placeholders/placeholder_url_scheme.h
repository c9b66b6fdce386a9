#pragma once

#include "QuorvelineApp/ports/url_scheme_port.h"

namespace quorveline::app {

// Stands in for the URL-scheme handler: each URL only reaches the system log,
// at debug level.
class PlaceholderUrlScheme final : public UrlSchemePort {
  public:
    void abrir(const std::vector<std::string>& urls) override;
};

}  // namespace quorveline::app
