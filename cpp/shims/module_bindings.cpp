// What a module offers another under a name: the value its body binds last.
//
// astroid keeps every binding of a module-level name in the module's locals, sorted by
// line, and `Module.getattr` hands all of them to an importer, which infers each in
// turn; a class's ancestry takes the first base value it infers.  A `mixins.py` that
// star-imports the models and then defines form mixins of the same names so offers
// the model mixin first, and `from .mixins import OwnerMixin` made every form built on
// it a model.  Python gives the importer the value bound when the module's body has
// run: a binding that a later statement of the body replaces, whatever it is, is not
// what anyone imports.  So `Module.getattr` offers the bindings of a name from the last
// one that the body surely makes (a statement of the module's own body: an assignment,
// an import of the name itself, a class or function definition) on, and keeps every
// binding made elsewhere (in an `if` or `try` of the body after it, or in a function
// that may run at any time).  A star import after it stays beside it, as astroid has
// it.  Lookups inside the module do not go through `getattr` and keep reading the
// binding that reaches them.
#include "shims.hpp"

namespace korvane::shims {

namespace {

// astroid's own Module.getattr, kept when it is replaced.
py::object& original_getattr() {
    static py::object& original = korvane::keep(import_attr("astroid.nodes", "Module").attr("getattr"));
    return original;
}

// Whether a statement is a star import: astroid binds every public name of the module
// it imports to it, also those that the module's `__all__` leaves out, so it is no
// sure binding of any one of them.
bool is_star_import(py::handle statement) {
    if (!korvane::isinstance(statement, KORVANE_IMPORTED("astroid.nodes", "ImportFrom"))) return false;
    for (py::handle pair : statement.attr(KORVANE_NAME("names")))
        if (korvane::equals(py::reinterpret_borrow<py::tuple>(pair)[0], KORVANE_NAME("*"))) return true;
    return false;
}

// The statements of a module's body that surely bind their names when the body runs.
bool binds_unconditionally(py::handle statement) {
    if (is_star_import(statement)) return false;
    static py::object& kinds = korvane::keep([] {
        py::list classes;
        for (const char* kind : {"Assign", "AugAssign", "Import", "ImportFrom", "ClassDef",
                                 "FunctionDef", "AsyncFunctionDef"})
            classes.append(import_attr("astroid.nodes", kind));
        return py::object(py::tuple(classes));
    }());
    if (korvane::isinstance(statement, kinds)) return true;
    // `name: int` alone binds nothing
    return korvane::isinstance(statement, KORVANE_IMPORTED("astroid.nodes", "AnnAssign")) &&
           !statement.attr(KORVANE_NAME("value")).is_none();
}

// (line, column) of a statement, for the order of a module's body.
py::object place(py::handle statement) {
    return py::make_tuple(statement.attr(KORVANE_NAME("fromlineno")),
                          statement.attr(KORVANE_NAME("col_offset")));
}

bool precedes(py::handle a, py::handle b) {
    int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_LT);
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

// The bindings that the module's body makes before `last` is dropped; a null object
// when none is.
py::object without_replaced(py::handle module, py::handle bindings, py::handle last) {
    py::list kept;
    bool dropped = false;
    for (py::handle binding : bindings) {
        py::object statement = binding.attr(KORVANE_NAME("statement"))();
        py::object parent = statement.attr(KORVANE_NAME("parent"));
        bool in_body = !parent.is_none() && parent.attr(KORVANE_NAME("frame"))().ptr() == module.ptr();
        if (in_body && precedes(place(statement), last)) {
            dropped = true;
            continue;
        }
        kept.append(binding);
    }
    return dropped ? py::object(kept) : py::object();
}

// The bindings of `name` that another module imports, from `module.locals`; a null
// object when they are all of them.
py::object last_bindings(py::handle module, py::handle name) {
    py::object locals = module.attr(KORVANE_NAME("locals"));
    if (!PyDict_Check(locals.ptr())) return py::object();
    PyObject* found = PyDict_GetItemWithError(locals.ptr(), name.ptr());
    if (!found) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return py::object();
    }
    py::object bindings = py::reinterpret_borrow<py::object>(found);
    if (!PyList_Check(bindings.ptr()) || PyList_GET_SIZE(bindings.ptr()) < 2) return py::object();
    py::object last;
    for (py::handle binding : bindings) {
        py::object statement = binding.attr(KORVANE_NAME("statement"))();
        py::object parent = statement.attr(KORVANE_NAME("parent"));
        if (parent.ptr() != module.ptr() || !binds_unconditionally(statement))
            continue;
        py::object where = place(statement);
        if (!last || !precedes(where, last)) last = where;
    }
    if (!last) return py::object();
    return without_replaced(module, bindings, last);
}

// Module.getattr: astroid's own answer, less the bindings that the module's body
// replaces later.  A binding of a shape the choice does not expect leaves astroid's
// answer as it is.
py::object module_getattr(py::object self, py::object name, py::object context, py::object ignore_locals) {
    py::object values = original_getattr()(self, name, context, ignore_locals);
    if (truthy(ignore_locals) || !PyUnicode_Check(name.ptr())) return values;
    try {
        py::object last = last_bindings(self, name);
        return last ? last : values;
    } catch (py::error_already_set& e) {
        if (!is_ordinary(e)) throw;
        return values;
    }
}

}  // namespace

void register_module_bindings() {
    py::object module_class = import_attr("astroid.nodes", "Module");
    (void)original_getattr();
    (void)KORVANE_IMPORTED("astroid.nodes", "AnnAssign");
    py::cpp_function method(&module_getattr, py::name("getattr"), py::is_method(module_class),
                            py::arg("name"), py::arg("context") = py::none(),
                            py::arg("ignore_locals") = false,
                            "The bindings of a module-level name that an importer sees: those "
                            "from the last one the module's body makes unconditionally on.");
    module_class.attr("getattr") = method;
}

}  // namespace korvane::shims
