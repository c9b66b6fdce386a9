#pragma once

#include <filesystem>

#include "QuorvelineCore/identity/identity_store.h"

namespace quorveline::uso_anterior {

// Whether an earlier run left this computer's identity behind: the mark of an
// update rather than a new installation. False when there is no data folder.
bool identidadeGuardada(IdentityStore::Namespace ns);
bool identidadeGuardada(const std::filesystem::path& directory);

}  // namespace quorveline::uso_anterior
