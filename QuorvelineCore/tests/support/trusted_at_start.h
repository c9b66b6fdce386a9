#pragma once

// What the next start of the program would trust, asked while this one still
// runs.

#include <filesystem>
#include <span>

#include "QuorvelineCore/identity/trust_store.h"
#include "support/temp_dir.h"

namespace quorveline::testing {

// Whether a store loaded from the paired devices' file under `folder`, as it
// is now, trusts `fingerprint`. The file is loaded from a copy: a store
// opened on the folder itself would clear the temporary copy of a write
// still under way there.
inline bool trustedAtStart(const std::filesystem::path& folder,
                           std::span<const std::uint8_t> fingerprint) {
    TempDir copy;
    const auto file = folder / TrustStore::fileName;
    if (std::filesystem::exists(file))
        std::filesystem::copy_file(file, copy.path() / TrustStore::fileName);
    return TrustStore(copy.path()).isTrusted(fingerprint);
}

}  // namespace quorveline::testing
