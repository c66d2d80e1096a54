// Finding again, in a module's tree, the node a fact's site names by its kind, line
// and column (field_writes.hpp): the trees a proof reads are parsed anew, or are the
// analysis's own, so a site holds no node of its own.
#pragma once

#include <korvane/proofs/nodes.hpp>

#include <utility>
#include <vector>

namespace korvane::proofs {

// Whether a site is of the kind `kind`.
inline bool kind_is(py::handle site, const char* kind) { return is_text(site[py::int_(0)], kind); }

namespace sites_detail {

// The child of `node` that starts at (line, column), or null; the children whose
// lines hold the line are added to `children`.
inline py::object child_at(py::handle node, py::handle line, py::handle column, std::vector<py::object>& children) {
    for (py::handle child : node.attr(KORVANE_NAME("get_children"))()) {
        py::object first = getattr_or_null(child, KORVANE_NAME("fromlineno"));
        py::object last = getattr_or_null(child, KORVANE_NAME("tolineno"));
        if (!first || !last || !PyLong_Check(first.ptr()) || !PyLong_Check(last.ptr())) continue;
        if (PyObject_RichCompareBool(first.ptr(), line.ptr(), Py_LE) != 1 ||
            PyObject_RichCompareBool(line.ptr(), last.ptr(), Py_LE) != 1) {
            clear_ordinary_error();
            continue;
        }
        py::object at_line = getattr_or_null(child, KORVANE_NAME("lineno"));
        py::object at_column = getattr_or_null(child, KORVANE_NAME("col_offset"));
        if (at_line && at_column && equals(at_line, line) && equals(at_column, column))
            return py::reinterpret_borrow<py::object>(child);
        children.push_back(py::reinterpret_borrow<py::object>(child));
    }
    return py::object();
}

}  // namespace sites_detail

// The outermost node of the tree that starts at (line, column): the walk goes only
// into nodes whose lines hold the line.
inline py::object outermost_at(py::handle tree, py::handle line, py::handle column) {
    std::vector<py::object> pending{py::reinterpret_borrow<py::object>(tree)};
    while (!pending.empty()) {
        py::object node = std::move(pending.back());
        pending.pop_back();
        std::vector<py::object> children;
        py::object found = sites_detail::child_at(node, line, column, children);
        if (found) return found;
        // in source order: the first child on the stack's top
        for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(*it);
    }
    return py::object();
}

// The node of the tree at a site's place: a bound attribute, an assignment of a
// class's `fields`, the name of a class, a unique set, or a call.
inline py::object located(py::handle tree, py::handle site) {
    py::object line = site[py::int_(1)], column = site[py::int_(2)];
    if (kind_is(site, "charfield") || kind_is(site, "unique")) return outermost_at(tree, line, column);
    bool attribute = kind_is(site, "attribute");
    py::handle cls = attribute              ? KORVANE_IMPORTED("astroid", "AssignAttr")
                     : kind_is(site, "class") ? KORVANE_IMPORTED("astroid", "Assign")
                                              : KORVANE_IMPORTED("astroid", "Call");
    for (py::handle node : tree.attr(KORVANE_NAME("nodes_of_class"))(cls)) {
        if (!equals(node.attr(KORVANE_NAME("lineno")), line) || !equals(node.attr(KORVANE_NAME("col_offset")), column))
            continue;
        if (attribute && !equals(node.attr(KORVANE_NAME("attrname")), site[py::int_(3)])) continue;
        return py::reinterpret_borrow<py::object>(node);
    }
    return py::object();
}

// The keyword at `index` of a call; null where the call has none there.
inline py::object keyword_at(py::handle call, py::handle index) {
    py::object keywords = call.attr(KORVANE_NAME("keywords"));
    if (keywords.is_none() || !PyLong_Check(index.ptr()) || py::len(keywords) <= py::cast<Py_ssize_t>(index))
        return py::object();
    return keywords[index];
}

}  // namespace korvane::proofs
