// The write index: where a project writes values into fields of a given name, where
// it expects one to hold None, and where it names a field for a form, a filter set or
// a serializer.  What decides whether a nullable string field may default to the empty
// text instead (once it does, its column is NOT NULL, so every value the project stores
// in it must be text, and no code may look for its None any more), and whether a huge
// CharField may become a TextField.
//
// The facts are read off astroid trees without inference, by field name: on the
// checker's walk of every module but migrations, and in the modules a proof reads on
// demand.  A fact is a place (a line) and either a settled reason that stops the fix
// (None expected, a unique set that empty texts would break) or a site that only
// inference can decide, for the proofs to infer (empty_default.hpp, text_field.hpp).
//
// The sites of writes: a keyword of a call (`Line.objects.create(tax_code=code)`), an
// item of a mapping written into a call with `**` or as `defaults=` whose keys the
// function shows (a display, or a name built from displays and literal keys), an
// attribute assignment (`line.tax_code = code`), and `setattr(obj, "tax_code", code)`,
// where a name held in a variable stands for every field name its function writes as a
// literal.  Whether the call stores into the field's model, looks rows up by it or does
// neither, the proof infers (call_targets.hpp).  A mapping of unknown keys may hold any
// name: its site stands under kAnyName, and so does a parameter of its function, whose
// keys are those its callers pass.
#pragma once

#include <korvane/proofs/mappings.hpp>
#include <korvane/proofs/never_none.hpp>
#include <korvane/proofs/nodes.hpp>
#include <korvane/proofs/reasons.hpp>
#include <korvane/proofs/sites.hpp>

namespace korvane::proofs {

// The name the facts of a mapping of unknown keys stand under.
constexpr const char* kAnyName = "**";

namespace writes_detail {

// The test methods that expect their argument to be None.
constexpr const char* kNoneAsserts[] = {"assertIsNone"};
// The test methods that compare their two arguments; with None as one, they expect
// the other to be None.
constexpr const char* kEqualityAsserts[] = {"assertIs", "assertEqual", "assertEquals"};

// The facts of one module: field name -> [(line, reason, site)], site None for a
// settled reason, else what finds its node again (sites.hpp): the call, the bound
// attribute, the `fields` assignment or the class name of its kind, with the field name
// it writes (or None) and, for a write by a keyword of a call, that keyword.
class Facts {
  public:
    explicit Facts(py::dict by_name) : by_name_(std::move(by_name)) {}

    void settle(py::handle name, py::handle line, const char* reason) {
        add(name, py::make_tuple(line, py::str(reason), py::none()));
    }

    void site(py::handle name, py::handle line, const char* reason, py::tuple where) {
        add(name, py::make_tuple(line, py::str(reason), where));
    }

    // A write of `value` under `name` at the node `locator` (by the keyword at `index`
    // of the call `locator`, where `keyword` is given): nothing when the value is never
    // None as written, else a site for the proof.
    void value(py::handle name, py::handle value, const char* kind, py::handle locator, py::handle key,
               py::handle keyword = py::handle(), Py_ssize_t index = 0) {
        if ((!is_field_name(name) && !is_text(name, kAnyName)) || never_none_as_written(value)) return;
        site(name, line_of(value), kStoresNone, make_site(kind, locator, key, keyword, index));
    }

  private:
    void add(py::handle name, py::tuple entry) { append_under(by_name_, name, entry); }

