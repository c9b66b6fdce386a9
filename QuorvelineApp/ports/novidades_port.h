#pragma once

#include <string>
#include <vector>

namespace quorveline::app {

// The what's-new model.
class NovidadesPort {
  public:
    virtual ~NovidadesPort() = default;
    // Decides, in the background, whether there are release notes to show.
    virtual void decidir() = 0;
    // The versions chosen to show; the window opens when there are some.
    virtual std::vector<std::string> versoes() const { return {}; }
};

}  // namespace quorveline::app
