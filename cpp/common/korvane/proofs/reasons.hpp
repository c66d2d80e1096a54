// Why a fix is not made: the reasons a proof gives, and the place it names.  A
// refused fix is told as `reason: path:line`, the first place that stops it; the fix
// road prints it as `Not fixed: path:line: CODE: reason: path:line`.
#pragma once

#include <korvane/common.hpp>

namespace korvane::proofs {

// The reasons that stop the empty default of a nullable string field; the first
// and the last stop the TextField of a huge CharField too.
constexpr const char* kStoresNone = "may store None";
constexpr const char* kExpectsNone = "expects None";
constexpr const char* kUniqueSet = "in a unique set";
constexpr const char* kFixtureNull = "a fixture stores null";
constexpr const char* kUnreadable = "a module the analysis could not read names it";

// What stops either fix where a place a fact was gathered at, a write, a form or a
// class, is not found again when its proof reads it: it answers about no other code.
constexpr const char* kLostPlace = "a place its proof reads cannot be found again";
// What stops either fix where its proof itself fails; the error follows.
constexpr const char* kProofFailed = "its proof failed";

// The reasons that keep a huge CharField a CharField.
constexpr const char* kFormRenders = "a form renders it as one line";
constexpr const char* kFilterNames = "a filter set names it";
constexpr const char* kKeysCharField = "code keys on the CharField class";

// The reasons that keep a RunPython operation without a no-op reverse code: what a
// second run of its forward code would do to the rows.
constexpr const char* kCreatesRows = "the forward code creates rows";
constexpr const char* kDeletesRows = "the forward code deletes rows";
constexpr const char* kRunsSql = "the forward code runs SQL";
constexpr const char* kChangesByOwnValues = "the forward code changes rows by their own values";
constexpr const char* kUnreadEffect = "the forward code calls code whose effect cannot be read";
constexpr const char* kUnreadForwardCode = "the forward code cannot be read";
constexpr const char* kRemovesSource = "the migration removes what the forward code reads";

// What a class or a form factory that names a model's fields (`fields`, `exclude`) is
// known by until a proof tells its kind: a form, a filter set, a serializer.
constexpr const char* kListsFields = "names its fields";
// What a class with several bases is known by: each base may be a mixin of a model.
constexpr const char* kMixesIn = "mixes it in";

// `reason: path:line`, the text of a refused fix naming the place that stops it.
inline py::str reason_at(py::handle reason, py::handle path, py::handle line) {
    return py::str("{}: {}:{}").format(reason, path, line);
}

// An entry of a proof that stops the fix where it stands, without inference:
// (path, line, reason, module name or None, no site).
inline py::tuple settled_entry(py::handle path, py::handle line, const char* reason, py::handle modname) {
    return py::make_tuple(path, line, py::str(reason), modname, py::none());
}

}  // namespace korvane::proofs
