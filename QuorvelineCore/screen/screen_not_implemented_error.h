#pragma once

#include <string>

#include "QuorvelineCore/common/error.h"

namespace quorveline {

// Marks a piece of the extra display that exists only as a contract so far.
// Nothing throws it today.
class ScreenNotImplementedError : public Error {
  public:
    explicit ScreenNotImplementedError(std::string feature)
        : Error(feature + ": ainda não implementado (contrato de P1)"),
          feature_(std::move(feature)) {}

    // What is missing; the message adds the fixed suffix to it.
    const std::string& feature() const { return feature_; }

  private:
    std::string feature_;
};

}  // namespace quorveline
