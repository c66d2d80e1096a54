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
// The road hands in, for each field name, the facts it gathered (field_writes.cpp) as
// entries (path, line, reason, module name, site) and the modules whose facts are to
// be read now, (path, module name); a settled entry stops the fix where it stands, a
// site stops it unless inference shows its value never to be None.  Sites are
// inferred in place order, only until the first place that stops the fix.
#include "colspecs.hpp"

#include <korvane/project_files.hpp>
#include <korvane/text.hpp>

#include <utility>
#include <vector>

namespace korvane::colspecs {

namespace {

constexpr const char* kUnreadable = "a module the analysis could not read names it";
constexpr const char* kFixtureNull = "a fixture stores null";
// More inferred values than this and a value is not shown never to be None.
constexpr int kMostValues = 8;

// The texts of kinds of write the sites name, as field_writes.cpp writes them.
bool kind_is(py::handle site, const char* kind) { return is_text(site[py::int_(0)], kind); }

// The builtin types of values that are never None.
constexpr const char* kScalarTypes[] = {"builtins.str", "builtins.int", "builtins.float", "builtins.bool"};

// Whether inference shows that a value is never None: every value it infers is a
// constant other than None, or an instance of a builtin text or number type.
bool infers_never_none(py::handle node) {
    try {
        int seen = 0;
        py::object uninferable = KORVANE_IMPORTED("astroid", "Uninferable");
        for (py::handle value : node.attr(KORVANE_NAME("infer"))()) {
            if (++seen > kMostValues || value.is(uninferable)) return false;
            if (korvane::isinstance(value, KORVANE_IMPORTED("astroid", "Const"))) {
                if (value.attr(KORVANE_NAME("value")).is_none()) return false;
                continue;
            }
            if (!korvane::isinstance(value, KORVANE_IMPORTED("astroid.bases", "Instance"))) return false;
            py::object type = value.attr(KORVANE_NAME("pytype"))();
            bool scalar = false;
            for (const char* name : kScalarTypes) scalar = scalar || is_text(type, name);
            if (!scalar) return false;
        }
        return seen > 0;
    } catch (py::error_already_set& e) {
        if (!is_ordinary(e)) throw;
        return false;
    }
}

bool is_never_none(py::handle node) { return never_none_as_written(node) || infers_never_none(node); }

// The outermost node of the tree that starts at (line, column): the walk goes only
// into nodes whose lines hold the line.
py::object outermost_at(py::handle tree, py::handle line, py::handle column) {
    std::vector<py::object> pending{py::reinterpret_borrow<py::object>(tree)};
    while (!pending.empty()) {
        py::object node = std::move(pending.back());
        pending.pop_back();
        std::vector<py::object> children;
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
        // in source order: the first child on the stack's top
        for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(*it);
    }
    return py::object();
}

// The node of the tree at a site's place: a call, or a bound attribute.
py::object located(py::handle tree, py::handle site) {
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

py::object keyword_at(py::handle call, py::handle index) {
    py::object keywords = call.attr(KORVANE_NAME("keywords"));
    return keywords.is_none() ? py::object() : keywords[index];
}

// The one value a node infers to; null when there is none, or it is not known.
py::object inferred(py::handle node) {
    py::object value = safe_infer(node);
    if (value.is_none() || value.is(KORVANE_IMPORTED("astroid", "Uninferable"))) return py::object();
    return value;
}

// The QuerySet methods that take lookups or read, and write nothing.
py::object& lookup_methods() {
    static py::object& methods = korvane::keep(py::frozenset(py::make_tuple(
        "filter", "exclude", "get", "annotate", "aggregate", "order_by", "values", "values_list",
        "select_related", "prefetch_related", "only", "defer", "exists", "count", "in_bulk", "first",
        "last", "earliest", "latest", "distinct", "all", "none", "using", "alias")));
    return methods;
}

// The model whose rows a manager or QuerySet writes, from the receiver of its method
// (`Line.objects`, `Line.objects.filter(...)`); null when not known.
py::object written_model(py::handle receiver) {
    py::object value = inferred(receiver);
    if (!value) return py::object();
    py::object elements = getattr_or_null(value, KORVANE_NAME("elts"));
    if (truthy(helper(KORVANE_NAME("is_queryset"))(value)) && elements && py::len(elements) == 1)
        return getattr_or_null(elements[py::int_(0)], KORVANE_NAME("_proxied"));
    if (!truthy(helper(KORVANE_NAME("is_model_manager"))(value)) ||
        !korvane::isinstance(receiver, KORVANE_IMPORTED("astroid", "Attribute")))
        return py::object();
    py::object owner = inferred(receiver.attr(KORVANE_NAME("expr")));
    if (!owner) return py::object();
    if (!korvane::isinstance(owner, KORVANE_IMPORTED("astroid", "ClassDef")))
        owner = getattr_or_null(owner, KORVANE_NAME("_proxied"));
    if (!owner || !truthy(helper(KORVANE_NAME("is_model"))(owner))) return py::object();
    return owner;
}

// Whether a mapping of unknown keys, written into `call`, may store into a field named
// `name`.  A model's constructor and the writing methods of its manager or QuerySet
// may, where the model has such a field; a library's other callables store into no
// model of the project; any other callee may hand the mapping on.
bool mapping_may_write(py::handle call, py::handle name) {
    static const char* const writing[] = {"create", "get_or_create", "update_or_create", "update"};
    py::object func = call.attr(KORVANE_NAME("func"));
    py::object model;
    if (korvane::isinstance(func, KORVANE_IMPORTED("astroid", "Attribute"))) {
        py::object method = func.attr(KORVANE_NAME("attrname"));
        bool writes = false;
        for (const char* candidate : writing) writes = writes || is_text(method, candidate);
        if (writes) {
            model = written_model(func.attr(KORVANE_NAME("expr")));
            if (!model) return true;
        }
    }
    if (!model) {
        py::object callee = inferred(func);
        // a QuerySet's lookups and reads, on a receiver nothing tells more of, write nothing
        if (!callee)
            return !korvane::isinstance(func, KORVANE_IMPORTED("astroid", "Attribute")) ||
                   !contains(lookup_methods(), func.attr(KORVANE_NAME("attrname")));
        if (korvane::isinstance(callee, KORVANE_IMPORTED("astroid", "ClassDef")) &&
            truthy(helper(KORVANE_NAME("is_model"))(callee))) {
            model = callee;
        } else {
            return !is_library_module(callee.attr(KORVANE_NAME("root"))());
        }
    }
    try {
        model.attr(KORVANE_NAME("getattr"))(name);
        return true;
    } catch (py::error_already_set& e) {
        if (!e.matches(KORVANE_IMPORTED("astroid.exceptions", "AttributeInferenceError"))) throw;
        return false;
    }
}

// Whether the write at `site` of the tree never stores None into the field `name`.
bool site_never_stores_none(py::handle tree, py::handle site, py::handle name) try {
    if (kind_is(site, "value")) {
        py::object value = outermost_at(tree, site[py::int_(1)], site[py::int_(2)]);
        return value && is_never_none(value);
    }
    py::object node = located(tree, site);
    if (!node) return false;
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
    if (kind_is(site, "dict")) {
        for (py::handle item : keyword.attr(KORVANE_NAME("value")).attr(KORVANE_NAME("items"))) {
            py::object written = item[py::int_(0)];
            if (korvane::isinstance(written, KORVANE_IMPORTED("astroid", "Const")) &&
                equals(written.attr(KORVANE_NAME("value")), key))
                return is_never_none(item[py::int_(1)]);
        }
        return false;
    }
    return !mapping_may_write(node, name);  // "mapping"
} catch (py::error_already_set& e) {
    if (!is_ordinary(e)) throw;
    return false;
}

// The line of the first whole-word mention of `name` in the bytes, or 0.
py::object first_mention(py::handle data, py::handle name) {
    py::object re = py::module_::import("re");
    py::object pattern = py::bytes("\\b") + re.attr("escape")(name.attr("encode")("utf-8")) + py::bytes("\\b");
    py::object found = re.attr("search")(pattern, data);
    if (found.is_none()) return py::int_(0);
    return data.attr("count")(py::bytes("\n"), 0, found.attr("start")()) + py::int_(1);
}

// The bytes of a regular file (none for anything else), or a null object when it
// cannot be read.
py::object file_bytes(py::handle path) {
    try {
        py::object opened = open_regular_text(path, py::dict(), "rb");
        return opened ? read_and_close(opened) : py::bytes("");
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_OSError)) throw;
        return py::object();
    }
}

py::tuple settled(py::handle path, py::handle line, const char* reason, py::handle modname) {
    return py::make_tuple(path, line, py::str(reason), modname, py::none());
}

// The tree of a project module: the one astroid holds, else built from its file.
py::object module_tree(py::handle path, py::handle modname) {
    py::object manager = KORVANE_IMPORTED("astroid", "MANAGER");
    py::object cached = manager.attr(KORVANE_NAME("astroid_cache")).attr(KORVANE_NAME("get"))(modname);
    if (!cached.is_none()) return cached;
    return manager.attr(KORVANE_NAME("ast_from_file"))(path, modname);
}

// What the proof of one answer keeps: the trees it took, by module name.
struct Reading {
    py::dict trees;  // module name -> tree
};

py::object tree_for(Reading& reading, py::handle path, py::handle modname) {
    PyObject* found = PyDict_GetItemWithError(reading.trees.ptr(), modname.ptr());
    if (found) return py::reinterpret_borrow<py::object>(found);
    if (PyErr_Occurred()) throw py::error_already_set();
    py::object tree = module_tree(path, modname);
    reading.trees[modname] = tree;
    return tree;
}

// The entries for `name` of a module read now: its facts, or, when it cannot be
// read or parsed, the place it names the field.
void add_module_entries(Reading& reading, py::handle path, py::handle modname, py::handle name,
                        py::list& entries) {
    py::object tree;
    try {
        tree = tree_for(reading, path, modname);
    } catch (py::error_already_set& e) {
        if (!is_ordinary(e)) throw;
        py::object line = py::int_(1);
        try {
            line = first_mention(read_and_close(py::module_::import("builtins").attr("open")(path, "rb")), name);
        } catch (py::error_already_set& unread) {
            if (!unread.matches(PyExc_OSError)) throw;
        }
        if (truthy(line)) entries.append(settled(path, line, kUnreadable, modname));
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

// The first place that stops the fix of fields named `name`, with why; None when
// nothing does.
py::object first_stop(py::handle name, py::handle inputs) {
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
                shown = site_never_stores_none(tree_for(reading, path, entry[py::int_(3)]), site, name);
            } catch (py::error_already_set& e) {
                if (!is_ordinary(e)) throw;  // a module gone since: nothing is shown
            }
        }
        if (!shown) return py::str("{}: {}:{}").format(entry[py::int_(2)], path, line);
    }
    return py::none();
}

