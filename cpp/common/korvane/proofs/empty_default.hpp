// Whether a nullable string field may default to the empty text: the proof that the
// fix of a nullable string field (C2000) asks for before it edits, on the roads that
// fix a project (the fix pass, the suggestions).
//
// The fix is made only when nothing in the project stops it:
// - no call that stores into the field's model (call_targets.hpp) writes under its
//   name a value that may be None, and no lookup of that model looks it up by one
//   (`expects None`); a mapping of unknown keys written into such a call may hold it;
// - no attribute of its name of an object that may be one of the model's is given a
//   value that may be None;
// - no code expects its None (a comparison with None, a test's assertion);
// - no serializer of the project that lists it accepts its null from clients;
// - no fixture stores null under its name, no unique set names it and no module the
//   analysis could not read names it.
// A value is shown never to be None as written (a string literal, an f-string) or by
// inference (text or number values only); what cannot be shown counts as stopping it.
#pragma once

#include <korvane/proofs/call_targets.hpp>
#include <korvane/proofs/callers.hpp>
#include <korvane/proofs/keys.hpp>
#include <korvane/proofs/model_options.hpp>
#include <korvane/proofs/stops.hpp>

namespace korvane::proofs {

namespace empty_default_detail {

// The builtin types of values that are never None.
constexpr const char* kScalarTypes[] = {"builtins.str", "builtins.int", "builtins.float", "builtins.bool"};

// Whether a class derives from an enumeration (a member of `TextChoices`, of `Enum`).
inline bool is_enumeration(py::handle cls) {
    return reach_detail::derives_from(cls, py::str("enum.Enum")) ||
           reach_detail::derives_from(cls, py::str("django.db.models.enums.Choices"));
}

// Whether one inferred value is a constant other than None, an instance of a builtin
// text or number type, or a member of an enumeration.
inline bool is_scalar_value(py::handle value) {
    if (korvane::isinstance(value, KORVANE_IMPORTED("astroid", "Const")))
        return !value.attr(KORVANE_NAME("value")).is_none();
    if (!korvane::isinstance(value, KORVANE_IMPORTED("astroid.bases", "Instance"))) return false;
    if (is_one_of(value.attr(KORVANE_NAME("pytype"))(), kScalarTypes)) return true;
    py::object cls = getattr_or_null(value, KORVANE_NAME("_proxied"));
    return cls && korvane::isinstance(cls, KORVANE_IMPORTED("astroid", "ClassDef")) && is_enumeration(cls);
}

// Whether inference shows that a value is never None: every value it infers is a
// constant other than None, an instance of a builtin text or number type, or a member
// of an enumeration.
inline bool infers_never_none(py::handle node) {
    py::list values;
    if (!reach_detail::inferred_values(node, values)) return false;
    for (py::handle value : values)
        if (!is_scalar_value(value)) return false;
    return true;
}

// Whether a node lies where the form written `form` has been validated: in the body
// of `if form.is_valid():`, or after `if not form.is_valid(): return` in its block or
// one around it.
inline bool after_validation(py::handle node, py::handle form) {
    auto is_validation = [&](py::handle test) {
        return korvane::isinstance(test, KORVANE_IMPORTED("astroid", "Call")) &&
               is_text(callee_name(test), "is_valid") &&
               korvane::isinstance(test.attr(KORVANE_NAME("func")), KORVANE_IMPORTED("astroid", "Attribute")) &&
               equals(never_none_detail::source_of(test.attr(KORVANE_NAME("func")).attr(KORVANE_NAME("expr"))), form);
    };
    auto leaves_unless_valid = [&](py::handle statement) {
        py::object previous = statement.attr(KORVANE_NAME("previous_sibling"))();
        for (; !previous.is_none(); previous = previous.attr(KORVANE_NAME("previous_sibling"))()) {
            if (!korvane::isinstance(previous, KORVANE_IMPORTED("astroid", "If"))) continue;
            py::object test = previous.attr(KORVANE_NAME("test"));
            if (korvane::isinstance(test, KORVANE_IMPORTED("astroid", "UnaryOp")) && is_text(test.attr(KORVANE_NAME("op")), "not") &&
                is_validation(test.attr(KORVANE_NAME("operand"))) && never_none_detail::leaves(previous.attr(KORVANE_NAME("body"))))
                return true;
        }
        return false;
    };
    py::tuple scopes = py::make_tuple(KORVANE_IMPORTED("astroid", "FunctionDef"), KORVANE_IMPORTED("astroid", "Lambda"),
                                      KORVANE_IMPORTED("astroid", "ClassDef"), KORVANE_IMPORTED("astroid", "Module"));
    py::object child = py::reinterpret_borrow<py::object>(node);
    for (py::object parent = child.attr(KORVANE_NAME("parent")); !parent.is_none() && !korvane::isinstance(parent, scopes);
         child = parent, parent = parent.attr(KORVANE_NAME("parent"))) {
        if (korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "If")) && contains(parent.attr(KORVANE_NAME("body")), child) &&
            is_validation(parent.attr(KORVANE_NAME("test"))))
            return true;
        if (child.attr(KORVANE_NAME("is_statement")).cast<bool>() && leaves_unless_valid(child)) return true;
    }
    return false;
}

// Whether a form field class gives text for every value once its form is valid: a
// CharField of Django's forms or one deriving from it, whose `empty_value` (the text
// "" unless given) is not set otherwise.
inline bool cleans_to_text(py::handle declaration) {
    if (!korvane::isinstance(declaration, KORVANE_IMPORTED("astroid", "Call"))) return false;
    for (py::handle keyword : list_of(declaration.attr(KORVANE_NAME("keywords")))) {
        py::object arg = keyword.attr(KORVANE_NAME("arg"));
        if (arg.is_none() || (is_text(arg, "empty_value") && !is_str_const(keyword.attr(KORVANE_NAME("value")))))
            return false;
    }
    py::object cls = inferred(declaration.attr(KORVANE_NAME("func")));
    return cls && korvane::isinstance(cls, KORVANE_IMPORTED("astroid", "ClassDef")) &&
           is_or_derives(cls, py::str("django.forms.fields.CharField"));
}

// `form.cleaned_data["name"]`, `form.cleaned_data.get("name")` once the form is valid,
// where the form's class declares `name` as a text field and cleans it in no method of
// its own (`clean_name`, or a `clean` that names it).
inline bool is_cleaned_text(py::handle node) {
    py::object data, key;
    if (korvane::isinstance(node, KORVANE_IMPORTED("astroid", "Subscript"))) {
        data = node.attr(KORVANE_NAME("value"));
        key = node.attr(KORVANE_NAME("slice"));
    } else if (korvane::isinstance(node, KORVANE_IMPORTED("astroid", "Call")) && is_text(callee_name(node), "get") &&
               korvane::isinstance(node.attr(KORVANE_NAME("func")), KORVANE_IMPORTED("astroid", "Attribute"))) {
        py::list args = list_of(node.attr(KORVANE_NAME("args")));
        if (py::len(args) != 1) return false;
        data = node.attr(KORVANE_NAME("func")).attr(KORVANE_NAME("expr"));
        key = args[0];
    } else {
        return false;
    }
    if (!is_str_const(key) || !korvane::isinstance(data, KORVANE_IMPORTED("astroid", "Attribute")) ||
        !is_text(data.attr(KORVANE_NAME("attrname")), "cleaned_data"))
        return false;
    py::object form = data.attr(KORVANE_NAME("expr"));
    if (!after_validation(node, never_none_detail::source_of(form))) return false;
    py::object instance = inferred(form);
    py::object cls = instance ? getattr_or_null(instance, KORVANE_NAME("_proxied")) : py::object();
    if (!cls || !korvane::isinstance(cls, KORVANE_IMPORTED("astroid", "ClassDef")) ||
        !is_or_derives(cls, py::str("django.forms.forms.BaseForm")))
        return false;
    py::object name = key.attr(KORVANE_NAME("value"));
    py::object cleaner = py::str("clean_") + name;
    bool declared = false;
    for (py::handle each : cls.attr(KORVANE_NAME("mro"))()) {
        if (is_library_tree(each.attr(KORVANE_NAME("root"))())) continue;
        py::object locals = each.attr(KORVANE_NAME("locals"));
        if (contains(locals, cleaner)) return false;
        py::object clean = locals.attr(KORVANE_NAME("get"))(py::str("clean"));
        if (!clean.is_none() && contains(literal_names(clean[py::int_(0)]), name)) return false;
        py::object bound = locals.attr(KORVANE_NAME("get"))(name);
        if (declared || bound.is_none()) continue;
        py::object statement = bound[py::int_(0)].attr(KORVANE_NAME("parent"));
        if (!korvane::isinstance(statement, KORVANE_IMPORTED("astroid", "Assign")) ||
            !cleans_to_text(statement.attr(KORVANE_NAME("value"))))
            return false;
        declared = true;
    }
    return declared;
}

// Whether a call gives the name a file storage saved or would save a file under
// (`default_storage.save(name, content)`, `storage.get_available_name(name)`): Django's
// storages give it as text.
inline bool is_stored_file_name(py::handle node) {
    static const char* const methods[] = {"save", "get_available_name", "generate_filename", "get_valid_name"};
    static const char* const storages[] = {"django.core.files.storage.Storage", "django.core.files.storage.base.Storage",
                                           "django.core.files.storage.DefaultStorage"};
    if (!korvane::isinstance(node, KORVANE_IMPORTED("astroid", "Call"))) return false;
    py::object func = node.attr(KORVANE_NAME("func"));
    if (!korvane::isinstance(func, KORVANE_IMPORTED("astroid", "Attribute")) ||
        !is_one_of(func.attr(KORVANE_NAME("attrname")), methods))
        return false;
    py::list values;
    if (!reach_detail::inferred_values(func.attr(KORVANE_NAME("expr")), values)) return false;
    for (py::handle value : values) {
        py::object cls = korvane::isinstance(value, KORVANE_IMPORTED("astroid.bases", "Instance"))
                             ? getattr_or_null(value, KORVANE_NAME("_proxied"))
                             : py::object();
        if (!cls || !korvane::isinstance(cls, KORVANE_IMPORTED("astroid", "ClassDef"))) return false;
        bool storage = false;
        for (const char* qname : storages) storage = storage || is_or_derives(cls, py::str(qname));
        if (!storage) return false;
    }
    return true;
}

