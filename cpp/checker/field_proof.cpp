// What the fix of a nullable string field (C2000) needs to know of the whole project
// before it makes the field default to the empty text: every place that writes into
// a field of that name, expects its None, stores null in a fixture, names it in a
// unique set, or names it where the analysis could not read.
//
// On an analysis that fixes, the model field checker gathers the facts of field
// writes on its walk of each module (in this process, or in the workers, whose shares
// come back with their results).  Once every module is checked and the NULL index applied, the facts of
// the names of the C2000 records left are planned for each module with such records:
// for each name, the entries (path, line, reason, module name, site) of the modules
// checked, the fixtures and the modules the analysis could not read, and the
// project's other modules that name it (a change set of some modules only), which the
// proof reads itself.  The fix task of the module hands the plan to the fix; what
// the proof infers, it infers there, in the process that checked the modules.  The
// facts, the plan and the proof themselves are in korvane/proofs/; this file takes
// them off the analysis's linter and hands them on.
#include "checker.hpp"

#include <korvane/proofs/proofs.hpp>
#include <korvane/text.hpp>

namespace korvane::checker {

namespace {

// The linter attributes: whether the model field checker gathers facts on this
// linter's walks, and path -> the plan of that module's fix task.
constexpr const char* kWanted = "korvane_field_facts";
constexpr const char* kPlans = "korvane_field_proof";

bool is_c2000(py::handle record) {
    return PyDict_Check(record.ptr()) && is_text(record[py::str("message-id")], "C2000");
}

// Whether a record says that its module could not be checked.
bool is_unchecked(py::handle record) {
    return PyDict_Check(record.ptr()) &&
           (is_text(record[py::str("type")], "fatal") || is_text(record[py::str("message-id")], "E0001"));
}

// The shares (path, module name, facts) the linter's model field checker gathered.
py::list walked_facts(py::handle linter) {
    py::list shares;
    for (py::handle gathered : gathered_on_walks(linter, "field_fact_shares")) shares.attr("extend")(gathered);
    return shares;
}

// name -> (path, module name) of the project's modules outside the change set that
// may hold facts about it, for the proof to read.
py::dict outside_modules(py::handle project_root, py::handle linted, const py::set& names) {
    py::list outside = modules_outside(project_root, linted);
    if (outside.empty()) return py::dict();
    py::dict texts;
    return proofs::modules_to_read(project_root, outside, py::list(names), texts);
}

}  // namespace

void note_field_facts_wanted(py::handle linter) {
    linter.attr(KORVANE_NAME(kWanted)) = py::bool_(has_fixer(linter));
}

void plan_field_proof(py::handle linter, py::handle project_root, py::handle linted_paths) {
    if (!has_fixer(linter)) return;
    linter.attr(KORVANE_NAME(kWanted)) = py::bool_(false);
    py::dict names_by_path;  // path -> names of its C2000 records
    py::set names;
    py::list unreadable;
    for (py::handle record : linter.attr("reporter").attr("messages")) {
        if (is_unchecked(record)) unreadable.append(record[py::str("path")]);
        if (!is_c2000(record)) continue;
        py::object args = record[py::str("message")];
        PyObject* name = PyDict_Check(args.ptr()) ? PyDict_GetItemString(args.ptr(), "name") : nullptr;
        if (!name || !PyUnicode_Check(name)) continue;
        names.add(name);
        append_under(names_by_path, record[py::str("path")], name);
    }
    linter.attr(KORVANE_NAME(kPlans)) = py::dict();
    if (names.empty()) return;
    py::dict outside = outside_modules(project_root, linted_paths, names);
    py::dict files = proofs::file_entries(project_root, py::list(names), unreadable);
    linter.attr(KORVANE_NAME(kPlans)) = proofs::plans_by_path(walked_facts(linter), names_by_path, names, outside, files);
}

py::object field_proof_inputs(py::handle linter, py::handle path) {
    py::object plans = getattr_or_null(linter, KORVANE_NAME(kPlans));
    if (!plans || !PyDict_Check(plans.ptr())) return py::none();
    PyObject* plan = PyDict_GetItemWithError(plans.ptr(), path.ptr());
    if (!plan && PyErr_Occurred()) throw py::error_already_set();
    return plan ? py::reinterpret_borrow<py::object>(plan) : py::none();
}

void use_field_proof(py::handle inputs) {
    colspecs_attr("_use_empty_default_proof")(inputs);
    if (inputs.is_none()) return;
    // Settled now, while the trees are the analysis's: the fix parses its module again.
    py::object stop = colspecs_attr("_empty_default_stop");
    for (auto item : py::reinterpret_borrow<py::dict>(inputs)) stop(item.first);
}

}  // namespace korvane::checker
