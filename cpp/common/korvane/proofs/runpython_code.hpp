// What a migration's RunPython operations run: the function each is given (a function
// of the module, a lambda, an instance of a module class with `__call__`, a method of
// one) and what that code calls: every name in it that reads a function or class of the
// module, and every call that inference resolves to one; at the project's reach also
// the functions of its other modules that it calls, each body once, up to a bound.
#pragma once

#include <korvane/common.hpp>
#include <korvane/proofs/call_targets.hpp>
#include <korvane/proofs/nodes.hpp>
#include <korvane/text.hpp>

#include <utility>
#include <vector>

namespace korvane::proofs {

// Whether a call is a RunPython operation: `migrations.RunPython(...)` or `RunPython(...)`.
inline bool is_runpython(py::handle call) {
    py::object name = callee_name(call);
    return name && is_text(name, "RunPython");
}

// The argument of a RunPython call at `position` or named `keyword`: its forward code
// (0, "code") or reverse code (1, "reverse_code").  Null when the call does not name it;
// `spread` is set when a `*` or `**` argument may carry it.
inline py::object runpython_argument(py::handle call, size_t position, const char* keyword,
                                     bool& spread) {
    spread = false;
    py::handle starred = KORVANE_IMPORTED("astroid", "Starred");
    size_t index = 0;
    for (py::handle arg : list_of(call.attr(KORVANE_NAME("args")))) {
        if (korvane::isinstance(arg, starred)) {
            spread = true;
            return py::object();
        }
        if (index++ == position) return py::reinterpret_borrow<py::object>(arg);
    }
    for (py::handle kw : list_of(call.attr(KORVANE_NAME("keywords")))) {
        py::object arg = kw.attr(KORVANE_NAME("arg"));
        if (arg.is_none()) spread = true;
        else if (is_text(arg, keyword)) return kw.attr(KORVANE_NAME("value"));
    }
    return py::object();
}

// The module tree a node belongs to; null where it has none.
inline py::object root_of(py::handle node) {
    try {
        return node.attr(KORVANE_NAME("root"))();
    } catch (py::error_already_set& e) {
        if (!is_ordinary(e)) throw;
        return py::object();
    }
}

// Whether a node belongs to the module `module` (identity of the trees' roots).
inline bool in_module(py::handle node, py::handle module) {
    py::object root = root_of(node);
    return root && same(root, module);
}

// How far the code a RunPython operation runs is followed: in its own module, or into
// the project's other modules too.
enum class Reach { kModule, kProject };

// Whether a node is code that is read at `reach`: of the module, or of a module of the
// project built from its source (no library, no tree built from a living module).
inline bool in_reach(py::handle node, py::handle module, Reach reach) {
    py::object root = root_of(node);
    if (!root) return false;
    if (same(root, module)) return true;
    if (reach == Reach::kModule) return false;
    py::object file = getattr_or_null(root, KORVANE_NAME("file"));
    return file && PyUnicode_Check(file.ptr()) && !is_library_tree(root);
}

// The method `name` of a class, defined in its own body; null otherwise.
inline py::object own_method(py::handle cls, const char* name) {
    py::object locals = getattr_or_null(cls, KORVANE_NAME("locals"));
    if (!locals || !PyDict_Check(locals.ptr())) return py::object();
    PyObject* bound = PyDict_GetItemString(locals.ptr(), name);
    if (!bound || !PyList_Check(bound) || PyList_GET_SIZE(bound) != 1) return py::object();
    py::object method = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(bound, 0));
    if (!korvane::isinstance(method, KORVANE_IMPORTED("astroid", "FunctionDef"))) return py::object();
    return method;
}

// The values inference gives for a node, at most `most`; empty where it fails.  An
// Uninferable value is kept, so that a caller sees that one value is not known.
inline std::vector<py::object> inferred_values(py::handle node, size_t most = 8) {
    std::vector<py::object> values;
    try {
        for (py::handle value : node.attr(KORVANE_NAME("infer"))()) {
            values.push_back(py::reinterpret_borrow<py::object>(value));
            if (values.size() > most) return {};
        }
    } catch (py::error_already_set& e) {
        if (!is_ordinary(e)) throw;
        return {};
    }
    return values;
}

