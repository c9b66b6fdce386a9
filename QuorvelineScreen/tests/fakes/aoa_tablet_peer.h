#pragma once

// Runs tests/python/aoa_tablet.py with the tablet's end of a socket pair and
// talks to it in JSON lines. Ended by its PID when the object goes.

#include <string>

#include "fakes/python_peer.h"

namespace quorveline::testing {

class AoaTabletPeer : public PythonPeer {
  public:
    explicit AoaTabletPeer(int cableFd)
        : PythonPeer("QuorvelineScreen/tests/python/aoa_tablet.py", std::to_string(cableFd),
                     cableFd) {}
};

}  // namespace quorveline::testing
