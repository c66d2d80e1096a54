// Settings values: `ROOT_URLCONF`, `STATIC_URL` and the template folders of
// `TEMPLATES`, read from the project's settings modules without importing them.
#include "meta.hpp"

#include <korvane/text.hpp>

namespace korvane::meta {

namespace {

py::object file_of_module(py::handle modpath) {
    return KORVANE_IMPORTED("astroid.modutils", "file_from_modpath")(modpath.attr(KORVANE_NAME("split"))("."));
}

// The text of a settings file found on the module search path, or a null object when
// it is passed over: not a regular file, or reached through a link leading out of `root`.
py::object read_settings_file(py::handle path, py::handle root) {
    if (!is_readable_project_file(KORVANE_IMPORTED("pathlib", "Path")(path), root)) return py::object();
    return read_text(path);
}

py::object get_root_urlconf_from_source(py::object source, py::object path) {
    py::object tree = settings_build(source, KORVANE_NAME("settings"), path);
    py::str name("ROOT_URLCONF");
    if (!tree.contains(name)) return py::none();
    try {
        return state().helpers.attr(KORVANE_NAME("astroid_node_to_value"))(tree[name]);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_AttributeError)) throw;
        return py::none();
    }
}

py::object get_static_url_from_source(py::object source) {
    py::object tree = settings_build(source, py::none(), py::none());
    py::object STATIC_URL = py::none();
    py::str name("STATIC_URL");
    if (tree.contains(name)) {
        py::object node = tree[name];
        if (korvane::isinstance(node, KORVANE_IMPORTED("astroid", "ImportFrom"))) {
            node = node.attr(KORVANE_NAME("do_import_module"))()[name];
        }
        py::object value = state().helpers.attr(KORVANE_NAME("astroid_node_to_value"))(node);
        if (PyUnicode_Check(value.ptr())) STATIC_URL = value;
    }
    return STATIC_URL;
}

// ROOT_URLCONF of the first settings module, in order, that sets it to a true value.
py::object get_root_urlconf(py::object settings_files) {
    py::str marker("ROOT_URLCONF");
    for (py::handle settings_file : settings_files) {
        py::object path = file_of_module(settings_file);
        // Settings modules are found relative to the working directory, the root.
        py::object source = read_settings_file(path, KORVANE_IMPORTED("os", "getcwd")());
        if (!source || !truthy(source) || !source.contains(marker)) continue;
        py::object value = get_root_urlconf_from_source(source, path);
        if (truthy(value)) return value;
    }
    return py::none();
}

// STATIC_URL of the first settings module of the project that sets it to a true text;
// `default_` when none does, or when reading the settings fails (logged).
py::object get_static_url_setting(py::object project_root, py::object default_) {
    try {
        py::object items = get_settings_files(project_root);
        for (py::handle item : items) {
            py::object source = read_settings_file(file_of_module(item), project_root);
            if (!source) continue;
            py::object value = get_static_url_from_source(source);
            if (truthy(value)) return value;
        }
    } catch (py::error_already_set& e) {
        if (!is_ordinary(e)) throw;
        log_exception("Failed to get STATIC_URL from settings.", e);
        return default_;
    }
    return default_;
}