// The fixture files below the root: files with a `fixtures` folder in their path and
// the extension of a serialization format; hidden folders, caches and installed
// packages left out.  Links are not followed.
py::list fixture_files(py::handle root) {
    py::list found;
    std::vector<std::pair<py::object, bool>> pending;  // (folder, inside a fixtures folder)
    pending.emplace_back(py::reinterpret_borrow<py::object>(root), false);
    while (!pending.empty()) {
        auto [folder, inside] = pending.back();
        pending.pop_back();
        py::list entries;
        try {
            entries = folder_entries(folder);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_OSError)) throw;
            continue;
        }
        for (py::handle entry : entries) {
            py::object name = entry.attr("name");
            if (truthy(entry.attr("is_dir")(py::arg("follow_symlinks") = false))) {
                if (truthy(name.attr("startswith")(".")) || is_text(name, "__pycache__") ||
                    is_text(name, "node_modules") || is_text(name, "site-packages"))
                    continue;
                pending.emplace_back(entry.attr("path"), inside || is_text(name, "fixtures"));
            } else if (inside && truthy(name.attr("lower")().attr("endswith")(
                                     py::make_tuple(".json", ".yaml", ".yml", ".xml")))) {
                found.append(entry.attr("path"));
            }
        }
    }
    found.attr("sort")();
    return found;
}

