// The file hand-off list: its folder rule, its name and text, and the reader's
// checks that leave any file that is not a list of the hand-off folder alone.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "QuorvelineCore/common/json.h"
#include "QuorvelineCore/common/private_directory.h"
#include "QuorvelineCore/handoff/lista_de_envio.h"
#include "support/temp_dir.h"

namespace quorveline::handoff {
namespace {

namespace fs = std::filesystem;

// The temporary stream closes at the end of the statement, so the text is in the file before the
// next step reads it.
void write(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
}

TEST(ListaDeEnvio, TheFolderRuleFallsBackToTheCacheAndIsPrivate) {
    testing::TempDir dir;
    const auto runtime = dir.path() / "run";
    fs::create_directory(runtime);
    EXPECT_EQ(pastaDeEnvio(runtime.c_str(), nullptr, nullptr), runtime / "quorveline" / "envio");
    // A relative first argument is passed over; with the second null, the folder goes under .cache
    // in the third.
    EXPECT_EQ(pastaDeEnvio("relative", nullptr, dir.path().c_str()),
              dir.path() / ".cache" / "quorveline" / "envio");
    struct stat info {};
    // The test created only `run`, so this also shows that pastaDeEnvio makes the folders itself,
    // the last one open to its owner alone.
    ASSERT_EQ(::stat((runtime / "quorveline" / "envio").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // With no base to build on, it throws instead of picking a folder.
    EXPECT_THROW(pastaDeEnvio(nullptr, nullptr, nullptr), PrivateDirectoryError);
}

TEST(ListaDeEnvio, AWrittenListIsPrivateCompactAndReadBackThenDeleted) {
    testing::TempDir dir;
    const auto pasta = pastaDeEnvio((dir.path()).c_str(), nullptr, nullptr);
    // A space, characters with a meaning in links, and a trailing slash must all come back
    // unchanged.
    const std::vector<std::string> paths{"/a b.txt", "/c?&.txt", "/d/"};
    const auto lista = gravarLista(paths, pasta);
    EXPECT_TRUE(ehNomeDeLista(lista.filename().string()));
    struct stat info {};
    ASSERT_EQ(::stat(lista.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(codificarLista({"/x"}), R"(["/x"])");
    EXPECT_EQ(linkDeEnvio("/r/envio-A.json"), "quorveline://send?lista=/r/envio-A.json");
    // Slashes stay, while space, ?, &, = and % are escaped; a bare & would end the value of
    // `lista` early.
    EXPECT_EQ(linkDeEnvio("/a b/c?&=%"), "quorveline://send?lista=/a%20b/c%3F%26%3D%25");

    const auto leitura = lerLista(lista, pasta);
    ASSERT_EQ(leitura.caso, LeituraDaLista::Caso::lida);
    EXPECT_EQ(leitura.arquivos, (std::vector<fs::path>{"/a b.txt", "/c?&.txt", "/d/"}));
    // Reading uses the list up: after a successful read the file is gone.
    EXPECT_FALSE(fs::exists(lista));
}

TEST(ListaDeEnvio, ForgedListsAreNeitherReadNorDeleted) {
    testing::TempDir dir;
    const auto pasta = pastaDeEnvio((dir.path()).c_str(), nullptr, nullptr);
    const std::string nome = "envio-0F8B2C51-1D3A-4C1B-9E57-3B1A2C3D4E5F.json";
    const auto alvo = dir.path() / "precioso.json";
    // The target holds a well-formed list, so the link to it is refused for being a link and not
    // for its content.
    write(alvo, R"(["/etc/passwd"])");

    // The forgeries each break a different rule: right name outside the folder, a symlink, a wrong
    // name, a directory, and a right name one level too deep.
    const auto fora = dir.path() / nome;
    write(fora, R"(["/x"])");
    const auto link = pasta / "envio-1F8B2C51-1D3A-4C1B-9E57-3B1A2C3D4E5F.json";
    fs::create_symlink(alvo, link);
    const auto nomeErrado = pasta / "outro.json";
    write(nomeErrado, R"(["/x"])");
    const auto pastaComNome = pasta / "envio-2F8B2C51-1D3A-4C1B-9E57-3B1A2C3D4E5F.json";
    fs::create_directory(pastaComNome);
    const auto emSubpasta = pastaComNome / nome;
    write(emSubpasta, R"(["/x"])");

    // The last path was never created: a missing file is refused too, not reported as unreadable.
    for (const auto& forjada : {fora, link, nomeErrado, pastaComNome, emSubpasta,
                                pasta / "envio-3F8B2C51-1D3A-4C1B-9E57-3B1A2C3D4E5F.json"}) {
        const auto leitura = lerLista(forjada, pasta);
        EXPECT_EQ(leitura.caso, LeituraDaLista::Caso::recusada) << forjada;
        EXPECT_TRUE(leitura.arquivos.empty());
    }
    // symlink_status looks at the link itself, so a deleted link would show even with its target
    // intact.
    for (const auto& kept : {alvo, fora, link, nomeErrado, pastaComNome, emSubpasta})
        EXPECT_TRUE(fs::exists(fs::symlink_status(kept))) << kept;
    EXPECT_TRUE(fs::exists(alvo));
}

TEST(ListaDeEnvio, AnUnreadableListOfTheFolderIsDeleted) {
    testing::TempDir dir;
    const auto pasta = pastaDeEnvio((dir.path()).c_str(), nullptr, nullptr);
    // Three ways to fail: no JSON, JSON that is not an array, and an array with one entry that is
    // not a string, which spoils the whole list. Unlike the forgeries, these have a proper name
    // and place, so they are removed.
    for (const std::string text : {"não é json", R"({"a":1})", R"(["/a", 2])"}) {
        const auto lista = pasta / novoNomeDeLista();
        write(lista, text);
        EXPECT_EQ(lerLista(lista, pasta).caso, LeituraDaLista::Caso::ilegivel) << text;
        EXPECT_FALSE(fs::exists(lista));
    }
    // An empty array is a valid list without files, distinct from an unreadable one.
    const auto vazia = pasta / novoNomeDeLista();
    write(vazia, "[]");
    const auto leitura = lerLista(vazia, pasta);
    EXPECT_EQ(leitura.caso, LeituraDaLista::Caso::lida);
    EXPECT_TRUE(leitura.arquivos.empty());
}

}  // namespace
}  // namespace quorveline::handoff
