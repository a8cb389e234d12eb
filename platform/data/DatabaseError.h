// The dataset model's database error: every failure that a dataset, field,
// parameter or data link reports, and the base of the engine's own error.
#pragma once

#include <stdexcept>
#include <string>

namespace platform::data {

class EDatabaseError : public std::runtime_error {
 public:
  explicit EDatabaseError(const std::string& message) : std::runtime_error(message) {}
  const std::string Message() const { return what(); }
};

}  // namespace platform::data