// The patterns of a null stored under one of the names, in JSON, YAML or XML as
// Django's serializers write them; the group `name` of each holds the name.
py::list null_patterns(py::handle names) {
    py::object re = py::module_::import("re");
    py::list escaped;
    for (py::handle name : names) escaped.append(re.attr("escape")(name.attr("encode")("utf-8")));
    py::object alternatives = py::bytes("|").attr("join")(escaped);
    py::object name_group = py::bytes("(?P<name>") + alternatives + py::bytes(")");
    py::list patterns;
    auto add = [&](const char* before, const char* after) {
        py::object pattern = py::bytes(before) + name_group + py::bytes(after);
        patterns.append(re.attr("compile")(pattern, re.attr("MULTILINE")));
    };
    add("\"", "\"\\s*:\\s*null\\b");                                 // JSON: "name": null
    add("^[ \\t-]*['\"]?", "['\"]?[ \\t]*:[ \\t]*(?:null|Null|NULL|~)?[ \\t]*(?:#[^\\n]*)?\\r?$");  // YAML
    add("[{,][ \\t]*['\"]?", "['\"]?[ \\t]*:[ \\t]*(?:null|Null|NULL|~)[ \\t]*[,}]");  // YAML, flow style
    add("<field\\b[^>]*\\bname=\"", "\"[^>]*>\\s*<None\\s*/?>");     // XML: <None></None>
    return patterns;
}

}  // namespace

