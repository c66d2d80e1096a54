// Values that are never None as written, read off the syntax tree without inference:
// literals, displays and what operators make, text a call makes (str(), a literal's
// format or join, the translation of literal text and its format, a path function), a request's form,
// query, cookie or header value read with a text default, a local name whose every
// value is one of them, and a name or attribute read where a test around it or before
// it has ruled None out (`if value is not None:`, `if isinstance(value, str):`, `if not
// value: return`).
#pragma once

#include <korvane/proofs/nodes.hpp>

namespace korvane::proofs {

// How many local names deep a value is followed to the values bound to it.
constexpr int kMostLocalHops = 3;

namespace never_none_detail {

// The calls whose result is the translation of literal text.
constexpr const char* kTranslations[] = {
    "_",         "gettext",      "gettext_lazy",  "gettext_noop",  "ugettext",
    "ugettext_lazy", "ugettext_noop", "pgettext", "pgettext_lazy", "ngettext",
    "ngettext_lazy", "npgettext",  "npgettext_lazy"};

// Whether a node is the request (`request`, `self.request`).
inline bool is_request(py::handle node) {
    if (korvane::isinstance(node, KORVANE_IMPORTED("astroid", "Name")))
        return is_text(node.attr(KORVANE_NAME("name")), "request");
    return korvane::isinstance(node, KORVANE_IMPORTED("astroid", "Attribute")) &&
           is_text(node.attr(KORVANE_NAME("attrname")), "request");
}

// `request.POST`, `self.request.GET`: a request's form, query, cookie or header
// values, which are text.
inline bool is_request_values(py::handle node) {
    if (!korvane::isinstance(node, KORVANE_IMPORTED("astroid", "Attribute"))) return false;
    py::object values = node.attr(KORVANE_NAME("attrname"));
    if (!is_text(values, "POST") && !is_text(values, "GET") && !is_text(values, "COOKIES") &&
        !is_text(values, "headers"))
        return false;
    return is_request(node.attr(KORVANE_NAME("expr")));
}

// A value of a request read as text: `request.GET[key]`, `request.POST.get(key, "")`
// with a text default, the request's path or method (`request.path_info`,
// `request.get_full_path()`), which Django always gives as text.
inline bool is_request_text(py::handle node) {
    static const char* const texts[] = {"path", "path_info", "method"};
    static const char* const makers[] = {"get_full_path", "get_full_path_info", "build_absolute_uri", "get_host"};
    if (korvane::isinstance(node, KORVANE_IMPORTED("astroid", "Attribute")))
        return is_one_of(node.attr(KORVANE_NAME("attrname")), texts) && is_request(node.attr(KORVANE_NAME("expr")));
    if (korvane::isinstance(node, KORVANE_IMPORTED("astroid", "Call")) &&
        korvane::isinstance(node.attr(KORVANE_NAME("func")), KORVANE_IMPORTED("astroid", "Attribute")) &&
        is_one_of(node.attr(KORVANE_NAME("func")).attr(KORVANE_NAME("attrname")), makers) &&
        is_request(node.attr(KORVANE_NAME("func")).attr(KORVANE_NAME("expr"))))
        return true;
    if (korvane::isinstance(node, KORVANE_IMPORTED("astroid", "Subscript")))
        return is_request_values(node.attr(KORVANE_NAME("value")));
    if (!korvane::isinstance(node, KORVANE_IMPORTED("astroid", "Call"))) return false;
    py::object func = node.attr(KORVANE_NAME("func"));
    if (!korvane::isinstance(func, KORVANE_IMPORTED("astroid", "Attribute")) ||
        !is_text(func.attr(KORVANE_NAME("attrname")), "get") || !is_request_values(func.attr(KORVANE_NAME("expr"))))
        return false;
    py::list args = list_of(node.attr(KORVANE_NAME("args")));
    if (PyList_GET_SIZE(args.ptr()) == 2) return is_str_const(args[1]);
    for (py::handle keyword : list_of(node.attr(KORVANE_NAME("keywords"))))
        if (is_text(keyword.attr(KORVANE_NAME("arg")), "default")) return is_str_const(keyword.attr(KORVANE_NAME("value")));
    return false;
}

// Whether a call gives the translation of literal text.
inline bool translates_literal(py::handle call) {
    if (!called_as(call, kTranslations)) return false;
    py::list args = list_of(call.attr(KORVANE_NAME("args")));
    if (PyList_GET_SIZE(args.ptr()) == 0) return false;
    for (py::handle arg : args)
        if (!is_const(arg) || is_none_const(arg)) return false;
    return true;
}

// Whether a node is text as written: a string literal, an f-string, the translation
// of literal text.
inline bool is_text_as_written(py::handle node) {
    if (is_str_const(node) || korvane::isinstance(node, KORVANE_IMPORTED("astroid", "JoinedStr"))) return true;
    return korvane::isinstance(node, KORVANE_IMPORTED("astroid", "Call")) && translates_literal(node);
}

// Whether a call's result is text as written: str(), the format or join of a text
// (`"{} items".format(n)`, `_("{} items").format(n)`), the translation of literal text.
inline bool call_gives_text(py::handle call) {
    py::object func = call.attr(KORVANE_NAME("func"));
    if (korvane::isinstance(func, KORVANE_IMPORTED("astroid", "Name")) && is_text(func.attr(KORVANE_NAME("name")), "str"))
        return true;
    if (korvane::isinstance(func, KORVANE_IMPORTED("astroid", "Attribute")) &&
        (is_text(func.attr(KORVANE_NAME("attrname")), "format") || is_text(func.attr(KORVANE_NAME("attrname")), "join")) &&
        is_text_as_written(func.attr(KORVANE_NAME("expr"))))
        return true;
    return translates_literal(call);
}

// ---- tests that rule None out ----

inline py::object source_of(py::handle node) { return node.attr(KORVANE_NAME("as_string"))(); }

// Whether a node is what Python's path functions make, which is never None: the result
// of `os.path.basename(...)` and its kind, or an item of `os.path.splitext(...)` or
// `os.path.split(...)`.
inline bool is_path_text(py::handle node) {
    static const char* const makers[] = {"os.path.basename", "os.path.dirname", "os.path.join", "os.path.normpath",
                                         "os.path.abspath", "os.path.relpath", "os.path.realpath",
                                         "os.path.expanduser", "os.path.normcase"};
    static const char* const pairs[] = {"os.path.splitext", "os.path.split"};
    if (korvane::isinstance(node, KORVANE_IMPORTED("astroid", "Subscript"))) {
        py::object pair = node.attr(KORVANE_NAME("value"));
        return korvane::isinstance(pair, KORVANE_IMPORTED("astroid", "Call")) &&
               is_one_of(source_of(pair.attr(KORVANE_NAME("func"))), pairs) && is_const(node.attr(KORVANE_NAME("slice")));
    }
    return korvane::isinstance(node, KORVANE_IMPORTED("astroid", "Call")) &&
           is_one_of(source_of(node.attr(KORVANE_NAME("func"))), makers);
}

// Whether a test, when true, rules out that the expression written `written` is None:
// `x is not None`, `x != None`, `x` (true), `isinstance(x, ...)` of classes other than
// None's, or an `and` of tests one of which does.
inline bool test_rules_out_none(py::handle test, py::handle written) {
    if (korvane::isinstance(test, KORVANE_IMPORTED("astroid", "BoolOp"))) {
        if (!is_text(test.attr(KORVANE_NAME("op")), "and")) return false;
        for (py::handle value : test.attr(KORVANE_NAME("values")))
            if (test_rules_out_none(value, written)) return true;
        return false;
    }
    if (korvane::isinstance(test, KORVANE_IMPORTED("astroid", "Compare"))) {
        py::list ops = test.attr(KORVANE_NAME("ops"));
        if (py::len(ops) != 1) return false;
        py::object op = ops[0][py::int_(0)], right = ops[0][py::int_(1)];
        return (is_text(op, "is not") || is_text(op, "!=")) && is_none_const(right) &&
               equals(source_of(test.attr(KORVANE_NAME("left"))), written);
    }
    if (korvane::isinstance(test, KORVANE_IMPORTED("astroid", "Call"))) {
        py::object func = test.attr(KORVANE_NAME("func"));
        py::list args = list_of(test.attr(KORVANE_NAME("args")));
        if (!korvane::isinstance(func, KORVANE_IMPORTED("astroid", "Name")) ||
            !is_text(func.attr(KORVANE_NAME("name")), "isinstance") || py::len(args) != 2 ||
            !equals(source_of(args[0]), written))
            return false;
        py::object classes = source_of(args[1]);
        return !contains(classes, py::str("None"));
    }
    if (korvane::isinstance(test, KORVANE_IMPORTED("astroid", "Name")) ||
        korvane::isinstance(test, KORVANE_IMPORTED("astroid", "Attribute")))
        return equals(source_of(test), written);
    return false;
}

// Whether a test, when true, says that the expression written `written` may be None
// or falsy: `x is None`, `x == None`, `not x`, or an `or` of tests one of which does.
inline bool test_allows_none(py::handle test, py::handle written) {
    if (korvane::isinstance(test, KORVANE_IMPORTED("astroid", "BoolOp"))) {
        if (!is_text(test.attr(KORVANE_NAME("op")), "or")) return false;
        for (py::handle value : test.attr(KORVANE_NAME("values")))
            if (test_allows_none(value, written)) return true;
        return false;
    }
    if (korvane::isinstance(test, KORVANE_IMPORTED("astroid", "UnaryOp")))
        return is_text(test.attr(KORVANE_NAME("op")), "not") &&
               equals(source_of(test.attr(KORVANE_NAME("operand"))), written);
    if (korvane::isinstance(test, KORVANE_IMPORTED("astroid", "Compare"))) {
        py::list ops = test.attr(KORVANE_NAME("ops"));
        if (py::len(ops) != 1) return false;
        py::object op = ops[0][py::int_(0)], right = ops[0][py::int_(1)];
        return (is_text(op, "is") || is_text(op, "==")) && is_none_const(right) &&
               equals(source_of(test.attr(KORVANE_NAME("left"))), written);
    }
    return false;
}

// Whether a statement list always leaves the block: it ends in a return, a raise, a
// continue or a break.
inline bool leaves(py::handle body) {
    py::list statements = list_of(body);
    Py_ssize_t n = PyList_GET_SIZE(statements.ptr());
    if (n == 0) return false;
    py::handle last = PyList_GET_ITEM(statements.ptr(), n - 1);
    static const char* const exits[] = {"Return", "Raise", "Continue", "Break"};
    for (const char* kind : exits)
        if (korvane::isinstance(last, import_attr("astroid", kind))) return true;
    return false;
}

// Whether a statement calls a method of the expression written `written`
// (`obj.save()`): past it, that expression is no None, which has no such method.
inline bool calls_method_of(py::handle statement, py::handle written) {
    if (!korvane::isinstance(statement, KORVANE_IMPORTED("astroid", "Expr"))) return false;
    py::object call = statement.attr(KORVANE_NAME("value"));
    if (!korvane::isinstance(call, KORVANE_IMPORTED("astroid", "Call"))) return false;
    py::object func = call.attr(KORVANE_NAME("func"));
    return korvane::isinstance(func, KORVANE_IMPORTED("astroid", "Attribute")) &&
           equals(source_of(func.attr(KORVANE_NAME("expr"))), written);
}

// Whether one of the statements before `statement` in its block leaves the block
// where the expression written `written` may be None (`if value is None: return`), or
// calls a method of it.
inline bool guarded_before(py::handle statement, py::handle written) {
    py::object previous = statement.attr(KORVANE_NAME("previous_sibling"))();
    while (!previous.is_none()) {
        if (korvane::isinstance(previous, KORVANE_IMPORTED("astroid", "If")) &&
            test_allows_none(previous.attr(KORVANE_NAME("test")), written) && leaves(previous.attr(KORVANE_NAME("body"))))
            return true;
        if (calls_method_of(previous, written)) return true;
        previous = previous.attr(KORVANE_NAME("previous_sibling"))();
    }
    return false;
}

}  // namespace never_none_detail

// Whether a name or an attribute read is one that a test around it or before it in its
// function has ruled out to be None: in the body of `if x is not None:` (or `if x:`,
// `if isinstance(x, str):`), in the true branch of such a conditional expression,
// after such a test in an `and`, or after `if x is None: return` in its block or one
// around it.
inline bool guarded_as(py::handle node, py::handle written);

inline bool guarded_against_none(py::handle node) {
    if (!korvane::isinstance(node, KORVANE_IMPORTED("astroid", "Name")) &&
        !korvane::isinstance(node, KORVANE_IMPORTED("astroid", "Attribute")))
        return false;
    return guarded_as(node, never_none_detail::source_of(node));
}

// Whether, where `node` stands, a test around it or before it in its function has
// ruled out that the expression written `written` is None.
inline bool guarded_as(py::handle node, py::handle written) {
    using namespace never_none_detail;
    py::tuple scopes = py::make_tuple(KORVANE_IMPORTED("astroid", "FunctionDef"), KORVANE_IMPORTED("astroid", "Lambda"),
                                      KORVANE_IMPORTED("astroid", "ClassDef"), KORVANE_IMPORTED("astroid", "Module"));
    py::object child = py::reinterpret_borrow<py::object>(node);
    py::object parent = child.attr(KORVANE_NAME("parent"));
    while (!parent.is_none() && !korvane::isinstance(parent, scopes)) {
        if (korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "If")) ||
            korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "While"))) {
            bool in_body = contains(parent.attr(KORVANE_NAME("body")), child);
            if (in_body && test_rules_out_none(parent.attr(KORVANE_NAME("test")), written)) return true;
        } else if (korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "IfExp"))) {
            if (same(parent.attr(KORVANE_NAME("body")), child) &&
                test_rules_out_none(parent.attr(KORVANE_NAME("test")), written))
                return true;
        } else if (korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "BoolOp")) &&
                   is_text(parent.attr(KORVANE_NAME("op")), "and")) {
            for (py::handle value : parent.attr(KORVANE_NAME("values"))) {
                if (same(value, child)) break;
                if (test_rules_out_none(value, written)) return true;
            }
        }
        if (child.attr(KORVANE_NAME("is_statement")).cast<bool>() && guarded_before(child, written)) return true;
        child = parent;
        parent = child.attr(KORVANE_NAME("parent"));
    }
    return child.attr(KORVANE_NAME("is_statement")).cast<bool>() && guarded_before(child, written);
}

