// Whether one node of a function surely runs before another: each time the second
// runs, the first has run before it in the same run of the function (in the same
// pass of any loop around both).  Read from the tree alone: a branch of an `if`, the
// body of a loop or of a `try`, an operand that a boolean operator or a conditional
// expression may skip, any part of a comprehension but its first iterable, run only
// maybe; a statement runs after those above it in the same body, a loop's or an
// `if`'s body after its test, a call's arguments in the order written.  Whatever is
// not known to run first does not.
#include "ormcalls.hpp"

#include <vector>

namespace korvane::ormcalls {

namespace {

struct Kinds {
    py::object if_, for_, while_, try_except, try_finally, with_, if_exp, bool_op, comprehension,
        comprehension_scopes, compare, call;
};

const Kinds& kinds() {
    static const Kinds* k = new Kinds{
        KORVANE_IMPORTED("astroid.nodes", "If"),
        KORVANE_IMPORTED("astroid.nodes", "For"),  // AsyncFor derives from it
        KORVANE_IMPORTED("astroid.nodes", "While"),
        KORVANE_IMPORTED("astroid.nodes", "TryExcept"),
        KORVANE_IMPORTED("astroid.nodes", "TryFinally"),
        KORVANE_IMPORTED("astroid.nodes", "With"),  // AsyncWith derives from it
        KORVANE_IMPORTED("astroid.nodes", "IfExp"),
        KORVANE_IMPORTED("astroid.nodes", "BoolOp"),
        KORVANE_IMPORTED("astroid.nodes", "Comprehension"),
        korvane::keep(py::make_tuple(import_attr("astroid.nodes", "ListComp"),
                                     import_attr("astroid.nodes", "SetComp"),
                                     import_attr("astroid.nodes", "DictComp"),
                                     import_attr("astroid.nodes", "GeneratorExp"))),
        KORVANE_IMPORTED("astroid.nodes", "Compare"),
        KORVANE_IMPORTED("astroid.nodes", "Call"),
    };
    return *k;
}

bool is(py::handle node, py::handle kind) { return korvane::isinstance(node, kind); }

// The field `name` of `node` as a list (an empty one for None or a missing field).
py::list field_list(py::handle node, const py::str& name) {
    py::object value = getattr_or_null(node, name);
    if (!value || value.is_none()) return py::list();
    if (PyList_Check(value.ptr())) return py::reinterpret_borrow<py::list>(value);
    py::list one;
    one.append(value);
    return one;
}

// The place of `child` in a list by identity, or -1.
Py_ssize_t place_in(py::handle list, py::handle child) {
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.ptr()); ++i)
        if (PyList_GET_ITEM(list.ptr(), i) == child.ptr()) return i;
    return -1;
}

bool holds(py::handle node, const py::str& field, py::handle child) {
    return place_in(field_list(node, field), child) >= 0;
}

// The expressions of a with statement's items, in order.
py::list with_items(py::handle node) {
    py::list exprs;
    for (py::handle item : field_list(node, KORVANE_NAME("items")))
        exprs.append(py::reinterpret_borrow<py::tuple>(item)[0]);
    return exprs;
}

// The children of a call in the order they are evaluated.
py::list call_parts(py::handle call) {
    py::list parts;
    parts.append(call.attr(KORVANE_NAME("func")));
    for (py::handle arg : field_list(call, KORVANE_NAME("args"))) parts.append(arg);
    for (py::handle keyword : field_list(call, KORVANE_NAME("keywords"))) parts.append(keyword);
    return parts;
}

// Whether `child` runs whenever `parent` runs.
bool sure_to_run(py::handle child, py::handle parent) {
    const Kinds& k = kinds();
    if (is(parent, k.if_) || is(parent, k.while_) || is(parent, k.if_exp))
        return is_field(parent, KORVANE_NAME("test"), child);
    if (is(parent, k.for_)) return is_field(parent, KORVANE_NAME("iter"), child);
    if (is(parent, k.try_except)) return false;
    if (is(parent, k.try_finally)) return holds(parent, KORVANE_NAME("finalbody"), child);
    if (is(parent, k.bool_op)) return place_in(field_list(parent, KORVANE_NAME("values")), child) == 0;
    if (is(parent, k.comprehension)) return is_field(parent, KORVANE_NAME("iter"), child);
    if (is(parent, k.comprehension_scopes))
        return place_in(field_list(parent, KORVANE_NAME("generators")), child) == 0;
    if (is(parent, k.compare)) {
        if (is_field(parent, KORVANE_NAME("left"), child)) return true;
        py::list ops = field_list(parent, KORVANE_NAME("ops"));
        return PyList_GET_SIZE(ops.ptr()) > 0 && ops[0].cast<py::tuple>()[1].ptr() == child.ptr();
    }
    return true;
}