py::dict fixture_nulls(py::handle root, py::handle names) {
    py::dict found;  // name -> [(path, line)]
    if (!truthy(names)) return found;
    py::list patterns;
    py::object relpath = import_attr("os.path", "relpath");
    for (py::handle file : fixture_files(root)) {
        py::object data = file_bytes(file);
        if (!data || !truthy(data)) continue;
        if (patterns.empty()) patterns = null_patterns(names);
        py::object path = relpath(file, root);
        for (py::handle pattern : patterns) {
            for (py::handle match : pattern.attr("finditer")(data)) {
                py::object name = match.attr("group")("name").attr("decode")("utf-8");
                py::object line = data.attr("count")(py::bytes("\n"), 0, match.attr("start")()) + py::int_(1);
                append_under(found, name, py::make_tuple(path, line));
            }
        }
    }
    return found;
}

py::tuple fixture_entry(py::handle path, py::handle line) {
    return settled(path, line, kFixtureNull, py::none());
}

namespace {

// The settled entries of the files a proof reads besides the modules' facts, by field
// name: the fixtures below the root that store null under a name, and the modules
// the analysis could not read (paths relative to the root) that name it.
py::dict file_entries(py::object root, py::object names, py::object unreadable) {
    py::dict by_name;
    for (auto item : fixture_nulls(root, names))
        for (py::handle place : item.second)
            append_under(by_name, item.first, fixture_entry(place[py::int_(0)], place[py::int_(1)]));
    py::object join = import_attr("os.path", "join");
    for (py::handle path : unreadable) {
        py::object data = file_bytes(join(root, path));
        if (!data) continue;
        for (py::handle name : names) {
            py::object line = first_mention(data, name);
            if (truthy(line)) append_under(by_name, name, settled(path, line, kUnreadable, py::none()));
        }
    }
    return by_name;
}

}  // namespace

void use_empty_default_proof(py::object source) {
    State& s = state();
    s.empty_default_source = source.is_none() ? py::object() : source;
    s.empty_default_answers = py::dict();
}

py::object empty_default_stop(py::handle name) {
    State& s = state();
    if (!s.empty_default_source || !PyUnicode_Check(name.ptr())) return py::object();
    PyObject* known = PyDict_GetItemWithError(s.empty_default_answers.ptr(), name.ptr());
    if (known) return known == Py_None ? py::object() : py::reinterpret_borrow<py::object>(known);
    if (PyErr_Occurred()) throw py::error_already_set();
    py::object source = s.empty_default_source;
    py::object inputs;
    if (PyDict_Check(source.ptr())) {
        inputs = source.attr(KORVANE_NAME("get"))(name);
    } else {
        inputs = source(name);
    }
    py::object answer = inputs.is_none() ? py::none() : first_stop(name, inputs);
    // the source may have been dropped meanwhile (a proof reading a module that fixes)
    if (s.empty_default_source.is(source)) s.empty_default_answers[name] = answer;
    return answer.is_none() ? py::object() : answer;
}