// Whether an attribute of a parameter (`user.email`) is one that every project caller of
// the function has ruled out to be None where it calls it (`if not user.email: return`
// before `self.log_email(user)`), reading the same attribute of the value it passes.
inline bool guarded_by_callers(Reading& reading, py::handle node) {
    if (!korvane::isinstance(node, KORVANE_IMPORTED("astroid", "Attribute"))) return false;
    py::object owner = node.attr(KORVANE_NAME("expr"));
    if (!korvane::isinstance(owner, KORVANE_IMPORTED("astroid", "Name"))) return false;
    py::list passed;
    if (!passed_for_parameter(reading, owner, passed) || py::len(passed) == 0) return false;
    py::str dot(".");
    for (py::handle value : passed) {
        py::object given = value[py::int_(2)];
        bool named = korvane::isinstance(given, KORVANE_IMPORTED("astroid", "Name")) ||
                     korvane::isinstance(given, KORVANE_IMPORTED("astroid", "Attribute"));
        if (!named || !guarded_as(given, never_none_detail::source_of(given) + dot + node.attr(KORVANE_NAME("attrname"))))
            return false;
    }
    return true;
}

// Whether the values a mapping display holds `depth` subscripts down are all shown
// never to be None (as written, or by inference).
inline bool display_values_never_none(py::handle display, int depth) {
    for (py::handle item : display.attr(KORVANE_NAME("items"))) {
        py::object value = item[py::int_(1)];
        if (depth > 1) {
            py::object nested = korvane::isinstance(value, KORVANE_IMPORTED("astroid", "Dict"))
                                    ? py::reinterpret_borrow<py::object>(value)
                                    : inferred(value);
            if (!nested || !korvane::isinstance(nested, KORVANE_IMPORTED("astroid", "Dict")) ||
                !display_values_never_none(nested, depth - 1))
                return false;
        } else if (!never_none_as_written(value) && !infers_never_none(value)) {
            return false;
        }
    }
    return true;
}

// Whether a value is an item of a module constant's mapping (`STATUS[status]["github"]`
// of `STATUS = {...}`, its name in capitals) whose every value at that depth is shown
// never to be None, whatever the keys looked up.
inline bool constant_item_never_none(py::handle node) {
    int depth = 0;
    py::object base = py::reinterpret_borrow<py::object>(node);
    while (korvane::isinstance(base, KORVANE_IMPORTED("astroid", "Subscript"))) {
        base = base.attr(KORVANE_NAME("value"));
        ++depth;
    }
    py::object name = written_name(base);
    if (depth == 0 || !name || !truthy(name.attr("isupper")())) return false;
    py::object display = inferred(base);
    return display && korvane::isinstance(display, KORVANE_IMPORTED("astroid", "Dict")) &&
           display_values_never_none(display, depth);
}

// Whether a value is shown never to be None: as written, by inference, as the cleaned
// text of a valid form, as a name whose every value is (the values assigned to it in
// its function, what the project's callers pass for a parameter), or as what a project
// function returns in every one of its returns.
inline py::object project_class_of_name(Reading& reading, py::handle name_node);

// Whether a call makes an instance of a class (`Creator(self)`), which is never None: a
// class inference names, or the project class an imported name stands for.
inline bool makes_instance(Reading& reading, py::handle call) {
    if (!korvane::isinstance(call, KORVANE_IMPORTED("astroid", "Call"))) return false;
    py::object func = call.attr(KORVANE_NAME("func"));
    py::object cls = inferred(func);
    if (cls) return korvane::isinstance(cls, KORVANE_IMPORTED("astroid", "ClassDef"));
    return korvane::isinstance(func, KORVANE_IMPORTED("astroid", "Name")) &&
           static_cast<bool>(project_class_of_name(reading, func));
}

// The call that declares the field `name` in a class's lineage (`slug =
// models.SlugField(...)`); null where no class of it assigns one.
inline py::object field_declaration(py::handle cls, py::handle name) {
    for (py::handle each : lineage(cls)) {
        py::object bound = each.attr(KORVANE_NAME("locals")).attr(KORVANE_NAME("get"))(name);
        if (bound.is_none()) continue;
        py::object statement = bound[py::int_(0)].attr(KORVANE_NAME("parent"));
        if (!korvane::isinstance(statement, KORVANE_IMPORTED("astroid", "Assign"))) return py::object();
        py::object value = statement.attr(KORVANE_NAME("value"));
        return korvane::isinstance(value, KORVANE_IMPORTED("astroid", "Call")) ? value : py::object();
    }
    return py::object();
}

// What a ForeignKey's or OneToOneField's declaration names as its target (its first
// argument or `to=`); null for any other declaration.
inline py::object relation_to(py::handle declaration) {
    static const char* const relations[] = {"ForeignKey", "OneToOneField"};
    if (!called_as(declaration, relations)) return py::object();
    py::object to;
    py::list args = list_of(declaration.attr(KORVANE_NAME("args")));
    if (py::len(args) > 0) to = args[0];
    for (py::handle keyword : list_of(declaration.attr(KORVANE_NAME("keywords"))))
        if (is_text(keyword.attr(KORVANE_NAME("arg")), "to")) to = keyword.attr(KORVANE_NAME("value"));
    return to;
}

// The model a relation field's declaration points to by its class or as `"self"`
// (`models.ForeignKey(Version, ...)`); null for any other.
inline py::object related_model(py::handle owner, py::handle declaration) {
    py::object to = relation_to(declaration);
    if (!to) return py::object();
    if (!is_str_const(to)) {
        py::object cls = inferred(to);
        return cls && (reach_detail::is_model_class(cls) || reach_detail::written_as_model(cls)) ? cls : py::object();
    }
    return is_text(to.attr(KORVANE_NAME("value")), "self") ? py::reinterpret_borrow<py::object>(owner) : py::object();
}

// Whether a field's declaration is a text field that never holds None: declared
// without `null=True` and without a default of None.
inline bool never_none_text_field(py::handle field) {
    static const char* const texts[] = {"CharField", "SlugField", "TextField", "EmailField", "URLField"};
    if (!field || !called_as(field, texts)) return false;
    for (py::handle keyword : list_of(field.attr(KORVANE_NAME("keywords")))) {
        py::object arg = keyword.attr(KORVANE_NAME("arg")), value = keyword.attr(KORVANE_NAME("value"));
        if (arg.is_none()) return false;
        if (is_text(arg, "null") && !(is_const(value) && !truthy(value.attr(KORVANE_NAME("value"))))) return false;
        if (is_text(arg, "default") && !(is_const(value) && !value.attr(KORVANE_NAME("value")).is_none())) return false;
    }
    return true;
}

// Whether a value reads a text field declared without `null=True` on a related row
// (`self.version.slug`, through a foreign key of `self`'s model): Django gives such a
// field "" when it is empty, never None, and an absent related row raises instead.
inline bool reads_related_text(Reading& reading, py::handle node) {
    if (!korvane::isinstance(node, KORVANE_IMPORTED("astroid", "Attribute"))) return false;
    py::object relation = node.attr(KORVANE_NAME("expr"));
    if (!korvane::isinstance(relation, KORVANE_IMPORTED("astroid", "Attribute"))) return false;
    py::list owners;
    if (!instance_classes(reading, relation.attr(KORVANE_NAME("expr")), owners) || py::len(owners) == 0) return false;
    for (py::handle owner : owners) {
        if (!reach_detail::is_model_class(owner) && !reach_detail::written_as_model(owner)) return false;
        py::object declared = field_declaration(owner, relation.attr(KORVANE_NAME("attrname")));
        py::object related = declared ? related_model(owner, declared) : py::object();
        py::object field = related ? field_declaration(related, node.attr(KORVANE_NAME("attrname"))) : py::object();
        if (!never_none_text_field(field)) return false;
    }
    return true;
}

// Whether a value reads a text field declared without `null=True` on a row a loop
// takes from a model's QuerySet (`for user in User.objects.all()[:3]:` then
// `user.email`): Django gives such a field "", never None.
inline bool reads_row_text(Reading& reading, py::handle node) {
    static const char* const chained[] = {"all", "filter", "exclude", "order_by", "select_related",
                                          "prefetch_related", "distinct", "only", "defer"};
    if (!korvane::isinstance(node, KORVANE_IMPORTED("astroid", "Attribute"))) return false;
    py::object row = node.attr(KORVANE_NAME("expr"));
    if (!korvane::isinstance(row, KORVANE_IMPORTED("astroid", "Name"))) return false;
    py::list bindings = list_of(row.attr(KORVANE_NAME("lookup"))(row.attr(KORVANE_NAME("name")))[py::int_(1)]);
    if (py::len(bindings) != 1) return false;
    py::object loop = bindings[0].attr(KORVANE_NAME("parent"));
    if (!korvane::isinstance(loop, KORVANE_IMPORTED("astroid", "For")) || !same(loop.attr(KORVANE_NAME("target")), bindings[0]))
        return false;
    py::object rows = loop.attr(KORVANE_NAME("iter"));
    if (korvane::isinstance(rows, KORVANE_IMPORTED("astroid", "Subscript"))) rows = rows.attr(KORVANE_NAME("value"));
    while (korvane::isinstance(rows, KORVANE_IMPORTED("astroid", "Call")) &&
           korvane::isinstance(rows.attr(KORVANE_NAME("func")), KORVANE_IMPORTED("astroid", "Attribute")) &&
           is_one_of(rows.attr(KORVANE_NAME("func")).attr(KORVANE_NAME("attrname")), chained))
        rows = rows.attr(KORVANE_NAME("func")).attr(KORVANE_NAME("expr"));
    if (!korvane::isinstance(rows, KORVANE_IMPORTED("astroid", "Attribute")) ||
        !(is_text(rows.attr(KORVANE_NAME("attrname")), "objects") || is_text(rows.attr(KORVANE_NAME("attrname")), "_default_manager")))
        return false;
    ModelReach models = class_reach(reading, rows.attr(KORVANE_NAME("expr")));
    if (models.open || py::len(models.classes) == 0 || models.plain) return false;
    for (py::handle cls : models.classes)
        if (!never_none_text_field(field_declaration(cls, node.attr(KORVANE_NAME("attrname"))))) return false;
    return true;
}

inline bool member_after_guard(Reading& reading, py::handle node, int hops);

