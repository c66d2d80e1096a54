// Whether a huge CharField may become a TextField: the proof that the fix of a huge
// CharField (C2006) asks for before it edits, on the roads that fix a project (the
// fix pass, the suggestions).  A TextField renders as a textarea, and code keyed on
// the CharField class treats it differently, so the CharField stays where:
// - a ModelForm of the project includes the field (its `fields` list it or are
//   "__all__", or its `exclude` leaves it) without a widget or a form field of its own
//   for it; a form factory and a view that edits the model through a ModelForm count;
// - a filter set of the project names it without a filter of its own for it;
// - project code keys on the CharField class: a dict display with it as a key, an item
//   stored under it, `isinstance` or `issubclass` with it;
// - a module the analysis could not read names the field.
// The admin does not count: a textarea serves a field of thousands of characters there.
#pragma once

#include <korvane/proofs/model_options.hpp>
#include <korvane/proofs/stops.hpp>

namespace korvane::proofs {

namespace text_field_detail {

inline bool reads(py::handle reason, py::handle site) {
    if (site.is_none()) return is_text(reason, kUnreadable);
    return kind_is(site, "class") || kind_is(site, "factory") || kind_is(site, "charfield");
}

inline const char* unknown(py::handle site) {
    return kind_is(site, "charfield") ? kKeysCharField : kFormRenders;
}

// Whether a class written `CharField` is the model field class, or may be.
inline bool is_model_charfield(py::handle node) {
    py::object cls = inferred(node);
    return !cls || (korvane::isinstance(cls, KORVANE_IMPORTED("astroid", "ClassDef")) &&
                    is_text(cls.attr(KORVANE_NAME("qname"))(), "django.db.models.fields.CharField"));
}

// A form or filter set that includes the field without a widget, a form field or a
// filter of its own for it.
inline const char* renders_stop(Reading& reading, const Options& options, py::handle owner, FieldsKind kind,
                                py::handle name, py::handle model) {
    if (kind != FieldsKind::kForm && kind != FieldsKind::kFilterSet) return nullptr;
    if (!names_model(reading, options, name, model) || !includes(options, name)) return nullptr;
    if (owner && declares(owner, name)) return nullptr;
    if (kind == FieldsKind::kFilterSet) return kFilterNames;
    return lists(options, "widgets", name) ? nullptr : kFormRenders;
}

inline const char* stops_at(Reading& reading, py::handle tree, py::handle site, py::handle name, py::handle model) try {
    py::object node = located(tree, site);
    if (!node) return kLostPlace;
    if (kind_is(site, "charfield")) return is_model_charfield(node) ? kKeysCharField : nullptr;
    if (kind_is(site, "factory"))
        return renders_stop(reading, factory_options(node), py::handle(), FieldsKind::kForm, name, model);
    py::object owner;
    Options options = class_options(node, owner);
    return renders_stop(reading, options, owner, fields_kind(owner), name, model);
} catch (py::error_already_set& e) {
    if (!is_ordinary(e)) throw;
    return unknown(site);
}

}  // namespace text_field_detail

// The proof of the TextField of a huge CharField.
inline const Proof& text_field_proof() {
    using namespace text_field_detail;
    static const Proof proof{&reads, &stops_at, &unknown, nullptr};
    return proof;
}

}  // namespace korvane::proofs
