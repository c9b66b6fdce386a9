/*
 * Takes clipboard sends and stores their arguments in public vectors, without sending anything, so
 * a test can compare them with what it expects. The test fills the capability table beforehand.
 * Nothing is locked, so calls and checks must not overlap on different threads.
 */
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "QuorvelineCore/clipboard/clipboard_sending.h"

namespace quorveline::testing {

// Records every clipboard send in call order; capabilities come from a table.
class RecordingClipboardSending final : public ClipboardSending {
  public:
    // Records are built by position in push_back, so the order of the fields must match the calls
    // below; equality covers every field, the generated id included.
    struct Push {
        std::string to, text;
        bool manual, sensitive;
        std::string clipboardId;
        friend bool operator==(const Push&, const Push&) = default;
    };
    struct Ack {
        std::string to, clipboardId;
        bool ok;
        std::optional<ClipboardAckReason> reason;
        friend bool operator==(const Ack&, const Ack&) = default;
    };
    struct Response {
        std::string to, clipboardId;
        std::optional<std::string> text;
        std::optional<ClipboardUnavailableReason> reason;
        friend bool operator==(const Response&, const Response&) = default;
    };

    std::string sendClipboard(const std::string& to, const std::string& text, bool manual,
                              bool sensitive) override {
        // Ids follow the number of stored pushes: the first is clip-1, the third clip-3. Clearing
        // pushes restarts the numbering.
        const std::string id = "clip-" + std::to_string(pushes.size() + 1);
        pushes.push_back({to, text, manual, sensitive, id});
        return id;
    }
    void sendClipboardAck(const std::string& to, const std::string& clipboardId, bool ok,
                          std::optional<ClipboardAckReason> reason) override {
        acks.push_back({to, clipboardId, ok, reason});
    }
    void respondToClipboard(const std::string& to, const std::string& clipboardId,
                            std::optional<std::string> text,
                            std::optional<ClipboardUnavailableReason> reason) override {
        responses.push_back({to, clipboardId, std::move(text), reason});
    }
    std::set<Capability> capabilities(const std::string& of) override {
        // Uses find, since operator[] would add an entry for each unknown device; such a device
        // has no capabilities.
        const auto it = capabilityTable.find(of);
        return it == capabilityTable.end() ? std::set<Capability>{} : it->second;
    }

    // Order is kept within each vector, but not between a push and an ack or response.
    std::vector<Push> pushes;
    std::vector<Ack> acks;
    std::vector<Response> responses;
    std::map<std::string, std::set<Capability>> capabilityTable;
};

}  // namespace quorveline::testing
