// The what's-new download against a name server that never answers: ending a
// download, or the source, must not wait for the system resolver, which goes on
// asking for minutes. Runs inside scripts/with-test-services, whose private
// mount namespace lets the test lay its own resolv.conf over the system's.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "QuorvelineCore/novidades/fonte_das_novidades.h"
#include "support/temp_dir.h"

namespace quorveline {
namespace {

using namespace std::chrono_literals;

// Generous: the resolver laid below keeps a lookup going for 150 s at least, so
// a cancellation that waits for it never comes back within this.
constexpr auto kGuarda = 30s;

// A name server on loopback that reads every query and answers none: no reply,
// no ICMP refusal, so the resolver can only wait for its own time-out.
class ServidorDeNomesMudo {
  public:
    static constexpr const char* kEndereco = "127.0.0.153";

    ServidorDeNomesMudo() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0)
            throw std::runtime_error("socket");
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(53);
        ::inet_pton(AF_INET, kEndereco, &a.sin_addr);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            throw std::runtime_error("bind 127.0.0.153:53");
    }
    ~ServidorDeNomesMudo() { ::close(fd_); }
    ServidorDeNomesMudo(const ServidorDeNomesMudo&) = delete;
    ServidorDeNomesMudo& operator=(const ServidorDeNomesMudo&) = delete;

    // Reads queries until one asks about `nome`, or the guard passes.
    bool esperarPergunta(const std::string& nome) {
        std::string qname;  // the name as it is laid out in a query
        for (std::size_t inicio = 0; inicio <= nome.size();) {
            const std::size_t fim = std::min(nome.find('.', inicio), nome.size());
            qname += static_cast<char>(fim - inicio);
            qname += nome.substr(inicio, fim - inicio);
            inicio = fim + 1;
        }
        const auto prazo = std::chrono::steady_clock::now() + kGuarda;
        while (std::chrono::steady_clock::now() < prazo) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char buf[512];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n > 12 && std::string(buf + 12, static_cast<std::size_t>(n) - 12).find(qname) !=
                              std::string::npos)
                return true;
        }
        return false;
    }

  private:
    int fd_ = -1;
};

// resolv.conf pointing at the silent server, bind-mounted over the system's
// for the life of the object (this process's mount namespace only).
class ResolvConfMudo {
  public:
    ResolvConfMudo() {
        const auto arquivo = dir_ / "resolv.conf";
        std::ofstream(arquivo) << "nameserver " << ServidorDeNomesMudo::kEndereco
                               << "\noptions timeout:30 attempts:5\n";
        if (::mount(arquivo.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
            throw std::runtime_error("mount --bind resolv.conf");
    }
    ~ResolvConfMudo() { ::umount2("/etc/resolv.conf", MNT_DETACH); }
    ResolvConfMudo(const ResolvConfMudo&) = delete;
    ResolvConfMudo& operator=(const ResolvConfMudo&) = delete;

  private:
    testing::TempDir dir_;
};

class NovidadesSemResposta : public ::testing::Test {
  protected:
    void SetUp() override {
        // Only inside the fixture's namespaces: the mount must never reach the host.
        ASSERT_STREQ(std::getenv("QUORVELINE_IN_TEST_NS"), "1");
        for (const char* proxy : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            ::unsetenv(proxy);
        dns_.emplace();
        resolv_.emplace();
    }
    void TearDown() override {
        resolv_.reset();
        dns_.reset();
    }

    // A thread stuck in the resolver cannot be ended: on a hang there is
    // nothing to do but fail the whole process at once.
    template <class T>
    static void exigirDentroDaGuarda(std::future<T>& f, const char* oque) {
        if (f.wait_for(kGuarda) == std::future_status::ready)
            return;
        std::fprintf(stderr, "FALHA: %s esperou pelo resolvedor de nomes\n", oque);
        std::fflush(nullptr);
        std::_Exit(1);
    }

    std::optional<ServidorDeNomesMudo> dns_;
    std::optional<ResolvConfMudo> resolv_;
};

TEST_F(NovidadesSemResposta, CancellingTheLoaderReturnsWhileTheLookupIsStillUnanswered) {
    std::atomic<bool> cancelado{false};
    auto resposta = std::async(std::launch::async, [&] {
        try {
            FonteDasNovidades::daRede()("https://carregador.quorveline.test/novidades/linux.json",
                                        cancelado);
            return std::optional<ErroDeDownload::Codigo>();
        } catch (const ErroDeDownload& e) {
            return std::optional(e.codigo());
        }
    });
    ASSERT_TRUE(dns_->esperarPergunta("carregador.quorveline.test"));
    cancelado = true;
    exigirDentroDaGuarda(resposta, "o download cancelado");
    EXPECT_EQ(resposta.get(), ErroDeDownload::Codigo::cancelado);
}

// What the application does when it quits during the fetch: end the source,
// which lets the caller go, then drop the last copy, which joins the download.
TEST_F(NovidadesSemResposta, EndingAndDroppingTheSourceNeverWaitsForTheResolver) {
    const std::string doc =
        R"({"plataforma":"linux","versoes":[{"versao":"1.4","pt":{"titulo":"e","itens":[{"texto":"a"}]},)"
        R"("en":{"titulo":"e","itens":[{"texto":"a"}]}}]})";
    auto fonte = std::make_unique<FonteDasNovidades>(
        "linux", 1h, [doc] { return std::optional(doc); }, FonteDasNovidades::daRede(),
        "https://fonte.quorveline.test");
    const auto versao = *VersaoDeMarketing::parse("1.4");
    auto resposta = std::async(std::launch::async, [&] { return fonte->arquivo(versao); });
    ASSERT_TRUE(dns_->esperarPergunta("fonte.quorveline.test"));

    fonte->encerrar();
    exigirDentroDaGuarda(resposta, "o pedido da fonte encerrada");
    const auto r = resposta.get();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->origem, OrigemDasNovidades::embutida);

    auto fim = std::async(std::launch::async, [&] { fonte.reset(); });
    exigirDentroDaGuarda(fim, "a fonte descartada");
}

}  // namespace
}  // namespace quorveline
