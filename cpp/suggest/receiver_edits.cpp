// Edits of an expression that a fix rebuilt around a receiver it kept: `X.m()` or
// `not X.m()` in the place of `X`, `X.count()` or `len(X)`, each perhaps compared
// (`X.count() == 0`, `len(X) > 0`).  The receiver's text stays as written and only
// what changed around it is edited: the name `count` becomes the new method, `not` is
// added, a comparison goes with its operators and operands, a `len(` wrapper goes.
// Where the receiver stays in its place no bracket is added and no line merged.  A
// receiver that leaves the wrapper keeps its brackets where it needs them (it spans
// lines outside brackets, or the attribute access would bind part of it); else its
// first line joins the wrapper's line, and its continuation lines are dedented to
// match.
#include "edit_finder.hpp"

namespace korvane::suggest {

namespace {

// The parts of `[not ]X.m()`, the rebuilt expression; a null receiver when `now` is
// not of that shape, or is no new node.
struct Rebuilt {
    bool negated = false;
    py::object receiver;
    py::str method;
};

bool is_empty_list(py::handle value) {
    return value.is_none() || (PyList_Check(value.ptr()) && PyList_GET_SIZE(value.ptr()) == 0);
}

Rebuilt rebuilt_shape(py::handle now, const Unchanged& unchanged) {
    Rebuilt shape;
    py::object call = py::reinterpret_borrow<py::object>(now);
    if (is_a(now, "UnaryOp")) {
        if (!is_text(now.attr(KORVANE_NAME("op")), "not")) return shape;
        shape.negated = true;
        call = now.attr(KORVANE_NAME("operand"));
    }
    if (!is_a(call, "Call") || unchanged.is_original(call) || unchanged.is_original(now)) return shape;
    if (!is_empty_list(call.attr(KORVANE_NAME("args"))) || !is_empty_list(call.attr(KORVANE_NAME("keywords"))))
        return shape;
    py::object func = call.attr(KORVANE_NAME("func"));
    if (!is_a(func, "Attribute") || unchanged.is_original(func)) return shape;
    py::object method = func.attr(KORVANE_NAME("attrname"));
    if (!PyUnicode_Check(method.ptr())) return shape;
    shape.method = py::reinterpret_borrow<py::str>(method);
    shape.receiver = func.attr(KORVANE_NAME("expr"));
    return shape;
}

Py_ssize_t width_of(py::handle text) { return PyUnicode_GET_LENGTH(text.ptr()); }

}  // namespace

bool EditFinder::receiver_edit(py::handle parent, py::handle old, py::handle now) {
    Rebuilt shape = rebuilt_shape(now, unchanged_);
    py::handle receiver = shape.receiver;
    if (!receiver || !has_tokens(receiver) || !unchanged_.is_original(receiver) || !unchanged_(receiver))
        return false;
    if (shape.negated && needs_brackets(parent, now, old)) return false;
    Span o = span_of(old);
    Span x = receiver_span(receiver, o);
    ReceiverFrame frame;
    if (x.first < o.first || x.last > o.last || !receiver_frame(old, o, x, frame)) return false;
    // a comment beside the receiver would go with the text it stands in
    if (!source_.comments_within(start_of(o), source_.startpos(x.first)).empty() ||
        !source_.comments_within(source_.endpos(x.last), end_of(o)).empty())
        return false;
    py::str negation(shape.negated ? "not " : "");
    py::str call = concat(concat(py::str("."), shape.method), py::str("()"));
    if (frame.open >= 0) {
        unwrap_receiver(parent, receiver, o, x, frame, negation, call);
        return true;
    }
    // the receiver stays where it stands: brackets only where the attribute access
    // would bind part of it
    bool wrap = frame.count < 0 && !is_atom(receiver) && x.first == source_.first_of(receiver);
    py::str before = concat(negation, py::str(wrap ? "(" : ""));
    if (width_of(before) > 0) add(start_of(o), start_of(o), before, parent);
    if (frame.count >= 0) {
        if (!equals(source_.string(frame.count), shape.method)) replace_token(frame.count, shape.method, parent);
        if (frame.tail) add(source_.endpos(frame.close), end_of(o), py::str(""), parent);
        return true;
    }
    py::str after = wrap ? concat(py::str(")"), call) : call;
    add(source_.endpos(x.last), frame.tail ? end_of(o) : source_.endpos(x.last), after, parent);
    return true;
}

// The receiver's span within the old expression's span `o`, with the brackets of its
// own that stand within it: not those of a call (after a name or a closing bracket).
Span EditFinder::receiver_span(py::handle receiver, const Span& o) const {
    static py::object& is_keyword = keep(py::module_::import("keyword").attr("iskeyword"));
    Span x{source_.first_of(receiver), source_.last_of(receiver)};
    while (true) {
        long before = source_.prev_code(x.first), after = source_.next_code(x.last);
        if (before < o.first || after > o.last || !source_.op_is(before, "(") || !source_.op_is(after, ")"))
            return x;
        long callee = source_.prev_code(before);
        if (callee >= o.first) {
            py::object name = source_.string(callee);
            if (closes_bracket(callee) || (truthy(name.attr("isidentifier")()) && !truthy(is_keyword(name))))
                return x;
        }
        x = {before, after};
    }
}

// The old expression's tokens around the receiver `x`: `len (` before it and `)` after
// it (a comma before that), or a `.count()` call after it; then a comparison's
// operators and operands to the end.  False where they are not so.
bool EditFinder::receiver_frame(py::handle old, const Span& o, const Span& x, ReceiverFrame& frame) const {
    frame = ReceiverFrame();
    if (x.first > o.first) {
        long open = source_.next_code(o.first);
        if (!is_text(source_.string(o.first), "len") || !source_.op_is(open, "(") || source_.next_code(open) != x.first)
            return false;
        frame.open = open;
    }
    long i = source_.next_code(x.last);
    if (frame.open >= 0) {
        if (source_.op_is(i, ",")) frame.comma = i, i = source_.next_code(i);
        if (!source_.op_is(i, ")")) return false;
        frame.close = i;
        i = source_.next_code(i);
    } else if (source_.op_is(i, ".") && i < o.last && is_text(source_.string(source_.next_code(i)), "count")) {
        long name = source_.next_code(i), open = source_.next_code(name), close = source_.next_code(open);
        if (!source_.op_is(open, "(") || !source_.op_is(close, ")") || close > o.last) return false;
        frame.count = name;
        frame.close = close;
        i = source_.next_code(close);
    }
    frame.tail = i <= o.last;
    // what follows is a comparison's: the old expression compares what comes before
    return !frame.tail ||
           (is_a(old, "Compare") && source_.last_of(old.attr(KORVANE_NAME("left"))) == source_.prev_code(i));
}

// Whether token i stands inside brackets opened earlier in its statement.
bool EditFinder::inside_brackets(long i) const {
    long depth = 0;
    for (long j = i - 1; j >= 0; --j) {
        long t = source_.type(j);
        if (t == types().newline || t == types().indent || t == types().dedent) break;
        if (closes_bracket(j)) --depth;
        if (opens_bracket(j) && ++depth > 0) return true;
    }
    return false;
}

// The `len(` wrapper goes.  The receiver keeps its brackets where it needs them: then
// only the name goes (and a comma inside), and the new call follows the bracket.
// Else the receiver's first line joins the wrapper's, and the call follows it.
void EditFinder::unwrap_receiver(py::handle parent, py::handle receiver, const Span& o, const Span& x,
                                 const ReceiverFrame& frame, py::handle negation, py::handle call) {
    bool own_brackets = x.first != source_.first_of(receiver);
    bool keep = !own_brackets && (!is_atom(receiver) || (breaks_line_outside_brackets(atok_, receiver) &&
                                                         !inside_brackets(o.first)));
    Py_ssize_t x_start = source_.startpos(x.first);
    bool own_line = source_.line(x.first) > source_.line(frame.open);
    Py_ssize_t removed;
    if (keep) {
        add(start_of(o), source_.startpos(frame.open), py::reinterpret_borrow<py::object>(negation), parent);
        if (frame.comma >= 0) add(source_.startpos(frame.comma), source_.endpos(frame.comma), py::str(""), parent);
        add(source_.endpos(frame.close), end_of(o), py::reinterpret_borrow<py::object>(call), parent);
        removed = own_line ? 0 : source_.startpos(frame.open) - start_of(o);
    } else {
        add(start_of(o), x_start, py::reinterpret_borrow<py::object>(negation), parent);
        add(source_.endpos(x.last), end_of(o), py::reinterpret_borrow<py::object>(call), parent);
        removed = x_start - start_of(o);
    }
    removed -= width_of(negation);
    if (own_line && !keep) {
        // from a line of its own to the wrapper's line: its lines keep their depth
        // below the line they stand on
        Py_ssize_t old_depth = x_start - source_.line_start_at(x_start);
        Py_ssize_t new_depth = line_indent(start_of(o));
        dedent_receiver_lines(x, new_depth < 0 ? 0 : old_depth - new_depth, false, parent);
    } else if (!own_line && removed > 0) {
        dedent_receiver_lines(x, removed, true, parent);
    }
}

// Dedents the receiver's continuation lines by `shift` columns: each line after its
// first that it spans, but for the lines that continue a string literal and blank
// ones.  With `aligned_only`, only when the first of them stands at the receiver's
// column, aligned to it.  None is dedented when one has fewer blanks, or a tab.
void EditFinder::dedent_receiver_lines(const Span& x, Py_ssize_t shift, bool aligned_only, py::handle region) {
    if (shift <= 0) return;
    Py_ssize_t x_start = source_.startpos(x.first);
    Py_ssize_t column = aligned_only ? source_.column_at(x_start) : -1;
    for (Py_ssize_t start : continuation_starts(x, shift, column)) add(start, start + shift, py::str(""), region);
}

}  // namespace korvane::suggest
