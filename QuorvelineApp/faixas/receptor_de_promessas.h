#pragma once

// Files a drag only promises: the source writes them once they are dropped.
// The desktop has no common standard for that, so our own type
// "application/x-quorveline-promise" carries, as JSON, the promised files'
// types and the path of a Unix socket the source listens on:
//   {"soquete": "/run/user/1000/x.sock", "tipos": ["text/plain", "image/png"]}
// Receiving connects there (only to a peer of this same user), sends the
// destination folder as one line and reads one answer line per promised
// file: "ok NAME" for a file written into that folder, "erro TEXT" for one
// that failed. A connection that ends early fails the files not answered.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QMimeData;

namespace quorveline::app {

class PromiseReceiver {
  public:
    static constexpr const char* mimeType = "application/x-quorveline-promise";
    // How long a source may take for all its files.
    static constexpr std::chrono::seconds prazo{60};

    using Reader = std::function<void(const std::filesystem::path& file,
                                      const std::optional<std::string>& error)>;

    // The promise a drag carries; none when it carries none or a malformed one.
    static std::optional<PromiseReceiver> of(const QMimeData* mime);
    static std::optional<PromiseReceiver> parse(const std::string& json);

    const std::vector<std::string>& fileTypes() const { return tipos_; }
    // Blocking: calls `reader` once per promised file, in the order answered.
    // Run it off the main thread.
    void receive(const std::filesystem::path& dir, const Reader& reader) const;

  private:
    std::string soquete_;
    std::vector<std::string> tipos_;
};

}  // namespace quorveline::app
