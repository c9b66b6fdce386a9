#pragma once

namespace quorveline::app {

// The what's-new model.
class NovidadesPort {
  public:
    virtual ~NovidadesPort() = default;
    // Decides, in the background, whether there are release notes to show.
    virtual void decidir() = 0;
};

}  // namespace quorveline::app
