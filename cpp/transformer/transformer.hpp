// Module transformer: every fix applied to one source text, and a project's files
// fixed in place.  Shared declarations of its translation units.
#pragma once

#include <korvane/common.hpp>
#include <korvane/module.hpp>

namespace korvane::transformer {

// The module's handle, its siblings (called through their attributes at call time, so
// that a replaced attribute is seen) and the one default `noise` list.
struct State : korvane::ModuleState {
    py::object checker;     // korvane.staticanalysis.checker
    py::object diff;        // korvane.staticanalysis.diff
    py::object helpers;     // korvane.staticanalysis.helpers
    py::object suggest;     // korvane.staticanalysis.suggest
    py::object meta;        // korvane.staticanalysis.meta
    py::object migrations;  // korvane.staticanalysis.checkers.migrations
    py::object colspecs;    // korvane.staticanalysis.checkers.colspecs
    py::object ormcalls;    // korvane.staticanalysis.checkers.ormcalls
    py::object urls;        // korvane.staticanalysis.checkers.urls
    py::object settings;    // korvane.staticanalysis.checkers.settings
    py::object default_noise;  // made once; read, never changed
};
State& state();

// Registers every fix of the checker modules, and the settings fixes whose codes are
// not in `noise`, on `visitor`.  `reported` maps each code the lint of the text raised to
// the set of (line, column) positions it was raised at: a fix runs only on a node whose
// finding was reported at the node's own position (or its statement's, for a finding
// the checker reports on the statement; any position in the module for a settings
// fix).  Unless `asked` is None, each time a row's predicate is asked about a node a
// reported finding names, (code, node, position, whether the fix ran) is appended to it.
void register_fix_table(py::handle visitor, py::handle noise, py::handle settings_modpath,
                        py::handle reported, py::handle asked);

// The codes of the findings the fix table answers; those of its settings rows.
py::frozenset fixed_codes();
py::frozenset fixed_settings_codes();

// The fields that the fixes of `answers` ((code, node) of each fix that answered a
// finding in the module `filepath`) change in a way a migration records, as (path of
// the module, model name, field name) once for each concrete model that holds one: the
// declaring model, or, for an abstract one, each model of `modules` (the project's
// module paths, or None) that inherits the field.  A model or field name that cannot
// be told is None.
py::list migrated_fields(py::handle answers, py::handle filepath, py::handle modules);

// Model inheritance, as Django reads it (model_heirs.cpp).  Whether the class's own
// Meta makes it abstract; whether its Meta, own or inherited, sets `managed` false.
bool is_abstract_model(py::handle klass);
bool is_unmanaged(py::handle klass);
// (path, class) of each top-level class in the modules of `modules` whose ancestry
// holds `klass`, abstract ones included; only modules that name `klass`, or an
// abstract class found to inherit it, are read.
py::list model_heirs(py::handle klass, py::handle modules);
// The names of the trees astroid's cache holds now; the trees cached after `mark` (the
// heirs' modules, and what inferring their ancestry built) dropped from it again, so that
// none keeps what its inference met while the fixed module stood in the cache.
py::set cached_modules();
void forget_trees_since(py::handle mark);
// Whether the model `heir` holds its own copy of the field `field` (a name, or None)
// that the abstract model `ancestor` declares: no class before `ancestor` in the
// heir's order binds the name, and no concrete model stands between them.
bool owns_inherited_field(py::handle heir, py::handle ancestor, py::handle field);

// Writes `texts` (path relative to `project_root` -> new text) into the project, all or
// nothing, and returns the paths written: every path and every text is checked first,
// a read-only or hard-linked file is left out with a warning, each file must still hold
// what was read (`read_digests`: path -> sha256 of the bytes the fixes were made from, or
// None) up to its own replace, and each file is replaced whole, the originals put back
// on any failure; SIGINT, SIGTERM and SIGHUP wait until the writing is done or undone.
py::list write_project_files(py::handle project_root, py::dict texts, py::handle read_digests);

// The bytes that write_project_files stores for `text` over a file that holds `data`
// (None for a new file): in the file's encoding, with its line end.  Raises the
// writer's ValueError when the text cannot be encoded so.
py::object stored_bytes(py::handle path, py::handle text, py::handle data);

// A name that the fixed `text` reads more often than `source` and that is bound
// nowhere it is read (module, enclosing scopes, builtins), or a null object.  The
// text is built under the module's name and path, through the process-wide manager.
py::object unbound_new_name(py::handle source, py::handle text, py::handle filepath, py::handle modname);

// transform_code.
void register_transform_code(py::module_& m);
// The fixer that the change producer hands to the analysis: ProjectFixer.
void register_project_fixer(py::module_& m);
// transform_files and trasform_files_in_place.
void register_project(py::module_& m);

}  // namespace korvane::transformer
