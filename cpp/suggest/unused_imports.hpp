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
// suggestion of the same import must not carry this one's removal.  `last_reads`: the
// fixes took names from the statement, and it held the last reads of each of them,
// so that its import edit serves it alone.
struct Released {
    std::vector<ReleasedImport> changed;
    bool last_reads = false;
};
Released release_for_statement(py::handle atok, py::handle statement);

// An import statement that binds names (`names`) that a fixed statement reads now
// and that no import of the module bound as read: the statement's suggestion applied
// alone needs the import's.
struct NeededImport {
    py::object statement;
    py::list names;
};

// The imports that `statement`, as the fixes left it, needs; each is handed on to the
// module's `replace_other_nodes`, so that its suggestion is made with the statement's.
std::vector<NeededImport> imports_needed_by(py::handle atok, py::handle statement);

// Puts back into `imp`, an import the fixes edited, each entry they took out whose
// name is still read where the import's suggestion is applied: the module as read,
// or, with `joined` (a statement whose suggestion forms one block with the import's),
// the module as read with that statement as the fixes left it.  A name goes only with
// its last use.  What it changed, to be put back (`put_back`).
std::vector<ReleasedImport> keep_read_entries(py::handle atok, py::handle imp, py::handle joined);
void put_back(const std::vector<ReleasedImport>& released);

}  // namespace korvane::suggest
