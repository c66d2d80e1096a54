// The classes and calls that name a model and some of its fields in their options: a
// ModelForm's Meta, a filter set's Meta, a serializer's Meta, a view that edits a
// model (`model`, `fields` in its body), a form factory (`modelform_factory(Model,
// fields=...)`).  Which kind each is, which model it names and whether it includes a
// field, as inference shows them; what it cannot show counts as included.
#pragma once

#include <korvane/proofs/call_targets.hpp>
#include <korvane/proofs/field_writes.hpp>

#include <cstring>

namespace korvane::proofs {

// What a class that names a model's fields is.  A form renders the fields it includes
// with the widgets of their form fields; a filter set makes a filter of each; a
// serializer accepts their values from clients and stores them.
enum class FieldsKind { kOther, kForm, kFilterSet, kSerializer };

namespace options_detail {

// The text a base class is written as: its name (`ModelForm`, `forms.ModelForm`), or
// the whole expression.
inline py::object base_text(py::handle base) {
    py::object name = written_name(base);
    return name ? name : base.attr(KORVANE_NAME("as_string"))();
}

inline bool holds(py::handle text, const char* part) { return PyUnicode_Check(text.ptr()) && contains(text, py::str(part)); }

// What one class of an ancestry tells of the kind, by its qualified name and name;
// `admin` for the admin's classes.
inline void note_class(py::handle qname, py::handle name, FieldsKind& kind, bool& admin) {
    if ((is_text(qname, "django.forms.models.BaseModelForm") ||
         is_text(qname, "django.views.generic.edit.ModelFormMixin")) &&
        kind == FieldsKind::kOther)
        kind = FieldsKind::kForm;
    if (truthy(qname.attr("startswith")("django.contrib.admin."))) admin = true;
    if (holds(name, "ModelSerializer")) kind = FieldsKind::kSerializer;
    else if (holds(name, "FilterSet") && kind != FieldsKind::kSerializer) kind = FieldsKind::kFilterSet;
}

// What the name a base is written under tells of the kind where inference cannot
// resolve the base.
inline void note_written(py::handle name, FieldsKind& kind, bool& admin) {
    if (holds(name, "Admin")) admin = true;
    if (holds(name, "ModelSerializer")) kind = FieldsKind::kSerializer;
    else if (holds(name, "FilterSet") && kind != FieldsKind::kSerializer) kind = FieldsKind::kFilterSet;
    else if (holds(name, "Form") && kind == FieldsKind::kOther) kind = FieldsKind::kForm;
}

}  // namespace options_detail

// The kind of a class, from its ancestry: Django's ModelForm or a view that edits a
// model through one, a class named like a filter set or a model serializer; a base
// that inference cannot resolve is judged by the name it is written under (a form's
// holds `Form`).  The admin's classes are of no kind that counts here.
inline FieldsKind fields_kind(py::handle cls) {
    using namespace options_detail;
    FieldsKind kind = FieldsKind::kOther;
    bool admin = false;
    py::list classes = lineage(cls);
    for (py::handle each : classes) {
        note_class(each.attr(KORVANE_NAME("qname"))(), each.attr(KORVANE_NAME("name")), kind, admin);
        for (py::handle base : each.attr(KORVANE_NAME("bases")))
            if (!inferred(base)) note_written(base_text(base), kind, admin);
    }
    return admin ? FieldsKind::kOther : kind;
}

// Where a class or a factory call keeps its options: the namespace (a Meta class, or a
// class body) or the call, whose model may also be passed at `model_position`.
struct Options {
    py::object space;  // a ClassDef, or null
    py::object call;   // a factory call, or null
    Py_ssize_t model_position = 0;