inline bool is_never_none(Reading& reading, py::handle node, int hops = kMostLocalHops) {
    if (never_none_as_written(node) || infers_never_none(node) || is_cleaned_text(node) || is_stored_file_name(node) ||
        guarded_by_callers(reading, node) || constant_item_never_none(node) || makes_instance(reading, node) ||
        reads_related_text(reading, node) || reads_row_text(reading, node) ||
        member_after_guard(reading, node, hops))
        return true;
    if (hops <= 0) return false;
    py::list values;
    if (korvane::isinstance(node, KORVANE_IMPORTED("astroid", "Call"))) {
        py::object function = reach_detail::project_function(node);
        if (!function || !reach_detail::returned_values(function, values)) return false;
    } else if (korvane::isinstance(node, KORVANE_IMPORTED("astroid", "Name"))) {
        py::object found = node.attr(KORVANE_NAME("lookup"))(node.attr(KORVANE_NAME("name")));
        py::object scope = found[py::int_(0)];
        py::list bindings = list_of(found[py::int_(1)]);
        if (py::len(bindings) == 0) return false;
        for (py::handle binding : bindings) {
            py::object statement = binding.attr(KORVANE_NAME("parent"));
            if (korvane::isinstance(statement, KORVANE_IMPORTED("astroid", "Arguments"))) {
                py::list passed;
                if (!korvane::isinstance(scope, KORVANE_IMPORTED("astroid", "FunctionDef")) ||
                    !passed_values(reading, scope, node.attr(KORVANE_NAME("name")), passed))
                    return false;
                for (py::handle value : passed) values.append(value[py::int_(2)]);
            } else if ((korvane::isinstance(statement, KORVANE_IMPORTED("astroid", "Assign")) &&
                        py::len(statement.attr(KORVANE_NAME("targets"))) == 1 &&
                        same(statement.attr(KORVANE_NAME("targets"))[py::int_(0)], binding)) ||
                       (korvane::isinstance(statement, KORVANE_IMPORTED("astroid", "AnnAssign")) &&
                        !statement.attr(KORVANE_NAME("value")).is_none())) {
                values.append(statement.attr(KORVANE_NAME("value")));
            } else {
                return false;
            }
        }
    } else {
        return false;
    }
    for (py::handle value : values)
        if (!is_never_none(reading, value, hops - 1)) return false;
    return py::len(values) > 0;
}

// Whether a collection a membership test reads holds no None: a display of values never
// None as written, or the `values` of a Django choices enumeration that declares no
// `__empty__` (which would add None among them).
inline bool holds_no_none(py::handle collection) {
    if (korvane::isinstance(collection, KORVANE_IMPORTED("astroid", "List")) ||
        korvane::isinstance(collection, KORVANE_IMPORTED("astroid", "Tuple")) ||
        korvane::isinstance(collection, KORVANE_IMPORTED("astroid", "Set"))) {
        for (py::handle element : collection.attr(KORVANE_NAME("elts")))
            if (!never_none_as_written(element)) return false;
        return true;
    }
    if (!korvane::isinstance(collection, KORVANE_IMPORTED("astroid", "Attribute")) ||
        !is_text(collection.attr(KORVANE_NAME("attrname")), "values"))
        return false;
    py::object cls = inferred(collection.attr(KORVANE_NAME("expr")));
    if (!cls || !korvane::isinstance(cls, KORVANE_IMPORTED("astroid", "ClassDef")) ||
        !reach_detail::derives_from(cls, py::str("django.db.models.enums.Choices")))
        return false;
    for (py::handle each : lineage(cls))
        if (contains(each.attr(KORVANE_NAME("locals")), py::str("__empty__"))) return false;
    return true;
}

// Whether a local name is read after a test has made it a member of a collection that
// holds no None, in its block or one around it: `if kind not in Kind.values: kind =
// Kind.BREAK` (the value given there never None) or `... : return`, with every other
// binding of the name before that test.
inline bool member_after_guard(Reading& reading, py::handle node, int hops) {
    if (hops <= 0 || !korvane::isinstance(node, KORVANE_IMPORTED("astroid", "Name"))) return false;
    py::object name = node.attr(KORVANE_NAME("name"));
    py::tuple scopes = py::make_tuple(KORVANE_IMPORTED("astroid", "FunctionDef"), KORVANE_IMPORTED("astroid", "Lambda"),
                                      KORVANE_IMPORTED("astroid", "ClassDef"), KORVANE_IMPORTED("astroid", "Module"));
    py::object guard, kept;  // the test, and the assignment its body ends in (or null: it leaves)
    for (py::object child = py::reinterpret_borrow<py::object>(node); !guard && !child.is_none() &&
                                                                     !korvane::isinstance(child, scopes);
         child = child.attr(KORVANE_NAME("parent"))) {
        if (!child.attr(KORVANE_NAME("is_statement")).cast<bool>()) continue;
        for (py::object previous = child.attr(KORVANE_NAME("previous_sibling"))(); !guard && !previous.is_none();
             previous = previous.attr(KORVANE_NAME("previous_sibling"))()) {
            if (!korvane::isinstance(previous, KORVANE_IMPORTED("astroid", "If")) ||
                !list_of(previous.attr(KORVANE_NAME("orelse"))).empty())
                continue;
            py::object test = previous.attr(KORVANE_NAME("test"));
            if (!korvane::isinstance(test, KORVANE_IMPORTED("astroid", "Compare"))) continue;
            py::list ops = test.attr(KORVANE_NAME("ops"));
            py::object left = test.attr(KORVANE_NAME("left"));
            if (py::len(ops) != 1 || !is_text(ops[0][py::int_(0)], "not in") ||
                !korvane::isinstance(left, KORVANE_IMPORTED("astroid", "Name")) ||
                !equals(left.attr(KORVANE_NAME("name")), name) || !holds_no_none(ops[0][py::int_(1)]))
                continue;
            py::list body = list_of(previous.attr(KORVANE_NAME("body")));
            py::object last = body[py::len(body) - 1];
            if (korvane::isinstance(last, KORVANE_IMPORTED("astroid", "Assign")) &&
                py::len(last.attr(KORVANE_NAME("targets"))) == 1 &&
                korvane::isinstance(last.attr(KORVANE_NAME("targets"))[py::int_(0)], KORVANE_IMPORTED("astroid", "AssignName")) &&
                equals(last.attr(KORVANE_NAME("targets"))[py::int_(0)].attr(KORVANE_NAME("name")), name)) {
                if (!is_never_none(reading, last.attr(KORVANE_NAME("value")), hops - 1)) return false;
                kept = last;
            } else if (!never_none_detail::leaves(previous.attr(KORVANE_NAME("body")))) {
                continue;
            }
            guard = previous;
        }
    }
    if (!guard) return false;
    // every other value reaches the read through the test
    py::object guard_line = guard.attr(KORVANE_NAME("lineno"));
    for (py::handle binding : list_of(node.attr(KORVANE_NAME("lookup"))(name)[py::int_(1)])) {
        if (kept && same(binding.attr(KORVANE_NAME("parent")), kept)) continue;
        py::object line = binding.attr(KORVANE_NAME("lineno"));
        if (line.is_none() || !(line < guard_line)) return false;
    }
    return true;
}

// Whether a use of a name hands its object alone to a project serializer to be shown
// (`UserSerializer(user).data`): a serializer given an instance and no data only reads it.
inline bool shown_by_serializer(py::handle used, py::handle use) {
    if (!korvane::isinstance(used, KORVANE_IMPORTED("astroid", "Call"))) return false;
    py::list args = list_of(used.attr(KORVANE_NAME("args")));
    if (PyList_GET_SIZE(args.ptr()) != 1 || !same(args[0], use)) return false;
    for (py::handle keyword : list_of(used.attr(KORVANE_NAME("keywords")))) {
        py::object arg = keyword.attr(KORVANE_NAME("arg"));
        if (arg.is_none() || is_text(arg, "data")) return false;
    }
    py::object cls = inferred(used.attr(KORVANE_NAME("func")));
    return cls && korvane::isinstance(cls, KORVANE_IMPORTED("astroid", "ClassDef")) &&
           !is_library_tree(cls.attr(KORVANE_NAME("root"))()) && targets_detail::written_among_bases(cls, "Serializer");
}

// Whether a local name holds an object only checked (`clean()`, `full_clean()`) or
// shown by a serializer, read or given attributes, never saved, returned or handed on.
inline bool only_checked(py::handle frame, py::handle name) {
    static const char* const checks[] = {"clean", "full_clean", "clean_fields", "validate_unique", "validate_constraints"};
    static const char* const keeps[] = {"save", "save_base", "delete", "refresh_from_db"};
    static const char* const reflection[] = {"setattr", "getattr", "hasattr"};
    bool checked = false;
    for (py::handle use : frame.attr(KORVANE_NAME("nodes_of_class"))(KORVANE_IMPORTED("astroid", "Name"))) {
        if (!equals(use.attr(KORVANE_NAME("name")), name)) continue;
        py::object used = use.attr(KORVANE_NAME("parent"));
        if (korvane::isinstance(used, KORVANE_IMPORTED("astroid", "Call")) && called_as(used, reflection) &&
            !list_of(used.attr(KORVANE_NAME("args"))).empty() && same(used.attr(KORVANE_NAME("args"))[py::int_(0)], use))
            continue;
        if (shown_by_serializer(used, use)) {
            checked = true;
            continue;
        }
        if (!korvane::isinstance(used, KORVANE_IMPORTED("astroid", "Attribute")) ||
            is_one_of(used.attr(KORVANE_NAME("attrname")), keeps))
            return false;
        checked = checked || is_one_of(used.attr(KORVANE_NAME("attrname")), checks);
    }
    return checked;
}

// Whether the instance a model's constructor call builds is thrown away: never saved,
// returned or handed on, only checked, shown or read.
inline bool is_throwaway(py::handle call) {
    static const char* const checks[] = {"clean", "full_clean", "clean_fields", "validate_unique", "validate_constraints"};
    py::object cls = inferred(call.attr(KORVANE_NAME("func")));
    if (!cls || !reach_detail::is_model_class(cls)) return false;  // a manager's create() stores all the same
    py::object parent = call.attr(KORVANE_NAME("parent"));
    if (korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "Expr"))) return true;
    if (korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "Attribute")))
        return is_one_of(parent.attr(KORVANE_NAME("attrname")), checks) &&
               korvane::isinstance(parent.attr(KORVANE_NAME("parent")).attr(KORVANE_NAME("parent")), KORVANE_IMPORTED("astroid", "Expr"));
    py::object name = targets_detail::bound_name(parent);
    return name && only_checked(call.attr(KORVANE_NAME("frame"))(), name);
}

// Whether an attribute is written on a local object that is only checked (a copy of
// an instance, a new one, built to run its validation).
inline bool writes_a_throwaway(py::handle obj) {
    if (!korvane::isinstance(obj, KORVANE_IMPORTED("astroid", "Name"))) return false;
    py::object frame = obj.attr(KORVANE_NAME("frame"))();
    py::object bound = frame.attr(KORVANE_NAME("locals")).attr(KORVANE_NAME("get"))(obj.attr(KORVANE_NAME("name")));
    if (bound.is_none()) return false;
    for (py::handle binding : bound)
        if (!korvane::isinstance(binding.attr(KORVANE_NAME("parent")), KORVANE_IMPORTED("astroid", "Assign"))) return false;
    return only_checked(frame, obj.attr(KORVANE_NAME("name")));
}

