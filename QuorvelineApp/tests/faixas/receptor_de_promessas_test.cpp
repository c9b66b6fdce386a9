// Our promise type: what a drag's description may say, and what a source's
// answers may make us hand back.
#include "QuorvelineApp/faixas/receptor_de_promessas.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "support/temp_dir.h"

namespace quorveline::app {
namespace {

namespace fs = std::filesystem;

// A refusal comes back empty and is counted as 0 types, so one number per row states both whether
// the description is accepted and how many types it yields.
TEST(PromiseReceiver, ReadsOnlyAWellFormedDescription) {
    const struct {
        const char* json;
        std::size_t tipos;  // 0: refused
    } casos[] = {
        {R"({"soquete":"/run/x.sock","tipos":["text/plain","image/png"]})", 2},
        {R"({"soquete":"x.sock","tipos":["text/plain"]})", 0},  // not absolute
        {R"({"soquete":"/run/x.sock","tipos":[]})", 0},
        {R"({"soquete":"/run/x.sock","tipos":[1]})", 0},
        {R"({"tipos":["text/plain"]})", 0},
        {"quebrado", 0},
    };
    for (const auto& c : casos) {
        const auto r = PromiseReceiver::parse(c.json);
        EXPECT_EQ(r ? r->fileTypes().size() : 0u, c.tipos) << c.json;
    }
    // The path is 201 characters long, more than sun_path in sockaddr_un can hold (108 bytes on
    // Linux), so no socket could be reached under it.
    const std::string longo = R"({"soquete":"/)" + std::string(200, 'a') + R"(","tipos":["a"]})";
    EXPECT_FALSE(PromiseReceiver::parse(longo));
}

// A thread plays the source on a real Unix socket. Five types make five promised files, and each
// must get exactly one callback, in order, whatever the source answers.
TEST(PromiseReceiver, AnswersNamingAnythingButAnEntryOfTheFolderFail) {
    quorveline::testing::TempDir pasta;
    const std::string caminho = (pasta / "s.sock").string();
    const int ouvinte = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // The zeroed struct supplies the terminator of sun_path, because the memcpy below copies the
    // path without one.
    sockaddr_un endereco{};
    endereco.sun_family = AF_UNIX;
    std::memcpy(endereco.sun_path, caminho.data(), caminho.size());
    ASSERT_EQ(::bind(ouvinte, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco), 0);
    // Listening starts before the thread does, so the connection made by receive is queued even if
    // accept has not been reached yet.
    ASSERT_EQ(::listen(ouvinte, 1), 0);
    std::string pedido;
    // Four answers for five promised files, then the source goes.
    std::thread origem([&] {
        const int c = ::accept(ouvinte, nullptr, nullptr);
        char buf[512];
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        // A failed recv gives -1, which must not turn into a huge size.
        pedido.assign(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
        // The first and last answers contain a slash and so could lead away from the folder's own
        // entries; only b.txt becomes a path, and the text after "erro " is passed on as it
        // stands.
        const std::string respostas = "ok ../fora.txt\nok b.txt\nerro disco cheio\nok a/b\n";
        ::send(c, respostas.data(), respostas.size(), MSG_NOSIGNAL);
        ::close(c);
    });
    const auto r =
        PromiseReceiver::parse(R"({"soquete":")" + caminho + R"(","tipos":["a","b","c","d","e"]})");
    ASSERT_TRUE(r);
    std::vector<std::string> respostas;
    r->receive(pasta / "destino",
               [&](const fs::path& arquivo, const std::optional<std::string>& erro) {
                   respostas.push_back(erro ? "erro: " + *erro : arquivo.string());
               });
    // The thread writes pedido, so it has to finish before the comparison below reads it.
    origem.join();
    ::close(ouvinte);
    EXPECT_EQ(pedido, (pasta / "destino").string() + "\n");
    EXPECT_EQ(respostas, (std::vector<std::string>{"erro: resposta ilegível",
                                                   (pasta / "destino" / "b.txt").string(),
                                                   "erro: disco cheio", "erro: resposta ilegível",
                                                   "erro: a origem parou de responder"}));

    // Nobody listening: every promised file fails at once.
    respostas.clear();
    // The socket's file is still in the folder but its listener is closed, so connecting is
    // refused.
    r->receive(pasta / "destino", [&](const fs::path&, const std::optional<std::string>& erro) {
        respostas.push_back(erro.value_or(""));
    });
    EXPECT_EQ(respostas, std::vector<std::string>(5, "a origem não atende"));
}

}  // namespace
}  // namespace quorveline::app
