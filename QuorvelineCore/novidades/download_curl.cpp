// The network loader of the what's-new source, over libcurl.

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "QuorvelineCore/novidades/fonte_das_novidades.h"

namespace quorveline {

namespace {

struct Transferencia {
    std::string body;
    bool grandeDemais = false;
    const std::atomic<bool>* cancelado = nullptr;
};

std::size_t escrever(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transferencia*>(user);
    const std::size_t n = size * count;
    if (t->body.size() + n > FonteDasNovidades::kMaximoDeBytes) {
        t->grandeDemais = true;
        return 0;  // makes curl stop with a write error
    }
    t->body.append(data, n);
    return n;
}

int progresso(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* t = static_cast<const Transferencia*>(user);
    return t->cancelado->load() ? 1 : 0;
}

void iniciarUmaVez() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct SoltarCurl {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

struct SoltarMulti {
    void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};

// How long the transfer may go without looking at its cancel flag. libcurl's
// own progress callback can be a second apart while nothing arrives, too slow
// for a program that is quitting.
constexpr int kPassoDoCancelamentoMs = 50;

// Runs the transfer on a multi handle of its own so that waiting on a silent
// server still wakes up to see a cancellation.
CURLcode executar(CURL* h, const std::atomic<bool>& cancelado) {
    std::unique_ptr<CURLM, SoltarMulti> multi(curl_multi_init());
    if (!multi || curl_multi_add_handle(multi.get(), h) != CURLM_OK)
        return CURLE_FAILED_INIT;
    CURLcode resultado = CURLE_ABORTED_BY_CALLBACK;  // unless the loop ends otherwise
    while (!cancelado.load()) {
        int ativos = 0;
        if (curl_multi_perform(multi.get(), &ativos) != CURLM_OK) {
            resultado = CURLE_FAILED_INIT;
            break;
        }
        if (ativos == 0) {
            resultado = CURLE_FAILED_INIT;
            int restantes = 0;
            while (const CURLMsg* msg = curl_multi_info_read(multi.get(), &restantes)) {
                if (msg->msg == CURLMSG_DONE && msg->easy_handle == h)
                    resultado = msg->data.result;
            }
            break;
        }
        if (curl_multi_poll(multi.get(), nullptr, 0, kPassoDoCancelamentoMs, nullptr) != CURLM_OK) {
            resultado = CURLE_FAILED_INIT;
            break;
        }
    }
    curl_multi_remove_handle(multi.get(), h);
    return resultado;
}

std::string baixar(const std::string& url, const std::optional<std::filesystem::path>& caFile,
                   const std::atomic<bool>& cancelado) {
    using Codigo = ErroDeDownload::Codigo;
    if (url.empty())
        throw ErroDeDownload(Codigo::semConexao, "sem endereço");
    iniciarUmaVez();
    std::unique_ptr<CURL, SoltarCurl> curl(curl_easy_init());
    if (!curl)
        throw ErroDeDownload(Codigo::transporte, "curl_easy_init falhou");

    Transferencia t;
    t.cancelado = &cancelado;
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(FonteDasNovidades::kTempoDaRequisicao.count()));
    // Signals would reach the wrong thread of a multi-threaded program.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // A name lookup runs on a resolver thread of curl's that cannot be
    // interrupted, and the system resolver may go on for many seconds when no
    // name server answers. Without this, cleaning up a cancelled transfer waits
    // for that thread; with it, curl leaves the thread to finish on its own.
    curl_easy_setopt(h, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (caFile)
        curl_easy_setopt(h, CURLOPT_CAINFO, caFile->c_str());
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(FonteDasNovidades::kMaximoDeBytes));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &escrever);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &progresso);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);

    const CURLcode rc = executar(h, cancelado);
    if (rc != CURLE_OK) {
        const std::string texto = curl_easy_strerror(rc);
        if (t.grandeDemais || rc == CURLE_FILESIZE_EXCEEDED)
            throw ErroDeDownload(Codigo::grandeDemais, "documento grande demais");
        if (rc == CURLE_ABORTED_BY_CALLBACK)
            throw ErroDeDownload(Codigo::cancelado, "download cancelado");
        if (rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_CONNECT)
            throw ErroDeDownload(Codigo::semConexao, texto);
        throw ErroDeDownload(Codigo::transporte, texto);
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200)
        throw ErroDeDownload(Codigo::respostaRuim, "resposta HTTP " + std::to_string(status));
    return std::move(t.body);
}

}  // namespace

FonteDasNovidades::Carregador FonteDasNovidades::daRede(
    std::optional<std::filesystem::path> caFile) {
    return
        [caFile = std::move(caFile)](const std::string& url, const std::atomic<bool>& cancelado) {
            return baixar(url, caFile, cancelado);
        };
}

}  // namespace quorveline
