// The plan of an analysis that fixes: once every module is checked, the facts its walk
// gathered (field_writes.hpp) are sorted out for each module with findings whose fix
// needs a proof, so that the module's fix task carries what its proofs read.
#pragma once

#include <korvane/proofs/field_writes.hpp>
#include <korvane/proofs/sites.hpp>

#include <functional>

namespace korvane::proofs {

namespace plan_detail {

inline py::list listed(const py::dict& by_key, py::handle key) {
    PyObject* found = PyDict_GetItemWithError(by_key.ptr(), key.ptr());
    if (!found && PyErr_Occurred()) throw py::error_already_set();
    return found ? py::reinterpret_borrow<py::list>(found) : py::list();
}

// name -> entries (path, line, reason, module name, site) of the modules checked, for
// the names asked (and the facts that may concern any of them), from the shares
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

// Whether the proofs of these entries need the project's modules: a parameter's site,
// whose keys are those its function's callers pass.
inline bool needs_callers(const py::list& entries) {
    for (py::handle entry : entries) {
        py::object site = entry[py::int_(4)];
        if (!site.is_none() && kind_is(site, "param")) return true;
    }
    return false;
}

// path -> {name: (entries, modules to read, checks, the project's modules or None)}:
// the inputs of the proofs of each module's fields.  `checks_by_path` holds the
// (code, field name, model, line) of each module's findings whose fix needs a proof,
// `shares` the walks' facts, `outside` name -> the modules the analysis did not check
// that the proofs read themselves, `files` name -> the settled entries of fixtures and
// of modules the analysis could not read, and `modules` gives the project's modules,
// (path, module name), handed on where a proof may look for the callers of a function.
inline py::dict plans_by_path(py::handle shares, const py::dict& checks_by_path, const py::dict& outside,
                              const py::dict& files, const std::function<py::object()>& modules) {
    using namespace plan_detail;
    py::set names;
    for (auto item : checks_by_path)
        for (py::handle check : item.second) names.add(check[py::int_(1)]);
    py::dict entries = walked_entries(shares, names);
    py::list any = listed(entries, py::str(kAnyName));
    py::object project = needs_callers(any) || py::len(outside) > 0 ? modules() : py::object(py::none());
    py::dict by_name;  // name -> (entries, modules to read)
    for (py::handle name : names) {
        py::list own = listed(entries, name);
        own.attr("extend")(any);
        own.attr("extend")(listed(files, name));
        by_name[name] = py::make_tuple(own, listed(outside, name));
    }
    py::dict plans;
    for (auto item : checks_by_path) {
        py::dict plan;
        py::dict checks;  // name -> [(code, model, line)]
        for (py::handle check : item.second)
            append_under(checks, check[py::int_(1)],
                         py::make_tuple(check[py::int_(0)], check[py::int_(2)], check[py::int_(3)]));
        for (auto named : checks) {
            py::tuple inputs = by_name[named.first];
            plan[named.first] = py::make_tuple(inputs[0], inputs[1], named.second, project);
        }
        plans[item.first] = plan;
    }
    return plans;
}

}  // namespace korvane::proofs
