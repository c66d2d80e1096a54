// The write index: where a project writes values into fields of a given name, and
// where it expects one to hold None.  What decides whether a nullable string field may
// default to the empty text instead: once it does, its column is NOT NULL, so every
// value the project stores in it must be text, and no code may look for its None any
// more.
//
// The facts are read off astroid trees without inference, by field name: on the
// checker's walk of every module but migrations, and in the modules a proof reads on
// demand.  A fact is a place (a line) and either a settled reason that stops the fix
// (None stored or expected, a unique set that empty texts would break) or a site
// whose value only inference can show never to be None, for the proof to infer
// (empty_default.hpp).
//
// What counts as a write, whatever the object written to: a keyword of any call
// (`Line.objects.create(tax_code=code)`), an item of a dict display passed as
// `defaults=` or with `**`, an attribute assignment (`line.tax_code = code`), and
// `setattr(obj, "tax_code", code)`, where a name held in a variable stands for every
// field name its function writes as a literal.  A mapping that is no display may hold
// any name: its site stands under kAnyName.
#pragma once

#include <korvane/proofs/nodes.hpp>
#include <korvane/proofs/reasons.hpp>

namespace korvane::proofs {

// The name the facts of a mapping of unknown keys stand under.
constexpr const char* kAnyName = "**";

inline bool never_none_as_written(py::handle node);

namespace writes_detail {

// The calls whose result is the translation of literal text.
constexpr const char* kTranslations[] = {
    "_",         "gettext",      "gettext_lazy",  "gettext_noop",  "ugettext",
    "ugettext_lazy", "ugettext_noop", "pgettext", "pgettext_lazy", "ngettext",
    "ngettext_lazy", "npgettext",  "npgettext_lazy"};

// The test methods that expect their argument to be None.
constexpr const char* kNoneAsserts[] = {"assertIsNone"};
// The test methods that compare their two arguments; with None as one, they expect
// the other to be None.
constexpr const char* kEqualityAsserts[] = {"assertIs", "assertEqual", "assertEquals"};

// The facts of one module: field name -> [(line, reason, site)], site None for a
// settled reason, else (kind, line, column, key, index) locating the write.
class Facts {
  public:
    explicit Facts(py::dict by_name) : by_name_(std::move(by_name)) {}

    void settle(py::handle name, py::handle line, const char* reason) {
        add(name, py::make_tuple(line, py::str(reason), py::none()));
    }

    void site(py::handle name, py::handle line, const char* kind, py::handle locator, py::handle key,
              Py_ssize_t index = 0) {
        py::tuple where = py::make_tuple(py::str(kind), locator.attr(KORVANE_NAME("lineno")),
                                         locator.attr(KORVANE_NAME("col_offset")), key, index);
        add(name, py::make_tuple(line, py::str(kStoresNone), where));
    }

    // A value written under `name`: settled when it is None, nothing when it is never
    // None as written, else a site for the proof.
    void value(py::handle name, py::handle value, const char* kind, py::handle locator, py::handle key,
               Py_ssize_t index = 0) {
        if (!is_field_name(name)) return;
        if (is_none_const(value)) {
            settle(name, line_of(value), kStoresNone);
        } else if (!never_none_as_written(value)) {
            site(name, line_of(value), kind, locator, key, index);
        }
    }

  private:
    void add(py::handle name, py::tuple entry) { append_under(by_name_, name, entry); }

    py::dict by_name_;
};

// ---- writes ----

// The uses of a local dict that neither change its keys nor hand it on: reading an
// item or a method that only reads, a membership test.
constexpr const char* kReadingMethods[] = {"get", "items", "keys", "values", "copy"};

inline bool only_reads(py::handle use) {
    py::object parent = use.attr(KORVANE_NAME("parent"));
    if (korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "Compare"))) return true;
    if (korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "Attribute"))) {
        py::object method = parent.attr(KORVANE_NAME("attrname"));
        for (const char* name : kReadingMethods)
            if (is_text(method, name)) return true;
        return false;
    }
    return false;
}

