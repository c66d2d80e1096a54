// QuerySet-use checks: shared declarations of the ormcalls translation units.
#pragma once

#include <korvane/checker_class.hpp>
#include <korvane/common.hpp>
#include <korvane/module.hpp>
#include <korvane/text.hpp>
#include <korvane/walk_memo.hpp>

namespace korvane::ormcalls {

struct State : korvane::ModuleState {
    py::object helpers;          // korvane.staticanalysis.helpers
    korvane::WalkMemo walk_memo;  // the answers kept while the checker walks one module
};
State& state();

// pylint's safe_infer of a node; a null object when nothing is inferred.
py::object infer(py::handle node);

// Predicates: None when the node is not of the examined kind, else True/False.  The
// length and count predicates answer False for a QuerySet held by a name whose
// results are fetched anyway (is_evaluated_anyway).
py::object is_queryset_length(py::handle node);
py::object is_queryset_count(py::handle node);
py::object is_queryset(py::handle node);
py::object is_compare_exists(py::handle ops);
py::object is_compare_not_exists(py::handle ops);
py::object is_inefficient_queryset_exists(py::handle node);
py::object is_queryset_length_exists(py::handle node);
py::object is_indirect_fk_lookup(py::handle node);

// None when the node is no bare name, else whether the QuerySet it holds is evaluated
// later in the same function anyway (iterated, indexed, sliced, asked for first() or
// last(), returned or passed to a call), the name not surely bound again before that
// use (evaluation.cpp).
py::object is_evaluated_later(py::handle node);
// None when the node is no bare name, else whether the QuerySet it holds was
// evaluated earlier in the same function (iterated, listed, measured, tested), by a
// use that surely ran before it with no binding, update() or delete() in between, so
// that its length and truth come from its cache.
py::object is_evaluated_earlier(py::handle node);
// Either of them.
bool is_evaluated_anyway(py::handle node);

// is_queryset, and False for a QuerySet whose results are fetched anyway: the
// condition of the truth-test finding and of its fixes.
py::object is_queryset_truth_test(py::handle node);

// Whether only the truth of `node`'s value is used: it is the operand of `not`, the
// test of an if, while, assert or conditional expression, a comprehension's
// condition, or an operand of a boolean operation whose own value is used so.
bool is_truth_test(py::handle node);

// Whether the field `field` of `node` is `child` itself.
bool is_field(py::handle node, const py::str& field, py::handle child);

// Whether `first` surely runs before `second` each time `second` runs, both nodes of
// `frame` (control_flow.cpp).
bool runs_before(py::handle first, py::handle second, py::handle frame);
// Whether a loop around `later` but not around `earlier` also holds `between`, which
// so may run after `later` and before it comes round again.
bool loops_back_between(py::handle earlier, py::handle later, py::handle between, py::handle frame);

// Whether `R.rel.<key>` (key "pk" or "id"), for R an instance of `model` and `rel` a
// relation of the class `field_class`, reads the value that `R.rel_id` holds: a
// foreign key declared without `to_field`, and for "id" a related model whose primary
// key is `id`.  False whatever cannot be shown.
bool reads_relation_key(py::handle model, py::handle relation, py::handle field_class,
                        py::handle key);

void register_predicates(py::module_& m);
void register_checker(py::module_& m);
void register_fixes(py::module_& m);

}  // namespace korvane::ormcalls