    // The value given for the option `name` (the last assignment of a namespace, or of
    // the nearest project class it derives from: `class Meta(BaseSerializer.Meta)`
    // inherits what it does not set); null when none is.
    py::object get(const char* name) const {
        if (space) {
            for (py::handle each : lineage(space)) {
                if (!same(each, space) && is_library_module(each.attr(KORVANE_NAME("root"))())) continue;
                py::object bound = each.attr(KORVANE_NAME("locals")).attr(KORVANE_NAME("get"))(py::str(name));
                if (bound.is_none() || py::len(bound) == 0) continue;
                py::object statement = bound[py::int_(-1)].attr(KORVANE_NAME("parent"));
                if (!korvane::isinstance(statement, KORVANE_IMPORTED("astroid", "Assign"))) return py::object();
                return statement.attr(KORVANE_NAME("value"));
            }
            return py::object();
        }
        for (py::handle keyword : list_of(call.attr(KORVANE_NAME("keywords"))))
            if (is_text(keyword.attr(KORVANE_NAME("arg")), name)) return keyword.attr(KORVANE_NAME("value"));
        py::list args = list_of(call.attr(KORVANE_NAME("args")));
        if (std::strcmp(name, "model") == 0 && PyList_GET_SIZE(args.ptr()) > model_position) return args[model_position];
        return py::object();
    }
};

// The field names an option lists, as written or as inference gives them: `all` for
// "__all__", `known` false when neither tells.
struct Listed {
    bool known = false;
    bool all = false;
    py::set names;
};

inline Listed listed(py::handle value) {
    Listed found;
    py::object names = writes_detail::listed_names(value);
    py::object given = names ? py::object() : inferred(value);
    if (given && is_str_const(given)) {
        found.known = found.all = is_text(given.attr(KORVANE_NAME("value")), "__all__");
        return found;
    }
    if (!names && given) names = writes_detail::listed_names(given);
    if (!names) return found;
    for (py::handle name : names) found.names.add(name);
    found.known = true;
    return found;
}

// Whether the option `name` is known to list the field `field`.
inline bool lists(const Options& options, const char* name, py::handle field) {
    py::object value = options.get(name);
    if (!value) return false;
    Listed given = listed(value);
    return given.known && (given.all || given.names.contains(field));
}

// Whether the options include the field `field`: their `fields` list it (or are
// "__all__", or are not known) and their `exclude` is not known to leave it out.
inline bool includes(const Options& options, py::handle field) {
    py::object fields = options.get("fields");
    if (fields) {
        Listed given = listed(fields);
        if (given.known && !given.all && !given.names.contains(field)) return false;
    }
    py::object exclude = options.get("exclude");
    if (exclude) {
        Listed left = listed(exclude);
        if (left.known && left.names.contains(field)) return false;
    }
    return true;
}

// Whether the options name the model class `model` (its qualified name) or one
// deriving from it; a model inference cannot resolve may be it, unless the project
// shows it to be a library's (`model = SocialAccount` of a package the analysis cannot
// load).  With `model` None, every model with an attribute `field` counts.
inline bool names_model(Reading& reading, const Options& options, py::handle field, py::handle model) {
    py::object value = options.get("model");
    if (!value) return false;
    py::object cls = inferred(value);
    if (!cls || !korvane::isinstance(cls, KORVANE_IMPORTED("astroid", "ClassDef")))
        return !class_reach(reading, value).only_library();
    Target named = Target::on(Target::kStore, cls);
    return concerns(named, field, model);
}

// The options of a class whose `fields` or `exclude` assignment is `assign`, with the
// class that owns them (the one around its Meta, or the class itself).
inline Options class_options(py::handle assign, py::object& owner) {
    Options options;
    options.space = assign.attr(KORVANE_NAME("parent"));
    py::object outer = options.space.attr(KORVANE_NAME("parent"));
    bool meta = is_text(options.space.attr(KORVANE_NAME("name")), "Meta") &&
                korvane::isinstance(outer, KORVANE_IMPORTED("astroid", "ClassDef"));
    owner = meta ? outer : options.space;
    return options;
}

// The options of a form factory call.
inline Options factory_options(py::handle call) {
    Options options;
    options.call = py::reinterpret_borrow<py::object>(call);
    py::object name = callee_name(call);
    for (const writes_detail::FormFactory& factory : writes_detail::kFormFactories)
        if (name && is_text(name, factory.name)) options.model_position = factory.model_position;
    return options;
}

// Whether a class declares a field of that name in its body (a form field, a filter, a
// serializer field of its own), which stands in place of the one made from the model.
inline bool declares(py::handle owner, py::handle field) {
    return contains(owner.attr(KORVANE_NAME("locals")), field);
}

}  // namespace korvane::proofs