// The items (key node, value node) of the dict displays a name is bound to in its
// function; false when the name is bound to anything else.
inline bool bound_display_items(py::handle mapping, py::handle frame, py::list& items) {
    py::object name = mapping.attr(KORVANE_NAME("name"));
    py::object bindings = frame.attr(KORVANE_NAME("locals")).attr(KORVANE_NAME("get"))(name);
    if (bindings.is_none()) return false;
    for (py::handle binding : bindings) {
        py::object statement = binding.attr(KORVANE_NAME("parent"));
        if (!korvane::isinstance(statement, KORVANE_IMPORTED("astroid", "Assign")) ||
            py::len(statement.attr(KORVANE_NAME("targets"))) != 1)
            return false;
        py::object display = statement.attr(KORVANE_NAME("value"));
        if (!korvane::isinstance(display, KORVANE_IMPORTED("astroid", "Dict"))) return false;
        for (py::handle item : display.attr(KORVANE_NAME("items"))) items.append(item);
    }
    return true;
}

// Adds to `items` what one use of a local dict writes into it; false when the use
// may change its keys in a way not known.
inline bool local_dict_use(py::handle use, py::list& items) {
    py::object parent = use.attr(KORVANE_NAME("parent"));
    if (korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "Keyword"))) {
        py::object arg = parent.attr(KORVANE_NAME("arg"));
        return arg.is_none() || is_text(arg, "defaults");  // a mapping written, as here
    }
    if (korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "Subscript"))) {
        static py::object& store = korvane::keep(import_attr("astroid.const", "Context").attr("Store"));
        py::object ctx = parent.attr(KORVANE_NAME("ctx"));
        if (!ctx.is(store)) return true;  // an item read or deleted
        py::object key = parent.attr(KORVANE_NAME("slice"));
        py::object assign = parent.attr(KORVANE_NAME("parent"));
        if (!is_str_const(key) || !korvane::isinstance(assign, KORVANE_IMPORTED("astroid", "Assign"))) return false;
        items.append(py::make_tuple(key, assign.attr(KORVANE_NAME("value"))));
        return true;
    }
    return only_reads(use);
}

// A name the function binds only to dict displays and changes only by assigning items
// under literal keys holds those keys alone: each item is a write of its own, and
// true.  False for any other name, whose keys are not known.
inline bool add_local_dict(Facts& facts, py::handle mapping) {
    py::object name = mapping.attr(KORVANE_NAME("name"));
    py::object frame = mapping.attr(KORVANE_NAME("frame"))();
    py::list items;  // (key node, value node)
    if (!bound_display_items(mapping, frame, items)) return false;
    py::tuple nested = py::make_tuple(KORVANE_IMPORTED("astroid", "FunctionDef"), KORVANE_IMPORTED("astroid", "Lambda"),
                                      KORVANE_IMPORTED("astroid", "ClassDef"));
    for (py::handle use : frame.attr(KORVANE_NAME("nodes_of_class"))(KORVANE_IMPORTED("astroid", "Name"),
                                                                     py::arg("skip_klass") = nested)) {
        if (!equals(use.attr(KORVANE_NAME("name")), name)) continue;
        if (!local_dict_use(use, items)) return false;
    }
    for (py::handle item : items) {
        py::object key = item[py::int_(0)], value = item[py::int_(1)];
        if (is_str_const(key)) {
            facts.value(key.attr(KORVANE_NAME("value")), value, "value", value, key.attr(KORVANE_NAME("value")));
        } else if (korvane::isinstance(key, KORVANE_IMPORTED("astroid", "DictUnpack")) ||
                   !never_none_as_written(value)) {
            return false;
        }
    }
    return true;
}

// A mapping written into a call (`defaults=` or `**`): a dict display is read item by
// item, a computed key standing for any name, and so is a local dict whose keys the
// function shows; the function's own `**kwargs` handed on is no write of its own (its
// callers' keywords are); any other mapping may write any field.
inline void add_mapping(Facts& facts, py::handle call, py::handle mapping, Py_ssize_t index) {
    if (korvane::isinstance(mapping, KORVANE_IMPORTED("astroid", "Dict"))) {
        bool unknown = false;
        for (py::handle item : mapping.attr(KORVANE_NAME("items"))) {
            py::object key = item[py::int_(0)], value = item[py::int_(1)];
            if (is_str_const(key)) {
                facts.value(key.attr(KORVANE_NAME("value")), value, "dict", call,
                            key.attr(KORVANE_NAME("value")), index);
            } else if (korvane::isinstance(key, KORVANE_IMPORTED("astroid", "DictUnpack")) ||
                       !never_none_as_written(value)) {
                unknown = true;  // `**inner`, or a computed key with a value that may be None
            }
        }
        if (!unknown) return;
    } else if (korvane::isinstance(mapping, KORVANE_IMPORTED("astroid", "Name"))) {
        py::object args = mapping.attr(KORVANE_NAME("frame"))().attr(KORVANE_NAME("args"));
        py::object own = args.is_none() ? py::object() : getattr_or_null(args, KORVANE_NAME("kwarg"));
        if (own && !own.is_none() && equals(own, mapping.attr(KORVANE_NAME("name")))) return;
        if (add_local_dict(facts, mapping)) return;
    }
    facts.site(KORVANE_NAME(kAnyName), line_of(mapping), "mapping", call, py::none(), index);
}

