#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorveline::nearby {

// One offered file as it will be saved: `name` is the name on disk.
struct FileMetadata {
    std::string name;
    std::int64_t size = 0;
    std::string mimeType;

    friend bool operator==(const FileMetadata&, const FileMetadata&) = default;
};

// What the application is asked to accept.
struct TransferMetadata {
    std::vector<FileMetadata> files;  // a saved text is one file; empty for a link
    std::string id;                   // the receiving connection's id; answer with it
    std::optional<std::string> pinCode;
    std::optional<std::string> textDescription;  // a link's title ("" when none)

    friend bool operator==(const TransferMetadata&, const TransferMetadata&) = default;
};

}  // namespace quorveline::nearby
