/*
 * Maps whole pages plus one inaccessible page, and places the block so that its last byte touches
 * that page. An object owns its mapping alone: a move hands it over and leaves the source empty,
 * and liberar brings an object back to that same empty state.
 */
#include "QuorvelineScreen/capture/plano_com_guarda.h"

#include <sys/mman.h>
#include <unistd.h>

#include <new>
#include <utility>

namespace quorveline {

PlanoComGuarda::PlanoComGuarda(std::size_t tamanho) : tamanho_(tamanho) {
    if (tamanho == 0)
        return;
    const auto pagina = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t paginasDeDados = (tamanho + pagina - 1) / pagina;
    // With 4096-byte pages, 5000 bytes take two data pages and one guard page, 12288 in all, and
    // dados_ starts at offset 3192.
    tamanhoDoMapa_ = (paginasDeDados + 1) * pagina;
    mapa_ =
        mmap(nullptr, tamanhoDoMapa_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapa_ == MAP_FAILED) {
        mapa_ = nullptr;
        throw std::bad_alloc();
    }
    auto* guarda = static_cast<std::uint8_t*>(mapa_) + paginasDeDados * pagina;
    if (mprotect(guarda, pagina, PROT_NONE) != 0) {
        // The destructor does not run for a constructor that throws, so the mapping is released
        // here.
        liberar();
        throw std::bad_alloc();
    }
    dados_ = guarda - tamanho;
}

PlanoComGuarda::~PlanoComGuarda() {
    liberar();
}

PlanoComGuarda::PlanoComGuarda(PlanoComGuarda&& outro) noexcept
    : mapa_(std::exchange(outro.mapa_, nullptr)),
      tamanhoDoMapa_(std::exchange(outro.tamanhoDoMapa_, 0)),
      dados_(std::exchange(outro.dados_, nullptr)),
      tamanho_(std::exchange(outro.tamanho_, 0)) {}

PlanoComGuarda& PlanoComGuarda::operator=(PlanoComGuarda&& outro) noexcept {
    if (this != &outro) {
        liberar();
        mapa_ = std::exchange(outro.mapa_, nullptr);
        tamanhoDoMapa_ = std::exchange(outro.tamanhoDoMapa_, 0);
        dados_ = std::exchange(outro.dados_, nullptr);
        tamanho_ = std::exchange(outro.tamanho_, 0);
    }
    return *this;
}

void PlanoComGuarda::liberar() {
    if (mapa_)
        munmap(mapa_, tamanhoDoMapa_);
    mapa_ = nullptr;
    tamanhoDoMapa_ = 0;
    dados_ = nullptr;
    tamanho_ = 0;
}

}  // namespace quorveline