// The values bound to a local name where it is read: those of the assignments that
// reach it; false where one binding is of another kind (a parameter, a loop, an
// import, a `with` target, an unpacking).
inline bool local_values(py::handle name_node, py::list& values) {
    py::object found = name_node.attr(KORVANE_NAME("lookup"))(name_node.attr(KORVANE_NAME("name")));
    py::list bindings = list_of(found[py::int_(1)]);
    if (py::len(bindings) == 0) return false;
    for (py::handle binding : bindings) {
        py::object statement = binding.attr(KORVANE_NAME("parent"));
        bool assigned = korvane::isinstance(statement, KORVANE_IMPORTED("astroid", "Assign")) &&
                        py::len(statement.attr(KORVANE_NAME("targets"))) == 1 &&
                        same(statement.attr(KORVANE_NAME("targets"))[py::int_(0)], binding);
        bool annotated = korvane::isinstance(statement, KORVANE_IMPORTED("astroid", "AnnAssign")) &&
                         !statement.attr(KORVANE_NAME("value")).is_none();
        if (!assigned && !annotated) return false;
        values.append(statement.attr(KORVANE_NAME("value")));
    }
    return true;
}

// Whether a value is never None as written: a literal other than None (text, a number
// the column takes as text), an f-string, a display, an operator's result, text a call
// makes, `value or ""`, a request's form, query, cookie or header value read as text, a
// name or attribute a test has ruled None out for, a local name whose every value is
// one of these.
inline bool never_none_as_written(py::handle node, int hops = kMostLocalHops) {
    using namespace never_none_detail;
    // a literal other than None: text, or a number the field's column takes as text
    if (is_const(node)) return !is_none_const(node);
    // f-strings, displays, and what operators make: none of them gives None
    static const char* const never_none[] = {"JoinedStr", "BinOp", "UnaryOp", "Compare", "List", "Tuple",
                                             "Set", "Dict", "ListComp", "SetComp", "DictComp", "Lambda"};
    static py::object& kinds = korvane::keep([] {
        py::list classes;
        for (const char* name : never_none) classes.append(import_attr("astroid", name));
        return py::object(py::tuple(classes));
    }());
    if (korvane::isinstance(node, kinds)) return true;
    if (korvane::isinstance(node, KORVANE_IMPORTED("astroid", "BoolOp"))) {
        // `value or ""` is never None
        py::list values = list_of(node.attr(KORVANE_NAME("values")));
        Py_ssize_t n = PyList_GET_SIZE(values.ptr());
        return is_text(node.attr(KORVANE_NAME("op")), "or") && n > 0 && never_none_as_written(values[n - 1], hops);
    }
    if (korvane::isinstance(node, KORVANE_IMPORTED("astroid", "IfExp")))
        return never_none_as_written(node.attr(KORVANE_NAME("body")), hops) &&
               never_none_as_written(node.attr(KORVANE_NAME("orelse")), hops);
    if (is_request_text(node) || is_path_text(node) || guarded_against_none(node)) return true;
    if (korvane::isinstance(node, KORVANE_IMPORTED("astroid", "Name"))) {
        py::list values;
        if (hops <= 0 || !local_values(node, values)) return false;
        for (py::handle value : values)
            if (!never_none_as_written(value, hops - 1)) return false;
        return true;
    }
    if (!korvane::isinstance(node, KORVANE_IMPORTED("astroid", "Call"))) return false;
    return call_gives_text(node);
}

}  // namespace korvane::proofs
