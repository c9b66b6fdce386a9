/*
 * Keeps one factory per scene id: adding an id again replaces its factory, and an empty factory
 * gives null like an unknown id.
 */
#include "QuorvelineApp/shell/window_content.h"

namespace quorveline::app {

WindowContent& WindowContent::add(const std::string& sceneId, Factory factory) {
    factories_[sceneId] = std::move(factory);
    return *this;
}

QWidget* WindowContent::make(const std::string& sceneId, const SceneContext& context) const {
    const auto it = factories_.find(sceneId);
    return it == factories_.end() || !it->second ? nullptr : it->second(context);
}

}  // namespace quorveline::app
