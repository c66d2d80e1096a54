// The proofs of the model field fixes as this module holds them (korvane/proofs/):
// the project's index of names relied on as None and the proof a fixing road puts in
// use, set for the length of one module's fix, and the module's functions that set
// them and read the facts.
#include "colspecs.hpp"

namespace korvane::colspecs {

namespace {

// Sets the index of names relied on as None that the predicates add to the model's own
// module, for a fix and the lint of its text; None drops it.
void use_null_index(py::object names) {
    state().null_index = names.is_none() ? py::object() : py::object(py::frozenset(names));
}

void use_empty_default_proof(py::object source) { state().empty_default.use(source); }

void use_project_proof(py::object root, py::object module_paths) {
    use_empty_default_proof(proofs::project_empty_default_source(root, py::list(module_paths)));
}

}  // namespace

bool in_null_index(py::handle name) {
    py::object index = state().null_index;
    return index && contains(index, name);
}

void register_proofs(py::module_& m) {
    (void)proofs::reliance_detail::ast_classes();
    m.def("_null_reliant_names_in_source", &proofs::null_reliant_names_in_source, py::arg("source"),
          py::arg("filename"),
          "The names of fields a module's source relies on as None (given or compared "
          "with None, passed None, an __isnull lookup).");
    m.def("_use_null_index", &use_null_index, py::arg("names"),
          "Names relied on as None elsewhere in the project: the nullable-string test "
          "leaves fields of these names alone; None drops them.");
    m.def("_use_empty_default_proof", &use_empty_default_proof, py::arg("source"),
          "Until called again with None, the fix of a nullable string field is made only "
          "where nothing in the project stops it: `source` maps a field name (a dict, or "
          "a callable) to (entries, modules), the facts gathered and the modules to read.");
    m.def("_use_project_empty_default_proof", &use_project_proof, py::arg("root"), py::arg("module_paths"),
          "The proof of `_use_empty_default_proof` over a project's modules (paths relative "
          "to the root) and fixtures, read as each field name is asked for.");
    m.def("_empty_default_stop", [](py::object name) -> py::object {
              py::object stop = state().empty_default.stop(name);
              return stop ? stop : py::none();
          },
          py::arg("name"),
          "The first place that stops the fix of nullable string fields named `name`, with "
          "why, or None.");
    m.def("_field_facts", &proofs::module_field_facts, py::arg("module"),
          "The facts of a module's tree that decide the proof: field name -> [(line, "
          "reason, site)].");
}

}  // namespace korvane::colspecs
