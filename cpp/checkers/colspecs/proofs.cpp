// The proofs of the model field fixes as this module holds them (korvane/proofs/):
// the project's index of names relied on as None and the proofs a fixing road puts in
// use, set for the length of one module's fix, and the module's functions that set
// them and read the facts.
#include "colspecs.hpp"

#include <korvane/text.hpp>

namespace korvane::colspecs {

namespace {

// Sets the index of fields relied on as None, (model's qualified name, field name),
// that the predicates add to the model's own module, for a fix and the lint of its
// text; None drops it.
void use_null_index(py::object fields) {
    py::set index;
    if (!fields.is_none())
        for (py::handle field : fields) index.add(py::tuple(py::reinterpret_borrow<py::object>(field)));
    state().null_index = fields.is_none() ? py::object() : py::object(py::frozenset(index));
}

void use_field_proofs(py::object source) { state().proofs.use(source); }

void use_project_proofs(py::object root, py::object module_paths) {
    use_field_proofs(proofs::project_source(root, py::list(module_paths)));
}

py::object field_proof_stop(py::object code, py::object name, py::object model) {
    const char* known = is_text(code, "C2000") ? "C2000" : is_text(code, "C2006") ? "C2006" : nullptr;
    py::object stop = known ? state().proofs.stop(known, name, model) : py::object();
    return stop ? stop : py::none();
}

}  // namespace

bool in_null_index(py::handle model, py::handle name) {
    py::object index = state().null_index;
    return index && contains(index, py::make_tuple(model, name));
}



void register_proofs(py::module_& m) {
    (void)proofs::reliance_detail::ast_classes();
    m.def("_null_reliant_names_in_source", &proofs::null_reliant_names_in_source, py::arg("source"),
          py::arg("filename"),
          "The names of fields a module's source relies on as None (given or compared "
          "with None, passed None, an __isnull lookup).");
    m.def("_use_null_index", &use_null_index, py::arg("fields"),
          "Fields relied on as None elsewhere in the project, (model's qualified name, "
          "field name): the nullable-string test leaves them alone; None drops them.");
    m.def("_use_field_proofs", &use_field_proofs, py::arg("source"),
          "Until called again with None, the fixes of a nullable string field and of a "
          "huge CharField are made only where nothing in the project stops them: `source` "
          "maps a field name (a dict, or a callable) to the inputs of its proofs, "
          "(entries, modules to read[, checks, the project's modules]).");
    m.def("_use_project_field_proofs", &use_project_proofs, py::arg("root"), py::arg("module_paths"),
          "The proofs of `_use_field_proofs` over a project's modules (paths relative to "
          "the root) and fixtures, read as each field name is asked for.");
    m.def("_field_proof_stop", &field_proof_stop, py::arg("code"), py::arg("name"), py::arg("model") = py::none(),
          "The first place that stops the fix `code` of the field `name` of the model "
          "class named `model` (None: any model), with why, or None.");
    m.def("_field_facts", &proofs::module_field_facts, py::arg("module"),
          "The facts of a module's tree that decide the proofs: field name -> [(line, "
          "reason, site)].");
}

}  // namespace korvane::colspecs