// The function read at `reach` that an inferred value runs when called: a function or
// a lambda, a method of a class (bound or not), `__call__` of an instance of one,
// `__init__` of a class.  Null for anything else.
inline py::object code_of_value(py::handle value, py::handle module, Reach reach) {
    if (korvane::isinstance(value, KORVANE_IMPORTED("astroid", "Lambda")))  // FunctionDef too
        return in_reach(value, module, reach) ? py::reinterpret_borrow<py::object>(value) : py::object();
    if (korvane::isinstance(value, KORVANE_IMPORTED("astroid.bases", "Proxy"))) {
        py::object proxied = getattr_or_null(value, KORVANE_NAME("_proxied"));
        if (!proxied || !in_reach(proxied, module, reach)) return py::object();
        if (korvane::isinstance(proxied, KORVANE_IMPORTED("astroid", "Lambda"))) return proxied;
        if (korvane::isinstance(proxied, KORVANE_IMPORTED("astroid", "ClassDef")))
            return own_method(proxied, "__call__");
        return py::object();
    }
    if (korvane::isinstance(value, KORVANE_IMPORTED("astroid", "ClassDef")) && in_reach(value, module, reach))
        return own_method(value, "__init__");
    return py::object();
}

// The bindings of a name in its scope; empty where the lookup fails.
inline py::list bindings_of(py::handle name) {
    try {
        return name.attr(KORVANE_NAME("lookup"))(name.attr(KORVANE_NAME("name")))[py::int_(1)];
    } catch (py::error_already_set& e) {
        if (!is_ordinary(e)) throw;
        return py::list();
    }
}

// The functions of the module that a name's bindings are, by the scope's own lookup:
// every binding a function or class of the module, else nothing (`known` false).
inline std::vector<py::object> looked_up_code(py::handle name, py::handle module, bool& known) {
    known = false;
    std::vector<py::object> code;
    py::list bindings = bindings_of(name);
    if (bindings.empty()) return code;
    py::handle function = KORVANE_IMPORTED("astroid", "FunctionDef");
    py::handle cls = KORVANE_IMPORTED("astroid", "ClassDef");
    for (py::handle binding : bindings) {
        bool is_function = korvane::isinstance(binding, function);
        if ((!is_function && !korvane::isinstance(binding, cls)) || !in_module(binding, module)) {
            code.clear();
            return code;
        }
        py::object body = is_function ? py::reinterpret_borrow<py::object>(binding) : own_method(binding, "__init__");
        if (body) code.push_back(body);
    }
    known = true;
    return code;
}

// The functions read at `reach` that calling `callee` runs first; `known` tells whether
// the callee is such code at all (a class without `__init__` runs none).
inline std::vector<py::object> code_called(py::handle callee, py::handle module, Reach reach, bool& known) {
    if (korvane::isinstance(callee, KORVANE_IMPORTED("astroid", "Name"))) {
        std::vector<py::object> code = looked_up_code(callee, module, known);
        if (known || reach == Reach::kModule) return code;
    }
    known = false;
    std::vector<py::object> code;
    if (korvane::isinstance(callee, KORVANE_IMPORTED("astroid", "Lambda"))) {
        known = in_module(callee, module);
        if (known) code.push_back(py::reinterpret_borrow<py::object>(callee));
        return code;
    }
    std::vector<py::object> values = inferred_values(callee);
    for (const py::object& value : values) {
        py::object body = code_of_value(value, module, reach);
        if (!body) return {};
        code.push_back(body);
    }
    known = !code.empty();
    return code;
}

// Calls `visit(node)` for every node of a body that runs with it: the nodes below a
// function or lambda, without the functions and classes defined in it (they run only
// when called, and are reached then).
template <typename Visit>
void for_each_run_node(py::handle body, Visit&& visit) {
    py::handle function = KORVANE_IMPORTED("astroid", "FunctionDef");
    py::handle cls = KORVANE_IMPORTED("astroid", "ClassDef");
    std::vector<py::object> pending{py::reinterpret_borrow<py::object>(body)};
    bool top = true;
    while (!pending.empty()) {
        py::object node = std::move(pending.back());
        pending.pop_back();
        if (!top && (korvane::isinstance(node, function) || korvane::isinstance(node, cls))) continue;
        top = false;
        visit(node);
        std::vector<py::object> children;
        for (py::handle child : node.attr(KORVANE_NAME("get_children"))())
            children.push_back(py::reinterpret_borrow<py::object>(child));
        for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(std::move(*it));
    }
}

