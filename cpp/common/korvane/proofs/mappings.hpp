// The keys a mapping is known to hold where it is written into a call (`**data`,
// `defaults=data`), read off the function that builds it, without inference.  Its keys
// are known when the function builds it from dict displays, `dict(...)` with keywords,
// items assigned under literal keys and `.update()` with a display or keywords, and
// hands it on only into calls; each item is then a (key, value node) of its own.
#pragma once

#include <korvane/proofs/never_none.hpp>

namespace korvane::proofs {

namespace mappings_detail {

// Adds the items of a dict display; false where a key is not known (`**inner`, or a
// computed key whose value may be None).
inline bool add_display_items(py::handle display, py::list& items) {
    for (py::handle item : display.attr(KORVANE_NAME("items"))) {
        py::object key = item[py::int_(0)], value = item[py::int_(1)];
        if (is_str_const(key)) {
            items.append(py::make_tuple(key.attr(KORVANE_NAME("value")), value));
        } else if (korvane::isinstance(key, KORVANE_IMPORTED("astroid", "DictUnpack")) ||
                   !never_none_as_written(value)) {
            return false;
        }
    }
    return true;
}

// Adds the keywords of a call as items; false for a `**` spread among them.
inline bool add_keyword_items(py::handle call, py::list& items) {
    for (py::handle keyword : list_of(call.attr(KORVANE_NAME("keywords")))) {
        py::object arg = keyword.attr(KORVANE_NAME("arg"));
        if (arg.is_none()) return false;
        items.append(py::make_tuple(arg, keyword.attr(KORVANE_NAME("value"))));
    }
    return true;
}

// Adds the items of a value a mapping is built from: a display, or `dict(...)` with
// keywords only; false for any other value.
inline bool add_built_items(py::handle value, py::list& items) {
    if (korvane::isinstance(value, KORVANE_IMPORTED("astroid", "Dict"))) return add_display_items(value, items);
    if (!korvane::isinstance(value, KORVANE_IMPORTED("astroid", "Call"))) return false;
    py::object func = value.attr(KORVANE_NAME("func"));
    if (!korvane::isinstance(func, KORVANE_IMPORTED("astroid", "Name")) || !is_text(func.attr(KORVANE_NAME("name")), "dict") ||
        !list_of(value.attr(KORVANE_NAME("args"))).empty())
        return false;
    return add_keyword_items(value, items);
}

// Adds the items of every value a name is bound to in its function; false when a
// binding is not such a value.  `parameter` is set when the name is bound as a
// parameter of the function, which adds no items.
inline bool add_bound_items(py::handle name_node, py::handle frame, py::list& items, bool& parameter) {
    py::object bindings =
        frame.attr(KORVANE_NAME("locals")).attr(KORVANE_NAME("get"))(name_node.attr(KORVANE_NAME("name")));
    if (bindings.is_none()) return false;
    for (py::handle binding : bindings) {
        py::object statement = binding.attr(KORVANE_NAME("parent"));
        if (korvane::isinstance(statement, KORVANE_IMPORTED("astroid", "Arguments"))) {
            parameter = true;
            continue;
        }
        if (!korvane::isinstance(statement, KORVANE_IMPORTED("astroid", "Assign")) ||
            py::len(statement.attr(KORVANE_NAME("targets"))) != 1 ||
            !add_built_items(statement.attr(KORVANE_NAME("value")), items))
            return false;
    }
    return true;
}

// The uses of a mapping that neither change its keys nor hand it on: reading an item
// or a method that only reads, a membership test.
constexpr const char* kReadingMethods[] = {"get", "items", "keys", "values", "copy"};

// `name.update(...)` with one display or keywords: its items; false for any other.
inline bool add_update_items(py::handle attribute, py::list& items) {
    py::object call = attribute.attr(KORVANE_NAME("parent"));
    if (!korvane::isinstance(call, KORVANE_IMPORTED("astroid", "Call")) ||
        !same(call.attr(KORVANE_NAME("func")), attribute))
        return false;
    py::list args = list_of(call.attr(KORVANE_NAME("args")));
    if (PyList_GET_SIZE(args.ptr()) > 1) return false;
    if (PyList_GET_SIZE(args.ptr()) == 1 &&
        (!korvane::isinstance(args[0], KORVANE_IMPORTED("astroid", "Dict")) || !add_display_items(args[0], items)))
        return false;
    return add_keyword_items(call, items);
}

// Adds what one use of a mapping in its function writes into it; false when the use
// may change its keys in a way not known, or hand it on other than into a call.
inline bool add_use_items(py::handle use, py::list& items) {
    py::object parent = use.attr(KORVANE_NAME("parent"));
    if (korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "Keyword"))) {
        py::object arg = parent.attr(KORVANE_NAME("arg"));
        return arg.is_none() || is_text(arg, "defaults");  // a mapping written into a call
    }
    if (korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "Subscript"))) {
        static py::object& store = korvane::keep(import_attr("astroid.const", "Context").attr("Store"));
        if (!same(parent.attr(KORVANE_NAME("ctx")), store)) return true;  // an item read or deleted
        py::object key = parent.attr(KORVANE_NAME("slice"));
        py::object assign = parent.attr(KORVANE_NAME("parent"));
        if (!is_str_const(key) || !korvane::isinstance(assign, KORVANE_IMPORTED("astroid", "Assign"))) return false;
        items.append(py::make_tuple(key.attr(KORVANE_NAME("value")), assign.attr(KORVANE_NAME("value"))));
        return true;
    }
    if (korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "Compare"))) return true;
    if (!korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "Attribute"))) return false;
    py::object method = parent.attr(KORVANE_NAME("attrname"));
    if (is_text(method, "update")) return add_update_items(parent, items);
    return is_one_of(method, kReadingMethods);
}

}  // namespace mappings_detail

// What a mapping written into a call is known to hold.
struct KnownItems {
    bool known = false;      // its keys are known: they are those of `items`
    bool parameter = false;  // it is a parameter of its function, as its callers pass it
    py::list items;          // (key text, value node)
};

// The items of a mapping written into a call: a dict display, or a name its function
// builds from displays and literal keys.  A parameter that the function changes in no
// way is known as its callers pass it (`parameter`, with no items).
inline KnownItems known_items(py::handle mapping) {
    using namespace mappings_detail;
    KnownItems found;
    if (korvane::isinstance(mapping, KORVANE_IMPORTED("astroid", "Dict"))) {
        found.known = add_display_items(mapping, found.items);
        return found;
    }
    if (!korvane::isinstance(mapping, KORVANE_IMPORTED("astroid", "Name"))) return found;
    py::object frame = mapping.attr(KORVANE_NAME("frame"))();
    if (!add_bound_items(mapping, frame, found.items, found.parameter)) return found;
    py::object name = mapping.attr(KORVANE_NAME("name"));
    py::tuple nested = py::make_tuple(KORVANE_IMPORTED("astroid", "FunctionDef"), KORVANE_IMPORTED("astroid", "Lambda"),
                                      KORVANE_IMPORTED("astroid", "ClassDef"));
    for (py::handle use : frame.attr(KORVANE_NAME("nodes_of_class"))(KORVANE_IMPORTED("astroid", "Name"),
                                                                     py::arg("skip_klass") = nested)) {
        if (equals(use.attr(KORVANE_NAME("name")), name) && !add_use_items(use, found.items)) return found;
    }
    // a parameter filled in the function as well: its keys are not known
    found.known = !(found.parameter && py::len(found.items) > 0);
    return found;
}

}  // namespace korvane::proofs
