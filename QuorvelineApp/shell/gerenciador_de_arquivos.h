#pragma once

#include <filesystem>
#include <vector>

namespace quorveline::app {

// Shows files selected in the desktop's file manager: one ShowItems call of
// org.freedesktop.FileManager1 carrying every file, so they open together in
// one window. Without a session bus the first file's folder opens instead.
// Nothing happens for an empty list.
void mostrarNoGerenciador(const std::vector<std::filesystem::path>& arquivos);

}  // namespace quorveline::app
