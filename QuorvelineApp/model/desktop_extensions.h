#pragma once

#include "QuorvelineApp/model/model_extensions.h"

namespace quorveline::app {

// What the desktop itself offers the model today: a received file shown in the
// file manager. The other extension points stay silent until their parts exist.
class DesktopExtensions final : public ModelExtensions {
  public:
    void revelar(const std::filesystem::path& file) override;
};

}  // namespace quorveline::app
