// Whether a nullable string field may default to the empty text: the proof that the
// fix of a nullable string field asks for before it edits, on the roads that fix a
// project (the fix pass, the suggestions).
//
// The fix is made only when nothing in the project stops it: every value written
// under the field's name is shown never to be None (a string literal, an f-string, or
// what inference shows to be text or number values only), no code expects the
// field's None, no fixture stores null under its name, no unique set names it and no
// module the analysis could not read names it.  What cannot be shown counts as
// stopping it.  The answer is the first place, in path and line order, that stops
// the fix, with why.
//
// The road hands in, for each field name, the facts it gathered (field_writes.hpp) as
// entries (path, line, reason, module name, site) and the modules whose facts are to
// be read now, (path, module name); a settled entry stops the fix where it stands, a
// site stops it unless inference shows its value never to be None.  Sites are
// inferred in place order, only until the first place that stops the fix.
#pragma once

#include <korvane/proofs/call_targets.hpp>
#include <korvane/proofs/field_writes.hpp>
#include <korvane/proofs/project_reading.hpp>

#include <utility>
#include <vector>

namespace korvane::proofs {

namespace empty_default_detail {

// More inferred values than this and a value is not shown never to be None.
constexpr int kMostValues = 8;

// The texts of kinds of write the sites name, as field_writes.hpp writes them.
inline bool kind_is(py::handle site, const char* kind) { return is_text(site[py::int_(0)], kind); }

// The builtin types of values that are never None.
constexpr const char* kScalarTypes[] = {"builtins.str", "builtins.int", "builtins.float", "builtins.bool"};

// Whether one inferred value is a constant other than None, or an instance of a
// builtin text or number type.
inline bool is_scalar_value(py::handle value) {
    if (korvane::isinstance(value, KORVANE_IMPORTED("astroid", "Const")))
        return !value.attr(KORVANE_NAME("value")).is_none();
    if (!korvane::isinstance(value, KORVANE_IMPORTED("astroid.bases", "Instance"))) return false;
    py::object type = value.attr(KORVANE_NAME("pytype"))();
    for (const char* name : kScalarTypes)
        if (is_text(type, name)) return true;
    return false;
}

// Whether inference shows that a value is never None: every value it infers is a
// constant other than None, or an instance of a builtin text or number type.
inline bool infers_never_none(py::handle node) {
    try {
        int seen = 0;
        py::object uninferable = KORVANE_IMPORTED("astroid", "Uninferable");
        for (py::handle value : node.attr(KORVANE_NAME("infer"))()) {
            if (++seen > kMostValues || value.is(uninferable)) return false;
            if (!is_scalar_value(value)) return false;
        }
        return seen > 0;
    } catch (py::error_already_set& e) {
        if (!is_ordinary(e)) throw;
        return false;
    }
}

inline bool is_never_none(py::handle node) { return never_none_as_written(node) || infers_never_none(node); }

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

// The outermost node of the tree that starts at (line, column): the walk goes only
// into nodes whose lines hold the line.
inline py::object outermost_at(py::handle tree, py::handle line, py::handle column) {
    std::vector<py::object> pending{py::reinterpret_borrow<py::object>(tree)};
    while (!pending.empty()) {
        py::object node = std::move(pending.back());
        pending.pop_back();
        std::vector<py::object> children;
        py::object found = child_at(node, line, column, children);
        if (found) return found;
        // in source order: the first child on the stack's top
        for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(*it);
    }
    return py::object();
}

// The node of the tree at a site's place: a call, or a bound attribute.
inline py::object located(py::handle tree, py::handle site) {
    bool attribute = kind_is(site, "attribute");
    py::handle cls = attribute ? KORVANE_IMPORTED("astroid", "AssignAttr") : KORVANE_IMPORTED("astroid", "Call");
    py::object line = site[py::int_(1)], column = site[py::int_(2)];
    for (py::handle node : tree.attr(KORVANE_NAME("nodes_of_class"))(cls)) {
        if (!equals(node.attr(KORVANE_NAME("lineno")), line) || !equals(node.attr(KORVANE_NAME("col_offset")), column))
            continue;
        if (attribute && !equals(node.attr(KORVANE_NAME("attrname")), site[py::int_(3)])) continue;
        return py::reinterpret_borrow<py::object>(node);
    }
    return py::object();
}

inline py::object keyword_at(py::handle call, py::handle index) {
    py::object keywords = call.attr(KORVANE_NAME("keywords"));
    return keywords.is_none() ? py::object() : keywords[index];
}

// Whether the value under `key` of a dict display written into a call is never None.
inline bool display_item_never_none(py::handle keyword, py::handle key) {
    for (py::handle item : keyword.attr(KORVANE_NAME("value")).attr(KORVANE_NAME("items"))) {
        py::object written = item[py::int_(0)];
        if (korvane::isinstance(written, KORVANE_IMPORTED("astroid", "Const")) &&
            equals(written.attr(KORVANE_NAME("value")), key))
            return is_never_none(item[py::int_(1)]);
    }
    return false;
}

// Whether the write at `site` of a call or bound attribute never stores None into
// the field `name`.
inline bool located_never_stores_none(py::handle node, py::handle site, py::handle name) {
    if (kind_is(site, "attribute")) {
        py::object parent = node.attr(KORVANE_NAME("parent"));
        if (korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "Assign")) ||
            korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "AnnAssign")))
            return is_never_none(parent.attr(KORVANE_NAME("value")));
        return infers_never_none(node);
    }
    if (kind_is(site, "setattr")) return is_never_none(node.attr(KORVANE_NAME("args"))[py::int_(2)]);
    py::object key = site[py::int_(3)];
    if (kind_is(site, "keyword")) {
        for (py::handle keyword : node.attr(KORVANE_NAME("keywords"))) {
            if (equals(keyword.attr(KORVANE_NAME("arg")), key))
                return is_never_none(keyword.attr(KORVANE_NAME("value")));
        }
        return false;
    }
    py::object keyword = keyword_at(node, site[py::int_(4)]);
    if (!keyword) return false;
    if (kind_is(site, "dict")) return display_item_never_none(keyword, key);
    return !mapping_may_write(node, name);  // "mapping"
}

