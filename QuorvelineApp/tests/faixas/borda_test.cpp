// The edge strip against a real GTK drag on the test's X server.

#include "QuorvelineApp/faixas/borda.h"

#include <gtest/gtest.h>

#include <fstream>

#include <QProcess>
#include <QRegularExpression>

#include "faixas/arrasto_gtk.h"
#include "support/temp_dir.h"

namespace quorveline::app {
namespace {

namespace fs = std::filesystem;
using testes::ArrastoGtk;

// What a strip reported, in order.
struct RelatoDaBorda {
    std::vector<std::string> eventos;
    std::vector<std::string> linhas;
    Borda::Arquivos entrou;
    Borda::Arquivos soltou;
    bool deixaSoltar = true;

    // The callbacks keep this record's address, so it must stay in place while the strip can
    // report. Assigning an empty value to it, as the tests do between drags, leaves that address
    // valid.
    void ligar(Borda& b) {
        b.aoEntrar = [this](Borda&, const Borda::Arquivos& a, int n, double) {
            entrou = a;
            eventos.push_back("entrou " + std::to_string(n));
        };
        b.aoPassarDoLimite = [this](Borda&, int n, double) {
            eventos.push_back("demais " + std::to_string(n));
        };
        b.aoMover = [this](Borda&, double) {
            // Runs of moves collapse into one entry, since their number depends on timing: an
            // entry, five moves and an exit read "entrou 3", "moveu", "saiu".
            if (eventos.empty() || eventos.back() != "moveu")
                eventos.push_back("moveu");
        };
        b.aoSair = [this](Borda&) { eventos.push_back("saiu"); };
        b.podeSoltar = [this](Borda&) { return deixaSoltar; };
        b.aoSoltar = [this](Borda&, const Borda::Arquivos& a, double) {
            soltou = a;
            eventos.push_back("soltou " + std::to_string(a.size()));
        };
        b.registrar = [this](const std::string& l) { linhas.push_back(l); };
    }
    bool tem(const std::string& e) const { return std::ranges::find(eventos, e) != eventos.end(); }
};

// The whole Xvfb screen (1280 × 800) as the strip's screen.
Borda::Tela telaDoXvfb() {
    // The millimetres follow from 0.2 mm per point: 1280 gives 256 and 800 gives 160.
    return {{0, 0, 1280, 800}, {0, 0, 1280, 800}, {256, 160}, "Xvfb"};
}

class BordaGtkTest : public ::testing::Test {
  protected:
    // The strip spans the whole right wall, 0 to 800. After isVisible() holds, the extra 200 ms
    // keep the Qt loop running so the X server can catch up before a drag begins.
    BordaGtkTest() : borda(DragSide::right, telaDoXvfb(), {0, 800}) {
        relato.ligar(borda);
        borda.pastaDasPromessas = pasta / "arrasto";
        borda.show();
        testes::esperarAte([&] { return borda.isVisible(); });
        testes::esperar(200);
    }
    // The file holds its own name, so it is a regular file that is not empty.
    fs::path arquivo(const std::string& nome) {
        std::ofstream(pasta / nome) << nome;
        return pasta / nome;
    }
    fs::path subpasta(const std::string& nome) {
        fs::create_directories(pasta / nome);
        return pasta / nome;
    }
    // Drags `caminhos` onto the middle of the right strip and drops there.
    QString arrastar(const char* script, const QStringList& argumentos) {
        // The source lives for this one call. Its destructor ends the program if it still runs and
        // releases the button, so a second drag in the same test starts clean of the first.
        ArrastoGtk origem(script, argumentos);
        // The strip covers x 1278 and 1279, and the path stays on the last column: y 397, 400,
        // 402, then 417, 420, 422. The steps stop at the first XTest failure, and the text
        // returned then matches no expected verdict.
        if (!origem.pegar() || !origem.levarA({1279, 400}) || !origem.levarA({1279, 420}) ||
            !origem.soltar())
            return QStringLiteral("XTest falhou");
        // The verdict is collected while the source is still alive, because its output goes away
        // with it.
        const QString veredito = origem.veredito();
        // A promise source stays until it has answered every file.
        if (std::string_view(script).starts_with("gtk_promise"))
            testes::esperarAte([&] { return origem.saida().contains(QStringLiteral("served")); });
        return veredito;
    }
    static QStringList textos(const std::vector<fs::path>& caminhos) {
        QStringList l;
        for (const auto& c : caminhos)
            l << QString::fromStdString(c.string());
        return l;
    }

