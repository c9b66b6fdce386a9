#pragma once

#include <QObject>
#include <optional>
#include <string>

#include "QuorvelineApp/ports/app_model_port.h"

namespace quorveline::app {

class AppModel;

// The always-present watcher of the requests that need the user: whenever the
// outgoing pairing, the pairing request, the file offer on top of its queue or
// the pending Quick Share offer becomes a new one, its prompt window opens (or
// comes forward). A value that goes opens and closes nothing: the prompts close
// themselves.
class PromptWatchers : public QObject {
  public:
    PromptWatchers(AppModel& model, WindowAction open, QObject* parent = nullptr);

    // The what's-new window opens as soon as there are versions to show, also
    // when they were chosen before the watchers existed.

  private:
    AppModel& model_;
    WindowAction open_;
    std::optional<std::string> saindo_;
    std::optional<std::string> pairing_;
    std::optional<std::string> offer_;
    std::optional<std::string> quickShare_;
};

}  // namespace quorveline::app