    py::dict by_name_;
};

// ---- writes ----

// An item of a mapping a function builds, written into `call` by its keyword at
// `index`: the value is found again by its own span.
inline void add_item(Facts& facts, py::handle call, py::handle key, py::handle value, py::handle keyword,
                     Py_ssize_t index) {
    if (!is_field_name(key) || never_none_as_written(value)) return;
    facts.site(key, line_of(value), kStoresNone, make_site("item", call, key, keyword, index, value));
}

// The items a function adds to its own `**kwargs` under literal keys: stored
// (`kwargs["ip"] = ...`), set by default (`kwargs.setdefault("ip", ...)`) or updated.
inline py::list own_kwargs_items(py::handle frame, py::handle kwarg) {
    py::list items;
    py::tuple nested = py::make_tuple(KORVANE_IMPORTED("astroid", "FunctionDef"), KORVANE_IMPORTED("astroid", "Lambda"),
                                      KORVANE_IMPORTED("astroid", "ClassDef"));
    for (py::handle use : frame.attr(KORVANE_NAME("nodes_of_class"))(KORVANE_IMPORTED("astroid", "Name"),
                                                                     py::arg("skip_klass") = nested)) {
        if (!equals(use.attr(KORVANE_NAME("name")), kwarg)) continue;
        py::object parent = use.attr(KORVANE_NAME("parent"));
        if (korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "Attribute")) &&
            is_text(parent.attr(KORVANE_NAME("attrname")), "setdefault")) {
            py::object call = parent.attr(KORVANE_NAME("parent"));
            py::list args = korvane::isinstance(call, KORVANE_IMPORTED("astroid", "Call")) ? list_of(call.attr(KORVANE_NAME("args"))) : py::list();
            if (py::len(args) == 2 && is_str_const(args[0])) items.append(py::make_tuple(args[0].attr(KORVANE_NAME("value")), args[1]));
            continue;
        }
        mappings_detail::add_use_items(use, items);
    }
    return items;
}

// A mapping written into a call (`defaults=` or `**`): a dict display is read item by
// item, and so is a name its function builds from known keys; a parameter of the
// function holds what its callers pass; of the function's own `**kwargs` handed on,
// only what it adds is its write (its callers' keywords are theirs); any other mapping
// may write any field.
inline void add_mapping(Facts& facts, py::handle call, py::handle keyword, Py_ssize_t index) {
    py::object mapping = keyword.attr(KORVANE_NAME("value"));
    if (korvane::isinstance(mapping, KORVANE_IMPORTED("astroid", "Name"))) {
        // a module or a class body has no parameters
        py::object frame = mapping.attr(KORVANE_NAME("frame"))();
        py::object args = getattr_or_null(frame, KORVANE_NAME("args"));
        py::object own = !args || args.is_none() ? py::object() : getattr_or_null(args, KORVANE_NAME("kwarg"));
        if (own && !own.is_none() && equals(own, mapping.attr(KORVANE_NAME("name")))) {
            // its callers' keywords are places of their own; what the function adds is its own
            for (py::handle added : own_kwargs_items(frame, own)) add_item(facts, call, added[py::int_(0)], added[py::int_(1)], keyword, index);
            return;
        }
    }
    KnownItems known = known_items(mapping);
    const char* kind = known.parameter ? "param" : "mapping";
    if (known.known && !known.parameter) {
        bool display = korvane::isinstance(mapping, KORVANE_IMPORTED("astroid", "Dict"));
        for (py::handle item : known.items) {
            py::object key = item[py::int_(0)], value = item[py::int_(1)];
            if (display) facts.value(key, value, "dict", call, key, keyword, index);
            else add_item(facts, call, key, value, keyword, index);
        }
        return;
    }
    if (!known.known) kind = "mapping";
    facts.site(KORVANE_NAME(kAnyName), line_of(mapping), kStoresNone,
               make_site(kind, call, py::none(), keyword, index));
}

