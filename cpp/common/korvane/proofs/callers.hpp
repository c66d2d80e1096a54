// What the callers of a project function pass for a parameter that the function writes
// into a call as a mapping (`def bump(model, filter_kwargs):
// model.objects.create(**filter_kwargs)`).  Its keys are known when every call of the
// function in the project passes a mapping of known keys (mappings.hpp), one call level
// up: a call that passes another value or spreads its arguments, a use of the function
// other than a call, a module naming it that cannot be read, more calls than
// kMostCallers, and no call at all (it is called from outside the project) leave them
// unknown.
#pragma once

#include <korvane/proofs/call_targets.hpp>
#include <korvane/proofs/mappings.hpp>
#include <korvane/proofs/project_reading.hpp>

namespace korvane::proofs {

// More calls of one function than this and what its callers pass is not read.
constexpr int kMostCallers = 64;

namespace callers_detail {

// The position of a parameter among those a call may pass by position; -1 for a
// keyword-only one.
inline Py_ssize_t parameter_position(py::handle function, py::handle param) {
    py::object args = function.attr(KORVANE_NAME("args"));
    Py_ssize_t position = 0;
    for (const py::str* kind : {&KORVANE_NAME("posonlyargs"), &KORVANE_NAME("args")}) {
        py::object names = getattr_or_null(args, *kind);
        if (!names || names.is_none()) continue;
        for (py::handle arg : names) {
            if (equals(arg.attr(KORVANE_NAME("name")), param)) return position;
            ++position;
        }
    }
    return -1;
}

// Whether the parameter's default passes nothing: None, or no default at all.
inline bool default_passes_nothing(py::handle function, py::handle param) {
    try {
        py::object value = function.attr(KORVANE_NAME("args")).attr(KORVANE_NAME("default_value"))(param);
        return is_none_const(value);
    } catch (py::error_already_set& e) {
        if (!e.matches(KORVANE_IMPORTED("astroid.exceptions", "NoDefault"))) throw;
        return true;
    }
}

// The value a call passes for the parameter at `position` (by keyword or position);
// null when it passes none.  False where the call spreads arguments that may hold it.
inline bool passed_value(py::handle call, py::handle param, Py_ssize_t position, py::object& value) {
    bool spread = false;
    for (py::handle keyword : list_of(call.attr(KORVANE_NAME("keywords")))) {
        py::object arg = keyword.attr(KORVANE_NAME("arg"));
        if (arg.is_none()) spread = true;
        else if (equals(arg, param)) value = keyword.attr(KORVANE_NAME("value"));
    }
    if (value) return true;
    py::list args = list_of(call.attr(KORVANE_NAME("args")));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(args.ptr()) && i <= position; ++i) {
        if (korvane::isinstance(args[i], KORVANE_IMPORTED("astroid", "Starred"))) return false;
        if (i == position) value = args[i];
    }
    return value || !spread;
}

// Whether `callee`, what inference gives for a name, is the function itself.
inline bool is_function(py::handle callee, py::handle function) {
    py::object node = function_of(callee);
    if (same(node, function)) return true;
    return korvane::isinstance(node, KORVANE_IMPORTED("astroid", "FunctionDef")) &&
           equals(node.attr(KORVANE_NAME("qname"))(), function.attr(KORVANE_NAME("qname"))()) &&
           equals(node.attr(KORVANE_NAME("lineno")), function.attr(KORVANE_NAME("lineno")));
}

// What one mention of the function's name passes, added to `passed` as (path, module
// name, key, value node); false where it leaves the keys unknown.
inline bool mention_passes(py::handle mention, py::handle function, py::handle param, py::handle module,
                           int& calls, py::list& passed) {
    py::object callee = inferred(mention);
    if (callee && !is_function(callee, function)) return true;  // another object of that name
    py::object call = mention.attr(KORVANE_NAME("parent"));
    if (!korvane::isinstance(call, KORVANE_IMPORTED("astroid", "Call")) || !same(call.attr(KORVANE_NAME("func")), mention))
        return false;  // handed on as a value: it may be called anywhere
    if (++calls > kMostCallers) return false;
    Py_ssize_t position = callers_detail::parameter_position(function, param);
    bool bound = korvane::isinstance(mention, KORVANE_IMPORTED("astroid", "Attribute")) &&
                 !is_text(function.attr(KORVANE_NAME("type")), "function") &&
                 !is_text(function.attr(KORVANE_NAME("type")), "staticmethod");
    if (bound && position >= 0) --position;
    py::object value;
    if (!passed_value(call, param, position, value)) return false;
    if (!value) return default_passes_nothing(function, param);
    KnownItems known = known_items(value);
    if (!known.known || known.parameter) return false;
    for (py::handle item : known.items)
        passed.append(py::make_tuple(module[py::int_(0)], module[py::int_(1)], item[py::int_(0)], item[py::int_(1)]));
    return true;
}

}  // namespace callers_detail

// What the calls of `function` in the project's `modules` ((path, module name), the
// function's own among them) pass for its parameter `param`: (path, module name, key,
// value node) in `passed`, and true; false where the keys are not known.
inline bool passed_items(Reading& reading, py::handle function, py::handle param, py::handle modules,
                         py::list& passed) {
    py::object name = function.attr(KORVANE_NAME("name"));
    py::object encoded = name.attr("encode")("utf-8");
    int calls = 0;
    py::tuple mentions = py::make_tuple(KORVANE_IMPORTED("astroid", "Name"), KORVANE_IMPORTED("astroid", "Attribute"));
    for (py::handle module : modules) {
        py::object path = module[py::int_(0)], modname = module[py::int_(1)];
        py::object data = file_bytes(path);
        if (!data) return false;
        if (!contains(data, encoded)) continue;
        py::object tree = reading.tree_for(path, modname);
        for (py::handle mention : tree.attr(KORVANE_NAME("nodes_of_class"))(mentions)) {
            py::object written = written_name(mention);
            if (!written || !equals(written, name)) continue;
            if (!callers_detail::mention_passes(mention, function, param, module, calls, passed)) return false;
        }
    }
    return calls > 0;  // a function the project never calls is called from elsewhere
}

}  // namespace korvane::proofs
