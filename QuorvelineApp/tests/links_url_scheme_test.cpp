// Links of the application's scheme: the parser keeps what the toolkit's URL
// class would fold, and each host drives its action; the window-opening
// listener turns the requests into windows and mirror sessions.
#include <gtest/gtest.h>

#include "QuorvelineApp/links/link_url.h"
#include "QuorvelineApp/links/ouvinte_de_janelas.h"
#include "QuorvelineApp/links/url_scheme.h"

namespace quorveline::app {
namespace {

using Journal = std::vector<std::string>;

// Strings are quoted and booleans are bare, so the text "true" and the value true read
// differently, and an empty device shows as device=''. An entry that is neither type makes
// std::get throw, which fails the test.
std::string describe(const AvisoDeJanela& aviso) {
    std::string out = "post " + aviso.nome;
    for (const auto& [key, value] : aviso.info) {
        out += " " + key + "=";
        if (const auto* text = std::get_if<std::string>(&value))
            out += "'" + *text + "'";
        else
            out += std::get<bool>(value) ? "true" : "false";
    }
    return out;
}

// Runs a UrlScheme whose effects all land in one journal, so a case checks the order between
// direct callbacks and posted notices as well as their content. The callbacks capture this, so a
// Rig must stay where it was built.
struct Rig {
    Journal journal;
    CentroDeAvisos centro;
    // Declared after centro, so the subscriptions are destroyed before the centre they belong to.
    std::vector<CentroDeAvisos::Inscricao> tokens;
    bool precisaReabrir = false;
    std::unique_ptr<UrlScheme> scheme;

