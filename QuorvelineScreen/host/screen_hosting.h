#pragma once

#include <map>
#include <string>

#include "QuorvelineCore/common/event_stream.h"
#include "QuorvelineScreen/host/screen_types.h"

namespace quorveline {

struct ScreenChannelOffer;

// How the application drives the extra-display engine. Only the host
// implements it; the application holds nothing more specific.
class ScreenHosting {
  public:
    virtual ~ScreenHosting() = default;

    // The one event stream, created with the host and finished when it goes.
    virtual EventStream<ScreenEvent>& events() = 0;
    // Takes over a screen channel the control server detached and authorised.
    virtual void accept(ScreenChannelOffer offer) = 0;
    virtual void setMode(ScreenMode mode, const std::string& deviceId) = 0;
    virtual void setPlacement(ScreenPlacement placement, const std::string& deviceId) = 0;
    virtual void setTouchEnabled(bool enabled) = 0;
    virtual void disconnect() = 0;
    virtual void revoke(const std::string& deviceId) = 0;
    virtual void bringWindowsBack() = 0;
    // The resume grants to keep across a quit: device id → end instant.
    virtual std::map<std::string, Instante> quitResumeGrants() = 0;
    // Stops the engine; returns once it has stopped, within about a second.
    virtual void shutdown() = 0;
};

}  // namespace quorveline
