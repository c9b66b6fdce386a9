#pragma once

#include <string>
#include <vector>

namespace quorveline::app {

// Interprets URLs of the application's scheme, in order, each completely before
// the next. The texts come as they were given (command line or a second launch);
// other schemes are the handler's to skip.
class UrlSchemePort {
  public:
    virtual ~UrlSchemePort() = default;
    virtual void abrir(const std::vector<std::string>& urls) = 0;
};

}  // namespace quorveline::app
