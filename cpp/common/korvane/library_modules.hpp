// Whether an astroid module belongs to an installed library (Django, another package,
// the standard library) rather than to the analysed project.
#pragma once

#include <korvane/text.hpp>

namespace korvane {

namespace library_modules_detail {

// The interpreter's library folders: the standard library and the installed
// packages, each with its links followed and a separator at its end.
inline py::list library_folders() {
    py::list folders;
    py::object real = KORVANE_IMPORTED("os.path", "realpath");
    py::str sep = KORVANE_IMPORTED("os", "sep");
    py::object paths = KORVANE_IMPORTED("sysconfig", "get_paths")();
    for (const char* key : {"stdlib", "platstdlib", "purelib", "platlib"})
        if (paths.contains(key)) folders.append(korvane::concat(real(paths[key]), sep));
    py::module_ site = py::module_::import("site");
    if (py::hasattr(site, "getsitepackages"))
        for (py::handle folder : site.attr("getsitepackages")()) folders.append(korvane::concat(real(folder), sep));
    return folders;
}

// Whether a file is part of an installed library rather than of the project: it lies
// in a library folder or in a package folder of another interpreter.
inline bool is_library_file(py::handle file) {
    static py::object& folders = korvane::keep(library_folders());
    py::str path = KORVANE_IMPORTED("os.path", "realpath")(file);
    for (py::handle folder : folders)
        if (truthy(path.attr("startswith")(folder))) return true;
    py::list parts = path.attr("split")(KORVANE_IMPORTED("os", "sep"));
    return parts.contains("site-packages") || parts.contains("dist-packages");
}

}  // namespace library_modules_detail

// Whether a module's file belongs to an installed library, answered once per file; a
// tree built from text is the project's.
inline bool is_library_module(py::handle module) {
    static py::object& known = korvane::keep(py::dict());  // file -> answer
    py::object file = getattr_or_null(module, KORVANE_NAME("file"));
    if (!file || !PyUnicode_Check(file.ptr())) return false;
    PyObject* answer = PyDict_GetItemWithError(known.ptr(), file.ptr());
    if (!answer && PyErr_Occurred()) throw py::error_already_set();
    if (answer) return answer == Py_True;
    bool library = library_modules_detail::is_library_file(file);
    known[file] = py::bool_(library);
    return library;
}

}  // namespace korvane
