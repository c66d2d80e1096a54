// The admin placement checker: an admin class belongs in an admin module.
#include "admin.hpp"

#include <korvane/text.hpp>

namespace korvane::admin {

namespace {

// Whether the dotted module name names an admin module: it holds ".admin" (shop.admin,
// shop.admin.inlines, and also shop.admins and shop.admin_site), or one of its parts is
// "admin" (an admin.py or an admin package the linter placed in no package).
bool is_admin_module_name(py::handle name) {
    if (!PyUnicode_Check(name.ptr())) return false;
    if (contains(name, KORVANE_NAME(".admin"))) return true;
    return contains(name.attr(KORVANE_NAME("split"))("."), KORVANE_NAME("admin"));
}

// Whether the module's file is an admin.py, or lies in a folder named admin below the
// working directory (the project root): a module of a namespace package, which the
// linter names without the folders above it.  Folders above the root are no packages
// of the project and do not count.
bool is_admin_module_file(py::handle file) {
    if (!file || !PyUnicode_Check(file.ptr())) return false;
    if (is_text(KORVANE_IMPORTED("os.path", "basename")(file), "admin.py")) return true;
    py::object folder = KORVANE_IMPORTED("os.path", "abspath")(KORVANE_IMPORTED("os.path", "dirname")(file));
    py::object relative = KORVANE_IMPORTED("os.path", "relpath")(folder, KORVANE_IMPORTED("os", "getcwd")());
    py::object parts = relative.attr(KORVANE_NAME("split"))(KORVANE_IMPORTED("os", "sep"));
    if (contains(parts, KORVANE_NAME(".."))) return false;
    return contains(parts, KORVANE_NAME("admin"));
}

// Never raises: a module whose name or file cannot be read counts by what can be read.
bool is_admin_module(py::handle module) {
    try {
        if (is_admin_module_name(module.attr(KORVANE_NAME("name")))) return true;
        return is_admin_module_file(getattr_or_null(module, KORVANE_NAME("file")));
    } catch (py::error_already_set& e) {
        if (!is_ordinary(e)) throw;
        return false;
    }
}

void visit_module(py::object self, py::object node) { self.attr(KORVANE_NAME("module")) = node; }

void leave_classdef(py::object self, py::object node) {
    if (!truthy(state().helpers.attr(KORVANE_NAME("is_model_admin"))(node))) return;
    if (is_admin_module(self.attr(KORVANE_NAME("module")))) return;
    py::dict args;
    args["name"] = node.attr(KORVANE_NAME("name"));
    py::object code = state().module.attr("Codes").attr("C5000");
    self.attr(KORVANE_NAME("add_message"))(code, py::arg("node") = node, py::arg("args") = args);
}

}  // namespace

void register_checker(py::module_& m) {
    py::object cls = make_checker_class(
        m, "admin", "Reports admin classes defined outside an admin module.",
        {{"C5000", "misplaced-admin-class", "Admin class should be in admin.py"}});
    def_method(cls, "visit_module", &visit_module);
    def_method(cls, "leave_classdef", &leave_classdef);
}

}  // namespace korvane::admin