// Whether the write at `site` of the tree never stores None into the field `name`.
inline bool site_never_stores_none(py::handle tree, py::handle site, py::handle name) try {
    if (kind_is(site, "value")) {
        py::object value = outermost_at(tree, site[py::int_(1)], site[py::int_(2)]);
        return value && is_never_none(value);
    }
    py::object node = located(tree, site);
    return node && located_never_stores_none(node, site, name);
} catch (py::error_already_set& e) {
    if (!is_ordinary(e)) throw;
    return false;
}

// The entries for `name` of a module read now: its facts, or, when it cannot be
// read or parsed, the place it names the field.
inline void add_module_entries(Reading& reading, py::handle path, py::handle modname, py::handle name,
                               py::list& entries) {
    py::object tree;
    try {
        tree = reading.tree_for(path, modname);
    } catch (py::error_already_set& e) {
        if (!is_ordinary(e)) throw;
        py::object line = py::int_(1);
        try {
            line = first_mention(read_and_close(py::module_::import("builtins").attr("open")(path, "rb")), name);
        } catch (py::error_already_set& unread) {
            if (!unread.matches(PyExc_OSError)) throw;
        }
        if (truthy(line)) entries.append(settled_entry(path, line, kUnreadable, modname));
        return;
    }
    if (truthy(helper(KORVANE_NAME("is_migration_file"))(tree))) return;
    py::dict facts = module_field_facts(tree);
    for (py::handle key : {name, static_cast<py::handle>(KORVANE_NAME(kAnyName))}) {
        py::object found = facts.attr(KORVANE_NAME("get"))(key);
        if (found.is_none()) continue;
        for (py::handle fact : found)
            entries.append(py::make_tuple(path, fact[py::int_(0)], fact[py::int_(1)], modname, fact[py::int_(2)]));
    }
}

}  // namespace empty_default_detail

