// The trailing comma of a call that the formatter splits over lines, as the module
// writes its own: black ends the arguments of such a call with no comma when they fit
// on the one line between its brackets, and a project whose linter asks for the comma
// (flake8-commas, ruff's COM rules) writes one after the last argument of its other
// split calls.  Where most of the module's calls split with their closing bracket on
// a line of its own have one, a call the formatter splits so gets one too.
#include "source_edits.hpp"

#include <korvane/text.hpp>

#include "token_lines.hpp"

#include <vector>

namespace korvane::suggest {

namespace {

// A call whose closing bracket starts a line below its opening one.
struct SplitCall {
    bool comma;             // its last argument is followed by a comma
    bool takes_comma;       // a comma may follow it (no lone generator argument)
    long last_row;          // where its last argument ends: line (from 1) and column
    long last_column;
};

long token_number(const char* name) { return as_long(import_attr("token", name)); }

// The calls of a run of tokens (the tokenizer's, or a token view's) that stand split
// with their closing bracket on a line of its own.
std::vector<SplitCall> split_calls(py::handle tokens) {
    static const long name_type = token_number("NAME");
    static py::object& is_keyword = keep(import_attr("keyword", "iskeyword"));
    struct Open {
        py::object token;
        bool call;
        bool generator = false;
    };
    auto row_of = [](py::handle position) { return as_long(position[py::int_(0)]); };
    std::vector<Open> open;
    std::vector<SplitCall> calls;
    py::object previous;  // the last code token
    for (py::handle token : tokens) {
        if (!is_code_token(token)) continue;
        long type = as_long(token.attr(KORVANE_NAME("type")));
        py::object text = token.attr(KORVANE_NAME("string"));
        bool op = type == types().op;
        if (op && is_one_of(text, {"(", "[", "{"})) {
            // a bracket after a name (no keyword) or after a closing bracket calls
            bool call = false;
            if (is_text(text, "(") && previous) {
                py::object word = previous.attr(KORVANE_NAME("string"));
                long before = as_long(previous.attr(KORVANE_NAME("type")));
                call = (before == name_type && !truthy(is_keyword(word))) ||
                       (before == types().op && is_one_of(word, {")", "]"}));
            }
            open.push_back({py::reinterpret_borrow<py::object>(token), call});
        } else if (op && is_one_of(text, {")", "]", "}"}) && !open.empty()) {
            Open bracket = std::move(open.back());
            open.pop_back();
            py::object end = previous.attr(KORVANE_NAME("end"));
            long row = row_of(token.attr(KORVANE_NAME("start")));
            if (bracket.call && !previous.is(bracket.token) &&
                row_of(bracket.token.attr(KORVANE_NAME("start"))) < row && row_of(end) < row) {
                bool comma = as_long(previous.attr(KORVANE_NAME("type"))) == types().op &&
                             is_text(previous.attr(KORVANE_NAME("string")), ",");
                calls.push_back({comma, !bracket.generator, row_of(end), as_long(end[py::int_(1)])});
            }
        } else if (type == name_type && is_text(text, "for") && !open.empty()) {
            open.back().generator = true;
        }
        previous = py::reinterpret_borrow<py::object>(token);
    }
    return calls;
}

}  // namespace

bool prefers_trailing_commas(py::handle atok) {
    // read once per token view: the suggestion road formats it statement by statement
    py::object known = getattr_or_null(atok, KORVANE_NAME("korvane_trailing_commas"));
    if (known) return truthy(known);
    long with = 0, without = 0;
    for (const SplitCall& call : split_calls(tokens_of(atok))) {
        if (!call.takes_comma) continue;
        ++(call.comma ? with : without);
    }
    atok.attr(KORVANE_NAME("korvane_trailing_commas")) = py::bool_(with > without);
    return with > without;
}

py::object with_trailing_commas(py::handle code) {
    static py::object& generate = keep(import_attr("tokenize", "generate_tokens"));
    static py::object& string_io = keep(import_attr("io", "StringIO"));
    static py::object& token_error = keep(import_attr("tokenize", "TokenError"));
    std::vector<SplitCall> calls;
    try {
        calls = split_calls(py::list(generate(string_io(code).attr("readline"))));
    } catch (py::error_already_set& e) {
        if (!e.matches(token_error) && !e.matches(PyExc_SyntaxError)) throw;
        return py::reinterpret_borrow<py::object>(code);
    }
    std::vector<Py_ssize_t> line_starts{0};
    Py_ssize_t n = PyUnicode_GET_LENGTH(code.ptr());
    for (Py_ssize_t i = 0; i < n; ++i)
        if (PyUnicode_READ_CHAR(code.ptr(), i) == '\n') line_starts.push_back(i + 1);
    py::object out = py::reinterpret_borrow<py::object>(code);
    // from the end, so that each place is still where the tokens found it
    for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
        if (it->comma || !it->takes_comma) continue;
        Py_ssize_t at = line_starts[static_cast<size_t>(it->last_row - 1)] + it->last_column;
        out = concat(concat(text_slice(out, 0, at), py::str(",")),
                     text_slice(out, at, PyUnicode_GET_LENGTH(out.ptr())));
    }
    return out;
}

}  // namespace korvane::suggest
