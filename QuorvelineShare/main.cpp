// quorveline-share FILE...: hands the files to the running application. The
// paths go into a list in the private hand-off folder, then the "send" link
// opens through xdg-open. Prints nothing; exits 0 only once the link was
// handed off.

#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "QuorvelineCore/common/files.h"
#include "QuorvelineCore/handoff/lista_de_envio.h"

extern char** environ;

namespace {

bool abrirLink(const std::string& link) {
    std::string program = "xdg-open";
    std::vector<char*> argv{program.data(), const_cast<char*>(link.c_str()), nullptr};
    pid_t pid = 0;
    if (::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quorveline;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        std::error_code error;
        const auto absolute = std::filesystem::absolute(argv[i], error);
        if (error)
            return 2;
        auto normal = absolute.lexically_normal();
        if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path())
            normal = normal.parent_path();
        paths.push_back(normal.string());
    }
    if (paths.empty())
        return 2;
    std::filesystem::path lista;
    try {
        lista = handoff::gravarLista(paths, handoff::pastaDeEnvio());
    } catch (const std::exception&) {
        return 1;
    }
    if (!abrirLink(handoff::linkDeEnvio(lista))) {
        // Nobody will come for it.
        files::removeIfExists(lista);
        return 1;
    }
    return 0;
}
