#pragma once

// Bytes that swscale writes into. Its stores are invisible to
// AddressSanitizer and a write past a heap block corrupts the allocator's
// bookkeeping, to abort much later somewhere else; here the block ends
// against an inaccessible page, so a write past its end faults on the spot.

#include <cstddef>
#include <cstdint>

namespace quorveline {

class PlanoComGuarda {
  public:
    PlanoComGuarda() = default;
    // Throws std::bad_alloc when the pages cannot be mapped.
    explicit PlanoComGuarda(std::size_t tamanho);
    ~PlanoComGuarda();
    PlanoComGuarda(PlanoComGuarda&& outro) noexcept;
    PlanoComGuarda& operator=(PlanoComGuarda&& outro) noexcept;
    PlanoComGuarda(const PlanoComGuarda&) = delete;
    PlanoComGuarda& operator=(const PlanoComGuarda&) = delete;

    // The last byte sits just before the guard page; the start keeps the
    // 32-byte alignment of a size that is a multiple of 32.
    std::uint8_t* data() const { return dados_; }
    std::size_t size() const { return tamanho_; }
    bool empty() const { return tamanho_ == 0; }

  private:
    void liberar();

    void* mapa_ = nullptr;
    std::size_t tamanhoDoMapa_ = 0;
    std::uint8_t* dados_ = nullptr;
    std::size_t tamanho_ = 0;
};

}  // namespace quorveline
