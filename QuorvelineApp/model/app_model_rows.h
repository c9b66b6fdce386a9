#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "QuorvelineCore/common/clock.h"
#include "QuorvelineCore/identity/trusted_peer.h"
#include "QuorvelineCore/transfer/file_receiver.h"

namespace quorveline::app {

// A paired device with its connection state, as the menu and settings show it.
struct PeerRow {
    TrustedPeer peer;
    bool isConnected = false;
    std::optional<std::int64_t> batteryLevel;

    const std::string& id() const { return peer.deviceId; }
    bool operator==(const PeerRow&) const = default;
};

// One file transfer in either direction.
struct TransferRow {
    struct Completed {
        std::optional<std::string> savedAs;
        std::optional<std::filesystem::path> url;
        bool operator==(const Completed&) const = default;
    };
    struct Failed {
        std::string reason;  // a protocol code or a phrase of the core
        bool operator==(const Failed&) const = default;
    };
    struct Active {
        bool operator==(const Active&) const = default;
    };
    using Status = std::variant<Completed, Failed, Active>;

    std::string transferId;
    std::string title;
    std::int64_t bytesTransferred = 0;
    std::int64_t totalBytes = 0;
    Status status = Active{};
    Clock::WallTime startedAt{};

    bool isActive() const { return std::holds_alternative<Active>(status); }
    const std::string& id() const { return transferId; }
    bool operator==(const TransferRow&) const = default;

    // The single file's name, else the count of files in the interface's language.
    static std::string titleFor(const std::vector<std::string>& fileNames);
    static std::string titleFor(const std::vector<FileReceiver::IncomingFile>& files);

    // The phrase the user reads for the reason of a failed transfer.
    static std::string frase(const std::string& motivo);
    // The tooltip with the technical detail behind that phrase.
    static std::string dica(const std::string& motivo, bool telaEmPortugues);
    // A protocol code (lower-case ASCII, digits, "_", ":") rather than a sentence.
    static bool ehCodigoDoProtocolo(std::string_view texto);
};

}  // namespace quorveline::app
