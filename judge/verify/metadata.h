// problem.yaml's keys held to the types the formats give them: a name that is a string (or,
// from 2023-07 on, a map of languages to strings), a uuid, a licence of the formats' list, a
// type of their words, limits that are numbers. The judge reads what it needs and passes over
// the rest; the organiser's check says what another system would refuse.
#pragma once

#include <string>

#include "package_shape.h"

namespace judge {

// The findings on `root`/problem.yaml, added to `found`: a key of the wrong type or value is an
// error, a key the version requires and the package leaves out a warning. Nothing where the
// package has no problem.yaml (a plain directory, or a legacy package without one).
void check_metadata(const std::string& root, ShapeFindings& found);

}  // namespace judge
