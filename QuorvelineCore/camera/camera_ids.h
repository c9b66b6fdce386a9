#pragma once

#include <cstdint>
#include <string_view>

#include "QuorvelineCore/common/uuid.h"

namespace quorveline::camera {

// The virtual camera as the provider publishes it and the sink expects it.
inline constexpr std::string_view kNomeDaCamera = "Quorveline (celular)";
inline constexpr std::string_view kNomeDaEntrada = "Quorveline (celular) — entrada";
inline constexpr std::int64_t kLargura = 1280;
inline constexpr std::int64_t kAltura = 720;
inline constexpr std::int32_t kFps = 30;
// Frames the writer may have handed over and not yet got back.
inline constexpr int kFilaDoSink = 2;
inline constexpr std::int64_t kStrideMinimo = kLargura * 4;
inline constexpr std::string_view kFormato = "BGRA";

// A stable UUID for a name: the first 16 bytes of the name's SHA-256 with the
// version nibble 5 and the variant bits 10. The same on every machine and run.
Uuid identificador(std::string_view nome);

const Uuid& deviceID();
const Uuid& sourceStreamID();
const Uuid& sinkStreamID();

}  // namespace quorveline::camera
