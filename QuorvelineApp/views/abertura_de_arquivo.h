#pragma once

#include <filesystem>
#include <functional>

namespace quorveline::app {

// A received file is only ever opened in its viewer, never started: a file
// with an execute bit, or whose content is a program, a script or a desktop
// entry, is shown in the file manager instead.
bool podeAbrirNoVisualizador(const std::filesystem::path& file);

// Opens received files: data in its default application, anything that could
// run revealed.
struct AberturaDeArquivo {
    std::function<void(const std::filesystem::path&)> abrir;    // empty: xdg-open
    std::function<void(const std::filesystem::path&)> revelar;  // empty: nothing

    void operator()(const std::filesystem::path& file) const;
};

}  // namespace quorveline::app
