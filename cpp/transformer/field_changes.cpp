// The model field declarations a fixed text changes in a way that a migration records:
// the fixes that change a field's class or its options (null, blank, default), which
// Django's migration state holds.  Dropping a redundant default (C2002) changes nothing
// there.
#include "transformer.hpp"

#include <korvane/text.hpp>

#include <unordered_set>

namespace korvane::transformer {

namespace {

const char* const kMigratedCodes[] = {"C2000", "C2003", "C2006", "C2008"};

bool is_migrated_code(py::handle code) {
    for (const char* migrated : kMigratedCodes)
        if (is_text(code, migrated)) return true;
    return false;
}

}  // namespace

long changed_field_declarations(py::handle answers) {
    // one declaration that several fixes answered counts once
    std::unordered_set<PyObject*> declarations;
    for (py::handle answer : answers) {
        if (is_migrated_code(answer[py::int_(0)])) declarations.insert(answer[py::int_(1)].ptr());
    }
    return static_cast<long>(declarations.size());
}

}  // namespace korvane::transformer
