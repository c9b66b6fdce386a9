#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorveline::nearby {

// One thing to send: a local file, or a link (any URL that is not a file).
struct ShareItem {
    std::optional<std::filesystem::path> file;
    std::string link;  // only when `file` is empty

    static ShareItem ofFile(std::filesystem::path path) { return {std::move(path), {}}; }
    static ShareItem ofLink(std::string url) { return {std::nullopt, std::move(url)}; }
    bool isFile() const { return file.has_value(); }

    friend bool operator==(const ShareItem&, const ShareItem&) = default;
};

// The host of a URL ("https://user@example.com:8080/x" gives "example.com"),
// or nullopt when it has none ("mailto:a@b", "about:blank", "file:///x").
std::optional<std::string> urlHost(std::string_view url);

// A file's name as it is announced: every / \ ? % * : | " < > = becomes "_".
std::string announcedFileName(std::string_view name);

}  // namespace quorveline::nearby