namespace {

// Whether a module's bytes may hold a fact about fields named `encoded`: they name it,
// or write a mapping into a call (`**data`, `defaults=data`), which may hold any name.
bool may_hold_facts(py::handle data, py::handle encoded) {
    static py::object& mapping = korvane::keep(py::module_::import("re").attr("compile")(
        py::bytes("[(,]\\s*\\*\\*|\\bdefaults\\s*=")));
    return contains(data, encoded) || !mapping.attr("search")(data).is_none();
}

// name -> (path, module name) of the modules, of the paths relative to the root, that
// a proof of the names reads; a file read is kept in `texts` (path -> bytes, None when
// it cannot be read: the proof reads it again and says so).
py::dict modules_to_read(py::handle root, py::handle paths, py::handle names, py::dict& texts) {
    py::object join = import_attr("os.path", "join");
    py::dict by_name;
    for (py::handle path : paths) {
        if (!texts.contains(path)) {
            py::object data = file_bytes(join(root, path));
            texts[path] = data ? data : py::none();
        }
        py::object data = texts[path];
        for (py::handle name : names) {
            if (!data.is_none() && !may_hold_facts(data, name.attr("encode")("utf-8"))) continue;
            append_under(by_name, name, py::make_tuple(path, helper(KORVANE_NAME("module_path_from_file"))(path)));
        }
    }
    return by_name;
}

py::dict modules_to_read_once(py::object root, py::object paths, py::object names) {
    py::dict texts;
    return modules_to_read(root, paths, names, texts);
}

// The proof of a project the suggestion road fixes, run from the project root: for a
// field name, the project's modules that may hold facts about it (read now) and the
// fixtures that store null under it.
py::object project_source(py::object root, py::object module_paths) {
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

void use_project_proof(py::object root, py::object module_paths) {
    use_empty_default_proof(project_source(root, py::list(module_paths)));
}

}  // namespace

void register_empty_default_proof(py::module_& m) {
    m.def("_use_empty_default_proof", &use_empty_default_proof, py::arg("source"),
          "Until called again with None, the fix of a nullable string field is made only "
          "where nothing in the project stops it: `source` maps a field name (a dict, or "
          "a callable) to (entries, modules), the facts gathered and the modules to read.");
    m.def("_use_project_empty_default_proof", &use_project_proof, py::arg("root"), py::arg("module_paths"),
          "The proof of `_use_empty_default_proof` over a project's modules (paths relative "
          "to the root) and fixtures, read as each field name is asked for.");
    m.def("_empty_default_stop", [](py::object name) -> py::object {
              py::object stop = empty_default_stop(name);
              return stop ? stop : py::none();
          },
          py::arg("name"),
          "The first place that stops the fix of nullable string fields named `name`, with "
          "why, or None.");
    m.def("_field_facts", &module_field_facts, py::arg("module"),
          "The facts of a module's tree that decide the proof: field name -> [(line, "
          "reason, site)].");
    m.def("_proof_file_entries", &file_entries, py::arg("root"), py::arg("names"), py::arg("unreadable"),
          "The settled entries of a proof from files besides the modules' facts: fixtures "
          "storing null under a name, modules the analysis could not read naming it.");
    m.def("_modules_to_read", &modules_to_read_once, py::arg("root"), py::arg("paths"), py::arg("names"),
          "name -> (path, module name) of the modules, of the paths relative to the root, "
          "that may hold facts about fields of that name: they name it or write a mapping.");
    m.def("_fixture_nulls", &fixture_nulls, py::arg("root"), py::arg("names"),
          "The fixture files below the root that store null under one of the names: "
          "name -> [(path, line)].");
}

}  // namespace korvane::colspecs