inline void add_call_writes(Facts& facts, py::handle call) {
    Py_ssize_t index = 0;
    for (py::handle keyword : list_of(call.attr(KORVANE_NAME("keywords")))) {
        py::object arg = keyword.attr(KORVANE_NAME("arg"));
        py::object value = keyword.attr(KORVANE_NAME("value"));
        if (arg.is_none() || is_text(arg, "defaults")) {
            add_mapping(facts, call, value, index);
        } else {
            facts.value(arg, value, "keyword", call, arg);
        }
        ++index;
    }
    py::object func = call.attr(KORVANE_NAME("func"));
    if (!korvane::isinstance(func, KORVANE_IMPORTED("astroid", "Name")) ||
        !is_text(func.attr(KORVANE_NAME("name")), "setattr"))
        return;
    py::list args = list_of(call.attr(KORVANE_NAME("args")));
    if (PyList_GET_SIZE(args.ptr()) != 3) return;
    py::object name = args[1], value = args[2];
    if (is_str_const(name)) {
        facts.value(name.attr(KORVANE_NAME("value")), value, "setattr", call, name.attr(KORVANE_NAME("value")));
        return;
    }
    for (py::handle literal : literal_names(call.attr(KORVANE_NAME("frame"))()))
        facts.value(literal, value, "setattr", call, literal);
}

// `obj.name = value` and the other ways an attribute is bound; an augmented
// assignment keeps the value's kind and a declaration without a value binds nothing.
inline void add_attribute_write(Facts& facts, py::handle target) {
    py::object name = target.attr(KORVANE_NAME("attrname"));
    py::object parent = target.attr(KORVANE_NAME("parent"));
    if (korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "AugAssign"))) return;
    if (korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "AnnAssign"))) {
        py::object value = parent.attr(KORVANE_NAME("value"));
        if (!value.is_none()) facts.value(name, value, "attribute", target, name);
        return;
    }
    if (korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "Assign"))) {
        facts.value(name, parent.attr(KORVANE_NAME("value")), "attribute", target, name);
        return;
    }
    // unpacked, a loop or `with` target: what is bound there only inference tells
    if (is_field_name(name)) facts.site(name, line_of(target), "attribute", target, name);
}

// ---- expectations of None ----

inline void add_read_names(py::handle expr, py::set& names, int depth);

// The names a local name reads: those of every value assigned to it in its function.
inline void add_local_reads(py::handle name_node, py::set& names, int depth) {
    if (depth <= 0) return;
    py::object frame = name_node.attr(KORVANE_NAME("frame"))();
    py::object bound = frame.attr(KORVANE_NAME("locals")).attr(KORVANE_NAME("get"))(name_node.attr(KORVANE_NAME("name")));
    if (bound.is_none()) return;
    for (py::handle binding : bound) {
        py::object statement = binding.attr(KORVANE_NAME("parent"));
        if (korvane::isinstance(statement, KORVANE_IMPORTED("astroid", "Assign")) ||
            korvane::isinstance(statement, KORVANE_IMPORTED("astroid", "AnnAssign"))) {
            py::object value = statement.attr(KORVANE_NAME("value"));
            if (!value.is_none()) add_read_names(value, names, depth - 1);
        }
    }
}