    // Declared before the strip and so destroyed after it, because the strip's folder for promises
    // lies inside.
    quorveline::testing::TempDir pasta;
    Borda borda;
    RelatoDaBorda relato;
};

// Folders mixed in with files are skipped without refusing the drag: from a, p1, b, p2, c the
// strip keeps a, b, c in that order and reports 3, not 5.
TEST_F(BordaGtkTest, ThreeFilesAndTwoFoldersEnterAsThreeAndDropThoseThree) {
    const auto a = arquivo("a.txt"), b = arquivo("b.png"), c = arquivo("c.pdf");
    const QString veredito =
        arrastar("gtk_drag_source.py", textos({a, subpasta("p1"), b, subpasta("p2"), c}));
    EXPECT_EQ(relato.entrou, (Borda::Arquivos{a.string(), b.string(), c.string()}));
    EXPECT_TRUE(relato.tem("entrou 3"));
    EXPECT_TRUE(relato.tem("moveu"));
    EXPECT_EQ(relato.soltou, relato.entrou);
    EXPECT_EQ(veredito, QStringLiteral("drag-end"));
}

TEST_F(BordaGtkTest, RefusesFoldersOnlyAndMoreThanTenFilesWithTheirLines) {
    EXPECT_TRUE(arrastar("gtk_drag_source.py", textos({subpasta("p1"), subpasta("p2")}))
                    .startsWith(QStringLiteral("drag-failed")));
    // A refused drag may still produce an exit, depending on what the toolkit sends, so "saiu" is
    // tolerated and anything else fails.
    EXPECT_TRUE(relato.eventos.empty() ||
                std::ranges::all_of(relato.eventos, [](const auto& e) { return e == "saiu"; }))
        << ::testing::PrintToString(relato.eventos);
    EXPECT_EQ(relato.linhas,
              std::vector<std::string>{
                  "arrasto na borda right recusado: sem arquivo comum nem promessa"});

    // Clears the record so the second drag is judged by its own events and lines.
    relato = {};
    relato.ligar(borda);
    std::vector<fs::path> onze;
    // Eleven is the smallest number over the limit of ten.
    for (int i = 0; i < 11; ++i)
        onze.push_back(arquivo("f" + std::to_string(i) + ".txt"));
    EXPECT_TRUE(
        arrastar("gtk_drag_source.py", textos(onze)).startsWith(QStringLiteral("drag-failed")));
    ASSERT_FALSE(relato.eventos.empty());
    EXPECT_EQ(relato.eventos.front(), "demais 11");
    EXPECT_FALSE(relato.tem("moveu"));
    EXPECT_TRUE(relato.soltou.empty());
    // The pointer visits several points on the strip, yet the excess is announced once per drag,
    // and the refusal line below is also written once.
    EXPECT_EQ(std::ranges::count(relato.eventos, std::string("demais 11")), 1);
    EXPECT_EQ(relato.linhas,
              std::vector<std::string>{
                  "arrasto na borda right recusado: 11 itens, acima do limite de 10"});
}

// Promised files have no path until the source writes them, so the strip can announce how many
// there are, 5 here, but the list on entry is empty.
TEST_F(BordaGtkTest, PromisedFilesComeBackSortedWithoutFoldersOrFailures) {
    // b.txt comes first, A.txt late; a folder and a failure are left out.
    const QString veredito = arrastar("gtk_promise_source.py",
                                      {"b.txt", "A.txt@0.4", "pasta/", "c.txt", "!perdido.txt"});
    EXPECT_TRUE(relato.tem("entrou 5")) << ::testing::PrintToString(relato.eventos);
    EXPECT_TRUE(relato.entrou.empty());
    EXPECT_EQ(veredito, QStringLiteral("drag-end"));
    // The source may report the end of the drag before the files are all in, as A.txt comes late,
    // so the drop is awaited separately.
    ASSERT_TRUE(testes::esperarAte([&] { return !relato.soltou.empty(); }));
    ASSERT_EQ(relato.soltou.size(), 3u);
    std::vector<std::string> nomes;
    for (const auto& s : relato.soltou)
        nomes.push_back(fs::path(s).filename().string());
    // The order comes from sorting, not from the request or from arrival: b.txt was asked for
    // first and A.txt was delayed, yet A.txt leads.
    EXPECT_EQ(nomes, (std::vector<std::string>{"A.txt", "b.txt", "c.txt"}));
    // Received into a private folder of its own under the base.
    const fs::path recebido = fs::path(relato.soltou.front()).parent_path();
    EXPECT_EQ(recebido.parent_path(), pasta / "arrasto");
    // Masked to the permission bits, this must be exactly 0700: full access for the owner and none
    // for group or others.
    EXPECT_EQ(fs::status(recebido).permissions() & fs::perms::all, fs::perms::owner_all);
    // The promised folder was received too; it is just kept out of the dropped list.
    EXPECT_TRUE(fs::is_directory(recebido / "pasta"));

    // A promise that yields no regular file drops nothing, with its line.
    relato = {};
    relato.ligar(borda);
    arrastar("gtk_promise_source.py", {"so-pasta/", "!falhou.txt"});
    // With nothing to hand over, aoSoltar gives no sign to wait for, so the log line marks the end
    // of the attempt.
    ASSERT_TRUE(testes::esperarAte([&] { return !relato.linhas.empty(); }));
    EXPECT_EQ(relato.linhas.back(), "arrasto na borda right: a promessa não rendeu arquivo comum");
    EXPECT_FALSE(relato.tem("soltou 0"));
}

TEST_F(BordaGtkTest, StripsAreOverrideRedirectAndTwoPointsWideOnTheirWalls) {
    Borda cima(DragSide::top, telaDoXvfb(), {0, 1280});
    Borda esquerda(DragSide::left, telaDoXvfb(), {0, 800});
    cima.show();
    esquerda.show();
    // Pumps the Qt loop so both windows get mapped before xwininfo looks; the helper below blocks
    // without running that loop.
    testes::esperar(300);
    const auto info = [](const QWidget& w) {
        QProcess p;
        p.start(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(w.winId())});
        p.waitForFinished(5000);
        return QString::fromUtf8(p.readAllStandardOutput());
    };
    // Takes the first word after the label and its colon. A missing label gives an empty string,
    // which fails the comparison.
    const auto valor = [](const QString& texto, const char* campo) {
        const auto m =
            QRegularExpression(QString::fromLatin1(campo) + QStringLiteral(":\\s+(\\S+)"))
                .match(texto);
        return m.captured(1);
    };
    const QString direita = info(borda), topo = info(cima), esq = info(esquerda);
    for (const QString& t : {direita, topo, esq}) {
        EXPECT_EQ(valor(t, "Override Redirect State"), QStringLiteral("yes")) << t.toStdString();
        EXPECT_EQ(valor(t, "Map State"), QStringLiteral("IsViewable"));
    }
    // The right strip is 2 wide and ends at the screen's edge: 1280 - 2 = 1278.
    EXPECT_EQ(valor(direita, "Absolute upper-left X"), QStringLiteral("1278"));
    EXPECT_EQ(valor(direita, "Width"), QStringLiteral("2"));
    EXPECT_EQ(valor(direita, "Height"), QStringLiteral("800"));
    EXPECT_EQ(valor(esq, "Absolute upper-left X"), QStringLiteral("0"));
    EXPECT_EQ(valor(esq, "Width"), QStringLiteral("2"));
    // The top strip leaves the 2 columns at each corner to the side strips: it starts at 2 and is
    // 1280 - 4 = 1276 wide. It is also 30 high, where the side strips are 2 wide.
    EXPECT_EQ(valor(topo, "Absolute upper-left X"), QStringLiteral("2"));
    EXPECT_EQ(valor(topo, "Absolute upper-left Y"), QStringLiteral("0"));
    EXPECT_EQ(valor(topo, "Width"), QStringLiteral("1276"));
    EXPECT_EQ(valor(topo, "Height"), QStringLiteral("30"));
}

}  // namespace
}  // namespace quorveline::app