// Whether a value copies the field being proven from another object of its model
// (`getattr(other, name)` written under that same name, `other.nickname` into
// `nickname`; a row a test factory of the model makes counts as one): once the field
// cannot be None, neither can what is copied from it.
inline bool copies_the_field(Reading& reading, py::handle value, py::handle key, py::handle name, py::handle model) {
    if (model.is_none()) return false;
    py::object source;
    if (korvane::isinstance(value, KORVANE_IMPORTED("astroid", "Call")) && is_text(callee_name(value), "getattr")) {
        py::list args = list_of(value.attr(KORVANE_NAME("args")));
        if (py::len(args) < 2) return false;
        py::object read = args[1];
        bool same_name = (is_str_const(read) && equals(read.attr(KORVANE_NAME("value")), name)) ||
                         (key && equals(never_none_detail::source_of(read), never_none_detail::source_of(key)));
        if (same_name) source = args[0];
    } else if (korvane::isinstance(value, KORVANE_IMPORTED("astroid", "Attribute")) &&
               equals(value.attr(KORVANE_NAME("attrname")), name)) {
        source = value.attr(KORVANE_NAME("expr"));
    }
    py::list classes;
    if (!source || !instance_classes(reading, source, classes)) return false;
    for (py::handle cls : classes) {
        if (is_or_derives(cls, model)) continue;
        // what a test factory makes is a row of its model
        Target made;
        if (!targets_detail::factory_target(reading, cls, made) || made.open || made.any || made.models.empty())
            return false;
        for (py::handle row : made.models)
            if (!is_or_derives(row, model)) return false;
    }
    return true;
}

// Whether a model class writes no rows: its `save()` is the project's own and only
// returns, passes or raises (a model built from API data on a client, say).
inline bool saves_nothing(py::handle cls) {
    try {
        for (py::handle each : cls.attr(KORVANE_NAME("mro"))()) {
            py::object bound = each.attr(KORVANE_NAME("locals")).attr(KORVANE_NAME("get"))(py::str("save"));
            if (bound.is_none()) continue;
            py::object save = bound[py::int_(0)];
            if (is_library_tree(each.attr(KORVANE_NAME("root"))()) ||
                !korvane::isinstance(save, KORVANE_IMPORTED("astroid", "FunctionDef")))
                return false;
            for (py::handle statement : save.attr(KORVANE_NAME("body"))) {
                if (korvane::isinstance(statement, KORVANE_IMPORTED("astroid", "Pass")) ||
                    korvane::isinstance(statement, KORVANE_IMPORTED("astroid", "Raise")))
                    continue;
                if (korvane::isinstance(statement, KORVANE_IMPORTED("astroid", "Expr")) && is_const(statement.attr(KORVANE_NAME("value"))))
                    continue;  // a docstring
                py::object value = korvane::isinstance(statement, KORVANE_IMPORTED("astroid", "Return"))
                                       ? statement.attr(KORVANE_NAME("value"))
                                       : py::object();
                if (!value || !(value.is_none() || is_const(value))) return false;
            }
            return true;
        }
    } catch (py::error_already_set& e) {
        if (!is_ordinary(e)) throw;
    }
    return false;
}

// Whether a target stores into or looks up the field `name` of `model`: `concerns`,
// less the models that write no rows.
inline bool reaches(const Target& target, py::handle name, py::handle model) {
    if (target.any || target.open || target.kind == Target::kNothing) return concerns(target, name, model);
    Target kept = target;
    kept.models = py::list();
    for (py::handle cls : target.models)
        if (!saves_nothing(cls)) kept.models.append(cls);
    return concerns(kept, name, model);
}

// Whether a unique set at `node` (a Meta's `unique_together`, a `UniqueConstraint`)
// binds the field of `model`: the model whose Meta holds it is that model, one
// deriving from it or one it derives from; a set outside a model's Meta binds every
// field of its names.
inline bool binds_field(Reading& reading, py::handle node, py::handle model) {
    if (model.is_none()) return true;
    py::object meta = node.attr(KORVANE_NAME("parent"));
    while (!meta.is_none() && !korvane::isinstance(meta, KORVANE_IMPORTED("astroid", "ClassDef")))
        meta = meta.attr(KORVANE_NAME("parent"));
    if (meta.is_none() || !is_text(meta.attr(KORVANE_NAME("name")), "Meta")) return true;
    py::object owner = meta.attr(KORVANE_NAME("parent"));
    if (!korvane::isinstance(owner, KORVANE_IMPORTED("astroid", "ClassDef"))) return true;
    if (is_or_derives(owner, model)) return true;
    py::object cls = reading.class_named(model);
    return !cls || is_or_derives(cls, owner.attr(KORVANE_NAME("qname"))());
}

// The reasons and kinds of site this proof reads.
inline bool reads(py::handle reason, py::handle site) {
    if (site.is_none())
        return is_text(reason, kStoresNone) || is_text(reason, kExpectsNone) || is_text(reason, kUniqueSet) ||
               is_text(reason, kFixtureNull) || is_text(reason, kUnreadable) || is_text(reason, kCannotFollow);
    for (const char* kind : {"keyword", "dict", "item", "mapping", "param", "attribute", "setattr", "class", "unique",
                             "nullable", "validated"})
        if (kind_is(site, kind)) return true;
    return false;
}

inline const char* unknown(py::handle) { return kStoresNone; }

// The dotted name a reference stands for by the absolute import that binds its first
// name (`viewsets.ReadOnlyModelViewSet` under `from rest_framework import viewsets`:
// `rest_framework.viewsets.ReadOnlyModelViewSet`); null where no such import binds it.
inline py::object imported_dotted_name(py::handle node) {
    py::list tail;
    py::object head = py::reinterpret_borrow<py::object>(node);
    while (korvane::isinstance(head, KORVANE_IMPORTED("astroid", "Attribute"))) {
        tail.insert(0, head.attr(KORVANE_NAME("attrname")));
        head = head.attr(KORVANE_NAME("expr"));
    }
    if (!korvane::isinstance(head, KORVANE_IMPORTED("astroid", "Name"))) return py::object();
    py::object name = head.attr(KORVANE_NAME("name"));
    py::list bindings = list_of(head.attr(KORVANE_NAME("lookup"))(name)[py::int_(1)]);
    if (py::len(bindings) != 1) return py::object();
    py::object binding = bindings[0];
    py::object dotted;
    if (korvane::isinstance(binding, KORVANE_IMPORTED("astroid", "ImportFrom"))) {
        if (truthy(binding.attr(KORVANE_NAME("level")))) return py::object();
        py::object modname = binding.attr(KORVANE_NAME("modname"));
        dotted = modname + py::str(".") + binding.attr(KORVANE_NAME("real_name"))(name);
    } else if (korvane::isinstance(binding, KORVANE_IMPORTED("astroid", "Import"))) {
        dotted = binding.attr(KORVANE_NAME("real_name"))(name);
    } else {
        return py::object();
    }
    for (py::handle part : tail) dotted = dotted + py::str(".") + part;
    return dotted;
}

// Whether a base of a view that the analysis cannot load is one of Django REST
// framework's classes that hold no action storing what a client sends (a read-only
// viewset, the list, retrieve and destroy views and mixins), known by the name its
// import gives it.
inline bool is_read_only_framework_view(py::handle base) {
    static const char* const read_only[] = {"APIView", "GenericAPIView", "ListAPIView", "RetrieveAPIView",
                                            "DestroyAPIView", "RetrieveDestroyAPIView", "ListModelMixin",
                                            "RetrieveModelMixin", "DestroyModelMixin", "ViewSetMixin", "ViewSet",
                                            "GenericViewSet", "ReadOnlyModelViewSet"};
    py::object dotted = imported_dotted_name(base);
    if (!dotted) return false;
    py::list parts = dotted.attr("split")(".");
    return py::len(parts) > 1 && is_text(parts[0], "rest_framework") && is_one_of(parts[py::len(parts) - 1], read_only);
}

// Whether every base of a view's lineage that the analysis cannot load is one of REST
// framework's classes without a write action, known by its import
// (`ReadOnlyModelViewSet`, `ListAPIView`...): what the view writes is then its own.
inline bool only_read_only_unresolved_bases(py::handle view) {
    py::list unresolved;
    if (!reach_detail::add_unresolved_bases(view, unresolved)) return false;
    for (py::handle base : unresolved)
        if (!is_read_only_framework_view(base)) return false;
    return true;
}

// Whether a view class writes what its serializer or validator takes from clients: its
// class family has a write action (`create`, `update`, `post`...), or one of its
// methods passes `data=` of its own (not a parameter it is handed, as the getter of its
// serializer does).
inline bool view_writes(Reading& reading, py::handle view) {
    // `perform_create` and its kind are hooks that only these actions call
    static const char* const actions[] = {"create", "update", "partial_update", "post", "put", "patch"};
    // a base that cannot be read may write, unless it is one of REST framework's
    // classes that have no write action
    if (reach_detail::has_unresolved_base(view) && !only_read_only_unresolved_bases(view)) return true;
    for (py::handle cls : reach_detail::class_family(reading, view)) {
        for (const char* action : actions)
            if (contains(cls.attr(KORVANE_NAME("locals")), py::str(action))) return true;
        if (is_library_tree(cls.attr(KORVANE_NAME("root"))())) continue;
        for (py::handle keyword : cls.attr(KORVANE_NAME("nodes_of_class"))(KORVANE_IMPORTED("astroid", "Keyword"))) {
            if (!is_text(keyword.attr(KORVANE_NAME("arg")), "data")) continue;
            py::object value = keyword.attr(KORVANE_NAME("value"));
            py::object frame = keyword.attr(KORVANE_NAME("frame"))();
            bool handed_on = korvane::isinstance(value, KORVANE_IMPORTED("astroid", "Name")) &&
                             korvane::isinstance(frame, KORVANE_IMPORTED("astroid", "FunctionDef")) &&
                             callers_detail::parameter_position(frame, value.attr(KORVANE_NAME("name"))) >= 0;
            if (!handed_on) return true;
        }
    }
    return false;
}

