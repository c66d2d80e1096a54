// The project files a proof reads besides the facts the analysis gathered: module
// trees (the ones astroid holds, else parsed from their files), the bytes of modules
// that cannot be parsed, and the fixture files that store null under a field name.
#pragma once

#include <korvane/project_files.hpp>
#include <korvane/proofs/nodes.hpp>
#include <korvane/proofs/reasons.hpp>

#include <utility>
#include <vector>

namespace korvane::proofs {

// The line of the first whole-word mention of `name` in the bytes, or 0.
inline py::object first_mention(py::handle data, py::handle name) {
    py::object re = py::module_::import("re");
    py::object pattern = py::bytes("\\b") + re.attr("escape")(name.attr("encode")("utf-8")) + py::bytes("\\b");
    py::object found = re.attr("search")(pattern, data);
    if (found.is_none()) return py::int_(0);
    return data.attr("count")(py::bytes("\n"), 0, found.attr("start")()) + py::int_(1);
}

// The bytes of a regular file (none for anything else), or a null object when it
// cannot be read.
inline py::object file_bytes(py::handle path) {
    try {
        py::object opened = open_regular_text(path, py::dict(), "rb");
        return opened ? read_and_close(opened) : py::bytes("");
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_OSError)) throw;
        return py::object();
    }
}

// The tree of a project module: the one astroid holds under its name when it is of
// that file (modules of folders that are no packages may share a name: `mixins`),
// else built from its file.
inline py::object module_tree(py::handle path, py::handle modname) {
    py::object manager = KORVANE_IMPORTED("astroid", "MANAGER");
    py::object cached = manager.attr(KORVANE_NAME("astroid_cache")).attr(KORVANE_NAME("get"))(modname);
    if (!cached.is_none()) {
        py::object file = getattr_or_null(cached, KORVANE_NAME("file"));
        py::object real = KORVANE_IMPORTED("os.path", "realpath");
        if (file && PyUnicode_Check(file.ptr()) && equals(real(file), real(path))) return cached;
    }
    return manager.attr(KORVANE_NAME("ast_from_file"))(path, modname);
}

// The dotted name of a project module from its path relative to the root, as the
// module search path gives it, else as the path spells it.
inline py::object module_name_of(py::handle path) {
    try {
        return helper(KORVANE_NAME("module_path_from_file"))(path);
    } catch (py::error_already_set& e) {
        if (!is_ordinary(e)) throw;
    }
    py::object stem = KORVANE_IMPORTED("os.path", "splitext")(path)[py::int_(0)];
    py::list parts = KORVANE_IMPORTED("os.path", "normpath")(stem).attr("split")(KORVANE_IMPORTED("os", "sep"));
    if (py::len(parts) > 1 && is_text(parts[py::len(parts) - 1], "__init__")) parts.attr("pop")();
    return join(".", parts);
}

// The trees one answer of a proof took, by module name, and what it found out of the
// project while it followed values, kept across the proofs of one road.
struct Reading {
    py::dict trees;    // (module name, path) -> tree
    py::set mixed_in;  // the names of the project's classes written among other bases
    // (module name, path) -> the facts of a module read now (None for a migration),
    // kept across the proofs of one road where it hands a memo in (a null object: read
    // anew)
    py::object facts_memo;
    // what following values found (the callers of a function, the models of a name...),
    // by a key of its own, kept across the proofs of one road (a dict)
    py::object memo = py::dict();
    // the project's modules, (path, module name): a list, a callable that gives it, or
    // None where they are not known
    py::object modules = py::none();

    py::object tree_for(py::handle path, py::handle modname) {
        py::tuple key = py::make_tuple(modname, path);  // modules may share a name
        PyObject* found = PyDict_GetItemWithError(trees.ptr(), key.ptr());
        if (found) return py::reinterpret_borrow<py::object>(found);
        if (PyErr_Occurred()) throw py::error_already_set();
        py::object tree = module_tree(path, modname);
        trees[key] = tree;
        return tree;
    }

    // The tree of a project module, (path, module name), or a null object where it
    // cannot be read or parsed.
    py::object readable_tree(py::handle module) {
        try {
            return tree_for(module[py::int_(0)], module[py::int_(1)]);
        } catch (py::error_already_set& e) {
            if (!is_ordinary(e)) throw;
            return py::object();
        }
    }

    // The project's modules, asked of the callable once; None where not known.
    py::object project_modules() {
        if (PyCallable_Check(modules.ptr())) modules = modules();
        return modules;
    }

    // What the memo holds under `key`, else what `make` gives, kept there.
    template <typename Make>
    py::object remembered(py::handle key, Make&& make) {
        PyObject* found = PyDict_GetItemWithError(memo.ptr(), key.ptr());
        if (found) return py::reinterpret_borrow<py::object>(found);
        if (PyErr_Occurred()) throw py::error_already_set();
        py::object made = make();
        memo[key] = made;
        return made;
    }

    // The bytes of a project file, read once per road; a null object when it cannot be
    // read.
    py::object bytes_of(py::handle path) {
        py::object found = remembered(py::make_tuple("bytes", path), [&]() -> py::object {
            py::object data = file_bytes(path);
            return data ? data : py::none();
        });
        return found.is_none() ? py::object() : found;
    }