// The key a call reads a field under: `getattr(o, key)`, `o.get(key)`; null for other
// calls.
inline py::object read_key(py::handle call) {
    py::object name = callee_name(call);
    py::list args = list_of(call.attr(KORVANE_NAME("args")));
    Py_ssize_t n = PyList_GET_SIZE(args.ptr());
    if (name && is_text(name, "getattr") && n >= 2) return args[1];
    if (name && is_text(name, "get") && n >= 1 &&
        korvane::isinstance(call.attr(KORVANE_NAME("func")), KORVANE_IMPORTED("astroid", "Attribute")))
        return args[0];
    return py::object();
}

// The field names an expression reads: `o.name`, `o["name"]`, `o.get("name")`,
// `getattr(o, "name")`; `getattr(o, variable)` reads every name its function writes as
// a literal, and a local name what the values assigned to it read.
inline void add_read_names(py::handle expr, py::set& names, int depth) {
    if (korvane::isinstance(expr, KORVANE_IMPORTED("astroid", "Attribute"))) {
        names.add(expr.attr(KORVANE_NAME("attrname")));
    } else if (korvane::isinstance(expr, KORVANE_IMPORTED("astroid", "Subscript"))) {
        py::object key = expr.attr(KORVANE_NAME("slice"));
        if (is_str_const(key)) names.add(key.attr(KORVANE_NAME("value")));
    } else if (korvane::isinstance(expr, KORVANE_IMPORTED("astroid", "Name"))) {
        add_local_reads(expr, names, depth);
    } else if (korvane::isinstance(expr, KORVANE_IMPORTED("astroid", "Call"))) {
        py::object key = read_key(expr);
        if (!key) return;
        if (is_str_const(key)) {
            names.add(key.attr(KORVANE_NAME("value")));
        } else if (is_text(callee_name(expr), "getattr")) {  // read_key named the callee
            for (py::handle literal : literal_names(expr.attr(KORVANE_NAME("frame"))())) names.add(literal);
        }
    }
}

inline void settle_reads(Facts& facts, py::handle expr, py::handle line) {
    py::set names;
    add_read_names(expr, names, 2);
    for (py::handle name : names)
        if (is_field_name(name)) facts.settle(name, line, kExpectsNone);
}

inline bool tests_identity_or_equality(py::handle op) {
    return is_text(op, "is") || is_text(op, "is not") || is_text(op, "==") || is_text(op, "!=");
}

// `x.name is None`, `None == data["name"]`, `if value is not None` for a value read
// from the field: code that tells None apart expects it.
inline void add_compare(Facts& facts, py::handle node) {
    py::object left = node.attr(KORVANE_NAME("left"));
    for (py::handle pair : node.attr(KORVANE_NAME("ops"))) {
        py::object op = pair[py::int_(0)], right = pair[py::int_(1)];
        if (tests_identity_or_equality(op)) {
            if (is_none_const(right)) settle_reads(facts, left, line_of(node));
            else if (is_none_const(left)) settle_reads(facts, right, line_of(node));
        }
        left = right;
    }
}

// A test's `assertIsNone(entry.ip)`, `assertEqual(entry.ip, None)`.
inline void add_assert(Facts& facts, py::handle call) {
    py::list args = list_of(call.attr(KORVANE_NAME("args")));
    Py_ssize_t n = PyList_GET_SIZE(args.ptr());
    if (called_as(call, kNoneAsserts) && n >= 1) {
        settle_reads(facts, args[0], line_of(call));
    } else if (called_as(call, kEqualityAsserts) && n >= 2) {
        if (is_none_const(args[1])) settle_reads(facts, args[0], line_of(call));
        else if (is_none_const(args[0])) settle_reads(facts, args[1], line_of(call));
    }
}

// ---- unique sets ----

inline void settle_literals(Facts& facts, py::handle node, const char* reason) {
    for (py::handle name : literal_names(node)) facts.settle(name, line_of(node), reason);
}

// `UniqueConstraint(fields=[...])` or on expressions naming fields.
inline void add_unique_constraint(Facts& facts, py::handle call) {
    py::object name = callee_name(call);
    if (!name || !is_text(name, "UniqueConstraint")) return;
    for (py::handle arg : list_of(call.attr(KORVANE_NAME("args")))) settle_literals(facts, arg, kUniqueSet);
    for (py::handle keyword : list_of(call.attr(KORVANE_NAME("keywords"))))
        if (is_text(keyword.attr(KORVANE_NAME("arg")), "fields"))
            settle_literals(facts, keyword.attr(KORVANE_NAME("value")), kUniqueSet);
}

