// The fields that a model's own Meta names in a unique set: its `unique_together` (one
// tuple of names or several) and the `UniqueConstraint`s of its `constraints`, by
// their `fields` or by the field names their expressions give (`Lower("code")`).  Only
// names written out as text are read; a set built elsewhere names nothing here.
#include "colspecs.hpp"

namespace korvane::colspecs {

namespace {

py::object& const_kind() { return KORVANE_IMPORTED("astroid.nodes", "Const"); }
py::object& call_kind() { return KORVANE_IMPORTED("astroid.nodes", "Call"); }

// A list, tuple or set display.
bool is_display(py::handle node) {
    static py::object& kinds = korvane::keep(py::make_tuple(import_attr("astroid.nodes", "List"),
                                                            import_attr("astroid.nodes", "Tuple"),
                                                            import_attr("astroid.nodes", "Set")));
    return korvane::isinstance(node, kinds);
}

// Adds the texts written in `node`: a text constant, those in a display, and, where
// `through_calls`, those among the arguments of a call.
void add_texts(py::handle node, py::set& names, bool through_calls) {
    if (korvane::isinstance(node, const_kind())) {
        py::object value = node.attr(KORVANE_NAME("value"));
        if (PyUnicode_Check(value.ptr())) names.add(value);
    } else if (is_display(node)) {
        for (py::handle element : node.attr(KORVANE_NAME("elts"))) add_texts(element, names, through_calls);
    } else if (through_calls && korvane::isinstance(node, call_kind())) {
        for (py::handle argument : node.attr(KORVANE_NAME("args"))) add_texts(argument, names, true);
    }
}

// Whether a call's callee is the name `name` or an attribute of that name
// (`UniqueConstraint`, `models.UniqueConstraint`).
bool calls(py::handle call, const py::str& name) {
    py::object func = call.attr(KORVANE_NAME("func"));
    py::object called = getattr_or_null(func, KORVANE_NAME("attrname"));
    if (!called) called = getattr_or_null(func, KORVANE_NAME("name"));
    return called && korvane::equals(called, name);
}

void add_constraint_fields(py::handle constraints, py::set& names) {
    if (!is_display(constraints)) return;
    for (py::handle constraint : constraints.attr(KORVANE_NAME("elts"))) {
        bool unique = korvane::isinstance(constraint, call_kind()) &&
                      calls(constraint, KORVANE_NAME("UniqueConstraint"));
        if (!unique) continue;
        for (py::handle expression : constraint.attr(KORVANE_NAME("args")))
            add_texts(expression, names, true);
        py::object keywords = constraint.attr(KORVANE_NAME("keywords"));
        if (keywords.is_none()) continue;
        for (py::handle keyword : keywords) {
            py::object arg = keyword.attr(KORVANE_NAME("arg"));
            if (!arg.is_none() && korvane::equals(arg, KORVANE_NAME("fields")))
                add_texts(keyword.attr(KORVANE_NAME("value")), names, false);
        }
    }
}

// The class the model's body binds to "Meta" last, or a null object.
py::object meta_class(py::handle model) {
    py::object locals = getattr_or_null(model, KORVANE_NAME("locals"));
    if (!locals || !PyDict_Check(locals.ptr())) return py::object();
    PyObject* bound = PyDict_GetItemWithError(locals.ptr(), KORVANE_NAME("Meta").ptr());
    if (!bound) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return py::object();
    }
    py::object meta;
    py::handle classdef = KORVANE_IMPORTED("astroid.nodes", "ClassDef");
    for (py::handle binding : py::reinterpret_borrow<py::object>(bound))
        meta = korvane::isinstance(binding, classdef) ? py::reinterpret_borrow<py::object>(binding)
                                                      : py::object();
    return meta;
}

}  // namespace

bool in_unique_set(py::handle model, py::handle name) {
    if (!name || !PyUnicode_Check(name.ptr())) return false;
    py::object meta = meta_class(model);
    if (!meta) return false;
    py::set names;
    py::handle assign = KORVANE_IMPORTED("astroid.nodes", "Assign");
    py::handle assign_name = KORVANE_IMPORTED("astroid.nodes", "AssignName");
    for (py::handle statement : meta.attr(KORVANE_NAME("body"))) {
        if (!korvane::isinstance(statement, assign)) continue;
        py::object value = statement.attr(KORVANE_NAME("value"));
        for (py::handle target : statement.attr(KORVANE_NAME("targets"))) {
            if (!korvane::isinstance(target, assign_name)) continue;
            py::object option = target.attr(KORVANE_NAME("name"));
            if (korvane::equals(option, KORVANE_NAME("unique_together"))) add_texts(value, names, false);
            if (korvane::equals(option, KORVANE_NAME("constraints"))) add_constraint_fields(value, names);
        }
    }
    return korvane::contains(names, name);
}

}  // namespace korvane::colspecs
