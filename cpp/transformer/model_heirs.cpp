// The models whose migrations record a change of a field declaration, as Django's
// `makemigrations` finds them: the declaring model itself when it is concrete; for an
// abstract model, each concrete model of the project that inherits the field, since
// Django copies an abstract model's fields into every concrete model below it.  A
// model that Django does not manage (`Meta.managed` false) gets no migration.
//
// The heirs of an abstract model are looked for among the project's modules that name
// it, or name an abstract model found to inherit it, as a whole word: a class can
// only inherit it through a name.  Only classes at a module's top level count.
#include "transformer.hpp"

#include <korvane/project_files.hpp>
#include <korvane/text.hpp>

namespace korvane::transformer {

namespace {

// The bytes of a project module, or a null object when it cannot be read.
py::object module_bytes(py::handle path) {
    try {
        py::object opened = open_regular_text(path, py::dict(), "rb");
        return opened ? read_and_close(opened) : py::object();
    } catch (py::error_already_set& e) {
        if (!is_ordinary(e)) throw;
        return py::object();
    }
}

py::object astroid_cache() {
    return KORVANE_IMPORTED("astroid", "MANAGER").attr("astroid_cache");
}

// The tree of a project module: the one astroid holds for its file under its name, else
// built from the file (a tree cached under the name stays); a null object when it cannot
// be had.
py::object module_tree(py::handle path) {
    try {
        py::object modname = state().helpers.attr("module_path_from_file")(path);
        return KORVANE_IMPORTED("astroid", "MANAGER").attr("ast_from_file")(path, modname);
    } catch (py::error_already_set& e) {
        if (!is_ordinary(e)) throw;
        return py::object();
    }
}

// A pattern that finds any of the names as a whole word in bytes.
py::object word_pattern(const py::set& names) {
    py::object re = py::module_::import("re");
    py::list words;
    for (py::handle name : names) words.append(re.attr("escape")(name.attr("encode")("utf-8")));
    py::object alternatives = py::bytes("|").attr("join")(words);
    return re.attr("compile")(py::bytes("\\b(?:") + alternatives + py::bytes(")\\b"));
}

// Whether the class's ancestry holds the class named `qname`; no when it cannot be
// inferred.
bool inherits(py::handle klass, py::handle qname) {
    try {
        for (py::handle ancestor : klass.attr("ancestors")())
            if (equals(ancestor.attr("qname")(), qname)) return true;
    } catch (py::error_already_set& e) {
        if (!is_ordinary(e)) throw;
    }
    return false;
}

// The top-level classes of `tree` that inherit `qname`, as (path, class) into
// `found`; the names of the abstract ones are added to `sought`.  True when one was.
bool collect_heirs(py::handle path, py::handle tree, py::handle qname, py::set& sought, py::list& found) {
    py::object classdef = KORVANE_IMPORTED("astroid", "ClassDef");
    bool grew = false;
    for (py::handle node : tree.attr("body")) {
        if (!korvane::isinstance(node, classdef) || !inherits(node, qname)) continue;
        found.append(py::make_tuple(path, node));
        if (is_abstract_model(node) && !sought.contains(node.attr("name"))) {
            sought.add(node.attr("name"));
            grew = true;
        }
    }
    return grew;
}

// The class and its ancestors in the order Python looks names up in (as far as it can
// be told, the order of its ancestry).
py::list class_order(py::handle klass) {
    try {
        return py::list(klass.attr("mro")());
    } catch (py::error_already_set& e) {
        if (!is_ordinary(e)) throw;
    }
    py::list order;
    order.append(klass);
    for (py::handle node : klass.attr("ancestors")()) order.append(node);
    return order;
}

}  // namespace

py::set cached_modules() {
    return py::set(astroid_cache());
}

void forget_trees_since(py::handle mark) {
    py::object cache = astroid_cache();
    for (py::handle modname : py::list(cache))
        if (!contains(mark, modname)) cache.attr("pop")(modname, py::none());
}

bool is_abstract_model(py::handle klass) {
    return truthy(state().helpers.attr("is_node_abstract_model")(klass));
}

py::list model_heirs(py::handle klass, py::handle modules) {
    py::object qname = klass.attr("qname")();
    py::set sought;
    sought.add(klass.attr("name"));
    py::dict texts, read;  // path -> bytes; path -> whether its classes are collected
    py::list found;
    for (bool grew = true; grew;) {
        grew = false;
        py::object pattern = word_pattern(sought);
        for (py::handle path : modules) {
            if (read.contains(path)) continue;
            if (!texts.contains(path)) {
                py::object data = module_bytes(path);
                texts[path] = data ? data : py::object(py::bytes(""));
            }
            if (pattern.attr("search")(texts[path]).is_none()) continue;
            read[path] = py::bool_(true);
            py::object tree = module_tree(path);
            if (tree && collect_heirs(path, tree, qname, sought, found)) grew = true;
        }
    }
    return found;
}

bool owns_inherited_field(py::handle heir, py::handle ancestor, py::handle field) {
    py::object qname = ancestor.attr("qname")();
    py::object is_model = state().helpers.attr("is_model");
    try {
        for (py::handle node : class_order(heir)) {
            if (equals(node.attr("qname")(), qname)) return true;
            // a class before it that binds the name overrides the field
            if (!field.is_none() && contains(node.attr("locals"), field)) return false;
            // a concrete model between them holds the field in its own table
            if (!node.is(heir) && truthy(is_model(node)) && !is_abstract_model(node)) return false;
        }
    } catch (py::error_already_set& e) {
        if (!is_ordinary(e)) throw;
        return true;  // it inherits the model; how cannot be told
    }
    return false;
}

bool is_unmanaged(py::handle klass) {
    py::str meta_name("Meta");
    try {
        for (py::handle node : class_order(klass)) {
            if (!contains(node.attr("locals"), meta_name)) continue;
            // Django hands on the Meta of an abstract model, not a concrete one's
            if (!node.is(klass) && !is_abstract_model(node)) return false;
            py::object meta = node.attr("locals")[meta_name][py::int_(0)];
            py::object bound = meta.attr("getattr")("managed")[py::int_(0)];
            py::object value = KORVANE_IMPORTED("pylint.checkers.utils", "safe_infer")(bound);
            return !value.is_none() && value.attr("bool_value")().ptr() == Py_False;
        }
    } catch (py::error_already_set& e) {
        if (!is_ordinary(e)) throw;  // no `managed` in its Meta: managed
    }
    return false;
}

}  // namespace korvane::transformer