// Whether the project uses a serializer class only to show rows: every mention of it
// builds one of an instance alone (`Serializer(obj)`, `Serializer(rows, many=True)`),
// a nested field declared `read_only=True`, or is the serializer class of a view (its
// class attribute, or what a method of it returns) that writes nothing through it; any other use (data given, a subclass, a value handed on)
// may take null from clients.
inline bool only_shows_rows(Reading& reading, py::handle cls) {
    py::object name = cls.attr(KORVANE_NAME("name"));
    py::object modules = reading.modules_naming(name);
    if (modules.is_none()) return false;
    py::tuple mentions = py::make_tuple(KORVANE_IMPORTED("astroid", "Name"), KORVANE_IMPORTED("astroid", "Attribute"));
    py::object qname = cls.attr(KORVANE_NAME("qname"))();
    int uses = 0;
    for (py::handle module : modules) {
        py::object tree = reading.readable_tree(module);
        if (!tree) return false;
        for (py::handle mention : tree.attr(KORVANE_NAME("nodes_of_class"))(mentions)) {
            py::object written = written_name(mention);
            if (!written || !equals(written, name)) continue;
            py::object value = inferred(mention);
            if (value && !(korvane::isinstance(value, KORVANE_IMPORTED("astroid", "ClassDef")) &&
                           same_qname(value.attr(KORVANE_NAME("qname"))(), qname)))
                continue;  // another object of that name
            ++uses;
            py::object parent = mention.attr(KORVANE_NAME("parent"));
            if (korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "Call")) && same(parent.attr(KORVANE_NAME("func")), mention)) {
                bool read_only = false, data = PyList_GET_SIZE(list_of(parent.attr(KORVANE_NAME("args"))).ptr()) > 1;
                for (py::handle keyword : list_of(parent.attr(KORVANE_NAME("keywords")))) {
                    py::object arg = keyword.attr(KORVANE_NAME("arg"));
                    data = data || arg.is_none() || is_text(arg, "data");
                    read_only = read_only || (is_text(arg, "read_only") && is_const(keyword.attr(KORVANE_NAME("value"))) &&
                                              truthy(keyword.attr(KORVANE_NAME("value")).attr(KORVANE_NAME("value"))));
                }
                if (read_only || !data) continue;
                return false;
            }
            py::object view = parent.attr(KORVANE_NAME("parent"));
            bool attribute = korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "Assign")) &&
                             same(parent.attr(KORVANE_NAME("value")), mention) &&
                             korvane::isinstance(view, KORVANE_IMPORTED("astroid", "ClassDef"));
            if (!attribute && korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "Return"))) {
                // returned by a method of a view (`get_serializer_class`): that view's class
                view = mention.attr(KORVANE_NAME("frame"))().attr(KORVANE_NAME("parent"));
                attribute = korvane::isinstance(mention.attr(KORVANE_NAME("frame"))(), KORVANE_IMPORTED("astroid", "FunctionDef")) &&
                            korvane::isinstance(view, KORVANE_IMPORTED("astroid", "ClassDef"));
            }
            if (!attribute || view_writes(reading, view)) return false;
        }
    }
    return uses > 0;
}

// Whether a call is one of Django's text functions (`smart_str`, `force_str` and their
// older names) without `strings_only`: it gives text for every value, None included.
inline bool django_text_call(py::handle node) {
    if (!korvane::isinstance(node, KORVANE_IMPORTED("astroid", "Call"))) return false;
    for (py::handle keyword : list_of(node.attr(KORVANE_NAME("keywords"))))
        if (keyword.attr(KORVANE_NAME("arg")).is_none() || is_text(keyword.attr(KORVANE_NAME("arg")), "strings_only"))
            return false;
    if (PyList_GET_SIZE(list_of(node.attr(KORVANE_NAME("args"))).ptr()) > 2) return false;
    static const char* const functions[] = {"django.utils.encoding.smart_str", "django.utils.encoding.force_str",
                                            "django.utils.encoding.smart_text", "django.utils.encoding.force_text"};
    py::object function = inferred(node.attr(KORVANE_NAME("func")));
    return function && korvane::isinstance(function, KORVANE_IMPORTED("astroid", "FunctionDef")) &&
           is_one_of(function.attr(KORVANE_NAME("qname"))(), functions);
}

// Whether a serializer field class of the project turns every value a client sends
// into text: its `from_native`, found along its bases, always returns, and each of its
// returns gives a value that is never None (`""` for the empty values, `smart_str(value)`
// otherwise).
inline bool converts_to_text(Reading& reading, py::handle field_class) {
    for (py::handle cls : field_class.attr(KORVANE_NAME("mro"))()) {
        py::object bound = cls.attr(KORVANE_NAME("locals")).attr(KORVANE_NAME("get"))(py::str("from_native"));
        if (bound.is_none()) continue;
        py::object function = bound[py::int_(0)];
        if (!korvane::isinstance(function, KORVANE_IMPORTED("astroid", "FunctionDef")) ||
            is_library_tree(function.attr(KORVANE_NAME("root"))()) ||
            !never_none_detail::leaves(function.attr(KORVANE_NAME("body"))))
            return false;
        py::tuple scopes = py::make_tuple(KORVANE_IMPORTED("astroid", "FunctionDef"), KORVANE_IMPORTED("astroid", "Lambda"),
                                          KORVANE_IMPORTED("astroid", "ClassDef"));
        for (py::handle ret : function.attr(KORVANE_NAME("nodes_of_class"))(KORVANE_IMPORTED("astroid", "Return"), scopes)) {
            py::object value = ret.attr(KORVANE_NAME("value"));
            if (value.is_none() || !(is_never_none(reading, value) || django_text_call(value))) return false;
        }
        return true;
    }
    return false;
}

// Whether a serializer class stands on the project's own serializer framework: every
// base of it, up to `object`, is the project's.
inline bool on_own_framework(py::handle owner) {
    if (reach_detail::has_unresolved_base(owner)) return false;
    for (py::handle cls : owner.attr(KORVANE_NAME("mro"))())
        if (!is_text(cls.attr(KORVANE_NAME("qname"))(), "builtins.object") && is_library_tree(cls.attr(KORVANE_NAME("root"))()))
            return false;
    return true;
}

// Whether a field a serializer on the project's own framework declares for itself may
// give None: it is written, and its class does not turn every value into text.
inline bool own_declared_field_may_be_none(Reading& reading, py::handle owner, py::handle name) {
    if (!on_own_framework(owner)) return false;
    py::object statement = owner.attr(KORVANE_NAME("locals"))[name][py::int_(0)].attr(KORVANE_NAME("parent"));
    if (!korvane::isinstance(statement, KORVANE_IMPORTED("astroid", "Assign")) ||
        !korvane::isinstance(statement.attr(KORVANE_NAME("value")), KORVANE_IMPORTED("astroid", "Call")))
        return true;
    py::object declaration = statement.attr(KORVANE_NAME("value"));
    for (py::handle keyword : list_of(declaration.attr(KORVANE_NAME("keywords"))))
        if (is_text(keyword.attr(KORVANE_NAME("arg")), "read_only") && is_const(keyword.attr(KORVANE_NAME("value"))) &&
            truthy(keyword.attr(KORVANE_NAME("value")).attr(KORVANE_NAME("value"))))
            return false;
    py::object built = inferred(declaration.attr(KORVANE_NAME("func")));
    return !built || !korvane::isinstance(built, KORVANE_IMPORTED("astroid", "ClassDef")) ||
           is_library_tree(built.attr(KORVANE_NAME("root"))()) || !converts_to_text(reading, built);
}

// Whether a model serializer written on the project's own serializer framework (no
// base of it a library's) builds the field as text: the `field_mapping` of its bases
// maps the model field's class to a serializer field class that `converts_to_text`.
// A model field with choices is built as a choice field instead, which may give None.
inline bool own_framework_builds_text(Reading& reading, py::handle owner, py::handle name, py::handle model) {
    py::object model_cls = reading.class_named(model);
    if (!model_cls) return false;
    py::object declared = model_cls.attr(KORVANE_NAME("locals")).attr(KORVANE_NAME("get"))(name);
    if (declared.is_none()) return false;
    py::object statement = declared[py::int_(0)].attr(KORVANE_NAME("parent"));
    if (!korvane::isinstance(statement, KORVANE_IMPORTED("astroid", "Assign")) ||
        !korvane::isinstance(statement.attr(KORVANE_NAME("value")), KORVANE_IMPORTED("astroid", "Call")))
        return false;
    py::object declaration = statement.attr(KORVANE_NAME("value"));
    for (py::handle keyword : list_of(declaration.attr(KORVANE_NAME("keywords"))))
        if (keyword.attr(KORVANE_NAME("arg")).is_none() || is_text(keyword.attr(KORVANE_NAME("arg")), "choices")) return false;
    py::object field_class = inferred(declaration.attr(KORVANE_NAME("func")));
    if (!field_class || !korvane::isinstance(field_class, KORVANE_IMPORTED("astroid", "ClassDef"))) return false;
    if (!on_own_framework(owner)) return false;
    py::object mapping;
    for (py::handle cls : owner.attr(KORVANE_NAME("mro"))()) {
        py::object bound = cls.attr(KORVANE_NAME("locals")).attr(KORVANE_NAME("get"))(py::str("field_mapping"));
        if (mapping || bound.is_none()) continue;
        py::object assigned = bound[py::int_(0)].attr(KORVANE_NAME("parent"));
        if (!korvane::isinstance(assigned, KORVANE_IMPORTED("astroid", "Assign")) ||
            !korvane::isinstance(assigned.attr(KORVANE_NAME("value")), KORVANE_IMPORTED("astroid", "Dict")))
            return false;
        mapping = assigned.attr(KORVANE_NAME("value"));
    }
    if (!mapping) return false;
    py::object qname = field_class.attr(KORVANE_NAME("qname"))();
    for (py::handle item : mapping.attr(KORVANE_NAME("items"))) {
        py::object key = inferred(item[py::int_(0)]);
        if (!key || !korvane::isinstance(key, KORVANE_IMPORTED("astroid", "ClassDef")) ||
            !equals(key.attr(KORVANE_NAME("qname"))(), qname))
            continue;
        py::object built = inferred(item[py::int_(1)]);
        return built && korvane::isinstance(built, KORVANE_IMPORTED("astroid", "ClassDef")) &&
               !is_library_tree(built.attr(KORVANE_NAME("root"))()) && converts_to_text(reading, built);
    }
    return false;
}

// A serializer of the project that includes the field, in its `fields` or by leaving
// it out of `exclude`, without a field of its own for it nor listing it read-only:
// while the field is nullable, it takes null from clients and stores it, unless its
// framework is the project's own and builds the field as text.  On the project's own
// framework, a field of its own stops it too where its class may give None.
inline const char* serializer_stop(Reading& reading, py::handle assign, py::handle name, py::handle model) {
    py::object owner;
    Options options = class_options(assign, owner);
    if (fields_kind(owner) != FieldsKind::kSerializer || !names_model(reading, options, name, model) ||
        !includes(options, name) || lists(options, "read_only_fields", name) || only_shows_rows(reading, owner))
        return nullptr;
    if (declares(owner, name) ? !own_declared_field_may_be_none(reading, owner, name)
                              : own_framework_builds_text(reading, owner, name, model))
        return nullptr;
    return kStoresNone;
}

// A serializer's field declared to take null, or an item its `validate()` sets: it
// stores into the field where the class is a serializer whose Meta names its model.
inline const char* serializer_value_stop(Reading& reading, py::handle assign, py::handle site, py::handle name,
                                         py::handle model) {
    py::object cls = kind_is(site, "nullable") ? assign.attr(KORVANE_NAME("parent"))
                                               : assign.attr(KORVANE_NAME("frame"))().attr(KORVANE_NAME("parent"));
    if (fields_kind(cls) != FieldsKind::kSerializer) return nullptr;
    if (kind_is(site, "validated") && is_never_none(reading, assign.attr(KORVANE_NAME("value")))) return nullptr;
    ModelReach models = targets_detail::meta_model_reach(reading, cls);
    if (models.none()) return nullptr;
    return reaches(Target::on_reach(Target::kStore, models), name, model) ? kStoresNone : nullptr;
}

