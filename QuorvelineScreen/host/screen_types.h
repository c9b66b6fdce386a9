#pragma once

// The values the extra-display engine reports to the application and takes
// from it. Plain values compared member by member; time points are wall-clock
// instants compared exactly.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "QuorvelineCore/common/clock.h"
#include "QuorvelineCore/screen/screen_handoff.h"
#include "QuorvelineCore/screen/screen_mode.h"

namespace quorveline {

using Instante = Clock::WallTime;

// How a cable link to a tablet was started.
enum class UsbOriginKind {
    // The user chose on this computer to use the cable device as a monitor.
    clicked,
    // The link started by itself, for a device allowed to open alone.
    automatic,
};

// Which USB device a tunnelled loopback connection came from.
struct UsbOrigin {
    std::string serial;
    UsbOriginKind kind = UsbOriginKind::automatic;
    friend bool operator==(const UsbOrigin&, const UsbOrigin&) = default;
};

// Side of the main display next to which the virtual display is arranged.
enum class ScreenPlacement { left, right };
std::string_view rawValue(ScreenPlacement placement);
// Exact, case-sensitive match of a raw value.
std::optional<ScreenPlacement> screenPlacementFrom(std::string_view raw);

std::string_view rawValue(ScreenTransportKind kind);
std::optional<ScreenTransportKind> screenTransportKindFrom(std::string_view raw);
std::string_view rawValue(ScreenMode mode);

enum class ScreenPermission { screenRecording, accessibility };
std::string_view rawValue(ScreenPermission permission);
std::optional<ScreenPermission> screenPermissionFrom(std::string_view raw);

struct ScreenSessionInfo {
    std::string deviceId;
    std::string displayName;
    ScreenTransportKind transport = ScreenTransportKind::wifi;
    ScreenMode mode = ScreenMode::extend;
    friend bool operator==(const ScreenSessionInfo&, const ScreenSessionInfo&) = default;
};

// Why the last admission of a tablet was refused.
struct ScreenFailure {
    enum class Kind {
        busy,
        internalError,
        extendUnavailable,
        screenRecordingMissing,
        tabletOutdated
    };
    Kind kind = Kind::internalError;
    // The busy device's display name, or the internal error's text.
    std::string text;

    static ScreenFailure busy(std::string displayName) {
        return {Kind::busy, std::move(displayName)};
    }
    static ScreenFailure internalError(std::string t) {
        return {Kind::internalError, std::move(t)};
    }
    static ScreenFailure extendUnavailable() { return {Kind::extendUnavailable, {}}; }
    static ScreenFailure screenRecordingMissing() { return {Kind::screenRecordingMissing, {}}; }
    static ScreenFailure tabletOutdated() { return {Kind::tabletOutdated, {}}; }
    friend bool operator==(const ScreenFailure&, const ScreenFailure&) = default;
};

enum class ScreenPauseReason { paused, dropped };

// The state of the extra display as the application shows it.
struct ScreenPhase {
    enum class Kind { awaitingConsent, preparing, streaming, paused, macLocked, failed, idle };
    Kind kind = Kind::idle;
    // Set for every kind but `failed` and `idle`.
    std::optional<ScreenSessionInfo> info;
    // `paused` only.
    std::optional<Instante> until;
    std::optional<ScreenPauseReason> reason;
    // `failed` only.
    std::optional<ScreenFailure> failure;

    static ScreenPhase awaitingConsent(ScreenSessionInfo i) {
        return withInfo(Kind::awaitingConsent, std::move(i));
    }
    static ScreenPhase preparing(ScreenSessionInfo i) {
        return withInfo(Kind::preparing, std::move(i));
    }
    static ScreenPhase streaming(ScreenSessionInfo i) {
        return withInfo(Kind::streaming, std::move(i));
    }
    static ScreenPhase macLocked(ScreenSessionInfo i) {
        return withInfo(Kind::macLocked, std::move(i));
    }
    static ScreenPhase paused(ScreenSessionInfo i, Instante until, ScreenPauseReason reason) {
        ScreenPhase p = withInfo(Kind::paused, std::move(i));
        p.until = until;
        p.reason = reason;
        return p;
    }
    static ScreenPhase failed(ScreenFailure f) {
        ScreenPhase p;
        p.kind = Kind::failed;
        p.failure = std::move(f);
        return p;
    }
    static ScreenPhase idle() { return {}; }
    friend bool operator==(const ScreenPhase&, const ScreenPhase&) = default;

  private:
    static ScreenPhase withInfo(Kind k, ScreenSessionInfo i) {
        ScreenPhase p;
        p.kind = k;
        p.info = std::move(i);
        return p;
    }
};

struct ScreenConfig {
    bool touchEnabled = false;
    bool csvPerFrame = false;
    int fps = 60;
    std::map<std::string, Instante> resumeGrants;
    friend bool operator==(const ScreenConfig&, const ScreenConfig&) = default;
};

struct ScreenConsentRequest {
    std::string deviceId;
    std::string displayName;
    ScreenMode mode = ScreenMode::extend;
    ScreenTransportKind transport = ScreenTransportKind::wifi;
    friend bool operator==(const ScreenConsentRequest&, const ScreenConsentRequest&) = default;
};

enum class ScreenConsentAnswer { allow, decline };

// End-of-session metrics; the host passes them on and logs `linha`.
struct ScreenSessionSummary {
    struct Stage {
        double p50Ms = 0;
        double p95Ms = 0;
        friend bool operator==(const Stage&, const Stage&) = default;
    };
    ScreenSessionInfo info;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t fps = 0;
    double durationSeconds = 0;
    Stage captureToEncoded;
    Stage encodedToReceived;
    Stage receivedToDecoded;
    Stage decodedToRendered;
    Stage total;
    std::optional<Stage> touchLatency;
    double droppedPercent = 0;
    double renderedFpsP05 = 0;
    double rttMs = 0;
    double rssMb = 0;
    std::string endReason;
    // The one-line text written to the event log; filled by the session.
    std::string linha;
    friend bool operator==(const ScreenSessionSummary&, const ScreenSessionSummary&) = default;
};

// What the host reports on its one event stream.
struct ScreenEvent {
    struct Phase {
        ScreenPhase phase;
        friend bool operator==(const Phase&, const Phase&) = default;
    };
    struct PermissionNeeded {
        ScreenPermission permission;
        friend bool operator==(const PermissionNeeded&, const PermissionNeeded&) = default;
    };
    struct UsbBound {
        std::string serial;
        std::string deviceId;
        friend bool operator==(const UsbBound&, const UsbBound&) = default;
    };
    struct Summary {
        ScreenSessionSummary summary;
        friend bool operator==(const Summary&, const Summary&) = default;
    };
    struct Audit {
        std::string text;
        friend bool operator==(const Audit&, const Audit&) = default;
    };
    struct RefusedBusy {
        std::string displayName;
        std::string activeName;
        friend bool operator==(const RefusedBusy&, const RefusedBusy&) = default;
    };
    struct LogLine {
        std::string text;
        friend bool operator==(const LogLine&, const LogLine&) = default;
    };

    std::variant<Phase, PermissionNeeded, UsbBound, Summary, Audit, RefusedBusy, LogLine> value;
    friend bool operator==(const ScreenEvent&, const ScreenEvent&) = default;
};

}  // namespace quorveline