// Whether `first` and `second`, children of `parent`, stand in one of its statement
// lists with `first` above.
bool above_in_body(py::handle first, py::handle second, py::handle parent) {
    for (const py::str* field :
         {&KORVANE_NAME("body"), &KORVANE_NAME("orelse"), &KORVANE_NAME("finalbody")}) {
        py::list statements = field_list(parent, *field);
        Py_ssize_t a = place_in(statements, first), b = place_in(statements, second);
        if (a >= 0 && b >= 0) return a < b;
    }
    return false;
}

// Whether the child `first` of `parent` surely runs before its child `second`.
bool runs_first(py::handle first, py::handle second, py::handle parent) {
    const Kinds& k = kinds();
    if (above_in_body(first, second, parent)) return true;
    if (is(parent, k.if_) || is(parent, k.while_)) return is_field(parent, KORVANE_NAME("test"), first);
    if (is(parent, k.for_)) {
        if (is_field(parent, KORVANE_NAME("iter"), first)) return true;
        return is_field(parent, KORVANE_NAME("target"), first) && holds(parent, KORVANE_NAME("body"), second);
    }
    if (is(parent, k.with_)) return place_in(with_items(parent), first) >= 0;
    if (is(parent, k.try_except))
        return holds(parent, KORVANE_NAME("body"), first) && holds(parent, KORVANE_NAME("orelse"), second);
    py::list order;
    if (is(parent, k.bool_op)) order = field_list(parent, KORVANE_NAME("values"));
    else if (is(parent, k.call)) order = call_parts(parent);
    else if (is(parent, k.compare) && is_field(parent, KORVANE_NAME("left"), first))
        return sure_to_run(second, parent);
    Py_ssize_t a = place_in(order, first), b = place_in(order, second);
    return a >= 0 && b >= 0 && a < b;
}

// The nodes from `node` up to the child of `frame` that holds it; empty when `node`
// does not lie in `frame`.
std::vector<py::object> path_in(py::handle node, py::handle frame) {
    std::vector<py::object> path;
    py::object current = py::reinterpret_borrow<py::object>(node);
    while (current && !current.is_none() && current.ptr() != frame.ptr()) {
        path.push_back(current);
        current = getattr_or_null(current, KORVANE_NAME("parent"));
    }
    if (!current || current.ptr() != frame.ptr()) path.clear();
    return path;
}

}  // namespace

bool is_field(py::handle node, const py::str& field, py::handle child) {
    py::object value = getattr_or_null(node, field);
    return value && value.ptr() == child.ptr();
}

bool runs_before(py::handle first, py::handle second, py::handle frame) {
    std::vector<py::object> up_first = path_in(first, frame), up_second = path_in(second, frame);
    if (up_first.empty() || up_second.empty()) return false;
    // the lowest node over both: walk down from the frame while the paths agree
    size_t i = up_first.size(), j = up_second.size();
    while (i > 0 && j > 0 && up_first[i - 1].ptr() == up_second[j - 1].ptr()) --i, --j;
    if (i == 0 || j == 0) return false;  // one holds the other
    py::handle parent = i < up_first.size() ? py::handle(up_first[i]) : frame;
    for (size_t n = 0; n + 1 < i; ++n)
        if (!sure_to_run(up_first[n], up_first[n + 1])) return false;
    return runs_first(up_first[i - 1], up_second[j - 1], parent);
}

bool loops_back_between(py::handle earlier, py::handle later, py::handle between, py::handle frame) {
    std::vector<py::object> up_earlier = path_in(earlier, frame), up_between = path_in(between, frame);
    const Kinds& k = kinds();
    for (py::handle node : path_in(later, frame)) {
        if (!is(node, k.for_) && !is(node, k.while_)) continue;
        bool around_earlier = false, around_between = false;
        for (const py::object& up : up_earlier) around_earlier = around_earlier || up.ptr() == node.ptr();
        for (const py::object& up : up_between) around_between = around_between || up.ptr() == node.ptr();
        if (around_between && !around_earlier) return true;
    }
    return false;
}

}  // namespace korvane::ormcalls