// The first place that stops the fix of fields named `name`, with why
// (`reason: path:line`); None when nothing does.  `inputs` is (entries, modules to
// read).
inline py::object empty_default_first_stop(py::handle name, py::handle inputs) {
    using namespace empty_default_detail;
    Reading reading;
    py::list entries = py::reinterpret_steal<py::list>(PySequence_List(inputs[py::int_(0)].ptr()));
    if (!entries) throw py::error_already_set();
    for (py::handle module : inputs[py::int_(1)])
        add_module_entries(reading, module[py::int_(0)], module[py::int_(1)], name, entries);
    py::object place = KORVANE_IMPORTED("operator", "itemgetter")(0, 1);
    entries.attr("sort")(py::arg("key") = place);
    for (py::handle entry : entries) {
        py::object path = entry[py::int_(0)], line = entry[py::int_(1)], site = entry[py::int_(4)];
        bool shown = false;
        if (!site.is_none()) {
            try {
                shown = site_never_stores_none(reading.tree_for(path, entry[py::int_(3)]), site, name);
            } catch (py::error_already_set& e) {
                if (!is_ordinary(e)) throw;  // a module gone since: nothing is shown
            }
        }
        if (!shown) return reason_at(entry[py::int_(2)], path, line);
    }
    return py::none();
}

// The proof of a project the suggestion road fixes, run from the project root: for a
// field name, the project's modules that may hold facts about it (read now) and the
// fixtures that store null under it.
inline py::object project_empty_default_source(py::object root, py::object module_paths) {
    py::dict texts;
    return py::cpp_function([root, module_paths, texts](py::object name) mutable -> py::object {
        py::list names;
        names.append(name);
        py::object modules = modules_to_read(root, module_paths, names, texts).attr(KORVANE_NAME("get"))(name);
        py::list entries;
        py::object nulls = fixture_nulls(root, names).attr(KORVANE_NAME("get"))(name);
        if (!nulls.is_none())
            for (py::handle place : nulls) entries.append(fixture_entry(place[py::int_(0)], place[py::int_(1)]));
        return py::make_tuple(entries, modules.is_none() ? py::list() : py::list(modules));
    });
}

// The proof a fixing road has put in use, and its answers so far: field name -> what
// stops the fix, or None.  Held by the module whose fix asks it.
class EmptyDefaultProof {
  public:
    // Until called with None, the fix asks `stop(name)`: `source` maps a field name
    // (a dict, or a callable) to (entries, modules to read).
    void use(py::object source) {
        source_ = source.is_none() ? py::object() : source;
        answers_ = py::dict();
    }

    // The first place that stops the fix of fields named `name`, with why; a null
    // object when nothing does, or no proof is in use.
    py::object stop(py::handle name) {
        if (!source_ || !PyUnicode_Check(name.ptr())) return py::object();
        PyObject* known = PyDict_GetItemWithError(answers_.ptr(), name.ptr());
        if (known) return known == Py_None ? py::object() : py::reinterpret_borrow<py::object>(known);
        if (PyErr_Occurred()) throw py::error_already_set();
        py::object source = source_;
        py::object inputs = PyDict_Check(source.ptr()) ? source.attr(KORVANE_NAME("get"))(name) : source(name);
        py::object answer = inputs.is_none() ? py::none() : empty_default_first_stop(name, inputs);
        // the source may have been dropped meanwhile (a proof reading a module that fixes)
        if (source_.is(source)) answers_[name] = answer;
        return answer.is_none() ? py::object() : answer;
    }

  private:
    py::object source_;
    py::dict answers_;
};

}  // namespace korvane::proofs
