// The Python a project declares in its own packaging, as far as the analysis needs it:
// whether it asks only for versions newer than the Python 3.8 that parses its modules,
// so that a module the parser refuses may be written in newer syntax.
//
// The packaging files are read in the project root and, where the root lies inside a
// repository, in each folder above it up to the one that holds `.git` (a project kept
// in a subfolder of its repository), nearest first; the first folder whose files
// declare a Python decides, and nothing else outside the root is read.  Within a
// folder, the first requirement found decides: `requires-python` of pyproject.toml's
// [project] table, `python_requires` of setup.cfg's [options], then the keyword
// `python_requires` of setup.py's `setup(...)` call.  Without one, the first file (in
// the same order) whose classifiers name versions (`Programming Language :: Python ::
// 3.10`) decides.  A file that cannot be read or parsed, or that leads out of its
// folder's bound (the root, or the repository) through a symbolic link, declares
// nothing.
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

// The text of a packaging file at `path`, or a null object when it is missing or
// cannot be read safely: a file that a symbolic link leads out of `bound` is not read.
py::object packaging_text(py::handle path, py::handle bound) {
    if (!truthy(KORVANE_IMPORTED("os.path", "isfile")(path))) return py::object();
    if (leaves_root_through_link(path, bound)) return py::object();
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

// A folder whose packaging files describe the project: the folder, the bound its
// files must not leave, and the folder as the note names it (relative to the root).
struct PackagingFolder {
    py::object path;
    py::object bound;
    py::object shown;
};

// The project root, then, where the root lies inside a repository, each folder above
// it up to the one that holds `.git`, whose files must not leave the repository.
std::vector<PackagingFolder> packaging_folders(py::handle project_root) {
    py::object& join = KORVANE_IMPORTED("os.path", "join");
    py::object& exists = KORVANE_IMPORTED("os.path", "lexists");
    py::object& dirname = KORVANE_IMPORTED("os.path", "dirname");
    py::object root = py::reinterpret_borrow<py::object>(project_root);
    std::vector<PackagingFolder> folders{{root, root, py::str("")}};
    py::object folder = KORVANE_IMPORTED("os.path", "realpath")(project_root);
    std::vector<py::object> above;
    while (!truthy(exists(join(folder, ".git")))) {
        py::object parent = dirname(folder);
        if (parent.equal(folder)) return folders;  // no repository around the root
        folder = parent;
        above.push_back(folder);
    }
    py::object shown = py::str("");
    for (const py::object& path : above) {
        shown = join(shown, "..");
        folders.push_back({path, folder, shown});
    }
    return folders;
}

// The packaging files of one folder that could be read, each with its name as the note
// shows it.
std::vector<std::pair<py::object, Declared>> read_folder(const PackagingFolder& folder) {
    std::vector<std::pair<py::object, Declared>> files;
    for (const PackagingFile& f : kPackagingFiles) {
        py::object shown = KORVANE_IMPORTED("os.path", "join")(folder.shown, f.name);
        try {
            py::object text = packaging_text(KORVANE_IMPORTED("os.path", "join")(folder.path, f.name), folder.bound);
            if (text) files.push_back({shown, f.read(text)});
        } catch (py::error_already_set& e) {
            if (!is_ordinary(e)) throw;
            state().logger.attr("debug")(py::str("Not read for its Python: {}: {}").format(shown, e.value()));
        }
    }
    return files;
}

// What the files of one folder declare: the note when they ask only for versions newer
// than 3.8, None when they admit 3.8 or older, nothing when they declare no Python.
std::optional<py::object> decided(const std::vector<std::pair<py::object, Declared>>& files) {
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
    return std::nullopt;
}

py::object declared_newer_python(py::object project_root) {
    for (const PackagingFolder& folder : packaging_folders(project_root)) {
        std::optional<py::object> answer = decided(read_folder(folder));
        if (answer) return *answer;
    }
    return py::none();
}

}  // namespace

void register_python_requirement(py::module_& m) {
    (void)KORVANE_IMPORTED("packaging.specifiers", "SpecifierSet");
    m.def("declared_newer_python", &declared_newer_python, py::arg("project_root"),
          "What the project's packaging declares when it asks only for Python versions "
          "newer than 3.8 (\"pyproject.toml asks for Python >=3.10\"), else None.  The "
          "folders above the root are read up to the one holding .git, nearest first "
          "(\"../pyproject.toml asks for ...\").");
}

}  // namespace korvane::dependencies
