// The sites of facts (field_writes.hpp), and finding their nodes again in a module's
// tree: the trees a proof reads are parsed anew, or are the analysis's own, so a site
// holds no node of its own, only what finds it without doubt.  A node is found by its
// whole span, start and end (a chained call `f(**p).get()` starts where its inner call
// starts, and ends elsewhere), and a write by a keyword is found by that keyword too:
// its position among the call's keywords, its name and its value's span.  What does
// not match all of it is not the site's node: a site whose node is not found again
// answers null, never another node.
#pragma once

#include <korvane/proofs/nodes.hpp>

#include <array>
#include <utility>
#include <vector>

namespace korvane::proofs {

// What a site holds, by position: (kind, line, column, key, keyword index, end line,
// end column, keyword, value).  `key` is the field name it writes or names (or None),
// or the base a class names for "bases"; for a write by a keyword of a call, `keyword
// index` is the keyword's position among the call's keywords and `keyword` its
// (name, value's span), else both are None; `value` is the span of a value written
// apart from the call (an item of a mapping built before it), else None.  A span is
// (line, column, end line, end column).
enum SiteItem { kSiteKind, kSiteLine, kSiteColumn, kSiteKey, kSiteIndex, kSiteEndLine, kSiteEndColumn,
                kSiteKeyword, kSiteValue };

inline py::object site_item(py::handle site, SiteItem item) { return site[py::int_(static_cast<int>(item))]; }

// Whether a site is of the kind `kind`.
inline bool kind_is(py::handle site, const char* kind) { return is_text(site_item(site, kSiteKind), kind); }

// The attributes of a node's span, in span order.
inline const std::array<const py::str*, 4>& span_names() {
    static const std::array<const py::str*, 4> names{&KORVANE_NAME("lineno"), &KORVANE_NAME("col_offset"),
                                                     &KORVANE_NAME("end_lineno"), &KORVANE_NAME("end_col_offset")};
    return names;
}

// A node's span; None in place of what it lacks (a node a transform built).
inline py::tuple span_of(py::handle node) {
    py::tuple span(4);
    Py_ssize_t i = 0;
    for (const py::str* name : span_names()) {
        py::object value = getattr_or_null(node, *name);
        span[i++] = value ? value : py::object(py::none());
    }
    return span;
}

// The site of the node `locator`, of the field name `key`: for a write by a keyword
// of the call `locator`, that keyword and its index; for a value written apart, that
// value.
inline py::tuple make_site(const char* kind, py::handle locator, py::handle key, py::handle keyword = py::handle(),
                           Py_ssize_t index = 0, py::handle value = py::handle()) {
    py::tuple span = span_of(locator);
    py::object written = keyword ? py::object(py::make_tuple(keyword.attr(KORVANE_NAME("arg")),
                                                             span_of(keyword.attr(KORVANE_NAME("value")))))
                                 : py::object(py::none());
    return py::make_tuple(py::str(kind), span[0], span[1], key,
                          keyword ? py::object(py::int_(index)) : py::object(py::none()), span[2], span[3],
                          written, value ? py::object(span_of(value)) : py::object(py::none()));
}

namespace sites_detail {

// Whether every item of a span is a number: a span a node can be found by.
inline bool is_whole(py::handle span) {
    for (py::handle item : span)
        if (!PyLong_Check(item.ptr())) return false;
    return true;
}

// Whether a node lies at the span; the start is compared first, the commonest miss.
inline bool at_span(py::handle node, py::handle span) {
    if (!PyTuple_Check(span.ptr()) || PyTuple_GET_SIZE(span.ptr()) != 4) return false;
    Py_ssize_t i = 0;
    for (const py::str* name : span_names()) {
        py::object value = getattr_or_null(node, *name);
        if (!value || !equals(value, PyTuple_GET_ITEM(span.ptr(), i++))) return false;
    }
    return true;
}

// The span of the node a site locates.
inline py::tuple site_span(py::handle site) {
    return py::make_tuple(site_item(site, kSiteLine), site_item(site, kSiteColumn), site_item(site, kSiteEndLine),
                          site_item(site, kSiteEndColumn));
}

// Whether a line lies within a node's lines (a decorated definition starts at its
// first decorator, before its `fromlineno`).
inline bool holds_line(py::handle node, py::handle line) {
    py::object last = getattr_or_null(node, KORVANE_NAME("tolineno"));
    if (!last || !PyLong_Check(last.ptr()) || PyObject_RichCompareBool(line.ptr(), last.ptr(), Py_LE) != 1) {
        clear_ordinary_error();
        return false;
    }
    for (const py::str* name : {&KORVANE_NAME("fromlineno"), &KORVANE_NAME("lineno")}) {
        py::object first = getattr_or_null(node, *name);
        if (first && PyLong_Check(first.ptr()) && PyObject_RichCompareBool(first.ptr(), line.ptr(), Py_LE) == 1)
            return true;
        clear_ordinary_error();
    }
    return false;
}

}  // namespace sites_detail

// The outermost node of the tree at the span, or null: the walk goes only into nodes
// whose lines hold its line.
inline py::object outermost_at(py::handle tree, py::handle span) {
    using namespace sites_detail;
    if (!is_whole(span)) return py::object();
    py::object line = span[py::int_(0)];
    std::vector<py::object> pending{py::reinterpret_borrow<py::object>(tree)};
    while (!pending.empty()) {
        py::object node = std::move(pending.back());
        pending.pop_back();
        std::vector<py::object> children;
        for (py::handle child : node.attr(KORVANE_NAME("get_children"))()) {
            if (!holds_line(child, line)) continue;
            if (at_span(child, span)) return py::reinterpret_borrow<py::object>(child);
            children.push_back(py::reinterpret_borrow<py::object>(child));
        }
        // in source order: the first child on the stack's top
        for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(*it);
    }
    return py::object();
}

// The keyword a site of a write by a keyword names, of the call found for it: the one
// at its index with its name and its value's span; null where the call has no such
// keyword there, or the site names none.
inline py::object site_keyword(py::handle call, py::handle site) {
    py::object index = site_item(site, kSiteIndex), written = site_item(site, kSiteKeyword);
    if (!PyLong_Check(index.ptr()) || !PyTuple_Check(written.ptr()) || py::len(written) != 2) return py::object();
    py::list keywords = list_of(call.attr(KORVANE_NAME("keywords")));
    Py_ssize_t at = PyLong_AsSsize_t(index.ptr());
    if (at < 0 || at >= PyList_GET_SIZE(keywords.ptr())) {
        clear_ordinary_error();
        return py::object();
    }
    py::object keyword = keywords[at];
    py::object value = getattr_or_null(keyword, KORVANE_NAME("value"));
    py::object arg = getattr_or_null(keyword, KORVANE_NAME("arg"));
    if (!value || !arg || !equals(arg, written[py::int_(0)]) || !sites_detail::at_span(value, written[py::int_(1)]))
        return py::object();
    return keyword;
}

// The value a site of a value written apart names, or null.
inline py::object site_value(py::handle tree, py::handle site) {
    py::object span = site_item(site, kSiteValue);
    return PyTuple_Check(span.ptr()) ? outermost_at(tree, span) : py::object();
}

// The node of the tree at a site's place: a bound attribute of its name, an
// assignment of a class's `fields`, a `CharField` as written, or a call (with the
// keyword the site names); null where no node matches the whole site.
inline py::object located(py::handle tree, py::handle site) {
    using namespace sites_detail;
    py::tuple span = site_span(site);
    if (!is_whole(span)) return py::object();  // a node without a place of its own
    if (kind_is(site, "charfield")) {
        py::object node = outermost_at(tree, span);
        py::object name = node ? written_name(node) : py::object();
        return name && is_text(name, "CharField") ? node : py::object();
    }
    bool attribute = kind_is(site, "attribute");
    bool keyword = !site_item(site, kSiteIndex).is_none();
    py::handle cls = attribute              ? KORVANE_IMPORTED("astroid", "AssignAttr")
                     : kind_is(site, "class") ? KORVANE_IMPORTED("astroid", "Assign")
                                              : KORVANE_IMPORTED("astroid", "Call");
    for (py::handle node : tree.attr(KORVANE_NAME("nodes_of_class"))(cls)) {
        if (!at_span(node, span)) continue;
        if (attribute && !equals(node.attr(KORVANE_NAME("attrname")), site_item(site, kSiteKey))) continue;
        if (keyword && !site_keyword(node, site)) continue;
        return py::reinterpret_borrow<py::object>(node);
    }
    return py::object();
}

}  // namespace korvane::proofs
