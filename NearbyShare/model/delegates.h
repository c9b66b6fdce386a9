#pragma once

#include <optional>
#include <string>

#include "NearbyShare/engine/nearby_error.h"
#include "NearbyShare/model/remote_device_info.h"
#include "NearbyShare/model/transfer_metadata.h"

namespace quorveline::nearby {

class InboundNearbyConnection;

// Implemented by the application. The engine calls it through the executor the
// application gave it.
class MainAppDelegate {
  public:
    virtual ~MainAppDelegate() = default;
    // Asked once per offer; answer with NearbyConnectionManager::submitUserConsent.
    virtual void obtainUserConsent(const TransferMetadata& transfer,
                                   const RemoteDeviceInfo& device) = 0;
    // Told once per receiving connection that ended (also for ones never offered).
    virtual void incomingTransfer(const std::string& id,
                                  const std::optional<NearbyError>& error) = 0;
};

// Implemented by the manager; receiving connections call it through the
// application's executor.
class InboundNearbyConnectionDelegate {
  public:
    virtual ~InboundNearbyConnectionDelegate() = default;
    virtual void obtainUserConsent(const TransferMetadata& transfer, const RemoteDeviceInfo& device,
                                   InboundNearbyConnection& connection) = 0;
    virtual void connectionWasTerminated(InboundNearbyConnection& connection,
                                         const std::optional<NearbyError>& error) = 0;
};

// A client of the send side (nothing in the application is one yet). Every call
// arrives through the engine's application poster, in the order the engine
// made it.
class ShareExtensionDelegate {
  public:
    virtual ~ShareExtensionDelegate() = default;
    virtual void deviceDidAppear(const RemoteDeviceInfo& device) = 0;
    virtual void deviceDidDisappear(const std::string& endpointId) = 0;
    virtual void qrCodeDeviceDidAppear(const RemoteDeviceInfo& device) = 0;
    // The transfer's reports: connected with the PIN both screens show, then
    // accepted, progress (0...1) after each file chunk, and exactly one of
    // finished or failed.
    virtual void transferDidConnect(const std::string& pinCode) = 0;
    virtual void transferDidFail(const NearbyError& error) = 0;
    virtual void transferWasAccepted() = 0;
    virtual void transferDidProgress(double fraction) = 0;
    virtual void transferDidFinish() = 0;
};

}  // namespace quorveline::nearby
