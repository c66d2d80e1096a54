// What the fixes of model fields whose proofs read the whole project need to know of it
// before they edit (a nullable string field's empty default, C2000; a huge CharField's
// TextField, C2006): the facts of every place that writes into a field of that name,
// expects its None, names it for a form, a filter set or a serializer, stores null in
// a fixture, names it in a unique set, or names it where the analysis could not read.
//
// On an analysis that fixes, the model field checker gathers the facts on its walk of
// each module (in this process, or in the workers, whose shares come back with their
// results).  Once every module is checked and the NULL index applied, the facts of the
// names of the C2000 and C2006 records left are planned for each module with such
// records: for each name, the entries (path, line, reason, module name, site) of the
// modules checked, the fixtures and the modules the analysis could not read, the
// project's other modules that may hold facts about it (a change set of some modules
// only), which the proofs read themselves, and the checks (code, model, line) its
// records ask.  The fix task of the module hands the plan to the fixes; what the proofs
// infer, they infer there, in the process that checked the modules.  The facts, the
// plan and the proofs themselves are in korvane/proofs/; this file takes them off the
// analysis's linter and hands them on.
#include "checker.hpp"

#include <korvane/proofs/proofs.hpp>
#include <korvane/text.hpp>

namespace korvane::checker {

namespace {

// The linter attributes: whether the model field checker gathers facts on this
// linter's walks, and path -> the plan of that module's fix task.
constexpr const char* kWanted = "korvane_field_facts";
constexpr const char* kPlans = "korvane_field_proof";

// The check a record asks of the proofs, (code, field name, model's qualified name,
// line):
// a finding whose fix needs one (a nullable string field, a huge CharField); a null
// object for any other record.
py::object proof_check(py::handle record) {
    if (!PyDict_Check(record.ptr())) return py::object();
    py::object code = record[py::str("message-id")];
    if (!is_text(code, "C2000") && !is_text(code, "C2006")) return py::object();
    py::object args = record[py::str("message")];
    PyObject* name = PyDict_Check(args.ptr()) ? PyDict_GetItemString(args.ptr(), "name") : nullptr;
    if (!name || !PyUnicode_Check(name)) return py::object();
    py::object module = record[py::str("module")], obj = record[py::str("obj")];
    py::object model = PyUnicode_Check(module.ptr()) && PyUnicode_Check(obj.ptr()) && truthy(obj)
                           ? py::object(py::str("{}.{}").format(module, obj))
                           : py::object(py::none());
    return py::make_tuple(code, py::reinterpret_borrow<py::object>(name), model, record[py::str("line")]);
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

}  // namespace

void note_field_facts_wanted(py::handle linter) {
    linter.attr(KORVANE_NAME(kWanted)) = py::bool_(has_fixer(linter));
}

void plan_field_proof(py::handle linter, py::handle project_root, py::handle linted_paths) {
    if (!has_fixer(linter)) return;
    linter.attr(KORVANE_NAME(kWanted)) = py::bool_(false);
    py::dict checks_by_path;  // path -> the checks of its records
    py::set names;
    py::list unreadable;
    for (py::handle record : linter.attr("reporter").attr("messages")) {
        if (is_unchecked(record)) unreadable.append(record[py::str("path")]);
        py::object check = proof_check(record);
        if (!check) continue;
        names.add(check[py::int_(1)]);
        append_under(checks_by_path, record[py::str("path")], check);
    }
    linter.attr(KORVANE_NAME(kPlans)) = py::dict();
    if (names.empty()) return;
    py::list outside_paths = modules_outside(project_root, linted_paths);
    py::dict texts;
    py::dict outside = outside_paths.empty() ? py::dict()
                                             : proofs::modules_to_read(project_root, outside_paths, py::list(names), texts);
    py::dict files = proofs::file_entries(project_root, py::list(names), unreadable);
    auto modules = [&]() -> py::object {
        py::list all;
        for (py::handle paths : {static_cast<py::handle>(linted_paths), static_cast<py::handle>(outside_paths)})
            for (py::handle path : paths)
                all.append(py::make_tuple(path, proofs::module_name_of(path)));
        return std::move(all);
    };
    linter.attr(KORVANE_NAME(kPlans)) = proofs::plans_by_path(walked_facts(linter), checks_by_path, outside, files, modules);
}

py::object field_proof_inputs(py::handle linter, py::handle path) {
    py::object plans = getattr_or_null(linter, KORVANE_NAME(kPlans));
    if (!plans || !PyDict_Check(plans.ptr())) return py::none();
    PyObject* plan = PyDict_GetItemWithError(plans.ptr(), path.ptr());
    if (!plan && PyErr_Occurred()) throw py::error_already_set();
    return plan ? py::reinterpret_borrow<py::object>(plan) : py::none();
}

void use_field_proof(py::handle path, py::handle inputs) {
    colspecs_attr("_use_field_proofs")(inputs);
    if (inputs.is_none()) return;
    // Settled now, while the trees are the analysis's: the fix parses its module again.
    py::object stop = colspecs_attr("_field_proof_stop");
    for (auto item : py::reinterpret_borrow<py::dict>(inputs)) {
        for (py::handle check : item.second[py::int_(2)]) {
            note_worker_job(py::str("while proving {} for {} ({}:{})")
                                .format(check[py::int_(0)], item.first, path, check[py::int_(2)]));
            stop(check[py::int_(0)], item.first, check[py::int_(1)]);
        }
    }
    note_worker_job(py::none());
}

}  // namespace korvane::checker
