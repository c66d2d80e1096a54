// The lazy-reverse fix: `reverse_lazy(...)` in request-time code becomes `reverse(...)`,
// and the module's import from django.urls is edited once per tree.
#include "urls.hpp"

#include <korvane/declined_fixes.hpp>
#include <korvane/fix_rows.hpp>
#include <korvane/import_names.hpp>

#include <vector>

namespace korvane::urls {

namespace {

// The import-from statements of django.urls in the module, in source order.
std::vector<py::object> django_urls_imports(py::handle module_node) {
    py::object imports = module_node.attr(KORVANE_NAME("nodes_of_class"))(
        KORVANE_IMPORTED("astroid", "ImportFrom"));
    std::vector<py::object> found;
    for (py::handle imp : imports) {
        if (korvane::is_text(imp.attr(KORVANE_NAME("modname")), "django.urls"))
            found.push_back(py::reinterpret_borrow<py::object>(imp));
    }
    return found;
}

// The first import-from statement of django.urls in the module, or a null object.
py::object first_django_urls_import(py::handle module_node) {
    std::vector<py::object> imports = django_urls_imports(module_node);
    return imports.empty() ? py::object() : imports.front();
}

// Whether the name `bound` goes with the misused `reverse_lazy` calls once they are
// rewritten: each of its uses is the callee of a misused call, and there is one.  An
// import the module did not use before keeps its place.  A suggestion rewrites one
// call and must be right applied alone, with the others still as written: on the
// suggestion road (the module collects the statements fixes edit) the call being
// rewritten must be the only one.
bool goes_with_misused_calls(py::handle module_node, py::handle bound) {
    py::object names =
        module_node.attr(KORVANE_NAME("nodes_of_class"))(KORVANE_IMPORTED("astroid", "Name"));
    py::handle call_cls = KORVANE_IMPORTED("astroid", "Call");
    bool one_at_a_time = PyObject_HasAttr(module_node.ptr(), KORVANE_NAME("replace_other_nodes").ptr());
    long misused = 0;
    for (py::handle name : names) {
        if (!equals(name.attr(KORVANE_NAME("name")), bound)) continue;
        py::object parent = name.attr(KORVANE_NAME("parent"));
        bool misused_callee = korvane::isinstance(parent, call_cls) &&
                              parent.attr(KORVANE_NAME("func")).ptr() == name.ptr() &&
                              korvane::truthy(is_misusing_reverse_lazy(parent));
        if (!misused_callee) return false;
        ++misused;
    }
    return one_at_a_time ? misused == 1 : misused > 0;
}

// Drops each `reverse_lazy` entry whose name goes with the misused calls.  Whether one
// was dropped.
bool drop_unused_reverse_lazy(std::vector<ImportEntry>& entries, py::handle module_node) {
    bool dropped = false;
    for (auto it = entries.begin(); it != entries.end();) {
        if (korvane::is_text(it->name, "reverse_lazy") &&
            goes_with_misused_calls(module_node, it->alias.is_none() ? it->name : it->alias)) {
            it = entries.erase(it);
            dropped = true;
        } else {
            ++it;
        }
    }
    return dropped;
}

// Edits the names of an import statement of django.urls: `modname` is added to the
// first one (`add`), and `reverse_lazy` goes from each one once nothing needs it.  A
// statement left without names is taken out of its body once the fixes have run; one
// that cannot go (a block's only statement) stays as it is.  The first statement is
// offered to the module's list of other nodes to rewrite whether it changed or not,
// any other one when it changed.
void edit_import(py::handle module_node, py::handle imp, py::handle modname, bool add) {
    std::vector<ImportEntry> entries = import_entries(imp);
    bool added = add && add_import_entry(entries, modname);
    bool dropped = drop_unused_reverse_lazy(entries, module_node);
    if (entries.empty() && !can_take_out(imp)) return;
    if (added || dropped) set_import_entries(imp, entries);
    if (add || added || dropped) hand_on_edited(module_node, imp);
}

// Edits the module's django.urls imports once per tree: the marker attribute
// `skip_<modname>` records that it was done.  The import text is not needed: the
// existing statements are edited, and none is added where the module has none.
void ensure_import(py::object module_node, py::object modname, py::object import_string) {
    (void)import_string;
    py::str marker = korvane::concat(py::str("skip_"), py::str(modname));
    if (py::hasattr(module_node, marker)) return;
    bool first = true;
    for (const py::object& imp : django_urls_imports(module_node)) {
        edit_import(module_node, imp, modname, first);
        first = false;
    }
    py::setattr(module_node, marker, py::bool_(true));
}

// The name under which the module's django.urls import provides `reverse`, or a null
// object when the module has no such import.
py::object reverse_name(py::handle module_node) {
    py::object imp = first_django_urls_import(module_node);
    if (!imp) return py::object();
    py::object aliased;
    for (py::handle pair : imp.attr(KORVANE_NAME("names"))) {
        py::object name = pair[py::int_(0)];
        py::object alias = pair[py::int_(1)];
        bool is_reverse = korvane::is_text(name, "reverse");
        if (korvane::is_text(name, "*") || (is_reverse && alias.is_none())) return py::str("reverse");
        if (is_reverse && !aliased) aliased = alias;
    }
    return aliased;
}

py::object transform_reverse_lazy_to_reverse(py::object call_node) {
    py::object module_node = call_node.attr(KORVANE_NAME("root"))();
    state().module.attr("ensure_import")(py::arg("module_node") = module_node,
                                        py::arg("modname") = "reverse",
                                        py::arg("import_string") = "from django.urls import reverse");
    // Without an import from django.urls nothing provides `reverse`: the call stays.
    py::object name = reverse_name(module_node);
    if (!name) {
        decline_fix(call_node, "C6002", py::str("the module has no import from django.urls to add reverse to"));
        return call_node;
    }
    state().helpers.attr(KORVANE_NAME("set_function_name"))(py::arg("node") = call_node,
                                                      py::arg("new_name") = name);
    return call_node;
}

const FixRow kFixRows[] = {
    {"C6002", &astroid_call, "transform_reverse_lazy_to_reverse", "is_misusing_reverse_lazy"},
};

// The fix registry of the given codes: the lazy-reverse fix once for each C6002 among
// them (taken in text order); any other code adds nothing.
py::object build_transformer_visitor(py::object message_ids) {
    py::object visitor = state().helpers.attr("NodeTransformVisitor")();
    register_fix_rows(visitor, state().module, sorted_codes(message_ids), kFixRows);
    return visitor;
}

}  // namespace

void register_fixes(py::module_& m) {
    m.def("ensure_import", &ensure_import, py::arg("module_node"), py::arg("modname"),
          py::arg("import_string"));
    m.def("transform_reverse_lazy_to_reverse", &transform_reverse_lazy_to_reverse,
          py::arg("call_node"));
    m.def("build_transformer_visitor", &build_transformer_visitor, py::arg("message_ids"));
}

}  // namespace korvane::urls
