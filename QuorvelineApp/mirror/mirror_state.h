/*
 * Holds the state of a phone mirror and of the remote control over it as plain values that can be
 * copied and compared. Each state pairs its ids with a Phase, whose kind says where things stand
 * and which payload fields mean anything. The static factories build a phase from the defaults and
 * fill in only the payload of its kind. Equality of a whole state goes through the phase's own
 * comparison, and summary turns the state into one line for the user.
 */
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "QuorvelineCore/protocol/mirror_messages.h"
#include "QuorvelineCore/protocol/remote_control_messages.h"

namespace quorveline::app {

// What the user sees of a phone mirror: its ids, where it stands and the texts
// of the mirror window. Written only by the mirror driver, on the main thread.
struct MirrorState {
    // A tagged value: fields belonging to other kinds keep their defaults and are to be ignored,
    // so check kind before reading a reason, cause or text.
    struct Phase {
        enum class Kind { declined, stopped, failed, idle, requesting, negotiating, live };
        // This initializer is what makes idle() and a fresh state idle. The enumerator with value
        // zero is declined, so dropping it would change what an empty Phase means.
        Kind kind = Kind::idle;
        MirrorDeclineReason declineReason = MirrorDeclineReason::declined;  // declined
        MirrorStopReason stopReason = MirrorStopReason::user;               // stopped
        std::optional<MirrorStopCause> cause;                               // stopped
        std::string text;                                                   // failed

        static Phase idle() { return {}; }
        static Phase requesting() { return of(Kind::requesting); }
        static Phase negotiating() { return of(Kind::negotiating); }
        static Phase live() { return of(Kind::live); }
        static Phase declined(MirrorDeclineReason reason) {
            Phase p = of(Kind::declined);
            p.declineReason = reason;
            return p;
        }
        // An empty cause is valid; the reason alone then chooses the text.
        static Phase stopped(MirrorStopReason reason, std::optional<MirrorStopCause> cause) {
            Phase p = of(Kind::stopped);
            p.stopReason = reason;
            p.cause = cause;
            return p;
        }
        static Phase failed(std::string text) {
            Phase p = of(Kind::failed);
            p.text = std::move(text);
            return p;
        }
        // requesting, negotiating or live.
        bool running() const {
            return kind == Kind::requesting || kind == Kind::negotiating || kind == Kind::live;
        }
        // Only the payload of its own case counts.
        bool operator==(const Phase& other) const;

      private:
        // Sets the kind and nothing else; the factories for declined, stopped and failed add their
        // payload afterwards.
        static Phase of(Kind kind) {
            Phase p;
            p.kind = kind;
            return p;
        }
    };

    std::optional<std::string> mirrorId;
    std::optional<std::string> deviceId;
    MirrorQuality quality = MirrorQuality::automatic;
    Phase phase;
    // Also decides the wording when the phone declines, so it has to match what was asked for.
    MirrorSource source = MirrorSource::screen;
    // While empty, a live mirror has no size or rates to show and reads simply as live.
    std::optional<MirrorStatsPayload> stats;

    // Compares member by member, so new stats make two states differ even when the phase is the
    // same. Every member type needs its own equality, the stats payload included.
    bool operator==(const MirrorState&) const = default;

    // The mirror's status line.
    std::string summary() const;
    static std::string describe(MirrorDeclineReason reason, MirrorSource source);
    static std::string describe(MirrorStopReason reason, std::optional<MirrorStopCause> cause);
    // "1080×2400 · 30 fps · 4203 kbps"; a rate that is not a finite number reads 0.
    static std::string statsLine(const MirrorStatsPayload& stats);
};

// Remote control riding on a live mirror.
struct ControlState {
    // Has no failed kind and no free text: a control failure is expressed as stopped with the
    // error reason.
    struct Phase {
        enum class Kind { declined, stopped, idle, requesting, active };
        Kind kind = Kind::idle;
        ControlDeclineReason declineReason = ControlDeclineReason::declined;  // declined
        ControlStopReason stopReason = ControlStopReason::user;               // stopped

        static Phase idle() { return {}; }
        static Phase requesting() { return of(Kind::requesting); }
        static Phase active() { return of(Kind::active); }
        static Phase declined(ControlDeclineReason reason) {
            Phase p = of(Kind::declined);
            p.declineReason = reason;
            return p;
        }
        static Phase stopped(ControlStopReason reason) {
            Phase p = of(Kind::stopped);
            p.stopReason = reason;
            return p;
        }
        // Counts a reason only when both phases are of the kind that uses it.
        bool operator==(const Phase& other) const;

      private:
        static Phase of(Kind kind) {
            Phase p;
            p.kind = kind;
            return p;
        }
    };

    // Separate from the mirror's id: one mirror can see control start and stop while it goes on.
    std::optional<std::string> controlId;
    std::optional<std::string> deviceId;
    Phase phase;

    // Only the two ids and the phase take part, as control keeps no running figures.
    bool operator==(const ControlState&) const = default;

    std::string summary() const;
    static std::string describe(ControlDeclineReason reason);
    static std::string describe(ControlStopReason reason);
};

}  // namespace quorveline::app
