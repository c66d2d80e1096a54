// Which HTML files are Django templates.  A project's HTML is not all templates:
// documentation builds, test data and static pages are served or compared as they
// stand, and a `{% static %}` written into them would break them.  A file is a template
// when Django's loaders can find it (a folder named `templates`, as the app directories
// loader looks for, or a folder the settings name in `TEMPLATES` `DIRS`) or when it
// holds template syntax.
#include "templates.hpp"

#include <korvane/project_files.hpp>
#include <korvane/text.hpp>

namespace korvane::templates {

namespace {

// The openings of Django's tags: block tags, variables and comments.
constexpr const char* kTemplateSyntax[] = {"{%", "{{", "{#"};

// Whether a folder of the path is named `templates`.  The folders are those below the
// working directory, the project root, when the path lies there: a folder above the
// project is no folder of it.  A path outside it counts with all its folders.
bool in_templates_folder(py::handle path) {
    py::object& os_path_dirname = KORVANE_IMPORTED("os.path", "dirname");
    py::object absolute = KORVANE_IMPORTED("os.path", "abspath")(path);
    py::object relative = KORVANE_IMPORTED("os.path", "relpath")(absolute, KORVANE_IMPORTED("os", "getcwd")());
    py::object separator = KORVANE_IMPORTED("os", "sep");
    py::object folders = os_path_dirname(relative).attr(KORVANE_NAME("split"))(separator);
    if (contains(folders, KORVANE_NAME(".."))) {
        folders = os_path_dirname(absolute).attr(KORVANE_NAME("split"))(separator);
    }
    return contains(folders, KORVANE_NAME("templates"));
}

bool in_template_dirs(py::handle path, py::handle template_dirs) {
    for (py::handle folder : template_dirs) {
        if (lies_under_root(path, folder)) return true;
    }
    return false;
}

bool has_template_syntax(py::handle text) {
    return PyUnicode_Check(text.ptr()) && contains_any(text, kTemplateSyntax);
}

}  // namespace

bool is_django_template(py::handle path, py::handle text, py::handle template_dirs) {
    try {
        return in_templates_folder(path) || has_template_syntax(text) ||
               in_template_dirs(path, template_dirs);
    } catch (py::error_already_set& e) {
        if (!is_ordinary(e)) throw;
        return false;
    }
}

TemplateFiles::TemplateFiles(py::object project_root) : project_root_(std::move(project_root)) {}

bool TemplateFiles::is_template(py::handle path, py::handle text) {
    try {
        if (in_templates_folder(path) || has_template_syntax(text)) return true;
        if (!template_dirs_) template_dirs_ = read_template_dirs();
        return in_template_dirs(path, template_dirs_);
    } catch (py::error_already_set& e) {
        if (!is_ordinary(e)) throw;
        return false;
    }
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

void register_django_templates(py::module_& m) {
    m.def("is_django_template",
          [](py::object path, py::object text, py::object template_dirs) {
              return is_django_template(path, text, template_dirs);
          },
          py::arg("path"), py::arg("text"), py::arg("template_dirs") = py::tuple(),
          "Whether an HTML file is a Django template: it lies in a folder named "
          "templates or in one of `template_dirs` (the settings' TEMPLATES DIRS), or its "
          "text holds template syntax ({%, {{ or {#).");
}

}  // namespace korvane::templates
