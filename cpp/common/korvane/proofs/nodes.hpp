// Reading astroid nodes as written, without inference: the small questions the
// proofs ask of a syntax tree.
#pragma once

#include <korvane/text.hpp>

namespace korvane::proofs {

// More values inferred than this and what a node holds is not known.
constexpr int kMostValues = 8;

inline bool is_const(py::handle node) { return korvane::isinstance(node, KORVANE_IMPORTED("astroid", "Const")); }

inline bool is_none_const(py::handle node) { return is_const(node) && node.attr(KORVANE_NAME("value")).is_none(); }

inline bool is_str_const(py::handle node) {
    return is_const(node) && PyUnicode_Check(node.attr(KORVANE_NAME("value")).ptr());
}

// Whether a text could name a field: an identifier.
inline bool is_field_name(py::handle value) {
    return PyUnicode_Check(value.ptr()) && PyUnicode_IsIdentifier(value.ptr()) == 1;
}


// The name a name or an attribute node is written under (`Line`, `models.Line`); null
// for any other node.
inline py::object written_name(py::handle node) {
    if (korvane::isinstance(node, KORVANE_IMPORTED("astroid", "Name"))) return node.attr(KORVANE_NAME("name"));
    if (korvane::isinstance(node, KORVANE_IMPORTED("astroid", "Attribute"))) return node.attr(KORVANE_NAME("attrname"));
    return py::object();
}

// The name a call is written under: `f(...)` or `x.f(...)`; null for other callees.
inline py::object callee_name(py::handle call) { return written_name(call.attr(KORVANE_NAME("func"))); }

// Whether a call is written under one of the names.
template <size_t N>
bool called_as(py::handle call, const char* const (&names)[N]) {
    py::object name = callee_name(call);
    return name && is_one_of(name, names);
}

// Whether two qualified names name the same definition: equal, or one the other read
// from a folder above its package (`src.shop.models.Line`, `shop.models.Line`), as a
// project laid out below a source folder gets both.
inline bool same_qname(py::handle a, py::handle b) {
    if (equals(a, b)) return true;
    if (!PyUnicode_Check(a.ptr()) || !PyUnicode_Check(b.ptr())) return false;
    py::str dot(".");
    return truthy(a.attr("endswith")(dot + py::reinterpret_borrow<py::str>(b))) ||
           truthy(b.attr("endswith")(dot + py::reinterpret_borrow<py::str>(a)));
}

// A class and its ancestors, as far as inference resolves them.
inline py::list lineage(py::handle cls) {
    py::list classes;
    classes.append(cls);
    try {
        for (py::handle ancestor : cls.attr(KORVANE_NAME("ancestors"))()) classes.append(ancestor);
    } catch (py::error_already_set& e) {
        if (!is_ordinary(e)) throw;
    }
    return classes;
}

// Whether two handles hold the same object.
inline bool same(py::handle a, py::handle b) { return a.ptr() == b.ptr(); }

// A node's list field (`args`, `keywords`), an empty list for None, a list of the
// items of another sequence (a field a transform set).
inline py::list list_of(py::handle value) {
    if (value.is_none()) return py::list();
    if (PyList_Check(value.ptr())) return py::reinterpret_borrow<py::list>(value);
    PyObject* items = PySequence_List(value.ptr());
    if (!items) throw py::error_already_set();
    return py::reinterpret_steal<py::list>(items);
}

// The line a node starts at.
inline py::object line_of(py::handle node) {
    py::object line = getattr_or_null(node, KORVANE_NAME("lineno"));
    if (!line || line.is_none()) line = node.attr(KORVANE_NAME("fromlineno"));
    return line;
}

// The identifiers a node's subtree writes as string literals.
inline py::set literal_names(py::handle node) {
    py::set names;
    for (py::handle constant : node.attr(KORVANE_NAME("nodes_of_class"))(KORVANE_IMPORTED("astroid", "Const"))) {
        py::object value = constant.attr(KORVANE_NAME("value"));
        if (is_field_name(value)) names.add(value);
    }
    return names;
}

// `korvane.staticanalysis.helpers`, whose attributes are looked up at the call.
inline py::object helper(const py::str& name) {
    static py::object& helpers = korvane::keep(py::module_::import("korvane.staticanalysis.helpers"));
    return helpers.attr(name);
}

// The function a method inference gives stands for (a bound or unbound method), or
// the value itself.
inline py::object function_of(py::handle callee) {
    py::object function = py::reinterpret_borrow<py::object>(callee);
    while (korvane::isinstance(function, KORVANE_IMPORTED("astroid.bases", "UnboundMethod")))
        function = function.attr(KORVANE_NAME("_proxied"));
    return function;
}

// The one value a node infers to; null when there is none, or it is not known.
inline py::object inferred(py::handle node) {
    py::object value = KORVANE_IMPORTED("pylint.checkers.utils", "safe_infer")(node);
    if (value.is_none() || value.is(KORVANE_IMPORTED("astroid", "Uninferable"))) return py::object();
    return value;
}

}  // namespace korvane::proofs