// The value a call's site writes: its keyword's, an item of the display its keyword
// gives, or an item of a mapping built before it (found by its own span); null where
// it is not found again.
inline py::object written_value(py::handle tree, py::handle call, py::handle site) {
    if (kind_is(site, "item")) return site_value(tree, site);
    py::object keyword = site_keyword(call, site);
    if (!keyword) return py::object();
    py::object value = keyword.attr(KORVANE_NAME("value"));
    if (kind_is(site, "keyword")) return value;
    if (!korvane::isinstance(value, KORVANE_IMPORTED("astroid", "Dict"))) return py::object();
    py::object key = site_item(site, kSiteKey);
    for (py::handle item : value.attr(KORVANE_NAME("items"))) {
        py::object written = item[py::int_(0)];
        if (is_str_const(written) && equals(written.attr(KORVANE_NAME("value")), key)) return item[py::int_(1)];
    }
    return py::object();
}

// Whether every object an expression may hold is, by inference, an instance of a
// project class that is no model and that no model class of the project derives from
// (a view's mixin written among other bases): an attribute set on it is no field.  A
// class on a base the analysis cannot load counts as a model where it is written as
// one (`TimeStampedModel`).
inline bool instance_of_no_model(Reading& reading, py::handle expr) {
    py::list values;
    if (!reach_detail::inferred_values(expr, values)) return false;
    for (py::handle value : values) {
        py::object cls = korvane::isinstance(value, KORVANE_IMPORTED("astroid.bases", "Instance"))
                             ? getattr_or_null(value, KORVANE_NAME("_proxied"))
                             : py::object();
        if (!cls || !korvane::isinstance(cls, KORVANE_IMPORTED("astroid", "ClassDef")) ||
            is_library_tree(cls.attr(KORVANE_NAME("root"))()))
            return false;
        for (py::handle each : reach_detail::class_family(reading, cls))
            if (reach_detail::is_model_class(each) || reach_detail::written_as_model(each)) return false;
    }
    return true;
}

// Whether `self.<attr>` holds only objects of classes that are no model and that no
// model of the project derives from: each value its class family assigns to it is
// followed one call level (`self.data = data` in `__init__`, with what the callers
// pass for `data`, a dataclass of the project or a test's mock).
inline bool self_attribute_of_no_model(Reading& reading, py::handle expr) {
    if (!korvane::isinstance(expr, KORVANE_IMPORTED("astroid", "Attribute"))) return false;
    py::object own = reach_detail::self_class(expr.attr(KORVANE_NAME("expr")));
    if (!own) return false;
    py::list values, classes;
    bool library = false;
    if (!reach_detail::assigned_values(reach_detail::class_family(reading, own), expr.attr(KORVANE_NAME("attrname")),
                                       values, library) ||
        library || py::len(values) == 0)
        return false;
    for (py::handle value : values)
        if (!instance_classes(reading, value, classes, 2)) return false;
    for (py::handle cls : classes)
        for (py::handle each : reach_detail::class_family(reading, cls))
            if (reach_detail::is_model_class(each) || reach_detail::written_as_model(each)) return false;
    return true;
}

// The classes of the objects an expression may hold, for an object written into: those
// `instance_classes` gives, and a model form's `self.instance`, an instance of its
// `Meta.model`; false where they are not known.
inline bool held_classes(Reading& reading, py::handle expr, py::list& classes) {
    if (korvane::isinstance(expr, KORVANE_IMPORTED("astroid", "Attribute")) &&
        is_text(expr.attr(KORVANE_NAME("attrname")), "instance")) {
        py::object form = reach_detail::self_class(expr.attr(KORVANE_NAME("expr")));
        if (form && is_or_derives(form, py::str("django.forms.models.BaseModelForm"))) {
            ModelReach models = targets_detail::meta_model_reach(reading, form);
            if (models.open || models.none()) return false;
            for (py::handle cls : models.classes) classes.append(cls);
            return true;
        }
    }
    return instance_classes(reading, expr, classes);
}

// The one class of the project written under `name`; null where there is none, or
// several.
inline py::object project_class_named(Reading& reading, py::handle name) {
    py::object modules = reading.modules_naming(name);
    if (modules.is_none()) return py::object();
    py::object found;
    for (py::handle module : modules) {
        py::object tree = reading.readable_tree(module);
        if (!tree) return py::object();
        for (py::handle candidate : tree.attr(KORVANE_NAME("nodes_of_class"))(KORVANE_IMPORTED("astroid", "ClassDef"))) {
            if (!equals(candidate.attr(KORVANE_NAME("name")), name)) continue;
            if (found) return py::object();
            found = py::reinterpret_borrow<py::object>(candidate);
        }
    }
    return found;
}

// Whether a module name is one of the project's modules, as named from the root or
// from a folder below it (`shop.apps.x` of `src/shop/apps/x.py`).
inline bool names_project_module(Reading& reading, py::handle modname) {
    py::object modules = reading.project_modules();
    if (modules.is_none()) return false;
    py::object tail = py::str(".") + modname;
    for (py::handle module : modules) {
        py::object name = module[py::int_(1)];
        if (equals(name, modname) || truthy(name.attr("endswith")(tail))) return true;
    }
    return false;
}

// The project class a name bound at module level stands for where inference cannot
// name it: imported from a project module the analysis cannot import, or loaded by a
// project function given the module's and the class's names as literals
// (`get_class("catalogue.attributes", "AttributesContainer")`); the one project class
// of that name, null otherwise.
inline py::object project_class_of_name(Reading& reading, py::handle name_node) {
    py::list bindings = list_of(name_node.attr(KORVANE_NAME("lookup"))(name_node.attr(KORVANE_NAME("name")))[py::int_(1)]);
    if (py::len(bindings) != 1) return py::object();
    py::object binding = bindings[0];
    if (korvane::isinstance(binding, KORVANE_IMPORTED("astroid", "ImportFrom"))) {
        if (!truthy(binding.attr(KORVANE_NAME("level"))) && !names_project_module(reading, binding.attr(KORVANE_NAME("modname"))))
            return py::object();
        return project_class_named(reading, binding.attr(KORVANE_NAME("real_name"))(name_node.attr(KORVANE_NAME("name"))));
    }
    py::object statement = binding.attr(KORVANE_NAME("parent"));
    if (!korvane::isinstance(statement, KORVANE_IMPORTED("astroid", "Assign")) ||
        py::len(statement.attr(KORVANE_NAME("targets"))) != 1)
        return py::object();
    py::object loader = statement.attr(KORVANE_NAME("value"));
    if (!korvane::isinstance(loader, KORVANE_IMPORTED("astroid", "Call"))) return py::object();
    py::object callee = loader.attr(KORVANE_NAME("func"));
    bool project = static_cast<bool>(reach_detail::project_function(loader));
    if (!project && korvane::isinstance(callee, KORVANE_IMPORTED("astroid", "Name"))) {
        py::list imports = list_of(callee.attr(KORVANE_NAME("lookup"))(callee.attr(KORVANE_NAME("name")))[py::int_(1)]);
        project = py::len(imports) == 1 && korvane::isinstance(imports[0], KORVANE_IMPORTED("astroid", "ImportFrom")) &&
                  names_project_module(reading, imports[0].attr(KORVANE_NAME("modname")));
    }
    if (!project) return py::object();
    py::list args = list_of(loader.attr(KORVANE_NAME("args")));
    if (py::len(args) != 2 || !is_str_const(args[0]) || !is_str_const(args[1])) return py::object();
    py::object cls = project_class_named(reading, args[1].attr(KORVANE_NAME("value")));
    if (!cls) return py::object();
    py::object home = cls.attr(KORVANE_NAME("root"))().attr(KORVANE_NAME("name"));
    py::object modname = args[0].attr(KORVANE_NAME("value"));
    return equals(home, modname) || truthy(home.attr("endswith")(py::str(".") + modname)) ? cls : py::object();
}

// A class's family (`class_family`) with the project classes its bases name where the
// analysis cannot import them (`class Product(AbstractProduct)` under a star import of a
// module it cannot load): the one project class of that name, with its own family;
// false where a base names none or several.
inline bool resolved_family(Reading& reading, py::handle cls, py::list& family) {
    py::set seen;
    std::vector<py::object> pending{py::reinterpret_borrow<py::object>(cls)};
    while (!pending.empty()) {
        py::object next = pending.back();
        pending.pop_back();
        for (py::handle each : reach_detail::class_family(reading, next)) {
            py::object qname = each.attr(KORVANE_NAME("qname"))();
            if (seen.contains(qname)) continue;
            seen.add(qname);
            family.append(each);
            for (py::handle base : list_of(each.attr(KORVANE_NAME("bases")))) {
                if (inferred(base)) continue;
                py::object name = written_name(base);
                py::object found = name ? project_class_named(reading, name) : py::object();
                if (!found) return false;
                pending.push_back(found);
            }
        }
    }
    return true;
}

// What a write into an attribute of an object inference cannot name concerns where
// the project shows the rows it holds: those a manager's method gave it, what the
// project's callers pass for a parameter; `target` where that is not known.
inline Target fetched_rows_target(Reading& reading, py::handle owner, const Target& target) {
    py::list classes;
    if (!instance_classes(reading, owner, classes, 2)) return target;
    Target followed;
    followed.kind = Target::kStore;
    for (py::handle cls : classes)
        if (reach_detail::is_model_class(cls) || reach_detail::written_as_model(cls)) followed.models.append(cls);
        else if (!is_library_tree(cls.attr(KORVANE_NAME("root"))())) return target;
    if (followed.models.empty()) followed.kind = Target::kNothing;
    return followed;
}

// What a write into an attribute of `owner.attr` concerns where inference leaves the
// object open (`setattr(self.instance.attr, code, value)`): the classes of `owner` are
// followed to what their class families assign to `attr`, each an instance of the
// project class a call there makes; false where that is not known.
inline bool held_attribute_target(Reading& reading, py::handle expr, Target& target) {
    if (!korvane::isinstance(expr, KORVANE_IMPORTED("astroid", "Attribute"))) return false;
    py::list owners, values;
    if (!held_classes(reading, expr.attr(KORVANE_NAME("expr")), owners)) return false;
    py::object attr = expr.attr(KORVANE_NAME("attrname"));
    for (py::handle cls : owners) {
        py::list family;
        bool unresolved = false;
        if (!resolved_family(reading, cls, family)) return false;
        if (!reach_detail::assigned_values(family, attr, values, unresolved)) return false;
        for (py::handle each : family)  // a library's class of the family may bind it
            if (is_library_tree(each.attr(KORVANE_NAME("root"))()) &&
                (contains(each.attr(KORVANE_NAME("locals")), attr) || contains(each.attr(KORVANE_NAME("instance_attrs")), attr)))
                return false;
    }
    if (py::len(values) == 0) return false;
    Target found;
    found.kind = Target::kStore;
    for (py::handle value : values) {
        if (!korvane::isinstance(value, KORVANE_IMPORTED("astroid", "Call"))) return false;
        py::object cls = inferred(value.attr(KORVANE_NAME("func")));
        py::object func = value.attr(KORVANE_NAME("func"));
        if (!cls && korvane::isinstance(func, KORVANE_IMPORTED("astroid", "Name"))) cls = project_class_of_name(reading, func);
        if (!cls || !korvane::isinstance(cls, KORVANE_IMPORTED("astroid", "ClassDef")) ||
            is_library_tree(cls.attr(KORVANE_NAME("root"))()))
            return false;
        if (reach_detail::may_be_model_class(cls)) found.models.append(cls);
        else if (reading.mixed_in.contains(cls.attr(KORVANE_NAME("name")))) found.any = true;
    }
    if (!found.any && found.models.empty()) found.kind = Target::kNothing;
    target = found;
    return true;
}