// `unique_together = [...]` in a model's Meta.
inline void add_unique_together(Facts& facts, py::handle assign) {
    py::object scope = assign.attr(KORVANE_NAME("parent"));
    if (!korvane::isinstance(scope, KORVANE_IMPORTED("astroid", "ClassDef")) ||
        !is_text(scope.attr(KORVANE_NAME("name")), "Meta"))
        return;
    for (py::handle target : assign.attr(KORVANE_NAME("targets"))) {
        if (korvane::isinstance(target, KORVANE_IMPORTED("astroid", "AssignName")) &&
            is_text(target.attr(KORVANE_NAME("name")), "unique_together")) {
            settle_literals(facts, assign.attr(KORVANE_NAME("value")), kUniqueSet);
            return;
        }
    }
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

// Whether a call's result is text as written: str(), a literal's format or join.
inline bool call_gives_text(py::handle call) {
    py::object func = call.attr(KORVANE_NAME("func"));
    if (korvane::isinstance(func, KORVANE_IMPORTED("astroid", "Name")) && is_text(func.attr(KORVANE_NAME("name")), "str"))
        return true;
    // "...".format(...), "-".join(...)
    if (korvane::isinstance(func, KORVANE_IMPORTED("astroid", "Attribute")) &&
        (is_text(func.attr(KORVANE_NAME("attrname")), "format") || is_text(func.attr(KORVANE_NAME("attrname")), "join")) &&
        is_str_const(func.attr(KORVANE_NAME("expr"))))
        return true;
    return translates_literal(call);
}

}  // namespace writes_detail

// Whether a value is never None as written: a literal other than None (text, a number
// the column takes as text), an f-string, a display, an operator's result, a literal's
// format or join, str(), the translation of literal text, `value or ""`.
inline bool never_none_as_written(py::handle node) {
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
        return is_text(node.attr(KORVANE_NAME("op")), "or") && n > 0 && never_none_as_written(values[n - 1]);
    }
    if (korvane::isinstance(node, KORVANE_IMPORTED("astroid", "IfExp")))
        return never_none_as_written(node.attr(KORVANE_NAME("body"))) &&
               never_none_as_written(node.attr(KORVANE_NAME("orelse")));
    if (!korvane::isinstance(node, KORVANE_IMPORTED("astroid", "Call"))) return false;
    return writes_detail::call_gives_text(node);
}

// Adds the facts of one node of a walk (a call, a bound attribute, a comparison, an
// assignment) to `facts_by_name`: field name -> [(line, reason, site)].
inline void add_field_facts(py::handle node, py::dict& facts_by_name) {
    using namespace writes_detail;
    Facts facts(facts_by_name);
    try {
        if (korvane::isinstance(node, KORVANE_IMPORTED("astroid", "Call"))) {
            add_call_writes(facts, node);
            add_assert(facts, node);
            add_unique_constraint(facts, node);
        } else if (korvane::isinstance(node, KORVANE_IMPORTED("astroid", "AssignAttr"))) {
            add_attribute_write(facts, node);
        } else if (korvane::isinstance(node, KORVANE_IMPORTED("astroid", "Compare"))) {
            add_compare(facts, node);
        } else if (korvane::isinstance(node, KORVANE_IMPORTED("astroid", "Assign"))) {
            add_unique_together(facts, node);
        }
    } catch (py::error_already_set& e) {
        // A node of a shape the reading does not expect: what it writes is not known,
        // which stops every field's fix here, and the module is still checked.
        if (!is_ordinary(e)) throw;
        facts.settle(KORVANE_NAME(kAnyName), line_of(node), kStoresNone);
    }
}

// The facts of a whole module.
inline py::dict module_field_facts(py::handle module) {
    py::dict facts;
    py::tuple kinds = py::make_tuple(KORVANE_IMPORTED("astroid", "Call"), KORVANE_IMPORTED("astroid", "AssignAttr"),
                                     KORVANE_IMPORTED("astroid", "Compare"), KORVANE_IMPORTED("astroid", "Assign"));
    for (py::handle node : module.attr(KORVANE_NAME("nodes_of_class"))(kinds)) add_field_facts(node, facts);
    return facts;
}

}  // namespace korvane::proofs
