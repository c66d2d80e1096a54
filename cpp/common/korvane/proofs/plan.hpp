// The plan of an analysis that fixes: once every module is checked, the facts its walk
// gathered (field_writes.hpp) are sorted out for each module with findings whose fix
// needs a proof, so that the module's fix task carries what its proofs read.
#pragma once

#include <korvane/proofs/field_writes.hpp>

namespace korvane::proofs {

namespace plan_detail {

inline py::list listed(const py::dict& by_key, py::handle key) {
    PyObject* found = PyDict_GetItemWithError(by_key.ptr(), key.ptr());
    if (!found && PyErr_Occurred()) throw py::error_already_set();
    return found ? py::reinterpret_borrow<py::list>(found) : py::list();
}

// name -> entries (path, line, reason, module name, site) of the modules checked, for
// the names asked (and mappings that may write any of them), from the shares
// (path, module name, facts) of the walks.
inline py::dict walked_entries(py::handle shares, const py::set& names) {
    py::dict by_name;
    py::str any(kAnyName);
    for (py::handle share : shares) {
        py::object path = share[py::int_(0)], modname = share[py::int_(1)];
        py::dict facts = share[py::int_(2)];
        for (auto item : facts) {
            if (!names.contains(item.first) && !equals(item.first, any)) continue;
            for (py::handle fact : item.second)
                append_under(by_name, item.first,
                             py::make_tuple(path, fact[py::int_(0)], fact[py::int_(1)], modname, fact[py::int_(2)]));
        }
    }
    return by_name;
}

}  // namespace plan_detail

// path -> {name: (entries, modules to read)}: the inputs of the proofs of each module's
// nullable string fields.  `names_by_path` holds the field names of each module's
// findings, `shares` the walks' facts, `outside` name -> the modules the analysis did
// not check that the proof reads itself, `files` name -> the settled entries of
// fixtures and modules the analysis could not read.
inline py::dict plans_by_path(py::handle shares, const py::dict& names_by_path, const py::set& names,
                              const py::dict& outside, const py::dict& files) {
    using namespace plan_detail;
    py::dict entries = walked_entries(shares, names);
    py::list any = listed(entries, py::str(kAnyName));
    py::dict by_name;  // name -> (entries, modules to read)
    for (py::handle name : names) {
        py::list own = listed(entries, name);
        own.attr("extend")(any);
        own.attr("extend")(listed(files, name));
        by_name[name] = py::make_tuple(own, listed(outside, name));
    }
    py::dict plans;
    for (auto item : names_by_path) {
        py::dict plan;
        for (py::handle name : item.second) plan[name] = by_name[name];
        plans[item.first] = plan;
    }
    return plans;
}

}  // namespace korvane::proofs