    // The class a qualified name (`shop.models.Line`) names, as astroid builds its
    // module; a null object where it cannot be found.
    py::object class_named(py::handle qname) {
        py::object found = remembered(py::make_tuple("class", qname), [&]() -> py::object {
            if (!PyUnicode_Check(qname.ptr())) return py::none();
            py::list parts = qname.attr("rsplit")(".", 1);
            if (py::len(parts) != 2) return py::none();
            py::object module;
            try {
                module = KORVANE_IMPORTED("astroid", "MANAGER").attr(KORVANE_NAME("ast_from_module_name"))(parts[0]);
            } catch (py::error_already_set& e) {
                if (!is_ordinary(e)) throw;
                return py::none();
            }
            py::object bound = module.attr(KORVANE_NAME("locals")).attr(KORVANE_NAME("get"))(parts[1]);
            if (bound.is_none()) return py::none();
            for (py::handle node : bound)
                if (korvane::isinstance(node, KORVANE_IMPORTED("astroid", "ClassDef")))
                    return py::reinterpret_borrow<py::object>(node);
            return py::none();
        });
        return found.is_none() ? py::object() : found;
    }

    // The project's modules whose text holds `text` (a word; in any case where
    // `any_case`), or that cannot be read, in the order the project lists them; None
    // where the project's modules are not known.
    py::object modules_naming(py::handle text, bool any_case = false) {
        return remembered(py::make_tuple("naming", text, any_case), [&]() -> py::object {
            py::object project = project_modules();
            if (project.is_none()) return py::none();
            py::object encoded = text.attr("encode")("utf-8");
            if (any_case) encoded = encoded.attr("lower")();
            py::list found;
            for (py::handle module : project) {
                py::object data = bytes_of(module[py::int_(0)]);
                if (data && any_case) data = data.attr("lower")();
                if (!data || contains(data, encoded)) found.append(module);
            }
            return std::move(found);
        });
    }
};

namespace reading_detail {

// Whether a folder below the root is left out of the search for fixtures.
inline bool passed_over(py::handle name) {
    return truthy(name.attr("startswith")(".")) || is_text(name, "__pycache__") ||
           is_text(name, "node_modules") || is_text(name, "site-packages");
}

// The fixture files below the root: files with a `fixtures` folder in their path and
// the extension of a serialization format; hidden folders, caches and installed
// packages left out.  Links are not followed.
inline py::list fixture_files(py::handle root) {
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
                if (!passed_over(name)) pending.emplace_back(entry.attr("path"), inside || is_text(name, "fixtures"));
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
inline py::list null_patterns(py::handle names) {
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

}  // namespace reading_detail

// The fixture files below `root` that store null under one of `names`:
// name -> [(path relative to the root, line)].
inline py::dict fixture_nulls(py::handle root, py::handle names) {
    py::dict found;  // name -> [(path, line)]
    if (!truthy(names)) return found;
    py::list patterns;
    py::object relpath = import_attr("os.path", "relpath");
    for (py::handle file : reading_detail::fixture_files(root)) {
        py::object data = file_bytes(file);
        if (!data || !truthy(data)) continue;
        if (patterns.empty()) patterns = reading_detail::null_patterns(names);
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

// The settled entry of a proof for a fixture's null.
inline py::tuple fixture_entry(py::handle path, py::handle line) {
    return settled_entry(path, line, kFixtureNull, py::none());
}

// The settled entries of the files a proof reads besides the modules' facts, by field
// name: the fixtures below the root that store null under a name, and the modules
// the analysis could not read (paths relative to the root) that name it.
inline py::dict file_entries(py::handle root, py::handle names, py::handle unreadable) {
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
            if (truthy(line)) append_under(by_name, name, settled_entry(path, line, kUnreadable, py::none()));
        }
    }
    return by_name;
}

// Whether a module's bytes may hold a fact about fields named `encoded`: they name it,
// write a mapping into a call (`**data`, `defaults=data`), which may hold any name,
// name a model's fields in a way that need not spell it (`fields`, `exclude`), name
// the CharField class, or define a class of several bases.
inline bool may_hold_facts(py::handle data, py::handle encoded) {
    static py::object& mapping = korvane::keep(py::module_::import("re").attr("compile")(
        py::bytes("[(,]\\s*\\*\\*|\\bdefaults\\s*=|\\bfields\\b|\\bexclude\\b|CharField|\\bclass\\s+\\w+\\s*\\([^)]*,")));
    return contains(data, encoded) || !mapping.attr("search")(data).is_none();
}

// name -> (path, module name) of the modules, of the paths relative to the root, that
// a proof of the names reads.  What is read of a file is kept in `texts`, for the
// proofs of the next names: path -> [its bytes (None when it cannot be read: the proof
// reads it again and says so), its module name once asked (None before)].
inline py::dict modules_to_read(py::handle root, py::handle paths, py::handle names, py::dict& texts) {
    py::object join = import_attr("os.path", "join");
    py::dict by_name;
    for (py::handle path : paths) {
        if (!texts.contains(path)) {
            py::object data = file_bytes(join(root, path));
            py::list kept;
            kept.append(data ? data : py::none());
            kept.append(py::none());
            texts[path] = kept;
        }
        py::list kept = texts[path];
        py::object data = kept[0];
        for (py::handle name : names) {
            if (!data.is_none() && !may_hold_facts(data, name.attr("encode")("utf-8"))) continue;
            if (kept[1].is_none()) kept[1] = module_name_of(path);
            append_under(by_name, name, py::make_tuple(path, kept[1]));
        }
    }
    return by_name;
}

}  // namespace korvane::proofs
