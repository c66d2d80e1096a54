// Imports that the fixes left without a use: what the roads that run fixes call once
// the fixes have run.
#pragma once

#include "suggest.hpp"

#include <vector>

namespace korvane::suggest {

// An import statement whose names a suggestion changed, with the names it held before.
struct ReleasedImport {
    py::object statement;
    py::object names;
};

// The imports of names that the fixes took the last use of in `statement`, on the
// suggestion road: the name is used nowhere else in the module as read, and no longer
// in the statement.  Each such entry leaves its import statement, which is handed on
// to the module's `replace_other_nodes`; a statement left without names keeps an
// empty list of names, and its lines go.  What it changed, to be put back once the
// suggestion is made (`put_back`): a suggestion is applied alone, so a later
// suggestion of the same import must not carry this one's removal.
std::vector<ReleasedImport> release_for_statement(py::handle atok, py::handle statement);
void put_back(const std::vector<ReleasedImport>& released);

}  // namespace korvane::suggest
