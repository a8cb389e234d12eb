/*
 * Holds the one registered set of engine services in a function-local static, replaced whole by
 * SetExpEngineHooks and read by reference through GetExpEngineHooks.
 */
#include "db/expr/ExpEngineHooks.h"

#include <string>
#include <utility>

#include "db/base/EngineErrors.h"

namespace ostrel {
namespace {

TExpEngineHooks& Hooks() {
  static TExpEngineHooks hooks;
  return hooks;
}

}  // namespace

void SetExpEngineHooks(TExpEngineHooks hooks) {
  Hooks() = std::move(hooks);
}

const TExpEngineHooks& GetExpEngineHooks() {
  return Hooks();
}

void RaiseMissingExpService(std::string_view what) {
  ReportEngineError(OSTREL_SQLPARSE, {.Text = std::string(what) + " is not available in this engine"});
}

}  // namespace ostrel