// Whether a relation's target names the user model: `settings.AUTH_USER_MODEL`,
// `getattr(settings, "AUTH_USER_MODEL", ...)`, or a name that holds the setting by
// Django's convention (`AUTH_USER_MODEL`, `compat.AUTH_USER_MODEL`).
inline bool names_user_label(py::handle node) {
    if (korvane::isinstance(node, KORVANE_IMPORTED("astroid", "Name")))
        return is_text(node.attr(KORVANE_NAME("name")), "AUTH_USER_MODEL");
    return reach_detail::reads_user_setting(node);
}

// The models a relation field declared on `owner` points to: the user model, a label
// ("app.Model"), `"self"` or a model class; false for any other declaration.
inline bool relation_points_to(Reading& reading, py::handle owner, py::handle declaration, ModelReach& reach) {
    py::object to = relation_to(declaration);
    if (!to) return false;
    ModelReach found;
    if (names_user_label(to)) found = reach_detail::user_model(reading);
    else if (is_str_const(to) && is_text(to.attr(KORVANE_NAME("value")), "self")) found.add_class(owner);
    else if (is_str_const(to)) found = reach_detail::label_reach(reading, to.attr(KORVANE_NAME("value")));
    else if (py::object cls = related_model(owner, declaration)) found.add_class(cls);
    else return false;
    if (found.open) return false;
    reach.add(found);
    return true;
}

// What a write into an object read off another by a relation's name concerns where
// inference cannot name either (`user = self.instance.user`, then `setattr(user, ...)`):
// the models that the project's relations of that name point to.  False where a
// model of the project (or a class written as one on a base that cannot be loaded)
// binds that name to anything but a ForeignKey or OneToOneField,
// or names it as a `related_name` (the other side of a relation), or a target cannot
// be read.
inline bool relation_read_target(Reading& reading, py::handle expr, Target& target) {
    py::object read = py::reinterpret_borrow<py::object>(expr);
    if (korvane::isinstance(read, KORVANE_IMPORTED("astroid", "Name"))) {
        py::list values;
        if (!local_values(read, values) || py::len(values) != 1) return false;
        read = values[0];
    }
    if (!korvane::isinstance(read, KORVANE_IMPORTED("astroid", "Attribute"))) return false;
    // an object of a project class that is no model may hold anything by that name
    py::list known;
    reach_detail::inferred_values(read.attr(KORVANE_NAME("expr")), known);
    for (py::handle value : known) {
        py::object cls = korvane::isinstance(value, KORVANE_IMPORTED("astroid.bases", "Instance"))
                             ? getattr_or_null(value, KORVANE_NAME("_proxied"))
                             : py::object();
        if (cls && korvane::isinstance(cls, KORVANE_IMPORTED("astroid", "ClassDef")) &&
            !is_library_tree(cls.attr(KORVANE_NAME("root"))()) && !reach_detail::may_be_model_class(cls))
            return false;
    }
    py::object name = read.attr(KORVANE_NAME("attrname"));
    py::object found = reading.remembered(py::make_tuple("relation targets", name), [&]() -> py::object {
        py::object modules = reading.modules_naming(name);
        if (modules.is_none()) return py::none();
        ModelReach reach;
        bool declared_any = false;
        for (py::handle module : modules) {
            py::object tree = reading.readable_tree(module);
            if (!tree) return py::none();
            for (py::handle cls : tree.attr(KORVANE_NAME("nodes_of_class"))(KORVANE_IMPORTED("astroid", "ClassDef"))) {
                if (!reach_detail::is_model_class(cls) && !reach_detail::written_as_model(cls)) continue;
                if (declares_related_name(cls, name)) return py::none();
                if (!contains(cls.attr(KORVANE_NAME("locals")), name)) continue;
                py::object declared = field_declaration(cls, name);
                if (!declared || !relation_points_to(reading, cls, declared, reach)) return py::none();
                declared_any = true;
            }
        }
        if (!declared_any) return py::none();
        return std::move(reach.classes);  // none where every one points to a library's model
    });
    if (found.is_none()) return false;
    Target followed;
    followed.kind = Target::kStore;
    for (py::handle cls : found) followed.models.append(cls);
    if (followed.models.empty()) followed.kind = Target::kNothing;
    target = followed;
    return true;
}

// What a write into an attribute of `owner` concerns, following the project where
// inference cannot name the object: the rows a manager's method gave it, what the
// project's callers pass for a parameter.
inline Target followed_attribute_target(Reading& reading, py::handle owner) {
    Target target = attribute_target(owner, reading.mixed_in);
    return target.any ? fetched_rows_target(reading, owner, target) : target;
}

// Whether no model may be a project class or derive from it: the classes written
// with it among their bases, and theirs in turn, each with its bases resolved by name
// where they cannot be imported, have no model among their ancestry (a mixin of app
// configs, say).
inline bool derives_no_model(Reading& reading, py::handle cls) {
    py::object answer = reading.remembered(py::make_tuple("no model", cls.attr(KORVANE_NAME("qname"))()), [&]() -> py::object {
        py::set seen;
        std::vector<py::object> pending{py::reinterpret_borrow<py::object>(cls)};
        while (!pending.empty()) {
            py::object next = pending.back();
            pending.pop_back();
            py::object name = next.attr(KORVANE_NAME("name"));
            if (seen.contains(name)) continue;
            seen.add(name);
            py::list family;
            if (!resolved_family(reading, next, family)) return py::bool_(false);
            for (py::handle each : family)
                if (reach_detail::is_model_class(each)) return py::bool_(false);
            py::object modules = reading.modules_naming(name);
            if (modules.is_none() || seen.size() > 256) return py::bool_(false);
            for (py::handle module : modules) {
                py::object tree = reading.readable_tree(module);
                if (!tree) return py::bool_(false);
                for (py::handle sub : tree.attr(KORVANE_NAME("nodes_of_class"))(KORVANE_IMPORTED("astroid", "ClassDef")))
                    for (py::handle base : list_of(sub.attr(KORVANE_NAME("bases")))) {
                        py::object written = written_name(base);
                        if (written && equals(written, name)) pending.push_back(py::reinterpret_borrow<py::object>(sub));
                    }
            }
        }
        return py::bool_(true);
    });
    return truthy(answer);
}

// What a write into an attribute of `expr` concerns: `attribute_target`, followed
// through the project where it leaves the object open.
inline Target written_object_target(Reading& reading, py::handle expr) {
    Target target = followed_attribute_target(reading, expr);
    if (target.any) held_attribute_target(reading, expr, target);
    if (target.any) relation_read_target(reading, expr, target);
    py::object own = reach_detail::self_class(expr);
    if (target.any && own && derives_no_model(reading, own)) return Target();  // `self` of a class no model is
    return target;
}

// Whether a name is a mapping a serializer's method is handed (`attrs`,
// `validated_data`) and writes as it is: a parameter of a method of a serializer
// class, to which the method adds no item (`attrs[key] = ...`, `attrs.update(...)`,
// `attrs.setdefault(...)`) and which it binds to nothing else.
inline bool serializer_handed_mapping(py::handle mapping) {
    if (!korvane::isinstance(mapping, KORVANE_IMPORTED("astroid", "Name"))) return false;
    py::object frame = mapping.attr(KORVANE_NAME("frame"))();
    if (!korvane::isinstance(frame, KORVANE_IMPORTED("astroid", "FunctionDef"))) return false;
    py::object cls = frame.attr(KORVANE_NAME("parent"));
    py::object name = mapping.attr(KORVANE_NAME("name"));
    if (!korvane::isinstance(cls, KORVANE_IMPORTED("astroid", "ClassDef")) || fields_kind(cls) != FieldsKind::kSerializer ||
        callers_detail::parameter_position(frame, name) <= 0 ||
        py::len(frame.attr(KORVANE_NAME("locals"))[name]) != 1)
        return false;
    static const char* const adding[] = {"update", "setdefault", "__setitem__"};
    for (py::handle use : frame.attr(KORVANE_NAME("nodes_of_class"))(KORVANE_IMPORTED("astroid", "Name"))) {
        if (!equals(use.attr(KORVANE_NAME("name")), name)) continue;
        py::object parent = use.attr(KORVANE_NAME("parent"));
        if (korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "Subscript")) && same(parent.attr(KORVANE_NAME("value")), use) &&
            !is_text(parent.attr(KORVANE_NAME("ctx")).attr(KORVANE_NAME("name")), "Load"))
            return false;
        if (korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "Attribute")) &&
            is_one_of(parent.attr(KORVANE_NAME("attrname")), adding))
            return false;
    }
    return true;
}

// A mapping a serializer's method is handed, or an attribute of an object it is handed.
inline bool serializer_handed_data(py::handle data) {
    if (korvane::isinstance(data, KORVANE_IMPORTED("astroid", "Attribute")))
        return serializer_handed_mapping(data.attr(KORVANE_NAME("expr")));
    return serializer_handed_mapping(data);
}

// Whether a call is a serializer's own write of the values its fields give, in a method
// of a serializer class: the model its options name (`self.opts.model(**attrs)`,
// `self.Meta.model(**attrs)`) given a mapping the method is handed, or
// `setattr(instance, key, val)` for each item of such a mapping.  What it stores is
// what the fields of each serializer built on that class take from clients, which is
// read at each of them (their Meta's fields, their own fields, their validate()).
inline bool serializer_writes_its_fields(py::handle call, py::handle mapping) {
    py::object func = call.attr(KORVANE_NAME("func"));
    if (!korvane::isinstance(func, KORVANE_IMPORTED("astroid", "Attribute")) ||
        !is_text(func.attr(KORVANE_NAME("attrname")), "model"))
        return false;
    py::object options = func.attr(KORVANE_NAME("expr"));
    if (!korvane::isinstance(options, KORVANE_IMPORTED("astroid", "Attribute")) ||
        !(is_text(options.attr(KORVANE_NAME("attrname")), "opts") || is_text(options.attr(KORVANE_NAME("attrname")), "Meta")))
        return false;
    py::object cls = reach_detail::self_class(options.attr(KORVANE_NAME("expr")));
    return cls && serializer_handed_mapping(mapping) && same(mapping.attr(KORVANE_NAME("frame"))().attr(KORVANE_NAME("parent")), cls);
}

