/*
 * Keeps clipboard contents in a plain ordered list of format and byte pairs, which escrever and
 * the copiar helpers replace whole instead of merging into. Each replacement raises the change
 * count by one, so code that polls the count notices a write of its own and a copy made by the
 * test alike. There is no lock, so calls from several threads need ordering by the caller.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "QuorvelineCore/clipboard/pasteboard_backend.h"
#include "QuorvelineCore/clipboard/tipos_mime.h"

namespace quorveline::testing {

// A clipboard in memory: formats with their data in the owner's order, a change
// count that moves on every change, and a switch that makes writes fail.
class MemoryPasteboard final : public PasteboardBackend {
  public:
    std::int64_t changeCount() const override { return changeCount_; }

    std::vector<std::string> formatos() const override {
        std::vector<std::string> out;
        for (const auto& [f, _] : itens_)
            out.push_back(f);
        return out;
    }

    // Compares the name exactly as stored, without the normalising that texto() applies; with
    // duplicate formats the first entry wins.
    std::optional<Bytes> dados(const std::string& formato) const override {
        for (const auto& [f, d] : itens_) {
            if (f == formato)
                return d;
        }
        return std::nullopt;
    }

    std::optional<std::string> texto() const override {
        for (const auto& [f, d] : itens_) {
            // The first entry that normalises to either text type wins, so plain text listed ahead
            // of UTF-8 is the one returned.
            const auto n = mime::normalizar(f);
            if (n == mime::textoUtf8 || n == mime::texto)
                return std::string(d.begin(), d.end());
        }
        return std::nullopt;
    }

    bool escrever(const EscritaNoPasteboard& escrita) override {
        // A refused write leaves contents, flag and change count as they were.
        if (recusarEscritas)
            return false;
        itens_.clear();
        // Text goes in ahead of the extras, so texto() finds it before an extra that is also text.
        itens_.emplace_back(std::string(mime::textoUtf8),
                            Bytes(escrita.texto.begin(), escrita.texto.end()));
        for (const auto& [f, d] : escrita.extras)
            itens_.emplace_back(f, d);
        soNesteComputador = escrita.soNesteComputador;
        ++changeCount_;
        return true;
    }

    // What another program copying would do: new contents, one change.
    void copiar(std::vector<std::pair<std::string, std::string>> itens) {
        itens_.clear();
        for (auto& [f, d] : itens)
            itens_.emplace_back(std::move(f), Bytes(d.begin(), d.end()));
        // Clears the flag an earlier escrever may have set, which belonged to the contents just
        // dropped.
        soNesteComputador = false;
        ++changeCount_;
    }
    void copiarBytes(std::string formato, Bytes dados) {
        itens_.clear();
        itens_.emplace_back(std::move(formato), std::move(dados));
        soNesteComputador = false;
        ++changeCount_;
    }
    void copiarTexto(const std::string& texto) { copiar({{std::string(mime::textoUtf8), texto}}); }

    bool recusarEscritas = false;
    bool soNesteComputador = false;

  private:
    std::vector<std::pair<std::string, Bytes>> itens_;
    std::int64_t changeCount_ = 1;
};

}  // namespace quorveline::testing
