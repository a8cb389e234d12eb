// The first records of a new data folder: the six grades, the four levels,
// the first user and, on request, sample contacts, diary days and documents.
#pragma once

#include <string>

#include "app/schema/DataFolder.h"

namespace mavrel::schema {

// Writes the seeds into the tables of `folder` through the component layer
// (the default session, whose table passwords must already open them).
// `today` dates the user's entry and the samples.
void WriteSeeds(const std::string& folder, const TInitOptions& options, double today);

}  // namespace mavrel::schema
