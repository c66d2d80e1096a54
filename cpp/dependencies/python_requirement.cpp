// The Python a project declares in its own packaging, as far as the analysis needs it:
// whether it asks only for versions newer than the Python 3.8 that parses its modules,
// so that a module the parser refuses may be written in newer syntax.
//
// The first requirement found decides: `requires-python` of pyproject.toml's
// [project] table, `python_requires` of setup.cfg's [options], then the keyword
// `python_requires` of setup.py's `setup(...)` call.  Without one, the first file (in
// the same order) whose classifiers name versions (`Programming Language :: Python ::
// 3.10`) decides.  A file that cannot be read or parsed declares nothing.
#include "dependencies.hpp"

#include <korvane/project_files.hpp>
#include <korvane/text.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvane::dependencies {

namespace {

// What one packaging file declares: its requirement text (null when none) and the
// versions its classifiers name.
struct Declared {
    py::object requirement;
    std::vector<std::pair<long, long>> versions;
    std::vector<py::object> version_texts;
};

// The classifier prefix of a Python version.
constexpr const char* kClassifier = "Programming Language :: Python :: ";

void add_classifier(Declared& d, py::handle classifier) {
    if (!PyUnicode_Check(classifier.ptr())) return;
    py::object text = classifier.attr("strip")();
    if (!truthy(text.attr("startswith")(kClassifier))) return;
    py::object version = text[py::slice(static_cast<Py_ssize_t>(std::string(kClassifier).size()), PY_SSIZE_T_MAX, 1)];
    py::list parts = version.attr("split")(".");
    if (parts.size() != 2) return;
    for (py::handle part : parts)
        if (!truthy(part.attr("isdigit")())) return;
    d.versions.push_back({py::cast<long>(py::int_(parts[0])), py::cast<long>(py::int_(parts[1]))});
    d.version_texts.push_back(version);
}

// The text of a packaging file in the project root, or a null object when it is
// missing or cannot be read safely.
py::object packaging_text(py::handle root, const char* name) {
    py::object path = KORVANE_IMPORTED("os.path", "join")(root, name);
    if (!truthy(KORVANE_IMPORTED("os.path", "isfile")(path))) return py::object();
    if (leaves_root_through_link(path, root)) return py::object();
    py::dict options;
    options["encoding"] = "utf-8-sig";
    py::object file = open_regular_text(path, options);
    return file ? read_and_close(file) : py::object();
}

Declared from_pyproject(py::handle text) {
    Declared d;
    py::object document = KORVANE_IMPORTED("tomli", "loads")(text);
    py::object project = document.attr("get")("project");
    if (!project || !PyDict_Check(project.ptr())) return d;
    py::object requirement = project.attr("get")("requires-python");
    if (requirement && PyUnicode_Check(requirement.ptr())) d.requirement = requirement;
    py::object classifiers = project.attr("get")("classifiers");
    if (classifiers && PyList_Check(classifiers.ptr()))
        for (py::handle classifier : classifiers) add_classifier(d, classifier);
    return d;
}

Declared from_setup_cfg(py::handle text) {
    Declared d;
    py::object parser = KORVANE_IMPORTED("configparser", "ConfigParser")(py::arg("interpolation") = py::none());
    parser.attr("read_string")(text);
    py::object requirement = parser.attr("get")("options", "python_requires", py::arg("fallback") = py::none());
    if (!requirement.is_none() && truthy(requirement.attr("strip")())) d.requirement = requirement.attr("strip")();
    py::object classifiers = parser.attr("get")("metadata", "classifiers", py::arg("fallback") = py::none());
    if (!classifiers.is_none())
        for (py::handle line : classifiers.attr("splitlines")()) add_classifier(d, line);
    return d;
}

// The keyword arguments of setup.py's `setup(...)` calls, read from its syntax tree.
Declared from_setup_py(py::handle text) {
    Declared d;
    py::module_ ast = py::module_::import("ast");
    py::object tree = ast.attr("parse")(text);
    for (py::handle node : ast.attr("walk")(tree)) {
        if (!korvane::isinstance(node, ast.attr("Call"))) continue;
        py::object func = node.attr("func");
        py::object name = py::none();
        if (korvane::isinstance(func, ast.attr("Name"))) name = func.attr("id");
        if (korvane::isinstance(func, ast.attr("Attribute"))) name = func.attr("attr");
        if (!is_text(name, "setup")) continue;
        for (py::handle keyword : node.attr("keywords")) {
            py::object arg = keyword.attr("arg");
            py::object value = keyword.attr("value");
            if (is_text(arg, "python_requires") && korvane::isinstance(value, ast.attr("Constant")) &&
                PyUnicode_Check(value.attr("value").ptr())) {
                d.requirement = value.attr("value");
            } else if (is_text(arg, "classifiers") &&
                       (korvane::isinstance(value, ast.attr("List")) || korvane::isinstance(value, ast.attr("Tuple")))) {
                for (py::handle element : value.attr("elts"))
                    if (korvane::isinstance(element, ast.attr("Constant"))) add_classifier(d, element.attr("value"));
            }
        }
    }
    return d;
}

// Whether a requirement admits only versions newer than 3.8: none of the releases up
// to 3.8 and some later one.
std::optional<bool> asks_for_newer(py::handle requirement) {
    py::object specifier;
    try {
        specifier = KORVANE_IMPORTED("packaging.specifiers", "SpecifierSet")(requirement);
    } catch (py::error_already_set& e) {
        if (!e.matches(KORVANE_IMPORTED("packaging.specifiers", "InvalidSpecifier"))) throw;
        return std::nullopt;
    }
    py::object contains = specifier.attr("contains");
    auto admits = [&](long major, long minor) {
        for (int patch = 0; patch <= 30; ++patch) {
            std::string version = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
            if (truthy(contains(version))) return true;
        }
        return false;
    };
    if (admits(2, 7)) return false;
    for (long minor = 0; minor <= 8; ++minor)
        if (admits(3, minor)) return false;
    for (long minor = 9; minor <= 40; ++minor)
        if (admits(3, minor)) return true;
    return false;
}

struct PackagingFile {
    const char* name;
    Declared (*read)(py::handle text);
};

constexpr PackagingFile kPackagingFiles[] = {
    {"pyproject.toml", &from_pyproject},
    {"setup.cfg", &from_setup_cfg},
    {"setup.py", &from_setup_py},
};

py::object declared_newer_python(py::object project_root) {
    std::vector<std::pair<const char*, Declared>> files;
    for (const PackagingFile& f : kPackagingFiles) {
        try {
            py::object text = packaging_text(project_root, f.name);
            if (text) files.push_back({f.name, f.read(text)});
        } catch (py::error_already_set& e) {
            if (!is_ordinary(e)) throw;
            state().logger.attr("debug")(py::str("Not read for its Python: {}: {}").format(f.name, e.value()));
        }
    }
    for (auto& [name, d] : files) {
        if (!d.requirement) continue;
        std::optional<bool> newer = asks_for_newer(d.requirement);
        if (!newer) continue;
        if (!*newer) return py::none();
        return py::str("{} asks for Python {}").format(name, d.requirement);
    }
    for (auto& [name, d] : files) {
        if (d.versions.empty()) continue;
        for (const auto& version : d.versions)
            if (version <= std::make_pair(3L, 8L)) return py::none();
        py::list texts;
        for (const py::object& text : d.version_texts) texts.append(text);
        return py::str("{} names Python {} only").format(name, korvane::join(", ", texts));
    }
    return py::none();
}

}  // namespace

void register_python_requirement(py::module_& m) {
    (void)KORVANE_IMPORTED("packaging.specifiers", "SpecifierSet");
    m.def("declared_newer_python", &declared_newer_python, py::arg("project_root"),
          "What the project's packaging declares when it asks only for Python versions "
          "newer than 3.8 (\"pyproject.toml asks for Python >=3.10\"), else None.");
}

}  // namespace korvane::dependencies