// `setattr(instance, key, val)` in `for key, val in attrs.items():`, over a mapping a
// serializer's method is handed, or one the object it is handed holds
// (`obj._nested_forward_relations`, kept there by the serializer as it read its
// fields): the serializer's own write of what its fields give.
inline bool serializer_sets_its_fields(py::handle key, py::handle value) {
    if (!korvane::isinstance(key, KORVANE_IMPORTED("astroid", "Name")) ||
        !korvane::isinstance(value, KORVANE_IMPORTED("astroid", "Name")))
        return false;
    py::object found = key.attr(KORVANE_NAME("lookup"))(key.attr(KORVANE_NAME("name")));
    py::list bindings = list_of(found[py::int_(1)]);
    if (py::len(bindings) != 1) return false;
    py::object target = bindings[0].attr(KORVANE_NAME("parent"));
    py::object loop = target.attr(KORVANE_NAME("parent"));
    if (!korvane::isinstance(target, KORVANE_IMPORTED("astroid", "Tuple")) ||
        !korvane::isinstance(loop, KORVANE_IMPORTED("astroid", "For")) || !same(loop.attr(KORVANE_NAME("target")), target))
        return false;
    py::list names = list_of(target.attr(KORVANE_NAME("elts")));
    if (py::len(names) != 2 || !korvane::isinstance(names[1], KORVANE_IMPORTED("astroid", "AssignName")) ||
        !equals(names[0].attr(KORVANE_NAME("as_string"))(), key.attr(KORVANE_NAME("name"))) ||
        !equals(names[1].attr(KORVANE_NAME("name")), value.attr(KORVANE_NAME("name"))))
        return false;
    py::object iter = loop.attr(KORVANE_NAME("iter"));
    return korvane::isinstance(iter, KORVANE_IMPORTED("astroid", "Call")) && is_text(callee_name(iter), "items") &&
           korvane::isinstance(iter.attr(KORVANE_NAME("func")), KORVANE_IMPORTED("astroid", "Attribute")) &&
           py::len(list_of(iter.attr(KORVANE_NAME("args")))) == 0 && serializer_handed_data(iter.attr(KORVANE_NAME("func")).attr(KORVANE_NAME("expr")));
}

// Whether a value is an attribute read off an object whose class cannot be known
// (`history_user.username`, the user a signal hands on in `**kwargs`): what it holds is
// not known, which is no write of None.  A copy under the field's own name
// (`mail.bcc = template.bcc`) passes on what another object's field of that name holds,
// None included, and stays a write of it.
inline bool reads_off_unknown_object(Reading& reading, py::handle value, py::handle name) {
    if (!korvane::isinstance(value, KORVANE_IMPORTED("astroid", "Attribute")) ||
        equals(value.attr(KORVANE_NAME("attrname")), name))
        return false;
    py::list classes;
    return !instance_classes(reading, value.attr(KORVANE_NAME("expr")), classes);
}

// A write into an attribute: of an object that may be one of the model's, a value
// that may be None.
inline const char* attribute_stop(Reading& reading, py::handle node, py::handle site, py::handle name,
                                  py::handle model) {
    if (kind_is(site, "setattr")) {
        py::list args = list_of(node.attr(KORVANE_NAME("args")));
        if (PyList_GET_SIZE(args.ptr()) != 3) return kLostPlace;
        if (serializer_sets_its_fields(args[1], args[2])) return nullptr;
        // a name held in a variable: the names followed to it, as far as they are known
        bool named = !site_item(site, kSiteKey).is_none();
        py::set names;
        bool known = named || key_field_names(reading, args[1], names);
        if (!named && known && !names.contains(name)) return nullptr;
        if (!known && !key_may_name(reading, args[1], name)) return nullptr;
        if (is_never_none(reading, args[2]) || copies_the_field(reading, args[2], args[1], name, model) ||
            writes_a_throwaway(args[0]))
            return nullptr;
        Target target = written_object_target(reading, args[0]);
        if (!reaches(target, name, model) || instance_of_no_model(reading, args[0])) return nullptr;
        return !known && target.any ? kCannotFollow : kStoresNone;
    }
    py::object parent = node.attr(KORVANE_NAME("parent"));
    bool assigned = korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "Assign")) ||
                    korvane::isinstance(parent, KORVANE_IMPORTED("astroid", "AnnAssign"));
    if (assigned) {
        py::object value = parent.attr(KORVANE_NAME("value"));
        if (is_never_none(reading, value) || copies_the_field(reading, value, py::handle(), name, model)) return nullptr;
    } else if (infers_never_none(node)) {
        return nullptr;
    }
    py::object owner = node.attr(KORVANE_NAME("expr"));
    if (writes_a_throwaway(owner)) return nullptr;
    if (!reaches(written_object_target(reading, owner), name, model) || instance_of_no_model(reading, owner) ||
        self_attribute_of_no_model(reading, owner))
        return nullptr;
    return assigned && reads_off_unknown_object(reading, parent.attr(KORVANE_NAME("value")), name) ? kCannotFollow
                                                                                             : kStoresNone;
}

// Whether the mapping written into a call at a site may write None into the field
// `name`: its keys, followed through the code that computes them, may name it, and a
// value it may hold may be None.  `followed` is cleared where only keys that cannot be
// known may name it with such a value.
inline bool may_hold(Reading& reading, py::handle call, py::handle site, py::handle name, bool* followed = nullptr) {
    py::object keyword = site_keyword(call, site);
    if (!keyword) return true;
    MappingItems items = mapping_items(reading, keyword.attr(KORVANE_NAME("value")));
    if (items.names_known && !items.names.contains(name)) return false;
    bool through_unknown = !items.values_known;
    for (py::handle item : items.values) {
        py::object keys = item[py::int_(0)];
        if ((!keys.is_none() && !contains(keys, name)) || is_never_none(reading, item[py::int_(1)])) continue;
        if (!keys.is_none()) return true;
        through_unknown = true;
    }
    if (through_unknown && followed && !items.names_known) *followed = false;
    return through_unknown;
}

inline const char* stops_at(Reading& reading, py::handle tree, py::handle site, py::handle name,
                            py::handle model) try {
    py::object node = located(tree, site);
    if (!node) return kLostPlace;
    if (kind_is(site, "class")) return serializer_stop(reading, node, name, model);
    if (kind_is(site, "unique")) return binds_field(reading, node, model) ? kUniqueSet : nullptr;
    if (kind_is(site, "nullable") || kind_is(site, "validated")) return serializer_value_stop(reading, node, site, name, model);
    if (kind_is(site, "attribute") || kind_is(site, "setattr")) return attribute_stop(reading, node, site, name, model);
    bool followed = true;
    if (kind_is(site, "mapping")) {  // keys computed or not known: they may be followed further
        py::object keyword = site_keyword(node, site);
        if (keyword && serializer_writes_its_fields(node, keyword.attr(KORVANE_NAME("value")))) return nullptr;
        if (!may_hold(reading, node, site, name, &followed)) return nullptr;
    } else {
        py::object value = written_value(tree, node, site);
        if (!value) return kLostPlace;
        if (is_never_none(reading, value)) return nullptr;
    }
    Target target = call_target(reading, node);
    if (!reaches(target, name, model)) return nullptr;
    if (target.kind == Target::kStore && !target.open && is_throwaway(node)) return nullptr;
    if (target.open || !followed) return kCannotFollow;
    return target.kind == Target::kLookup ? kExpectsNone : kStoresNone;
} catch (py::error_already_set& e) {
    if (!is_ordinary(e)) throw;
    return kStoresNone;
}

// The entries a parameter's site stands for, added to `kept`: where the call it is
// written into concerns the field, what the function's callers pass under the field's
// name that may be None, each at its caller's place; the site itself where what they
// pass is not known.
inline void add_parameter_entries(Reading& reading, py::handle entry, py::handle name, py::handle model,
                                  py::list& kept) {
    py::object path = entry[py::int_(0)], line = entry[py::int_(1)], modname = entry[py::int_(3)];
    py::object site = entry[py::int_(4)];
    try {
        // the parameter, as the call it is written into names it
        py::object call = located(reading.tree_for(path, modname), site);
        py::object keyword = call ? site_keyword(call, site) : py::object();
        py::object mapping = keyword ? keyword.attr(KORVANE_NAME("value")) : py::object();
        if (!mapping || !korvane::isinstance(mapping, KORVANE_IMPORTED("astroid", "Name"))) {
            kept.append(settled_entry(path, line, kLostPlace, modname));
            return;
        }
        if (serializer_writes_its_fields(call, mapping)) return;
        Target target = call_target(reading, call);
        if (!reaches(target, name, model)) return;
        const char* reason = target.open ? kCannotFollow : target.kind == Target::kLookup ? kExpectsNone : kStoresNone;
        py::list passed;
        if (!passed_items(reading, mapping.attr(KORVANE_NAME("frame"))(), mapping.attr(KORVANE_NAME("name")), passed)) {
            bool thrown_away = target.kind == Target::kStore && !target.open && is_throwaway(call);
            bool followed = true;
            if (thrown_away || !may_hold(reading, call, site, name, &followed)) return;
            // keys that cannot be known, in what the project's own callers pass: a call not
            // followed; a function only called from outside keeps what it does
            py::list given;
            bool from_project = !followed && passed_values(reading, mapping.attr(KORVANE_NAME("frame"))(),
                                                           mapping.attr(KORVANE_NAME("name")), given);
            kept.append(settled_entry(path, line, from_project ? kCannotFollow : reason, modname));
            return;
        }
        for (py::handle item : passed)
            if (equals(item[py::int_(2)], name) && !is_never_none(reading, item[py::int_(3)]))
                kept.append(settled_entry(item[py::int_(0)], line_of(item[py::int_(3)]), reason, item[py::int_(1)]));
    } catch (py::error_already_set& e) {
        if (!is_ordinary(e)) throw;
        kept.append(settled_entry(path, line, kStoresNone, modname));
    }
}

inline void expand(Reading& reading, py::list& entries, py::handle name, py::handle model) {
    py::list kept;
    for (py::handle entry : entries) {
        py::object site = entry[py::int_(4)];
        if (site.is_none() || !kind_is(site, "param")) kept.append(entry);
        else add_parameter_entries(reading, entry, name, model, kept);
    }
    entries = kept;
}

}  // namespace empty_default_detail

// The proof of the empty default of a nullable string field.
inline const Proof& empty_default_proof() {
    using namespace empty_default_detail;
    static const Proof proof{&reads, &stops_at, &unknown, &expand};
    return proof;
}

}  // namespace korvane::proofs
