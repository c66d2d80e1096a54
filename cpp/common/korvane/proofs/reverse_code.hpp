// Whether a migration's RunPython operation may get a reverse code that does nothing
// (`RunPython.noop`): its forward code may run a second time after such a rollback and
// leave the rows as one run did.  What the forward code runs is read as
// runpython_code.hpp tells, what each node of it does on a second run as
// rerun_effects.hpp tells.
//
// The whole of that code is read before the answer.  A hazard stops the no-op reverse
// code, and the answer names the first one in line order: rows created (`create`,
// `bulk_create`, `save()` of an instance built or of a copy whose key was cleared),
// rows deleted, SQL that inserts, deletes, changes the schema or updates a column from
// its own value, a field changed by a transform of its own value that a second run
// applies again (`F("views") + 1`, `row.tags.append(...)`, a prefix; `strip()` and
// `lower()` settle), and a field or model that a later operation of the same migration
// removes while the forward code reads it.  Creating rows of a model the same
// migration creates, or under a test of the same model's rows (`exists()`, a `get` in
// a `try`), is no hazard.  Where there is no hazard, a call whose effect cannot be
// read (a library's function outside the known ones, a task queued, a class loaded by
// its dotted path) stops it, and the answer names the first such call.  Reads, updates
// of rows that exist, the repeatable writes of Django (`get_or_create`, a related
// manager's `add` and `set`), library context managers (`transaction.atomic()`), and
// Python's own values and methods stop nothing.
#pragma once

#include <korvane/common.hpp>
#include <korvane/proofs/reasons.hpp>
#include <korvane/proofs/rerun_effects.hpp>
#include <korvane/proofs/runpython_code.hpp>

#include <tuple>

namespace korvane::proofs {

inline const char* effect_wording(Effect effect) {
    switch (effect) {
        case Effect::kCreates: return kCreatesRows;
        case Effect::kDeletes: return kDeletesRows;
        case Effect::kRunsSql: return kRunsSql;
        case Effect::kOwnValues: return kChangesByOwnValues;
        default: return kUnreadEffect;
    }
}

// `reason: path:line` of a node: the module's file relative to the working directory
// (the project root on the fix roads), and the line of the node or of the nearest node
// around it that has one.
inline py::str reason_at_node(const char* reason, py::handle node) {
    py::object line = py::none();
    for (py::object at = py::reinterpret_borrow<py::object>(node); at && !at.is_none() && line.is_none();
         at = getattr_or_null(at, KORVANE_NAME("parent")))
        line = getattr_or_null(at, KORVANE_NAME("lineno"));
    py::object module = node.attr(KORVANE_NAME("root"))();
    py::object path = module.attr(KORVANE_NAME("file"));
    if (path.is_none()) return reason_at(py::str(reason), module.attr(KORVANE_NAME("name")), line);
    try {
        py::object relative = import_attr("os.path", "relpath")(path);
        if (!truthy(relative.attr("startswith")(".."))) path = relative;
    } catch (py::error_already_set& e) {
        if (!is_ordinary(e)) throw;
    }
    return reason_at(py::str(reason), path, line);
}

// The place of a node in line order: the migration's own lines first, then the other
// modules' by line; nodes a fix made without a position sort last.
inline std::tuple<bool, long, long> position_of(py::handle node, py::handle module) {
    py::object line = getattr_or_null(node, KORVANE_NAME("lineno"));
    py::object column = getattr_or_null(node, KORVANE_NAME("col_offset"));
    if (!line || !column || !PyLong_Check(line.ptr()) || !PyLong_Check(column.ptr())) return {true, 1L << 30, 0};
    return {!in_module(node, module), PyLong_AsLong(line.ptr()), PyLong_AsLong(column.ptr())};
}

// The first node in line order of one kind of stop.
struct FirstPlace {
    py::object node;
    std::tuple<bool, long, long> at;
    Effect effect = Effect::kNone;

