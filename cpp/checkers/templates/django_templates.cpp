// Which HTML files are Django templates.  A project's HTML is not all templates:
// documentation builds, saved pages kept as test data and front-end pages are served,
// compared or read as they stand, and a `{% static %}` written into them would break
// them.  A file is a template when Django's loaders can find it (a folder named
// `templates`, as the app directories loader looks for, or a folder the settings name
// in `TEMPLATES` `DIRS`), or, elsewhere, when it holds a Django tag (`{% load static %}`,
// `{% extends "base.html" %}`): `{{` and `{#` alone are written by front-end frameworks,
// scripts and style sheets too.  A file in a test-data folder of the project is a
// template only where the loaders find it.
#include "templates.hpp"

#include <korvane/project_files.hpp>
#include <korvane/text.hpp>

namespace korvane::templates {

namespace {

// The folders that hold test input rather than templates.
constexpr const char* kTestDataFolders[] = {"test_data", "testdata", "fixtures"};

// The folder names of the path.  The folders are those below the working directory,
// the project root, when the path lies there: a folder above the project is no folder
// of it.  A path outside it counts with all its folders.
py::object project_folders(py::handle path) {
    py::object& os_path_dirname = KORVANE_IMPORTED("os.path", "dirname");
    py::object absolute = KORVANE_IMPORTED("os.path", "abspath")(path);
    py::object relative = KORVANE_IMPORTED("os.path", "relpath")(absolute, KORVANE_IMPORTED("os", "getcwd")());
    py::object separator = KORVANE_IMPORTED("os", "sep");
    py::object folders = os_path_dirname(relative).attr(KORVANE_NAME("split"))(separator);
    if (contains(folders, KORVANE_NAME(".."))) {
        folders = os_path_dirname(absolute).attr(KORVANE_NAME("split"))(separator);
    }
    return folders;
}

bool in_template_dirs(py::handle path, py::handle template_dirs) {
    for (py::handle folder : template_dirs) {
        if (lies_under_root(path, folder)) return true;
    }
    return false;
}

// The rule, with the `DIRS` folders asked of `template_dirs()` only when the folders
// and the text leave the answer open.
template <typename Dirs>
bool is_template_file(py::handle path, py::handle text, Dirs template_dirs) {
    try {
        py::object folders = project_folders(path);
        if (contains(folders, KORVANE_NAME("templates"))) return true;
        if (!contains_any(folders, kTestDataFolders) && holds_django_tag(text)) return true;
        return in_template_dirs(path, template_dirs());
    } catch (py::error_already_set& e) {
        if (!is_ordinary(e)) throw;
        return false;
    }
}

}  // namespace

bool is_django_template(py::handle path, py::handle text, py::handle template_dirs) {
    return is_template_file(path, text, [&] { return template_dirs; });
}

TemplateFiles::TemplateFiles(py::object project_root) : project_root_(std::move(project_root)) {}

bool TemplateFiles::is_template(py::handle path, py::handle text) {
    return is_template_file(path, text, [this]() -> py::handle {
        if (!template_dirs_) template_dirs_ = read_template_dirs();
        return template_dirs_;
    });
}

// `meta` is imported at the call: loading this module loads `helpers` alone.  It logs
// what it cannot read and answers the folders it could.
py::object TemplateFiles::read_template_dirs() {
    if (project_root_.is_none()) return py::tuple();
    try {
        return import_sibling("meta").attr(KORVANE_NAME("get_template_dirs"))(project_root_);
    } catch (py::error_already_set& e) {
        if (!is_ordinary(e)) throw;
        return py::tuple();
    }
}

void TemplateFiles::pass_over(py::handle path) { passed_over_.append(py::str(path)); }

// "Not read as templates: 16 HTML files outside the template folders (a.html, ...)":
// the files passed over, the first five by path named.
void TemplateFiles::warn_passed_over(py::handle logger) {
    constexpr Py_ssize_t kNamed = 5;
    Py_ssize_t count = PyList_GET_SIZE(passed_over_.ptr());
    if (count == 0) return;
    if (PyList_Sort(passed_over_.ptr()) < 0) throw py::error_already_set();
    py::list named(passed_over_[py::slice(0, kNamed, 1)]);
    if (count > kNamed) named.append(py::str("..."));
    logger.attr(KORVANE_NAME("warning"))(
        py::str("Not read as templates: {} HTML {} outside the template folders ({})")
            .format(count, count == 1 ? "file" : "files", join(", ", named)));
}

void register_django_templates(py::module_& m) {
    m.def("is_django_template",
          [](py::object path, py::object text, py::object template_dirs) {
              return is_django_template(path, text, template_dirs);
          },
          py::arg("path"), py::arg("text"), py::arg("template_dirs") = py::tuple(),
          "Whether an HTML file is a Django template: it lies in a folder named "
          "templates or in one of `template_dirs` (the settings' TEMPLATES DIRS), or, "
          "outside the project's test-data folders (test_data, testdata, fixtures), its "
          "text holds a Django tag ({% name ... %} on one line).");
}

}  // namespace korvane::templates