// How many bodies of the project's other modules the proof reads for one operation.
constexpr size_t kMostProjectBodies = 24;

// Adds to `bodies` what the bodies already there call at `reach`, each body once: the
// functions and classes their names read, the code their calls reach.  `called`, when
// given, maps each call whose callee is such code to the bodies it runs.  Past the
// bound of project bodies nothing more is added, and a call of code left out is
// code not read.
inline void add_called_code(std::vector<py::object>& bodies, py::handle module, Reach reach,
                            py::dict* called = nullptr) {
    py::set seen;
    for (const py::object& body : bodies) seen.add(body);
    size_t foreign = 0;
    py::handle name_class = KORVANE_IMPORTED("astroid", "Name");
    py::handle call_class = KORVANE_IMPORTED("astroid", "Call");
    for (size_t next = 0; next < bodies.size(); ++next) {
        py::object body = bodies[next];
        for_each_run_node(body, [&](py::handle node) {
            // a name read (called or not), or the callee of a call that is no name
            py::object reached, call;
            if (korvane::isinstance(node, name_class)) {
                reached = py::reinterpret_borrow<py::object>(node);
                py::object parent = getattr_or_null(node, KORVANE_NAME("parent"));
                if (parent && korvane::isinstance(parent, call_class) && same(parent.attr(KORVANE_NAME("func")), node))
                    call = parent;
            } else if (korvane::isinstance(node, call_class)) {
                reached = node.attr(KORVANE_NAME("func"));
                if (korvane::isinstance(reached, name_class)) return;
                call = py::reinterpret_borrow<py::object>(node);
            } else {
                return;
            }
            // a function passed as a value is followed in the module alone
            bool known = false;
            std::vector<py::object> code = code_called(reached, module, call ? reach : Reach::kModule, known);
            if (!known) return;
            py::list runs;
            for (const py::object& one : code) {
                runs.append(one);
                if (seen.contains(one)) continue;
                bool outside = !in_module(one, module);
                if (outside && foreign >= kMostProjectBodies) continue;
                foreign += outside;
                seen.add(one);
                bodies.push_back(one);
            }
            if (called && call) (*called)[call] = runs;
        });
    }
}

// The code that running the RunPython argument `argument` runs at `reach`: the function
// it names and what that calls.  Empty when the argument is not code of the module.
inline std::vector<py::object> code_run_by(py::handle argument, py::handle module, Reach reach,
                                           py::dict* called = nullptr) {
    bool known = false;
    std::vector<py::object> bodies = code_called(argument, module, Reach::kModule, known);
    if (!known || bodies.empty()) return {};
    add_called_code(bodies, module, reach, called);
    return bodies;
}

// Every body of the module that its RunPython operations run, forward or reverse.
inline py::set code_run_by_runpython(py::handle module) {
    py::set run;
    for (py::handle call : module.attr(KORVANE_NAME("nodes_of_class"))(KORVANE_IMPORTED("astroid", "Call"))) {
        if (!is_runpython(call)) continue;
        const std::pair<size_t, const char*> arguments[] = {{0, "code"}, {1, "reverse_code"}};
        for (const auto& [position, keyword] : arguments) {
            bool spread = false;
            py::object argument = runpython_argument(call, position, keyword, spread);
            if (!argument) continue;
            for (const py::object& body : code_run_by(argument, module, Reach::kModule)) run.add(body);
        }
    }
    return run;
}

// Whether `node` lies in code that RunPython runs (`run`, from `code_run_by_runpython`):
// the nearest function around it is run, or a lambda around it on the way there is.
inline bool runs_in(py::handle node, const py::set& run) {
    py::handle function = KORVANE_IMPORTED("astroid", "FunctionDef");
    py::handle lambda = KORVANE_IMPORTED("astroid", "Lambda");
    for (py::object at = getattr_or_null(node, KORVANE_NAME("parent")); at && !at.is_none();
         at = getattr_or_null(at, KORVANE_NAME("parent"))) {
        if (!korvane::isinstance(at, lambda)) continue;  // FunctionDef is a Lambda
        if (run.contains(at)) return true;
        if (korvane::isinstance(at, function)) return false;
    }
    return false;
}

}  // namespace korvane::proofs