inline void add_call_writes(Facts& facts, py::handle call) {
    Py_ssize_t index = 0;
    for (py::handle keyword : list_of(call.attr(KORVANE_NAME("keywords")))) {
        py::object arg = keyword.attr(KORVANE_NAME("arg"));
        py::object value = keyword.attr(KORVANE_NAME("value"));
        if (arg.is_none() || is_text(arg, "defaults")) {
            add_mapping(facts, call, keyword, index);
        } else {
            facts.value(arg, value, "keyword", call, arg, keyword, index);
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
    // and every name the project may hand it (a parameter its callers give literals for)
    facts.value(KORVANE_NAME(kAnyName), value, "setattr", call, py::none());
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
    if (is_field_name(name)) facts.site(name, line_of(target), kStoresNone, make_site("attribute", target, name));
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

// Whether a class is of no model: it and each class of its ancestry resolve every base,
// and none of them is Django's Model.
inline bool class_of_no_model(py::handle cls) {
    py::list classes;
    classes.append(cls);
    for (py::handle ancestor : cls.attr(KORVANE_NAME("ancestors"))()) classes.append(ancestor);
    for (py::handle each : classes) {
        if (is_text(each.attr(KORVANE_NAME("qname"))(), "django.db.models.base.Model")) return false;
        for (py::handle base : list_of(each.attr(KORVANE_NAME("bases"))))
            if (!inferred(base)) return false;
    }
    return true;
}

// Whether the objects an expression gives are of no model: what it infers to, each an
// instance of a class of no model; an instance of a class `namedtuple(...)` makes; what a
// function returns where each of its returns gives such objects.
inline bool no_model_objects(py::handle expr, int depth) {
    if (korvane::isinstance(expr, KORVANE_IMPORTED("astroid", "Call"))) {
        py::object func = expr.attr(KORVANE_NAME("func"));
        if (korvane::isinstance(func, KORVANE_IMPORTED("astroid", "Call"))) {
            py::object made = callee_name(func);
            if (made && is_text(made, "namedtuple")) return true;
        }
        py::object function = inferred(func);
        if (depth > 0 && function && korvane::isinstance(function, KORVANE_IMPORTED("astroid", "FunctionDef"))) {
            bool any = false;
            for (py::handle returned : function.attr(KORVANE_NAME("nodes_of_class"))(KORVANE_IMPORTED("astroid", "Return"))) {
                py::object value = returned.attr(KORVANE_NAME("value"));
                if (value.is_none() || !same(returned.attr(KORVANE_NAME("frame"))(), function) ||
                    !no_model_objects(value, depth - 1))
                    return false;
                any = true;
            }
            return any;
        }
    }
    try {
        bool any = false;
        for (py::handle value : expr.attr(KORVANE_NAME("infer"))()) {
            if (!korvane::isinstance(value, KORVANE_IMPORTED("astroid.bases", "Instance")) ||
                korvane::isinstance(value, KORVANE_IMPORTED("astroid", "Const")) ||
                !class_of_no_model(value.attr(KORVANE_NAME("_proxied"))))
                return false;
            any = true;
        }
        return any;
    } catch (py::error_already_set& e) {
        if (!is_ordinary(e)) throw;
        return false;
    }
}

// Whether an expression is the `.data` of a serializer shown objects of no model
// (`RowSerializer(into_namedtuple(row)).data`), or a local name bound only to it: an
// item of it is what those objects hold, never a model field's value.
inline bool data_of_no_model(py::handle expr, int depth) {
    if (depth < 0) return false;
    if (korvane::isinstance(expr, KORVANE_IMPORTED("astroid", "Name"))) {
        py::object frame = expr.attr(KORVANE_NAME("frame"))();
        py::object bound = frame.attr(KORVANE_NAME("locals")).attr(KORVANE_NAME("get"))(expr.attr(KORVANE_NAME("name")));
        if (bound.is_none() || py::len(bound) != 1) return false;
        py::object statement = bound[py::int_(0)].attr(KORVANE_NAME("parent"));
        return korvane::isinstance(statement, KORVANE_IMPORTED("astroid", "Assign")) &&
               py::len(statement.attr(KORVANE_NAME("targets"))) == 1 &&
               data_of_no_model(statement.attr(KORVANE_NAME("value")), depth - 1);
    }
    if (!korvane::isinstance(expr, KORVANE_IMPORTED("astroid", "Attribute")) ||
        !is_text(expr.attr(KORVANE_NAME("attrname")), "data"))
        return false;
    py::object call = expr.attr(KORVANE_NAME("expr"));
    if (!korvane::isinstance(call, KORVANE_IMPORTED("astroid", "Call"))) return false;
    py::object serializer = inferred(call.attr(KORVANE_NAME("func")));
    py::list args = list_of(call.attr(KORVANE_NAME("args")));
    if (!serializer || !korvane::isinstance(serializer, KORVANE_IMPORTED("astroid", "ClassDef")) || py::len(args) == 0)
        return false;
    return no_model_objects(args[0], 1);
}

// The field names an expression reads: `o.name`, `o["name"]`, `o.get("name")`,
// `getattr(o, "name")`; `getattr(o, variable)` reads every name its function writes as
// a literal, and a local name what the values assigned to it read.
inline void add_read_names(py::handle expr, py::set& names, int depth) {
    if (korvane::isinstance(expr, KORVANE_IMPORTED("astroid", "Attribute"))) {
        names.add(expr.attr(KORVANE_NAME("attrname")));
    } else if (korvane::isinstance(expr, KORVANE_IMPORTED("astroid", "Subscript"))) {
        py::object key = expr.attr(KORVANE_NAME("slice"));
        if (is_str_const(key) && !data_of_no_model(expr.attr(KORVANE_NAME("value")), 2))
            names.add(key.attr(KORVANE_NAME("value")));
    } else if (korvane::isinstance(expr, KORVANE_IMPORTED("astroid", "Name"))) {
        add_local_reads(expr, names, depth);
    } else if (korvane::isinstance(expr, KORVANE_IMPORTED("astroid", "Call"))) {
        py::object key = read_key(expr);
        if (!key) return;
        py::object callee = callee_name(expr);
        if (is_str_const(key)) {
            names.add(key.attr(KORVANE_NAME("value")));
        } else if (callee && is_text(callee, "getattr")) {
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

// A site under each identifier a unique set (`unique_together`, a `UniqueConstraint`)
// names as a literal; the proof tells whose fields they are by the model whose Meta
// holds it.
inline void add_unique_names(Facts& facts, py::handle set, py::handle node) {
    for (py::handle name : literal_names(set))
        facts.site(name, line_of(set), kUniqueSet, make_site("unique", node, py::none()));
}

// `UniqueConstraint(fields=[...])` or on expressions naming fields.
inline void add_unique_constraint(Facts& facts, py::handle call) {
    py::object name = callee_name(call);
    if (!name || !is_text(name, "UniqueConstraint")) return;
    for (py::handle arg : list_of(call.attr(KORVANE_NAME("args")))) add_unique_names(facts, arg, call);
    for (py::handle keyword : list_of(call.attr(KORVANE_NAME("keywords"))))
        if (is_text(keyword.attr(KORVANE_NAME("arg")), "fields"))
            add_unique_names(facts, keyword.attr(KORVANE_NAME("value")), call);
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
            add_unique_names(facts, assign.attr(KORVANE_NAME("value")), assign);
            return;
        }
    }
}

// ---- values a serializer hands on to its model ----

// `name = serializers.CharField(allow_null=True)` in a class body (a serializer's
// field that takes null from clients), under the model field it fills (`source=`).
inline void add_nullable_declaration(Facts& facts, py::handle assign) {
    py::object targets = assign.attr(KORVANE_NAME("targets"));
    py::object value = assign.attr(KORVANE_NAME("value"));
    if (py::len(targets) != 1 || !korvane::isinstance(targets[py::int_(0)], KORVANE_IMPORTED("astroid", "AssignName")) ||
        !korvane::isinstance(assign.attr(KORVANE_NAME("parent")), KORVANE_IMPORTED("astroid", "ClassDef")) ||
        !korvane::isinstance(value, KORVANE_IMPORTED("astroid", "Call")))
        return;
    py::object name = targets[py::int_(0)].attr(KORVANE_NAME("name"));
    bool nullable = false;
    for (py::handle keyword : list_of(value.attr(KORVANE_NAME("keywords")))) {
        py::object arg = keyword.attr(KORVANE_NAME("arg")), given = keyword.attr(KORVANE_NAME("value"));
        if (arg.is_none()) continue;
        if (is_text(arg, "allow_null")) nullable = is_const(given) && truthy(given.attr(KORVANE_NAME("value")));
        else if (is_text(arg, "source") && is_str_const(given)) name = given.attr(KORVANE_NAME("value")).attr("split")(".")[py::int_(0)];
    }
    if (nullable && is_field_name(name)) facts.site(name, line_of(assign), kStoresNone, make_site("nullable", assign, name));
}

// `attrs["name"] = value` in a class's `validate(self, attrs)`: what a serializer
// stores for that field.
inline void add_validated_item(Facts& facts, py::handle assign) {
    py::object targets = assign.attr(KORVANE_NAME("targets"));
    if (py::len(targets) != 1 || !korvane::isinstance(targets[py::int_(0)], KORVANE_IMPORTED("astroid", "Subscript"))) return;
    py::object target = targets[py::int_(0)];
    py::object key = target.attr(KORVANE_NAME("slice")), data = target.attr(KORVANE_NAME("value"));
    py::object method = assign.attr(KORVANE_NAME("frame"))();
    if (!is_str_const(key) || !korvane::isinstance(data, KORVANE_IMPORTED("astroid", "Name")) ||
        !korvane::isinstance(method, KORVANE_IMPORTED("astroid", "FunctionDef")) ||
        !is_text(method.attr(KORVANE_NAME("name")), "validate") ||
        !korvane::isinstance(method.attr(KORVANE_NAME("parent")), KORVANE_IMPORTED("astroid", "ClassDef")))
        return;
    py::object params = method.attr(KORVANE_NAME("args")).attr(KORVANE_NAME("args"));
    if (params.is_none() || py::len(params) < 2 ||
        !equals(params[py::int_(1)].attr(KORVANE_NAME("name")), data.attr(KORVANE_NAME("name"))))
        return;
    py::object name = key.attr(KORVANE_NAME("value"));
    facts.value(name, assign.attr(KORVANE_NAME("value")), "validated", assign, name);
}

// ---- the fields a form, a filter set or a serializer names ----

// The field names a `fields` value lists as written: a list or tuple of texts, or a
// dict display of text keys (a filter set's lookups); null for any other value.
inline py::object listed_names(py::handle value) {
    py::list names;
    bool display = korvane::isinstance(value, KORVANE_IMPORTED("astroid", "Dict"));
    if (!display && !korvane::isinstance(value, KORVANE_IMPORTED("astroid", "List")) &&
        !korvane::isinstance(value, KORVANE_IMPORTED("astroid", "Tuple")))
        return py::object();
    py::list elements;
    if (display) {
        for (py::handle item : value.attr(KORVANE_NAME("items"))) elements.append(item[py::int_(0)]);
    } else {
        elements = value.attr(KORVANE_NAME("elts"));
    }
    for (py::handle element : elements) {
        if (!is_str_const(element)) return py::object();
        names.append(element.attr(KORVANE_NAME("value")));
    }
    return std::move(names);
}

// A class or call naming a model's fields at `where`: a fact under each name its
// `fields` lists as written (with no `exclude`), else one that may name any field.
inline void add_named_fields(Facts& facts, py::handle fields, bool excludes, py::handle line, py::tuple where) {
    py::object names = fields && !excludes ? listed_names(fields) : py::object();
    if (!names) {
        facts.site(KORVANE_NAME(kAnyName), line, kListsFields, where);
        return;
    }
    for (py::handle name : names)
        if (is_field_name(name)) facts.site(name, line, kListsFields, where);
}

// `fields = ...` or `exclude = ...` in a class's Meta (a form, a filter set, a
// serializer) or in the body of a class that names its model (a view that edits it):
// one fact per class, at its `fields` line, else its `exclude` line.
inline void add_class_fields(Facts& facts, py::handle assign) {
    py::object targets = assign.attr(KORVANE_NAME("targets"));
    py::object options = assign.attr(KORVANE_NAME("parent"));
    if (py::len(targets) != 1 || !korvane::isinstance(options, KORVANE_IMPORTED("astroid", "ClassDef"))) return;
    py::object target = targets[py::int_(0)];
    if (!korvane::isinstance(target, KORVANE_IMPORTED("astroid", "AssignName"))) return;
    py::object name = target.attr(KORVANE_NAME("name"));
    py::object locals = options.attr(KORVANE_NAME("locals"));
    bool has_fields = contains(locals, KORVANE_NAME("fields")), excludes = contains(locals, KORVANE_NAME("exclude"));
    if (!(is_text(name, "fields") || (is_text(name, "exclude") && !has_fields))) return;
    bool meta = is_text(options.attr(KORVANE_NAME("name")), "Meta") &&
                korvane::isinstance(options.attr(KORVANE_NAME("parent")), KORVANE_IMPORTED("astroid", "ClassDef"));
    if (!meta && !contains(locals, KORVANE_NAME("model"))) return;
    py::object fields = is_text(name, "fields") ? assign.attr(KORVANE_NAME("value")) : py::object();
    add_named_fields(facts, fields, excludes, line_of(assign), make_site("class", assign, py::none()));
}

// The form factories, by the position of their model argument.
struct FormFactory {
    const char* name;
    Py_ssize_t model_position;
};
constexpr FormFactory kFormFactories[] = {
    {"modelform_factory", 0}, {"modelformset_factory", 0}, {"inlineformset_factory", 1}};

// `modelform_factory(Model, fields=[...])` and its kind: a form of the model's fields.
inline void add_factory_fields(Facts& facts, py::handle call) {
    py::object name = callee_name(call);
    bool factory = false;
    for (const FormFactory& candidate : kFormFactories) factory = factory || (name && is_text(name, candidate.name));
    if (!factory) return;
    py::object fields;
    bool excludes = false;
    for (py::handle keyword : list_of(call.attr(KORVANE_NAME("keywords")))) {
        py::object arg = keyword.attr(KORVANE_NAME("arg"));
        if (arg.is_none() || is_text(arg, "exclude") || is_text(arg, "form")) excludes = true;
        else if (is_text(arg, "fields")) fields = keyword.attr(KORVANE_NAME("value"));
    }
    add_named_fields(facts, fields, excludes, line_of(call), make_site("factory", call, py::none()));
}

// ---- classes of several bases ----

// `class Line(TimestampMixin, models.Model)`: each base written among others, which a
// write into an attribute of its instances may then be a write into a model's.
inline void add_class_bases(Facts& facts, py::handle cls) {
    py::list bases = list_of(cls.attr(KORVANE_NAME("bases")));
    if (PyList_GET_SIZE(bases.ptr()) < 2) return;
    for (py::handle base : bases) {
        py::object name = written_name(base);
        if (name) facts.site(KORVANE_NAME(kAnyName), line_of(cls), kMixesIn, make_site("bases", cls, name));
    }
}

// ---- code that keys on the CharField class ----

// Whether a node names a class `CharField` as written (`CharField`, `models.CharField`).
inline bool names_charfield(py::handle node) {
    py::object name = written_name(node);
    return name && is_text(name, "CharField");
}

inline void add_charfield_key(Facts& facts, py::handle node) {
    if (names_charfield(node))
        facts.site(KORVANE_NAME(kAnyName), line_of(node), kKeysCharField, make_site("charfield", node, py::none()));
}

// The keys of the dict displays in a value: a mapping keyed by a field class.
inline void add_charfield_mappings(Facts& facts, py::handle value) {
    py::tuple nested = py::make_tuple(KORVANE_IMPORTED("astroid", "FunctionDef"), KORVANE_IMPORTED("astroid", "Lambda"));
    for (py::handle display : value.attr(KORVANE_NAME("nodes_of_class"))(KORVANE_IMPORTED("astroid", "Dict"),
                                                                        py::arg("skip_klass") = nested))
        for (py::handle item : display.attr(KORVANE_NAME("items"))) add_charfield_key(facts, item[py::int_(0)]);
}

// `isinstance(field, models.CharField)`, `issubclass(cls, (CharField, ...))`, and dict
// displays passed to a call.
inline void add_charfield_call(Facts& facts, py::handle call) {
    static const char* const tests[] = {"isinstance", "issubclass"};
    py::list args = list_of(call.attr(KORVANE_NAME("args")));
    if (called_as(call, tests) && PyList_GET_SIZE(args.ptr()) == 2) {
        py::object classes = args[1];
        add_charfield_key(facts, classes);
        for (py::handle node : classes.attr(KORVANE_NAME("nodes_of_class"))(
                 py::make_tuple(KORVANE_IMPORTED("astroid", "Name"), KORVANE_IMPORTED("astroid", "Attribute"))))
            if (!node.is(classes)) add_charfield_key(facts, node);
        return;
    }
    for (py::handle arg : args)
        if (korvane::isinstance(arg, KORVANE_IMPORTED("astroid", "Dict"))) add_charfield_mappings(facts, arg);
}

// An assignment's value holding a mapping keyed by CharField, or an item stored under
// it; the admin's `formfield_overrides` is left out: a textarea serves the admin.
inline void add_charfield_assign(Facts& facts, py::handle assign) {
    py::list targets;
    if (korvane::isinstance(assign, KORVANE_IMPORTED("astroid", "AnnAssign"))) targets.append(assign.attr(KORVANE_NAME("target")));
    else targets = assign.attr(KORVANE_NAME("targets"));
    for (py::handle target : targets) {
        if (korvane::isinstance(target, KORVANE_IMPORTED("astroid", "AssignName")) &&
            is_text(target.attr(KORVANE_NAME("name")), "formfield_overrides"))
            return;
        if (korvane::isinstance(target, KORVANE_IMPORTED("astroid", "Subscript")))
            add_charfield_key(facts, target.attr(KORVANE_NAME("slice")));
    }
    py::object value = assign.attr(KORVANE_NAME("value"));
    if (!value.is_none()) add_charfield_mappings(facts, value);
}

}  // namespace writes_detail

// Adds the facts of one node of a walk (a call, a bound attribute, a comparison, an
// assignment, an annotated one, a class) to `facts_by_name`: field name -> [(line, reason, site)].
inline void add_field_facts(py::handle node, py::dict& facts_by_name) {
    using namespace writes_detail;
    Facts facts(facts_by_name);
    try {
        if (korvane::isinstance(node, KORVANE_IMPORTED("astroid", "Call"))) {
            add_call_writes(facts, node);
            add_assert(facts, node);
            add_unique_constraint(facts, node);
            add_factory_fields(facts, node);
            add_charfield_call(facts, node);
        } else if (korvane::isinstance(node, KORVANE_IMPORTED("astroid", "AssignAttr"))) {
            add_attribute_write(facts, node);
        } else if (korvane::isinstance(node, KORVANE_IMPORTED("astroid", "Compare"))) {
            add_compare(facts, node);
        } else if (korvane::isinstance(node, KORVANE_IMPORTED("astroid", "Assign"))) {
            add_nullable_declaration(facts, node);
            add_validated_item(facts, node);
            add_unique_together(facts, node);
            add_class_fields(facts, node);
            add_charfield_assign(facts, node);
        } else if (korvane::isinstance(node, KORVANE_IMPORTED("astroid", "AnnAssign"))) {
            add_charfield_assign(facts, node);
        } else if (korvane::isinstance(node, KORVANE_IMPORTED("astroid", "ClassDef"))) {
            add_class_bases(facts, node);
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
                                     KORVANE_IMPORTED("astroid", "Compare"), KORVANE_IMPORTED("astroid", "Assign"),
                                     KORVANE_IMPORTED("astroid", "AnnAssign"), KORVANE_IMPORTED("astroid", "ClassDef"));
    for (py::handle node : module.attr(KORVANE_NAME("nodes_of_class"))(kinds)) add_field_facts(node, facts);
    return facts;
}

}  // namespace korvane::proofs
