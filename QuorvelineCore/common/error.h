#pragma once

#include <stdexcept>
#include <string>

namespace quorveline {

// Base of every error the core throws. The message is the Portuguese text that
// reaches logs and, where a caller shows it, the user.
class Error : public std::runtime_error {
  public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }
};

}  // namespace quorveline
