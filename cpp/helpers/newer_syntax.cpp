// Modules written in syntax newer than Python 3.8 (korvane/newer_syntax.hpp), read
// through astroid's builder: every tree built from module text (the linter's, those of
// modules reached through imports, the token view's, the proofs') is built from the
// lowered text where the 3.8 parser refuses the text itself.  Such a module keeps the
// lowering as `korvane_lowered`, a `LoweredText`; its `file_bytes` stay the original's.
#include "helpers.hpp"

#include <korvane/newer_syntax.hpp>

namespace korvane::helpers {

namespace {

struct LoweringState {
    py::object LoweredText;
    py::object data_build;  // astroid's own AstroidBuilder._data_build
};

LoweringState& lowering_state() {
    static auto* s = new LoweringState();
    return *s;
}

py::object lowered_text(const newer_syntax::Lowering& lowering) {
    py::list constructs;
    for (size_t k = 0; k < std::size(newer_syntax::kConstructNames); ++k)
        if (lowering.constructs & (1u << k)) constructs.append(py::str(newer_syntax::kConstructNames[k]));
    py::list changes;
    for (const newer_syntax::Change& c : lowering.changes)
        changes.append(py::make_tuple(c.line, c.from, c.to, newer_syntax::construct_names(c.construct)));
    return lowering_state().LoweredText(newer_syntax::to_str(lowering.text), py::tuple(constructs),
                                        py::tuple(changes));
}

py::object lower_newer_syntax(py::object text) {
    std::optional<newer_syntax::Lowering> lowering = newer_syntax::lower_text(text);
    if (!lowering) return py::none();
    return lowered_text(*lowering);
}

// AstroidBuilder._data_build: the module from the text; where the parser refuses the
// text, from its lowering, and when that fails too the parser's error on the text.
py::object data_build(py::object self, py::object data, py::object modname, py::object path) {
    LoweringState& s = lowering_state();
    try {
        return s.data_build(self, data, modname, path);
    } catch (py::error_already_set& e) {
        if (!e.matches(KORVANE_IMPORTED("astroid.exceptions", "AstroidSyntaxError"))) throw;
        py::object cause = getattr_or_null(e.value(), KORVANE_NAME("error"));
        if (!cause || !PyObject_TypeCheck(cause.ptr(), reinterpret_cast<PyTypeObject*>(PyExc_SyntaxError))) throw;
        std::optional<newer_syntax::Lowering> lowering = newer_syntax::lower_text(data);
        if (!lowering) throw;
        py::object module;
        try {
            module = s.data_build(self, newer_syntax::to_str(lowering->text), modname, path);
        } catch (py::error_already_set& again) {
            if (!again.matches(KORVANE_IMPORTED("astroid.exceptions", "AstroidSyntaxError"))) throw;
        }
        if (!module) throw e;
        module.attr(KORVANE_NAME("korvane_lowered")) = lowered_text(*lowering);
        return module;
    }
}

// Puts `data_build` in place of the builder's own, once per process; the builder keeps
// its own under `korvane_data_build`.
void wrap_astroid_builder() {
    py::object builder = import_attr("astroid.builder", "AstroidBuilder");
    py::object own = getattr_or_null(builder, KORVANE_NAME("korvane_data_build"));
    if (own) {
        lowering_state().data_build = own;
        return;
    }
    own = builder.attr("_data_build");
    lowering_state().data_build = own;
    builder.attr("korvane_data_build") = own;
    builder.attr("_data_build") = py::cpp_function(&data_build, py::name("_data_build"), py::is_method(builder),
                                                   py::arg("data"), py::arg("modname"), py::arg("path"));
}

}  // namespace

void register_newer_syntax(py::module_& m) {
    LoweringState& s = lowering_state();
    s.LoweredText = import_attr("collections", "namedtuple")("LoweredText", "text constructs changes");
    s.LoweredText.attr("__module__") = m.attr("__name__");
    s.LoweredText.attr("__doc__") = py::str(
        "A module text with its syntax newer than Python 3.8 lowered: the 3.8 text, which keeps "
        "the original's lines and columns; the constructs lowered, by name; and the changes, "
        "(line, first column, column past the last, construct) of each run of characters it "
        "changed, a column past the end of the original line being a character added there.");
    m.attr("LoweredText") = s.LoweredText;
    m.def("lower_newer_syntax", &lower_newer_syntax, py::arg("text"),
          "The LoweredText of a module text that uses syntax newer than Python 3.8 (parenthesised "
          "`with` items, `except A, B:`, type parameters, `type X = ...`, f-strings quoting as "
          "their fields do, `match`), or None when it holds none that can be lowered.");
    wrap_astroid_builder();
}

}  // namespace korvane::helpers