    void offer(py::handle candidate, Effect kind, py::handle module) {
        std::tuple<bool, long, long> place = position_of(candidate, module);
        if (node && !(place < at)) return;
        node = py::reinterpret_borrow<py::object>(candidate);
        at = place;
        effect = kind;
    }
};

// The app a migration module belongs to: the package above its `migrations` package.
inline py::object app_label_of(py::handle module) {
    py::list parts = module.attr(KORVANE_NAME("name")).attr("split")(".");
    for (Py_ssize_t i = static_cast<Py_ssize_t>(py::len(parts)) - 1; i > 0; --i)
        if (is_text(parts[i], "migrations")) return parts[i - 1];
    return py::object();
}

// What the proof reads of the migration around a RunPython call: the list of
// operations that holds it, the models its `CreateModel` operations create and the
// related managers of their relations.
inline void read_migration(ForwardCode& code, py::handle call) {
    code.app_label = app_label_of(code.module);
    py::object parent = getattr_or_null(call, KORVANE_NAME("parent"));
    if (!parent || !korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "List"))) return;
    code.operations = parent;
    for (py::handle operation : parent.attr(KORVANE_NAME("elts"))) {
        if (!korvane::isinstance(operation, KORVANE_IMPORTED("astroid", "Call"))) continue;
        py::object kind = callee_name(operation);
        py::object name = kind && is_text(kind, "CreateModel") ? operation_text(operation, "name", 0) : py::object();
        if (!name) continue;
        code.created.add(name.attr("lower")());
        code.accessors.add(concat(name.attr("lower")(), py::str("_set")));
        bool spread = false;
        py::object fields = runpython_argument(operation, 1, "fields", spread);
        for (py::handle field : fields ? fields.attr(KORVANE_NAME("nodes_of_class"))(KORVANE_IMPORTED("astroid", "Keyword"))
                                       : py::iterable(py::list()))
            if (is_text(field.attr(KORVANE_NAME("arg")), "related_name") && is_str_const(field.attr(KORVANE_NAME("value"))))
                code.accessors.add(field.attr(KORVANE_NAME("value")).attr(KORVANE_NAME("value")).attr("lower")());
    }
}

// The first hazard of the forward code in line order, worded with its place; where
// there is none, the first call whose effect cannot be read; null when a second run
// leaves the rows as one run did.
inline py::object first_stop(py::handle call) {
    ForwardCode code;
    code.module = call.attr(KORVANE_NAME("root"))();
    bool spread = false;
    py::object forward = runpython_argument(call, 0, "code", spread);
    if (forward) code.bodies = code_run_by(forward, code.module, Reach::kProject, &code.called);
    if (code.bodies.empty()) return reason_at_node(kUnreadForwardCode, forward ? forward : call);
    for (const py::object& body : code.bodies) code.read.add(body);
    read_migration(code, call);
    FirstPlace hazard, unread;
    for (const py::object& body : code.bodies)
        for_each_run_node(body, [&](py::handle node) {
            Effect effect = node_effect(code, node);
            if (effect == Effect::kUnread) unread.offer(node, effect, code.module);
            else if (effect != Effect::kNone) hazard.offer(node, effect, code.module);
        });
    py::object removed = removed_source(code, call);
    if (removed && (!hazard.node || position_of(removed, code.module) < hazard.at))
        return reason_at_node(kRemovesSource, removed);
    if (hazard.node) return reason_at_node(effect_wording(hazard.effect), hazard.node);
    if (unread.node) return reason_at_node(kUnreadEffect, unread.node);
    return py::object();
}

// Why the RunPython operation `call` may not get a reverse code that does nothing:
// "<what the forward code does>: path:line" (`the forward code creates rows: ...`);
// null when running its forward code again changes nothing.  Code the proof cannot
// read to the end (inference giving up on odd code) stops it at the operation.
inline py::object reverse_code_stop(py::handle call) {
    try {
        return first_stop(call);
    } catch (py::error_already_set& e) {
        if (!is_ordinary(e)) throw;
        return reason_at_node(kUnreadForwardCode, call);
    }
}

}  // namespace korvane::proofs
