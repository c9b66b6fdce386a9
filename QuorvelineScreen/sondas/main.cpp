// quorveline-sondas: the extra display's loopback self-test and probes, for
// developers and CI. Prints the run's lines and exits with its status.

#include <cstdio>
#include <string>
#include <vector>

#include "QuorvelineCore/common/end_of_main.h"
#include "QuorvelineScreen/sondas/autoteste.h"
#include "QuorvelineScreen/sondas/escuta_de_teste.h"
#include "QuorvelineScreen/sondas/qt/linha_de_comando.h"

namespace {

int usoDoAutoteste() {
    std::fputs(
        "uso: quorveline-sondas autoteste QUADROS LARGURA ALTURA PRAZO [--annexb ARQUIVO] "
        "[--descartes-contados] [--tela-parada] "
        "(quadros >= 1; largura e altura pares, 16 a 8192; 0 < prazo <= 600 s)\n",
        stderr);
    return 2;
}

int rodar(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::fputs(
            "uso: quorveline-sondas autoteste QUADROS LARGURA ALTURA PRAZO\n"
            "     quorveline-sondas display LARGURA ALTURA HZ [cortesia]\n"
            "     quorveline-sondas toque\n",
            stderr);
        return 2;
    }
    if (args[0] == "autoteste") {
        const auto pedido = quorveline::lerArgumentosDoAutoteste({args.begin() + 1, args.end()});
        if (!pedido)
            return usoDoAutoteste();
        const auto resultado = quorveline::SondasDeTela::autoteste(*pedido);
        std::printf("%s\n", resultado.descricao().c_str());
        std::fflush(stdout);
        return resultado.ok ? 0 : 1;
    }
    if (args[0] == "escuta") {
        // The self-test's listener alone, pinned to one client certificate.
        const auto fingerprint =
            args.size() == 2 ? quorveline::SondasDeTela::lerFingerprintHex(args[1]) : std::nullopt;
        if (!fingerprint) {
            std::fputs("uso: quorveline-sondas escuta SHA256_DO_CERTIFICADO_DO_CLIENTE (hex)\n",
                       stderr);
            return 2;
        }
        return quorveline::SondasDeTela::rodarEscuta(*fingerprint);
    }
    if (const auto status = quorveline::SondasDeTela::rodarSonda(argc, argv, args))
        return *status;
    std::fprintf(stderr, "subcomando desconhecido: %s\n", args[0].c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const int status = rodar(argc, argv);
    // Sources released on a thread of their own were handed to the reaper,
    // whose thread ends here.
    return quorveline::endOfMain(status);
}
