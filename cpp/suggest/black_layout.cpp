// Code laid out as black lays it out, for the modules that black already leaves
// unchanged: black's own mode with the code style's line length and target versions,
// black's own quotes and no string processing, so that the project's `black --check`
// still passes on the fixed text.
#include "source_edits.hpp"

#include <korvane/text.hpp>

#include <algorithm>

namespace korvane::suggest {

namespace {

// black's mode for a code style, at `line_length`.
py::object black_mode(py::handle code_style, long line_length) {
    py::dict options = py::module_::import("builtins").attr("dict")(code_style);
    options["line_length"] = py::int_(line_length);
    return import_attr("black", "FileMode")(**options);
}

// `code` as black formats it at `line_length`.  black's errors propagate.
py::object black_text(py::handle code, py::handle code_style, long line_length) {
    return import_attr("black", "format_str")(code, py::arg("mode") = black_mode(code_style, line_length));
}

}  // namespace

long code_style_line_length(py::handle code_style) {
    py::object style = py::module_::import("builtins").attr("dict")(code_style);
    return py::cast<long>(
        style.attr("get")("line_length", import_attr("black", "DEFAULT_LINE_LENGTH")));
}

bool is_black_clean(py::handle text, py::handle code_style) {
    try {
        return equals(black_text(text, code_style, code_style_line_length(code_style)), text);
    } catch (py::error_already_set& e) {
        // code black cannot take (syntax its grammar lacks) is none it leaves unchanged
        if (!is_ordinary(e)) throw;
        state().logger.attr("debug")(py::str("Not laid out as black does: {}").format(e.value()));
        return false;
    }
}

py::object black_statement(py::handle code, py::handle indentation, py::handle code_style,
                           Py_ssize_t trailer) {
    long room = std::max<long>(1, code_style_line_length(code_style) -
                                      static_cast<long>(PyUnicode_GET_LENGTH(indentation.ptr()) + trailer));
    py::object formatted = black_text(dedented(code, indentation), code_style, room).attr("strip")("\n");
    return indent_code(pragmas_to_first_lines(formatted), py::reinterpret_borrow<py::object>(indentation));
}

py::object settled_by_black(py::handle text, py::handle code_style) {
    try {
        return black_text(text, code_style, code_style_line_length(code_style));
    } catch (py::error_already_set& e) {
        if (!is_ordinary(e)) throw;
        state().logger.attr("debug")(py::str("Not laid out as black does: {}").format(e.value()));
        return py::reinterpret_borrow<py::object>(text);
    }
}

}  // namespace korvane::suggest
