// StartSqlEngine: registers the SQL engine's services with the expression
// layer (sub-selects under IN, the number of a sub-select's columns).
//
// Called once after the engine's start (by the component layer's start and
// by test fixtures), before any statement is prepared; never lazily, since
// the registration is global and not locked. Full-text search keeps the
// engine's own service: a column node bound by SQL names its table's cursor.
#pragma once

namespace ostrel {

void StartSqlEngine();

}  // namespace ostrel
