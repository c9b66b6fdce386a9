/*
 * Derives the camera's device and stream identifiers from fixed names by hashing. Each is computed
 * on its first request and kept for the process's life; changing a name string changes its
 * identifier.
 */
#include "QuorvelineCore/camera/camera_ids.h"

#include <span>

#include "QuorvelineCore/crypto/digest.h"

namespace quorveline::camera {

Uuid identificador(std::string_view nome) {
    const auto hash = crypto::sha256(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(nome.data()), nome.size()));
    Uuid::Storage b{};
    for (std::size_t i = 0; i < b.size(); ++i)
        b[i] = hash[i];
    // Only the high nibble is replaced: 0xAB becomes 0x5B. In byte 8 the top two bits are, so 0xFF
    // becomes 0xBF.
    b[6] = static_cast<std::uint8_t>(0x50 | (b[6] & 0x0F));
    b[8] = static_cast<std::uint8_t>(0x80 | (b[8] & 0x3F));
    return Uuid(b);
}

const Uuid& deviceID() {
    static const Uuid id = identificador("dev.quorveline.camera.device");
    return id;
}

const Uuid& sourceStreamID() {
    static const Uuid id = identificador("dev.quorveline.camera.source");
    return id;
}

const Uuid& sinkStreamID() {
    static const Uuid id = identificador("dev.quorveline.camera.sink");
    return id;
}

}  // namespace quorveline::camera
