#pragma once

#include <string>
#include <vector>

#include "QuorvelineApp/shell/workspace.h"

namespace quorveline::app::testing {

// Keeps every address it is asked to open.
class RecordingWorkspace final : public Workspace {
  public:
    void abrir(const std::string& address) override { abertos.push_back(address); }
    std::vector<std::string> abertos;
};

}  // namespace quorveline::app::testing
