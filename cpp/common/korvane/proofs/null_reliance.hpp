// The fields whose NULL code relies on: an attribute of that name given None
// (`order.kind = None`) or compared with None (`self.kind is None`, `== None`,
// `is not None`), a keyword of that name passed None (`Delivery(kind=None)`,
// `filter(order__kind=None)`), or a lookup `<name>__isnull` (a filter, a Q object, a
// constraint).  A lookup path names each of its fields: `order__kind__isnull` relies on
// `order` and `kind`.  A nullable string field is not reported where such a place
// reaches it: the call or the object it concerns may be one of its model's (as the
// analysis follows them, call_targets.hpp), or a later field of a lookup path has its
// name.
//
// The names are read off astroid trees (the checker's walk, the model's own module)
// and off the parser's own trees for the modules of a project that the analysis does
// not lint; both readings give the same names, and the places behind them are then
// told by reach.
#pragma once

#include <korvane/newer_syntax.hpp>
#include <korvane/proofs/call_targets.hpp>
#include <korvane/text.hpp>

#include <algorithm>

namespace korvane::proofs {

namespace reliance_detail {

// Adds the fields of a lookup written as a keyword: its segments, less a final `isnull`.
inline void add_lookup_names(py::handle arg, py::set& names) {
    py::list parts = arg.attr("split")("__");
    Py_ssize_t n = PyList_GET_SIZE(parts.ptr());
    if (n > 1 && is_text(parts[n - 1], "isnull")) --n;
    for (Py_ssize_t i = 0; i < n; ++i) {
        py::handle part = PyList_GET_ITEM(parts.ptr(), i);
        if (PyUnicode_GET_LENGTH(part.ptr()) > 0) names.add(part);
    }
}

inline bool is_null_lookup(py::handle arg) {
    Py_ssize_t r = PyUnicode_Tailmatch(arg.ptr(), KORVANE_NAME("__isnull").ptr(), 0, PY_SSIZE_T_MAX, 1);
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

// A keyword relies on None when it passes None or is an `__isnull` lookup.
inline void add_keyword(py::handle arg, bool passes_none, py::set& names) {
    if (!PyUnicode_Check(arg.ptr())) return;  // a ** spread
    if (passes_none || is_null_lookup(arg)) add_lookup_names(arg, names);
}

// ---- astroid trees ----

inline bool is_none(py::handle node) {
    return korvane::isinstance(node, KORVANE_IMPORTED("astroid", "Const")) &&
           node.attr(KORVANE_NAME("value")).is_none();
}

// The attribute name of an attribute node (`x.kind`, `x.kind = ...`), else null.
inline py::object attribute_name(py::handle node) {
    if (!korvane::isinstance(node, KORVANE_IMPORTED("astroid", "Attribute")) &&
        !korvane::isinstance(node, KORVANE_IMPORTED("astroid", "AssignAttr")))
        return py::object();
    return node.attr(KORVANE_NAME("attrname"));
}

inline bool tests_against_none(py::handle op) {
    return is_text(op, "is") || is_text(op, "is not") || is_text(op, "==") || is_text(op, "!=");
}

inline void add_compare(py::handle node, py::set& names) {
    py::object left = node.attr(KORVANE_NAME("left"));
    for (py::handle pair : node.attr(KORVANE_NAME("ops"))) {
        py::object op = pair[py::int_(0)], right = pair[py::int_(1)];
        if (tests_against_none(op)) {
            py::object side = is_none(right) ? left : is_none(left) ? right : py::object();
            py::object name = side ? attribute_name(side) : py::object();
            if (name) names.add(name);
        }
        left = right;
    }
}

inline void add_assigned(py::handle target, py::set& names) {
    py::object name = attribute_name(target);
    if (name) names.add(name);
}

// ---- the parser's trees ----

struct AstClasses {
    py::object compare, assign, ann_assign, keyword, attribute, constant;
    py::tuple none_tests;  // is, is not, ==, !=
};

inline const AstClasses& ast_classes() {
    static const AstClasses* classes = [] {
        py::module_ ast = py::module_::import("ast");
        return new AstClasses{ast.attr("Compare"), ast.attr("Assign"), ast.attr("AnnAssign"),
                              ast.attr("keyword"), ast.attr("Attribute"), ast.attr("Constant"),
                              py::make_tuple(ast.attr("Is"), ast.attr("IsNot"), ast.attr("Eq"),
                                             ast.attr("NotEq"))};
    }();
    return *classes;
}

inline bool ast_is_none(py::handle node) {
    return node && !node.is_none() && korvane::isinstance(node, ast_classes().constant) &&
           node.attr(KORVANE_NAME("value")).is_none();
}

inline void ast_add_attribute(py::handle node, py::set& names) {
    if (korvane::isinstance(node, ast_classes().attribute)) names.add(node.attr(KORVANE_NAME("attr")));
}

inline void ast_add_compare(py::handle node, py::set& names) {
    const AstClasses& c = ast_classes();
    py::object left = node.attr(KORVANE_NAME("left"));
    py::object ops = node.attr(KORVANE_NAME("ops"));
    py::object comparators = node.attr(KORVANE_NAME("comparators"));
    Py_ssize_t n = std::min(py::len(ops), py::len(comparators));
    for (Py_ssize_t i = 0; i < n; ++i) {
        py::object op = ops[py::int_(i)], right = comparators[py::int_(i)];
        if (korvane::isinstance(op, c.none_tests)) {
            if (ast_is_none(right)) ast_add_attribute(left, names);
            else if (ast_is_none(left)) ast_add_attribute(right, names);
        }
        left = right;
    }
}

inline void ast_add_node(py::handle node, py::set& names) {
    const AstClasses& c = ast_classes();
    if (korvane::isinstance(node, c.compare)) {
        ast_add_compare(node, names);
    } else if (korvane::isinstance(node, c.assign)) {
        if (!ast_is_none(node.attr(KORVANE_NAME("value")))) return;
        for (py::handle target : node.attr(KORVANE_NAME("targets"))) ast_add_attribute(target, names);
    } else if (korvane::isinstance(node, c.ann_assign)) {
        if (ast_is_none(node.attr(KORVANE_NAME("value"))))
            ast_add_attribute(node.attr(KORVANE_NAME("target")), names);
    } else if (korvane::isinstance(node, c.keyword)) {
        bool passes_none = ast_is_none(node.attr(KORVANE_NAME("value")));
        add_keyword(node.attr(KORVANE_NAME("arg")), passes_none, names);
    }
}

// Whether a parsed module is a migration: one of its classes derives from a class
// named Migration (`migrations.Migration`), as the checker's ancestry test finds it.
inline bool ast_is_migration(py::handle tree) {
    py::handle classdef = KORVANE_IMPORTED("ast", "ClassDef");
    for (py::handle statement : tree.attr(KORVANE_NAME("body"))) {
        if (!korvane::isinstance(statement, classdef)) continue;
        for (py::handle base : statement.attr(KORVANE_NAME("bases"))) {
            py::object name = korvane::isinstance(base, ast_classes().attribute)
                                  ? getattr_or_null(base, KORVANE_NAME("attr"))
                                  : getattr_or_null(base, KORVANE_NAME("id"));
            if (name && is_text(name, "Migration")) return true;
        }
    }
    return false;
}

}  // namespace reliance_detail

// Adds the names one node of an astroid tree relies on as None.
inline void add_null_reliance(py::handle node, py::set& names) {
    using namespace reliance_detail;
    if (korvane::isinstance(node, KORVANE_IMPORTED("astroid", "Compare"))) {
        add_compare(node, names);
    } else if (korvane::isinstance(node, KORVANE_IMPORTED("astroid", "Assign"))) {
        if (!is_none(node.attr(KORVANE_NAME("value")))) return;
        for (py::handle target : node.attr(KORVANE_NAME("targets"))) add_assigned(target, names);
    } else if (korvane::isinstance(node, KORVANE_IMPORTED("astroid", "AnnAssign"))) {
        py::object value = node.attr(KORVANE_NAME("value"));
        if (!value.is_none() && is_none(value)) add_assigned(node.attr(KORVANE_NAME("target")), names);
    } else if (korvane::isinstance(node, KORVANE_IMPORTED("astroid", "Keyword"))) {
        add_keyword(node.attr(KORVANE_NAME("arg")), is_none(node.attr(KORVANE_NAME("value"))), names);
    }
}

// The names a whole astroid module relies on as None.
inline py::set null_reliant_names(py::handle module) {
    py::set names;
    py::tuple kinds = py::make_tuple(
        KORVANE_IMPORTED("astroid", "Compare"), KORVANE_IMPORTED("astroid", "Assign"),
        KORVANE_IMPORTED("astroid", "AnnAssign"), KORVANE_IMPORTED("astroid", "Keyword"));
    for (py::handle node : module.attr(KORVANE_NAME("nodes_of_class"))(kinds))
        add_null_reliance(node, names);
    return names;
}

namespace reliance_detail {

// Whether a keyword that passes None or looks a field up by `__isnull` relies on the
// field `name` of `model`: where `name` is the first field of its lookup path, the
// call's target must concern that model; a later field of the path has only its name.
inline bool keyword_relies(Reading& reading, py::handle keyword, py::handle name, py::handle model) {
    py::object arg = keyword.attr(KORVANE_NAME("arg"));
    if (!PyUnicode_Check(arg.ptr())) return false;
    bool passes_none = is_none(keyword.attr(KORVANE_NAME("value")));
    if (!passes_none && !is_null_lookup(arg)) return false;
    py::set names;
    add_lookup_names(arg, names);
    if (!names.contains(name)) return false;
    py::list parts = arg.attr("split")("__");
    if (!equals(parts[0], name)) return true;
    return concerns(call_target(reading, keyword.attr(KORVANE_NAME("parent"))), name, model);
}

// Whether an attribute named `name`, given None or compared with None, may be one of
// the objects of `model`: an object of another model, or of a library, is not; one of
// a plain class of the project may be (a model's mixin).
inline bool attribute_relies(Reading& reading, py::handle attribute, py::handle name, py::handle model) {
    py::object written = attribute_name(attribute);
    if (!written || !equals(written, name)) return false;
    return concerns(attribute_target(attribute.attr(KORVANE_NAME("expr")), reading.mixed_in, true), name, model);
}

}  // namespace reliance_detail

// Whether a node of a module (as `add_null_reliance` reads it) relies on the NULL of
// the field `name` of the model named `model` (its qualified name; None: any).
inline bool relies_on_field(Reading& reading, py::handle node, py::handle name, py::handle model) {
    using namespace reliance_detail;
    try {
        if (korvane::isinstance(node, KORVANE_IMPORTED("astroid", "Keyword"))) return keyword_relies(reading, node, name, model);
        if (korvane::isinstance(node, KORVANE_IMPORTED("astroid", "Assign")) ||
            korvane::isinstance(node, KORVANE_IMPORTED("astroid", "AnnAssign"))) {
            py::object value = node.attr(KORVANE_NAME("value"));
            if (value.is_none() || !is_none(value)) return false;
            py::list targets;
            if (korvane::isinstance(node, KORVANE_IMPORTED("astroid", "AnnAssign"))) targets.append(node.attr(KORVANE_NAME("target")));
            else targets = node.attr(KORVANE_NAME("targets"));
            for (py::handle target : targets)
                if (attribute_relies(reading, target, name, model)) return true;
            return false;
        }
        if (!korvane::isinstance(node, KORVANE_IMPORTED("astroid", "Compare"))) return false;
        py::object left = node.attr(KORVANE_NAME("left"));
        for (py::handle pair : node.attr(KORVANE_NAME("ops"))) {
            py::object op = pair[py::int_(0)], right = pair[py::int_(1)];
            if (tests_against_none(op)) {
                py::object side = is_none(right) ? left : is_none(left) ? right : py::object();
                if (side && attribute_relies(reading, side, name, model)) return true;
            }
            left = right;
        }
        return false;
    } catch (py::error_already_set& e) {
        if (!is_ordinary(e)) throw;
        return true;  // what cannot be read counts as relying on it
    }
}

// Whether a module relies on the NULL of the field `name` of `model`.
inline bool module_relies_on(Reading& reading, py::handle module, py::handle name, py::handle model) {
    py::tuple kinds = py::make_tuple(KORVANE_IMPORTED("astroid", "Compare"), KORVANE_IMPORTED("astroid", "Assign"),
                                     KORVANE_IMPORTED("astroid", "AnnAssign"), KORVANE_IMPORTED("astroid", "Keyword"));
    for (py::handle node : module.attr(KORVANE_NAME("nodes_of_class"))(kinds))
        if (relies_on_field(reading, node, name, model)) return true;
    return false;
}

// The names a module's source relies on as None, read with the parser's own trees;
// none for a migration, whose code runs against the models of its own time.  A source
// that does not parse raises the parser's error.
inline py::set null_reliant_names_in_source(py::object source, py::object filename) {
    py::module_ ast = py::module_::import("ast");
    py::object tree = newer_syntax::compile_module(source, filename, py::cast<long>(ast.attr("PyCF_ONLY_AST")));
    py::set names;
    if (reliance_detail::ast_is_migration(tree)) return names;
    for (py::handle node : ast.attr("walk")(tree)) reliance_detail::ast_add_node(node, names);
    return names;
}

}  // namespace korvane::proofs
