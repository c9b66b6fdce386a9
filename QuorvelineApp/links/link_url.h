#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorveline::app {

// A URL taken apart the way the link handler needs it: scheme and host kept as
// written (no lower-casing), query items in order with percent-decoding, and an
// item written without "=" kept apart from one with an empty value. The toolkit's
// URL class folds both, so links are parsed here.
struct LinkUrl {
    struct Item {
        std::string name;
        std::optional<std::string> value;  // none: the item had no "="
        bool operator==(const Item&) const = default;
    };

    std::optional<std::string> scheme;
    std::optional<std::string> host;  // none without an authority or with an empty one
    // None when the query is absent or cannot be decoded (a bad percent escape).
    std::optional<std::vector<Item>> items;

    static LinkUrl parse(std::string_view text);
    // The value of the first item with that name; none when that item has no value.
    std::optional<std::string> value(std::string_view name) const;
};

}  // namespace quorveline::app