// The folders that one settings text's `TEMPLATES` engines name under `DIRS`, as
// written (relative folders stay relative), in order; an entry that does not read as
// a path is left out.
py::list get_template_dirs_from_source(py::object source, py::object path) {
    py::list dirs;
    py::object tree = settings_build(source, KORVANE_NAME("settings"), path);
    py::str name("TEMPLATES");
    if (!tree.contains(name)) return dirs;
    py::object engines = followed(assigned_value(tree[name]));
    py::object sequences = py::make_tuple(KORVANE_IMPORTED("astroid", "List"), KORVANE_IMPORTED("astroid", "Tuple"));
    if (!engines || !korvane::isinstance(engines, sequences)) return dirs;
    for (py::handle engine : engines.attr(KORVANE_NAME("elts"))) {
        py::object options = followed(engine);
        if (!options || !korvane::isinstance(options, KORVANE_IMPORTED("astroid", "Dict"))) continue;
        for (py::handle item : options.attr(KORVANE_NAME("items"))) {
            py::object key = item[py::int_(0)];
            if (!korvane::isinstance(key, KORVANE_IMPORTED("astroid", "Const")) ||
                !is_text(key.attr(KORVANE_NAME("value")), "DIRS"))
                continue;
            py::object folders = followed(item[py::int_(1)]);
            if (!folders || !korvane::isinstance(folders, sequences)) continue;
            for (py::handle folder : folders.attr(KORVANE_NAME("elts"))) {
                py::object value = settings_path_value(folder);
                if (!value.is_none()) dirs.append(value);
            }
        }
    }
    return dirs;
}

void log_debug_failure(py::str message, py::error_already_set& e) {
    py::object value = e.value();
    if (e.trace() && !e.trace().is_none()) PyException_SetTraceback(value.ptr(), e.trace().ptr());
    state().logger.attr(KORVANE_NAME("debug"))(message, py::arg("exc_info") = value);
}

// The template folders that the project's settings modules name in `TEMPLATES`
// `DIRS`, absolute, each once, in the order found.  A settings module that cannot be
// found, read or parsed adds none (a debug line says why): the folders are a hint for
// telling templates from other HTML files, and the analysis goes on without them.
py::list get_template_dirs(py::object project_root) {
    py::list dirs;
    py::object& abspath = KORVANE_IMPORTED("os.path", "abspath");
    py::object& join = KORVANE_IMPORTED("os.path", "join");
    py::object items;
    try {
        items = iter_of(get_settings_files(project_root));
    } catch (py::error_already_set& e) {
        if (!is_ordinary(e)) throw;
        log_debug_failure(py::str("Failed to find the settings modules of {}").format(project_root), e);
        return dirs;
    }
    for (;;) {
        py::object item;
        try {
            PyObject* next = PyIter_Next(items.ptr());
            if (!next) {
                if (PyErr_Occurred()) throw py::error_already_set();
                break;
            }
            item = py::reinterpret_steal<py::object>(next);
        } catch (py::error_already_set& e) {
            if (!is_ordinary(e)) throw;
            log_debug_failure(py::str("Failed to list the settings modules of {}").format(project_root), e);
            break;
        }
        try {
            py::object path = file_of_module(item);
            py::object source = read_settings_file(path, project_root);
            if (!source || !source.contains(py::str("DIRS"))) continue;
            for (py::handle folder : get_template_dirs_from_source(source, path)) {
                py::object absolute = abspath(join(project_root, folder));
                if (!dirs.contains(absolute)) dirs.append(absolute);
            }
        } catch (py::error_already_set& e) {
            if (!is_ordinary(e)) throw;
            log_debug_failure(py::str("Failed to read TEMPLATES from {}").format(item), e);
        }
    }
    return dirs;
}

}  // namespace

void register_settings(py::module_& m) {
    m.def("get_root_urlconf", &get_root_urlconf, py::arg("settings_files"));
    m.def("get_root_urlconf_from_source", &get_root_urlconf_from_source, py::arg("source"), py::arg("path"));
    m.def("get_static_url_setting", &get_static_url_setting, py::arg("project_root"),
          py::arg("default") = "/static/");
    m.def("get_static_url_from_source", &get_static_url_from_source, py::arg("source"));
    m.def("get_template_dirs", &get_template_dirs, py::arg("project_root"),
          "The template folders that the project's settings name in TEMPLATES DIRS, "
          "absolute; none where the settings cannot be read.");
    m.def("get_template_dirs_from_source", &get_template_dirs_from_source, py::arg("source"),
          py::arg("path"));
}

}  // namespace korvane::meta
