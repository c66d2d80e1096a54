// Folder paths written in a settings module, read without running it.  The settings
// builder folds `os.path` calls of constants; the `pathlib` spelling that Django's
// project template uses (`Path(__file__).resolve().parent.parent / "templates"`) and
// `os.path` calls of such paths are folded here, on the tree the builder made.
#include "meta.hpp"

#include <korvane/text.hpp>

namespace korvane::meta {

namespace {

// Names bound to names (`BASE_DIR = ROOT`) are followed this far: a name bound to
// itself ends here.
constexpr int kMaxDepth = 32;

py::object path_of(py::handle node, int depth);

bool is_name(py::handle node) { return korvane::isinstance(node, KORVANE_IMPORTED("astroid", "Name")); }
bool is_attribute(py::handle node) { return korvane::isinstance(node, KORVANE_IMPORTED("astroid", "Attribute")); }

// The name a call is made through: `Path` of `Path(...)` and of `pathlib.Path(...)`,
// `resolve` of `base.resolve()`; empty for any other callee.
py::object callee_name(py::handle func) {
    if (is_name(func)) return func.attr(KORVANE_NAME("name"));
    if (is_attribute(func)) return func.attr(KORVANE_NAME("attrname"));
    return py::str("");
}

// `os.path.<function>(...)` as written, whatever its arguments.
bool is_os_path_call(py::handle func) {
    return is_attribute(func) &&
           is_text(func.attr(KORVANE_NAME("expr")).attr(KORVANE_NAME("as_string"))(), "os.path");
}

// The paths of `nodes`, or a null object when one of them is no path.
py::object paths_of(py::handle nodes, int depth) {
    py::list parts;
    for (py::handle node : nodes) {
        py::object part = path_of(node, depth);
        if (!part) return py::object();
        parts.append(part);
    }
    return std::move(parts);
}

py::object joined(py::handle parts) {
    if (py::len(parts) == 0) return py::object();
    return KORVANE_IMPORTED("os.path", "join")(*py::reinterpret_borrow<py::list>(parts));
}

// The folder above a path, as `Path.parent` gives it ("a/b/" -> "a", "a" -> ".").
py::object parent_of(py::handle path) {
    py::object folder = KORVANE_IMPORTED("os.path", "dirname")(KORVANE_IMPORTED("os.path", "normpath")(path));
    return truthy(folder) ? folder : py::str(".");
}

py::object call_path(py::handle call, int depth) {
    if (truthy(call.attr(KORVANE_NAME("keywords")))) return py::object();
    py::object func = call.attr(KORVANE_NAME("func"));
    py::object name = callee_name(func);
    py::object args = call.attr(KORVANE_NAME("args"));
    if (is_os_path_call(func)) {
        py::object parts = paths_of(args, depth);
        if (!parts) return py::object();
        if (is_text(name, "join")) return joined(parts);
        if (py::len(parts) != 1) return py::object();
        if (is_text(name, "abspath")) return KORVANE_IMPORTED("os.path", "abspath")(parts[py::int_(0)]);
        if (is_text(name, "dirname")) return KORVANE_IMPORTED("os.path", "dirname")(parts[py::int_(0)]);
        return py::object();
    }
    for (const char* cls : {"Path", "PurePath", "PosixPath", "PurePosixPath"}) {
        if (is_text(name, cls)) {
            py::object parts = paths_of(args, depth);
            return parts ? joined(parts) : py::object();
        }
    }
    if ((is_text(name, "str") || is_text(name, "fspath")) && py::len(args) == 1) {
        return path_of(args[py::int_(0)], depth);
    }
    if (!is_attribute(func)) return py::object();
    py::object base = path_of(func.attr(KORVANE_NAME("expr")), depth);
    if (!base) return py::object();
    if ((is_text(name, "resolve") || is_text(name, "absolute")) && py::len(args) == 0) {
        return KORVANE_IMPORTED("os.path", "abspath")(base);
    }
    if (is_text(name, "joinpath")) {
        py::object parts = paths_of(args, depth);
        if (!parts) return py::object();
        parts.attr(KORVANE_NAME("insert"))(0, base);
        return joined(parts);
    }
    return py::object();
}

py::object path_of(py::handle node, int depth) {
    if (depth > kMaxDepth) return py::object();
    ++depth;
    if (is_name(node)) {
        py::object value = assigned_value(node);
        if (value) return path_of(value, depth);
        // `__file__` has no binding of its own: inference gives it the file's path.
        py::object inferred = KORVANE_IMPORTED("pylint.checkers.utils", "safe_infer")(node);
        if (korvane::isinstance(inferred, KORVANE_IMPORTED("astroid", "Const"))) {
            py::object text = inferred.attr(KORVANE_NAME("value"));
            if (PyUnicode_Check(text.ptr())) return text;
        }
        return py::object();
    } else if (korvane::isinstance(node, KORVANE_IMPORTED("astroid", "BinOp"))) {
        if (is_text(node.attr(KORVANE_NAME("op")), "/")) {
            py::list pair;
            pair.append(node.attr(KORVANE_NAME("left")));
            pair.append(node.attr(KORVANE_NAME("right")));
            py::object parts = paths_of(pair, depth);
            return parts ? joined(parts) : py::object();
        }
    } else if (korvane::isinstance(node, KORVANE_IMPORTED("astroid", "Call"))) {
        py::object path = call_path(node, depth);
        if (path) return path;
    } else if (is_attribute(node)) {
        if (is_text(node.attr(KORVANE_NAME("attrname")), "parent")) {
            py::object base = path_of(node.attr(KORVANE_NAME("expr")), depth);
            return base ? parent_of(base) : py::object();
        }
    }
    py::object value = state().helpers.attr(KORVANE_NAME("astroid_node_to_value"))(node);
    if (PyUnicode_Check(value.ptr())) return value;
    return py::object();
}

}  // namespace

py::object assigned_value(py::handle node) {
    py::object binding = py::reinterpret_borrow<py::object>(node);
    if (is_name(node)) {
        py::object found = node.attr(KORVANE_NAME("lookup"))(node.attr(KORVANE_NAME("name")));
        py::object bindings = found[py::int_(1)];
        if (py::len(bindings) == 0) return py::object();
        binding = bindings[py::int_(0)];
    }
    if (!korvane::isinstance(binding, KORVANE_IMPORTED("astroid", "AssignName"))) return py::object();
    py::object statement = binding.attr(KORVANE_NAME("parent"));
    if (!korvane::isinstance(statement, KORVANE_IMPORTED("astroid", "Assign")) &&
        !korvane::isinstance(statement, KORVANE_IMPORTED("astroid", "AnnAssign")))
        return py::object();
    py::object value = statement.attr(KORVANE_NAME("value"));
    return value.is_none() ? py::object() : value;
}

py::object followed(py::handle node) {
    py::object value = py::reinterpret_borrow<py::object>(node);
    for (int depth = 0; value && is_name(value); ++depth) {
        if (depth > kMaxDepth) return py::object();
        value = assigned_value(value);
    }
    return value;
}

py::object settings_path_value(py::handle node) {
    try {
        py::object path = path_of(node, 0);
        return path ? path : py::none();
    } catch (py::error_already_set& e) {
        if (!is_ordinary(e)) throw;
        return py::none();
    }
}

}  // namespace korvane::meta