    Rig() {
        // A notice posted under a name outside this list would leave no trace in the journal.
        for (const char* name :
             {NomesDeAviso::openPairing, NomesDeAviso::openMirror, NomesDeAviso::startControl,
              NomesDeAviso::openAbout, NomesDeAviso::enviarArquivos})
            tokens.push_back(centro.assinar(
                name, [this](const AvisoDeJanela& a) { journal.push_back(describe(a)); }));
        UrlScheme::Destino d;
        d.openPairing = [this] { journal.push_back("openPairing"); };
        d.rotuloDaCamera = [] { return std::string("Instalar a câmera virtual…"); };
        d.cameraPrecisaReabrir = [this] { return precisaReabrir; };
        d.reabrirCamera = [this] { journal.push_back("camera.reabrir"); };
        d.instalarCamera = [this] { journal.push_back("camera.instalar"); };
        d.enviarClipboard = [this](const std::optional<std::string>& device) {
            journal.push_back("clipboard(" + device.value_or("<none>") + ")");
        };
        d.enviarLista = [this](const std::string& lista) { journal.push_back("lista " + lista); };
        d.atualizarPermissoesDoMonitor = [this] { journal.push_back("screen.permissoes"); };
        d.abrirConfiguracaoDoMonitor = [this] { journal.push_back("open screen-setup"); };
        d.log = [this](const std::string& line) { journal.push_back("log " + line); };
        scheme = std::make_unique<UrlScheme>(std::move(d), centro);
    }
};

// Keeping the first of repeated items means device is the empty text here, not "B". A name without
// "=" has no value at all, and escapes are decoded, so %41%20b becomes "A b".
TEST(LinkUrlParser, KeepsCaseEmptyValuesAndTheFirstOfRepeatedItems) {
    const auto url = LinkUrl::parse("quorveline://Mirror?device=&flag&device=B&x=%41%20b#frag");
    EXPECT_EQ(url.scheme, "quorveline");
    EXPECT_EQ(url.host, "Mirror");
    EXPECT_EQ(url.value("device"), "");
    EXPECT_EQ(url.value("flag"), std::nullopt);
    EXPECT_EQ(url.value("x"), "A b");
    // Without "//" there is no authority part, so "pair" is not taken as the host.
    EXPECT_FALSE(LinkUrl::parse("quorveline:pair").host);
    EXPECT_FALSE(LinkUrl::parse("/no/scheme").scheme);
    // One bad escape discards the whole item list instead of leaving a half-decoded value.
    EXPECT_FALSE(LinkUrl::parse("quorveline://send?lista=%zz").items) << "bad escape";
}

// Each case compares the whole journal, so an extra effect fails it just as a missing one does.
TEST(UrlSchemeTable, EachLinkDrivesItsAction) {
    struct Case {
        std::vector<std::string> urls;
        Journal expected;
    };
    // Links of other schemes leave no entry, while an unknown host of this scheme is logged; hosts
    // are compared with their case, so "About" is unknown. A mirror link without source=camera
    // asks for the screen. A decoded line break reaches the action as it is but is written as \n
    // in the log, which keeps a link from adding log lines of its own. Several links in one call
    // are handled in turn.
    const std::vector<Case> cases{
        {{"https://example.org/pair", "mailto:a@b"}, {}},
        {{"quorveline://About"}, {"log URL ignorado: quorveline://About"}},
        {{"quorveline:pair"}, {"log URL ignorado: quorveline:pair"}},
        {{"quorveline://pair"}, {"openPairing", "post dev.quorveline.openPairing"}},
        {{"quorveline://mirror?device=&source=camera"},
         {"post dev.quorveline.openMirror camera=true device=''"}},
        {{"quorveline://mirror?source=screen"}, {"post dev.quorveline.openMirror camera=false"}},
        {{"quorveline://mirror?device=A&device=B"},
         {"post dev.quorveline.openMirror camera=false device='A'"}},
        {{"quorveline://mirror?device"}, {"post dev.quorveline.openMirror camera=false"}},
        {{"quorveline://clipboard"}, {"log quorveline://clipboard ", "clipboard(<none>)"}},
        {{"quorveline://clipboard?device=all"},
         {"log quorveline://clipboard all", "clipboard(all)"}},
        {{"quorveline://send"}, {"log quorveline://send sem ?lista="}},
        {{"quorveline://send?lista"}, {"log quorveline://send sem ?lista="}},
        {{"quorveline://send?lista=/run/user/1/quorveline/envio/a%20b.json"},
         {"lista /run/user/1/quorveline/envio/a b.json"}},
        {{"quorveline://send?lista=%0Aforjada"}, {"lista \nforjada"}},
        {{"quorveline://about", "quorveline://settings"},
         {"post dev.quorveline.openAbout", "log URL ignorado: quorveline://settings"}},
        {{"quorveline://camera"},
         {"log quorveline://camera — Instalar a câmera virtual…", "camera.instalar"}},
        {{"quorveline://screen"},
         {"log quorveline://screen", "screen.permissoes", "open screen-setup"}},
        {{"quorveline://control"}, {"post dev.quorveline.startControl"}},
        {{"quorveline://clipboard?device=a%0Ab"},
         {"log quorveline://clipboard a\\nb", "clipboard(a\nb)"}},
        {{"quorveline://x%0Ay"}, {"log URL ignorado: quorveline://x%0Ay"}},
        {{"quorveline://about\n"}, {"log URL ignorado: quorveline://about\\n"}},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.scheme->abrir(c.urls);
        EXPECT_EQ(rig.journal, c.expected) << c.urls.front();
    }
    // The same camera link goes to reabrirCamera instead of instalarCamera once
    // cameraPrecisaReabrir answers true. Only the last entry is compared, so what is logged before
    // it does not matter here.
    Rig relaunch;
    relaunch.precisaReabrir = true;
    relaunch.scheme->abrir({"quorveline://camera"});
    EXPECT_EQ(relaunch.journal.back(), "camera.reabrir");
}

PeerRow peer(const std::string& id, bool connected, Platform platform = Platform::android) {
    PeerRow row;
    row.peer.deviceId = id;
    row.peer.platform = platform;
    row.isConnected = connected;
    return row;
}

// The listener's callbacks hold references to the locals above it. It is declared after them and
// so destroyed first.
TEST(OuvinteDeJanelasTest, RequestsOpenWindowsAndStartOrPrepareMirrors) {
    CentroDeAvisos centro;
    Journal journal;
    bool ocupado = false;
    std::vector<PeerRow> rows;
    OuvinteDeJanelas::Destino d;
    d.abrirJanela = [&](const std::string& id) { journal.push_back("open " + id); };
    d.espelhoOcupado = [&] { return ocupado; };
    d.peers = [&] { return rows; };
    // A facing of either kind prints as " front": the line shows that one was given, not which.
    d.startMirror = [&](const std::string& id, MirrorQuality quality, MirrorSource source,
                        std::optional<MirrorFacing> facing) {
        journal.push_back("mirror " + id + (quality == MirrorQuality::automatic ? " auto" : "") +
                          (source == MirrorSource::camera ? " camera" : " screen") +
                          (facing ? " front" : ""));
    };
    d.startControl = [&] { journal.push_back("control"); };
    d.escolherFonte = [&](MirrorSource s) {
        journal.push_back(s == MirrorSource::camera ? "picker camera" : "picker screen");
    };
    d.log = [&](const std::string& line) { journal.push_back("log " + line); };
    auto ouvinte = std::make_unique<OuvinteDeJanelas>(d, centro);
    ouvinte->escutar();

    // The journal is read straight after postar returns, so the listener has to act within that
    // call. Clearing it first means each expectation covers one notice only.
    auto post = [&](AvisoDeJanela aviso) {
        journal.clear();
        centro.postar(aviso);
        return journal;
    };
    EXPECT_EQ(post({NomesDeAviso::openPairing, {}}), Journal{"open pairing"});
    EXPECT_EQ(post({NomesDeAviso::enviarArquivos, {}}), Journal{"open transfers"});
    EXPECT_EQ(post({NomesDeAviso::startControl, {}}), (Journal{"open mirror", "control"}));

    // The Mac comes first and is connected, yet it is passed over. P1 is then the only device able
    // to send, so the mirror starts without a picker, and a camera request carries the front
    // facing.
    rows = {peer("MAC", true, Platform::macos), peer("P1", true)};
    EXPECT_EQ(post({NomesDeAviso::openMirror, {{"camera", true}}}),
              (Journal{"open mirror", "mirror P1 auto camera front"}));
    // A device named in the notice is not replaced by another: P1 could serve, but the listener
    // logs the refusal and leaves the choice to the user.
    EXPECT_EQ(
        post({NomesDeAviso::openMirror, {{"device", std::string("MAC")}}}),
        (Journal{"open mirror", "log quorveline://mirror: MAC não está conectado ou não manda tela",
                 "picker screen"}));
    // A wrongly typed entry counts as absent.
    rows.push_back(peer("P2", true));
    // With P2 there are two candidates, so nothing starts by itself. "yes" is a text, not a
    // boolean, so the picker opens for the screen and not for the camera.
    EXPECT_EQ(post({NomesDeAviso::openMirror, {{"camera", std::string("yes")}}}),
              (Journal{"open mirror", "picker screen"}));
    // With a mirror already running the window is still opened, but neither a start nor a picker
    // follows, even for a named device that could send.
    ocupado = true;
    EXPECT_EQ(post({NomesDeAviso::openMirror, {{"device", std::string("P1")}}}),
              Journal{"open mirror"});

    ouvinte.reset();
    EXPECT_EQ(post({NomesDeAviso::openAbout, {}}), Journal{}) << "gone with its listener";
}

}  // namespace
}  // namespace quorveline::app
