// EReportError: the failure of a report's generation, print or export (a
// picture that cannot be read, a field the data set lacks, a file that cannot
// be written). Errors raised by a report's own handlers pass through
// unchanged; this type is only what the report platform itself raises.
#pragma once

#include <stdexcept>
#include <string>

namespace desktop::report {

class EReportError : public std::runtime_error {
 public:
  explicit EReportError(const std::string& message) : std::runtime_error(message) {}
};

// The user stopped the run (its progress window's Cancel): nothing is shown
// or printed, and nobody is told of an error.
class EReportCancelled : public EReportError {
 public:
  EReportCancelled() : EReportError("The report was cancelled") {}
};

}  // namespace desktop::report
