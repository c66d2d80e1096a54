"""A nullable string field gets its empty default only where nothing in the project may
store or expect its None: on the fix road and on the suggestion road, each field that
stays nullable is named with the first place that stops its fix."""
import ast
import logging
import re
import shutil
from pathlib import Path

import pytest

import support
from korvane.staticanalysis import checker, suggest, transformer

NULLPROOF = Path(__file__).parent / "fixtures" / "nullproof"
MODELS = ["audit/models.py", "basket/models.py", "catalogue/models.py", "communication/models.py",
          "payments/models.py", "sales/models.py", "signup/models.py", "tracker/models.py"]

# (models module, line of the declaration) -> what stops its fix; None: the field is fixed
STOPS = {
    ("audit/models.py", 6): "may store None: audit/services.py:6",  # ip=get_client_ip(request)
    ("audit/models.py", 7): "expects None: audit/tests.py:12",  # assertIsNone(entry.referrer)
    # tax_code=price.tax_code, where prices of UnavailablePrice have None; FixedPrice's own
    # self.tax_code = tax_code writes into no model
    ("basket/models.py", 14): "may store None: basket/services.py:9",
    ("basket/models.py", 15): "may store None: basket/services.py:14",  # label=payload.get(...)
    # gift_note: only its form, the admin and an export written in newer syntax, which is
    # read, write it, the export an empty text
    ("basket/models.py", 16): None,
    ("catalogue/models.py", 9): "a module the analysis could not read names it: legacy/importer.py:8",
    ("catalogue/models.py", 10): None,  # choices without "", but blank=True
    # upc (line 8) and payments' idempotency_key, blank in their model's unique set, need
    # NULL and are not reported; code is not blank, and the unique set stops its fix
    ("catalogue/models.py", 18): "in a unique set: catalogue/models.py:21",
    ("catalogue/models.py", 26): "a fixture stores null: catalogue/fixtures/attributes.json:12",
    # getattr(self, attr_name, None) is not None: None means "use the file template"
    ("communication/models.py", 11): "expects None: communication/models.py:24",
    ("communication/models.py", 12): "expects None: communication/models.py:24",
    ("sales/models.py", 10): "may store None: sales/services.py:12",  # a helper returns None
    ("sales/models.py", 11): "may store None: sales/services.py:14",  # x if discount else None
    ("sales/models.py", 16): "may store None: sales/services.py:20",  # defaults=data, called from outside
    # beside the real write of None, calls that store into no model: str.format(**SITE),
    # json.dumps(**options) of literal keys, register_member(**data) into a function
    # without **kwargs, a counter helper whose every caller passes {"path": ...}
    ("signup/models.py", 8): None,  # heard_from or ""
    ("signup/models.py", 9): "may store None: signup/services.py:16",  # referral_code=None by default
    ("signup/models.py", 10): None,  # a literal's format
    ("signup/models.py", 18): None,  # Line's label is another model's field
    # setattr(project, name, None), named before the call the analysis cannot follow
    ("tracker/models.py", 6): "may store None: tracker/services.py:17",
    ("tracker/models.py", 7): "may store None: tracker/services.py:17",
    # written an f-string, and handed to hooks that no project code passes
    ("tracker/models.py", 8): "a call the analysis cannot follow: tracker/services.py:5",
}
# the keywords of the fields the fix changes, in their fixed modules
FIXED = {
    ("basket/models.py", "gift_note"): {"default": "", "blank": True},
    ("catalogue/models.py", "status"): {"max_length": 10, "choices": "STATUS_CHOICES", "default": "",
                                        "blank": True},
    ("signup/models.py", "heard_from"): {"max_length": 60, "default": "", "blank": True},
    ("signup/models.py", "label"): {"max_length": 80, "default": "", "blank": True},
}


def declared_keywords(text, field):
    """The keywords of the declaration `field = ...(...)` in a module's text."""
    for node in ast.walk(ast.parse(text)):
        if isinstance(node, ast.Assign) and getattr(node.targets[0], "id", None) == field:
            return {k.arg: getattr(k.value, "value", getattr(k.value, "id", None)) for k in node.value.keywords}
    raise LookupError(field)


@pytest.fixture
def project(tmp_path, enter_project):
    root = tmp_path / "nullproof"
    shutil.copytree(str(NULLPROOF), str(root))
    return enter_project(root)


def fix_outcomes(root, paths, jobs):
    fixer = transformer.ProjectFixer(None, {"line_length": 88})
    records = checker.get_messages(str(root), dict.fromkeys(paths), jobs=jobs, fixer=fixer)
    return records, {outcome[0]: outcome for outcome in fixer.outcomes}


def c2000_stops(outcomes):
    stops = {}
    for _, kind, payload, notes, *_ in outcomes.values():
        for note in notes:
            path, line, code, reason = re.match(r"(\S+):(\d+): (C\d+): (.*)", note).groups()
            if code == "C2000":
                stops[(path, int(line))] = reason
    return stops


@pytest.mark.parametrize("jobs, change_set", [(1, "project"), (0, "project"), (1, "models")])
def test_nullable_string_field_is_fixed_only_where_the_project_shows_it_safe(project, jobs, change_set):
    paths = MODELS if change_set == "models" else sorted(
        str(p.relative_to(project)) for p in project.rglob("*.py"))
    records, outcomes = fix_outcomes(project, paths, jobs)
    # every finding stays; the fix is made where nothing stops it
    assert {(r["path"], r["line"]) for r in records if r["message-id"] == "C2000"} == set(STOPS)
    assert c2000_stops(outcomes) == {place: stop for place, stop in STOPS.items() if stop}
    for (path, field), keywords in FIXED.items():
        assert outcomes[path][1] == "fixed"
        assert declared_keywords(outcomes[path][2], field) == keywords


def test_suggestions_stop_where_the_fix_road_stops(project):
    records = checker.get_messages(str(project), {str(p.relative_to(project)): None
                                                 for p in project.rglob("*.py")}, jobs=1)
    comments = [{"path": r["path"], "line": r["line"], "message-id": r["message-id"], "body": "C2000"}
                for r in records if r["message-id"] == "C2000"]
    suggested = {(c["path"], c.get("start_line", c["line"])) for c in suggest.suggest_fixes(comments, str(project))
                 if "```suggestion" in c["body"]}
    assert suggested == {place for place, stop in STOPS.items() if stop is None}


def test_suggestions_name_the_place_the_fix_road_names(project, caplog):
    records = checker.get_messages(str(project), {str(p.relative_to(project)): None
                                                 for p in project.rglob("*.py")}, jobs=1)
    comments = [{"path": r["path"], "line": r["line"], "message-id": r["message-id"], "body": "C2000"}
                for r in records if r["message-id"] == "C2000"]
    with caplog.at_level(logging.WARNING, logger="korvane.staticanalysis.suggest"):
        suggest.suggest_fixes(comments, str(project))
    named = {}
    for message in (r.getMessage() for r in caplog.records if r.name == "korvane.staticanalysis.suggest"):
        path, line, reason = re.match(r"No suggestion: (\S+):(\d+): C2000: (.*)", message).groups()
        named[(path, int(line))] = reason
    assert named == {place: stop for place, stop in STOPS.items() if stop}


def test_a_proof_that_fails_leaves_only_its_own_suggestion_out(tmp_path, enter_project, monkeypatch, caplog):
    from korvane.staticanalysis import helpers

    texts = {"shop/__init__.py": None,
             "shop/models.py": SHOP_MODELS + "    opened = models.DateTimeField(null=True)\n"}
    root = enter_project(support.write_files(tmp_path / "shop", texts))
    records = checker.get_messages(str(root), dict.fromkeys(texts), jobs=1)
    comments = [{"path": r["path"], "line": r["line"], "message-id": r["message-id"], "body": r["message-id"]}
                for r in records]
    # the proofs read each module's facts; reading them fails now
    monkeypatch.setattr(helpers, "is_migration_file", support.raising(ValueError("odd tree")))
    with caplog.at_level(logging.WARNING, logger="korvane.staticanalysis.suggest"):
        answered = suggest.suggest_fixes(comments, str(root))
    assert [r.getMessage() for r in caplog.records] == [
        f"No suggestion: shop/models.py:{line}: {code}: its proof failed: ValueError: odd tree"
        for line, code in [(6, "C2000"), (7, "C2006"), (12, "C2000")]]
    # the fix without a proof is suggested
    assert ["blank=True" in c["body"] for c in answered if c["line"] == 13] == [True]


# A small shop whose services write, look up and render its customers' fields: the proof
# of one field, named by its model, against the code of one row.
SHOP_MODELS = """\
from django.db import models


class Customer(models.Model):
    email = models.EmailField(unique=True)
    nickname = models.CharField(max_length=40, null=True)
    bio = models.CharField(max_length=1000, blank=True)


class Ticket(models.Model):
    customer = models.ForeignKey(Customer, on_delete=models.CASCADE, related_name="tickets")
    nickname = models.CharField(max_length=40, null=True)
"""
# the declarations the rows ask about: (code, line) of Customer.nickname and Customer.bio
NICKNAME, BIO = ("C2000", 6), ("C2006", 7)


def shop_stop(tmp_path, enter_project, field, files):
    """What stops the fix `field` of the shop whose app holds `files` besides its models
    ({app} standing for the app's name), or None where the fix is made."""
    app = f"shop{next(support._module_numbers)}"
    texts = {f"{app}/__init__.py": None, f"{app}/models.py": SHOP_MODELS}
    texts.update({f"{app}/{name}": text.replace("{app}", app) for name, text in files.items()})
    root = enter_project(support.write_files(tmp_path / "shop", texts))
    _, outcomes = fix_outcomes(root, sorted(texts), 1)
    code, line = field
    stops = {(path, int(at), found): reason for _, _, _, notes, *_ in outcomes.values() for note in notes
             for path, at, found, reason in [re.match(r"(\S+):(\d+): (C\d+): (.*)", note).groups()]}
    stop = stops.get((f"{app}/models.py", line, code))
    if stop is None:  # the fix is made
        fixed = outcomes[f"{app}/models.py"][2].splitlines()[line - 1]
        assert ('default=""' in fixed) if code == "C2000" else ("TextField" in fixed), fixed
    return stop and stop.replace(app, "{app}")


def services(*lines):
    return f"from {{app}}.models import Customer, Ticket\n\n\n" + "\n".join(lines) + "\n"


# A test of a serializer showing rows, its output compared with None.
SHOWN_ROWS = services("import collections", "", "from rest_framework import serializers", "", "",
                      "def into_namedtuple(row):",
                      "    return collections.namedtuple('Row', row.keys())(**row)", "", "",
                      "class ShownSerializer(serializers.Serializer):", "    nickname = serializers.CharField()", "", "",
                      "def test_shown(rows):", "    shown = ShownSerializer({shown}).data",
                      "    assert shown['nickname'] == None")


# A loader of the push backend its settings name, with the options they give.
PUSH_BACKENDS = services("import importlib", "", "from django.conf import settings", "", "",
                         "def load_class(path):", "    module, name = path.rsplit('.', 1)",
                         "    return getattr(importlib.import_module(module), name)", "", "",
                         "def get_backend(path=None, options=None):", "    if options is None:",
                         "        options = getattr(settings, 'PUSH_OPTIONS', {})",
                         "    cls = load_class(path or settings.PUSH_BACKEND)", "    return cls(**options)", "", "",
                         "def emit(message):", "    return get_backend().emit(message)")


# A test factory naming its model by label, and a helper creating rows with it.
LABELLED_FACTORY = """import factory


class ModelFactory(factory.django.DjangoModelFactory):
    class Meta:
        model = "{app}.{model}"
        strategy = factory.CREATE_STRATEGY


def create_row(**kwargs):
    defaults = {}
    defaults.update(kwargs)
    return ModelFactory.create(**defaults)


def make_rows(options):
    return [create_row(**option) for option in options]
"""


# A helper setting each instance's new values, and a service handing it rows with
# the values it builds for them.
BULK_UPDATE = """from django.db import transaction


@transaction.atomic
def update_in_bulk(instances, list_of_new_values):
    for instance, new_values in zip(instances, list_of_new_values):
        for attribute, value in new_values.items():
            setattr(instance, attribute, value)
        instance.save()
"""


def bulk_callers(values):
    return services("from {app} import db", "", "", "def sync(rows):", "    customers, changes = [], []",
                    "    for row in rows:", "        customers.append(Customer.objects.get(pk=row['id']))",
                    f"        changes.append({values})", "    db.update_in_bulk(customers, changes)")


@pytest.mark.parametrize("files, stop", [
    # calls that store into no model: string formatting, a plain dict's update, a
    # library's function given literal keys, a project function without **kwargs
    ({"services.py": services("def greeting(opts):", "    return 'Hello {nickname}'.format(**opts)")}, None),
    ({"services.py": services("def context(data):", "    result = {'title': 'Shop'}", "    result.update(**data)",
                              "    return result")}, None),
    ({"services.py": "import json\n\n\ndef dump(customer):\n    options = {'indent': 2}\n"
                     "    options.update({'sort_keys': True})\n"
                     "    return json.dumps({'nickname': customer.nickname}, **options)\n"}, None),
    ({"services.py": services("def register(email, nickname):",
                              "    return Customer.objects.create(email=email, nickname=nickname or '')",
                              "", "", "def signup(data):", "    return register(**data)")}, None),
    # a project function that hands its **kwargs on to a model: its callers' keywords and
    # mappings are writes, followed through the chain
    ({"services.py": services("def make(**fields):", "    return Customer.objects.create(**fields)",
                              "", "", "def signup(data):", "    return make(**data)")},
     "may store None: {app}/services.py:9"),
    ({"services.py": services("def make(**fields):", "    return Customer(**fields)", "", "",
                              "def relay(**fields):", "    return make(**fields)", "", "",
                              "def import_row(row):", "    return relay(email=row['email'], nickname=row.get('nick'))")},
     "may store None: {app}/services.py:13"),
    # by class: another model's field of the same name
    ({"services.py": services("def open_ticket(customer, data):",
                              "    Ticket.objects.create(customer=customer, nickname=data.get('nickname'))",
                              "    return Ticket.objects.create(customer=customer, **data)")}, None),
    # an attribute of a plain object is no field; of a class mixed into a model, it may be
    ({"services.py": services("class Badge:", "    def __init__(self, nickname):", "        self.nickname = nickname")},
     None),
    ({"services.py": services("class NicknameMixin:", "    def rename(self, data):",
                              "        self.nickname = data.get('nickname')", "", "",
                              "class VipCustomer(NicknameMixin, Customer):", "    pass")},
     "may store None: {app}/services.py:6"),
    # an object made by calling a value taken from a table: any model's
    ({"services.py": services("def rename(makers, kind, data):", "    customer = makers[kind]()",
                              "    customer.nickname = data.get('nick')")},
     "may store None: {app}/services.py:6"),
    # a callee the analysis cannot follow (a parameter no project code passes) is named
    # for what it is
    ({"services.py": services("def save(repository, data):", "    repository.save(nickname=data.get('nick'))")},
     "a call the analysis cannot follow: {app}/services.py:5"),
    # lookups write nothing; a lookup by a value that may be None expects None
    ({"services.py": services("def anonymous():", "    return Customer.objects.filter(nickname='anon').exists()")},
     None),
    ({"services.py": services("def find(form):", "    return Customer.objects.get(nickname=form.cleaned_data.get('nick'))")},
     "expects None: {app}/services.py:5"),
    ({"services.py": services("from django.db.models import Q", "", "", "def find(request):",
                              "    return Customer.objects.filter(Q(nickname=request.GET.get('nick')))")},
     "expects None: {app}/services.py:8"),
    # conditions joined for another model's lookup look up its rows only
    ({"services.py": services("from django.db.models import Q", "", "", "def find(request):",
                              "    nick = request.GET.get('nick')",
                              "    return Ticket.objects.filter(Q(customer__email=nick) | ~Q(nickname=nick))")}, None),
    ({"services.py": services("from django.db.models import Q", "", "", "def find(request):",
                              "    nick = request.GET.get('nick')",
                              "    return Customer.objects.filter(Q(email=nick) | ~Q(nickname=nick))")},
     "expects None: {app}/services.py:9"),
    ({"services.py": services("from django.shortcuts import get_object_or_404", "", "", "def find(data):",
                              "    return get_object_or_404(Customer, email='a@example.com', nickname=data.get('n'))")},
     "expects None: {app}/services.py:8"),
    # a counter helper: every caller passes a display, so only its keys are written
    ({"services.py": services("def bump(model, filter_kwargs):",
                              "    counter, _ = model.objects.get_or_create(**filter_kwargs)", "    return counter",
                              "", "", "def visit(email):", "    return bump(Customer, {'email': email})")}, None),
    ({"services.py": services("def bump(model, filter_kwargs):",
                              "    counter, _ = model.objects.get_or_create(**filter_kwargs)", "    return counter",
                              "", "", "def visit(request):",
                              "    return bump(Customer, {'email': 'x@example.com', 'nickname': request.GET.get('n')})")},
     "may store None: {app}/services.py:10"),
    ({"services.py": services("def bump(model, filter_kwargs):",
                              "    counter, _ = model.objects.get_or_create(**filter_kwargs)", "    return counter",
                              "", "", "def visit(params):", "    return bump(Customer, params)")},
     "a call the analysis cannot follow: {app}/services.py:5"),
    # a request's form, query, cookie and header values are text; .get() without a text
    # default may give None
    ({"services.py": services("def join(request):",
                              "    return Customer.objects.create(email=request.POST['email'],",
                              "                                   nickname=request.POST.get('nickname', ''))")}, None),
    ({"services.py": services("def join(request):",
                              "    return Customer.objects.create(email=request.COOKIES['email'],",
                              "                                   nickname=request.headers.get('X-Nick'))")},
     "may store None: {app}/services.py:6"),
    # known keys: displays, dict(...) with keywords, items under literal keys, .update()
    ({"services.py": services("def join(email, nick):", "    data = dict(email=email)",
                              "    data.update(nickname=nick or '')", "    return Customer.objects.create(**data)")},
     None),
    ({"services.py": services("def join(email):", "    data = {'email': email}", "    data['nickname'] = None",
                              "    return Customer.objects.create(**data)")},
     "may store None: {app}/services.py:6"),
    # a serializer that lists the field takes null from clients and stores it; read-only,
    # excluded or declared, it does not; forms give "" for an empty text
    ({"serializers.py": services("from rest_framework import serializers", "", "",
                                 "class CustomerSerializer(serializers.ModelSerializer):", "    class Meta:",
                                 "        model = Customer", "        fields = ['email', 'nickname']")},
     "may store None: {app}/serializers.py:10"),
    ({"serializers.py": services("from rest_framework import serializers", "", "",
                                 "class CustomerSerializer(serializers.ModelSerializer):", "    class Meta:",
                                 "        model = Customer", "        fields = '__all__'",
                                 "        read_only_fields = ['nickname']")}, None),
    ({"serializers.py": services("from rest_framework import serializers", "", "",
                                 "class TicketSerializer(serializers.ModelSerializer):", "    class Meta:",
                                 "        model = Ticket", "        exclude = ['customer']")}, None),
    ({"forms.py": services("from django import forms", "", "", "class CustomerForm(forms.ModelForm):",
                           "    class Meta:", "        model = Customer", "        fields = ['email', 'nickname']")},
     None),
], ids=["format", "dict-update", "library", "no-kwargs", "kwargs-handed-on", "kwargs-chain", "other-model",
        "plain-object", "mixin", "made-by-table", "unknown-callee", "lookup", "lookup-by-none", "lookup-by-q",
        "lookup-by-q-other-model", "lookup-by-q-joined",
        "lookup-by-shortcut", "counter", "counter-none", "counter-unknown",
        "request-text", "request-get", "known-keys", "item-none", "serializer", "serializer-read-only",
        "serializer-other-model", "model-form"])
def test_nullable_field_proof_of_one_write(tmp_path, enter_project, files, stop):
    assert shop_stop(tmp_path, enter_project, NICKNAME, files) == stop


def serializer(*body, meta=("model = Customer", "fields = ['email', 'nickname']")):
    return services("from rest_framework import serializers", "", "",
                    "class CustomerSerializer(serializers.ModelSerializer):", *body, "    class Meta:",
                    *(f"        {line}" for line in meta))


# A project's wrapper of the app registry, and a view whose model it binds at module
# level, filtered by lookups its form may give.
LOADING = """\
from importlib import import_module

from django.apps import apps


def get_model(app_label, model_name):
    return apps.get_model(app_label, model_name)


def get_class(module_label, class_name):
    return getattr(import_module(module_label), class_name)
"""


# A form whose initial values start from what a settings store of the object it is
# given holds.
SETTINGS_FORM = services(
    "from django import forms", "", "", "class StoredSettingsForm(forms.Form):",
    "    def __init__(self, *args, obj, attribute_name='settings', **kwargs):",
    "        self._store = getattr(obj, attribute_name)", "        initial = self._store.freeze()",
    "        initial.update(**kwargs['initial'])", "        kwargs['initial'] = initial",
    "        super().__init__(*args, **kwargs)")


# A copy of a customer's every field, for customers fetched and joined with the rows
# of {other}.
COPY_ROWS = services(
    "def copy_customer(customer, *, email):", "    twin = Customer(email=email)",
    "    for field in customer._meta.fields:", "        if field.name in ('id', 'email'):", "            continue",
    "        setattr(twin, field.name, getattr(customer, field.name))", "    return twin", "", "",
    "def copy_all(emails):", "    rows = Customer.objects.filter(email__in=emails)", "    try:",
    "        rows = list(rows.union(Customer.objects.filter(nickname='x')))", "    except ValueError:",
    "        rows = set(rows) | set({other}.objects.all())",
    "    return [copy_customer(row, email=row.email + '.copy') for row in rows]")


# A viewset that returns its serializer class from a method, with a mixin's hooks;
# {base} is REST framework's viewset it derives from.
READ_ONLY_VIEWS = """\
from rest_framework import viewsets

from {app}.models import Customer
from {app}.serializers import CustomerSerializer


class AuditedMixin:
    def perform_create(self, serializer):
        serializer.save()


class CustomerViewSet(AuditedMixin, viewsets.{base}):
    queryset = Customer.objects.all()

    def get_serializer_class(self):
        return CustomerSerializer
"""


def order_history(model):
    return "\n".join([
        "from django.views import generic", "from django.utils.module_loading import import_string", "",
        "from {app}.loading import get_model", "",
        f"Model = get_model('{{app}}', '{model}')",
        "SearchForm = import_string('shop.forms.SearchForm')", "", "",
        "class HistoryView(generic.ListView):", "    model = Model", "",
        "    def get_queryset(self):", "        qs = self.model._default_manager.all()",
        "        self.form = SearchForm(self.request.GET)", "        if self.form.is_valid():",
        "            qs = qs.filter(**self.form.get_filters())", "        return qs", ""])


# A settings object made of the project's defaults and its settings, and a lookup by a
# key read off it.
SETTINGS_OBJECT = """\
from django.conf import settings


class AuthSettings:
    def __init__(self, user_settings=None, defaults=None):
        self._user_settings = user_settings or {{}}
        self._defaults = defaults or {{}}

    def __getattr__(self, attr):
        return self._user_settings.get(attr, self._defaults[attr])


DEFAULTS = {{"USER_ID_FIELD": "{id_field}", "USER_ID_CLAIM": "uid"}}
auth_settings = AuthSettings(getattr(settings, "SHOP_AUTH", None), DEFAULTS)
"""
TOKEN_LOOKUP = services("from {app}.conf import auth_settings", "", "", "class TokenAuthentication:",
                        "    def get_user(self, token):",
                        "        return Customer.objects.get(**{auth_settings.USER_ID_FIELD: token.get('uid')})")


def images_by_name(value):
    """An import of images named after a field's value, the field given by its caller."""
    return services("import os", "", "", "def import_images(folder, field):",
                    "    for filename in os.listdir(folder):", "        value = lookup_value(filename)",
                    "        attach(filename, field, value)", "", "", "def lookup_value(filename):",
                    f"    return {value}", "", "", "def attach(filename, field, value):",
                    "    return Customer.objects.get(**{field: value})")


# A view framework of the project's own: a serializer reaches rows only through the
# write actions of a view.
VIEWSETS = """\
class GenericViewSet:
    serializer_class = None

    def get_serializer(self, instance=None, data=None):
        return self.serializer_class(instance, data=data)


class RetrieveMixin:
    def retrieve(self, request, pk):
        return self.get_serializer(self.get_object(pk)).data


class CreateMixin:
    def create(self, request):
        serializer = self.get_serializer(data=request.data)
        serializer.is_valid()
        return serializer.save()
"""


def shown_serializer(bases, *shown):
    """A serializer of customers, nested read-only in one of tickets and the serializer of a
    view of `bases`; with `shown`, an instance built to be shown by it (and what is done
    with it then)."""
    extra = ("", "", "def describe(data):", "    customer = Customer(**data)", *shown,
             "    return CustomerSerializer(customer).data") if shown else ()
    return services("from rest_framework import serializers", "from {app}.api import CreateMixin, GenericViewSet, RetrieveMixin",
                    "", "", "class CustomerSerializer(serializers.ModelSerializer):", "    class Meta:",
                    "        model = Customer", "        fields = ['email', 'nickname']", "", "",
                    "class TicketSerializer(serializers.ModelSerializer):",
                    "    customer = CustomerSerializer(read_only=True)", "", "    class Meta:", "        model = Ticket",
                    "        fields = ['customer']", "", "", f"class CustomerViewSet({bases}):",
                    "    serializer_class = CustomerSerializer", *extra)


def framework_view(bases):
    """A view of customers on Django REST framework's classes (and a mixin of another
    library), none of which the analysis can load."""
    return "\n".join(["from rest_flex_fields.views import FlexFieldsMixin", "from rest_framework import mixins, viewsets",
                      "", "from {app}.serializers import CustomerSerializer", "", "",
                      f"class CustomerViewSet({bases}):", "    serializer_class = CustomerSerializer", ""])


def annotated_fill(model):
    """A sync whose helper fills the rows its callers pass: a ticket fetched by a manager,
    and a parameter annotated with `model`."""
    return services("class TicketSync:", "    def create(self, data):",
                    "        row, _ = Ticket.objects.get_or_create(pk=data['id'])",
                    "        self._fill(row, data)", "", f"    def update(self, row: {model}, data):",
                    "        self._fill(row, data)", "", "    def _fill(self, row, data):",
                    "        row.nickname = data['nick']", "        row.save()")


def slug_lookup(slug_field):
    """A field class that looks rows up by the field its callers name."""
    return services("class SlugLookup:", "    def __init__(self, *args, **kwargs):",
                    "        self.slug_field = kwargs.pop('slug_field', None)",
                    "        super(SlugLookup, self).__init__(*args, **kwargs)", "",
                    "    def find(self, queryset, data):", "        return queryset.get(**{self.slug_field: data})", "", "",
                    f"status = SlugLookup(slug_field='{slug_field}')")


def dated_report(field):
    """A report filtering by the date field its subclass names."""
    return services("class Report:", "    date_field = None", "",
                    "    def rows(self, queryset, day):", "        if not self.date_field:", "            return queryset",
                    "        return queryset.filter(**{'%s__date' % self.date_field: day})", "", "",
                    "class SignupReport(Report):", f"    date_field = '{field}'")


def order_stats(model):
    """Statistics over the rows a project function gives as a QuerySet chain."""
    return "\n".join([
        "from {app}.loading import get_model", "", f"Model = get_model('{{app}}', '{model}')", "", "",
        "def rows_for(user):", "    rows = Model._default_manager.select_related('owner').prefetch_related('tags')",
        "    if user.is_staff:", "        return rows", "    return rows.filter(owner=user).distinct()", "", "",
        "def stats(user, filters):", "    rows = rows_for(user)", "    return rows.filter(**filters).count()", ""])


# A container of a model's extra attributes, a class the model loads by its literal
# names, and a model form that sets them.
ATTRIBUTES = """\
class Attributes:
    def __init__(self, customer):
        self.__dict__["_customer"] = customer
"""


def attributes_form(target):
    return services("from django import forms", "from {app}.loading import get_class", "", "",
                    "Attributes = get_class('{app}.attributes', 'Attributes')", "", "",
                    "class VipCustomer(Customer):", "    def __init__(self, *args, **kwargs):",
                    "        super().__init__(*args, **kwargs)", "        self.attrs = Attributes(self)", "", "",
                    "class VipForm(forms.ModelForm):", "    class Meta:", "        model = VipCustomer",
                    "        fields = ['email']", "", "    def _post_clean(self):",
                    "        for code, value in self.cleaned_data.items():",
                    f"            setattr({target}, code, value)", "        super()._post_clean()")


def config_mixin(base):
    """A mixin that sets its keyword arguments on self, and a class of `base` that derives
    from it."""
    return services("from django.apps import AppConfig", "from django.db import models", "", "",
                    "class OptionsMixin:", "    def __init__(self, *args, **kwargs):", "        super().__init__(*args)",
                    "        for key, value in kwargs.items():", "            setattr(self, key, value)", "", "",
                    f"class Options(OptionsMixin, {base}):", "    label = 'options'")


def upper_field(value):
    """A model field class that sets `value` on the model class it is added to."""
    return services("from django.db import models", "", "", "class Creator:", "    def __init__(self, field):",
                    "        self.field = field", "", "", "class UpperField(models.CharField):",
                    "    def contribute_to_class(self, cls, name, **kwargs):",
                    "        super().contribute_to_class(cls, name)", f"        setattr(cls, self.name, {value})")


def field_builder(text_class):
    """A builder that makes a field of the class a table of its class holds."""
    return services("class TextField:", "    def __init__(self, nickname=None, label=''):", "        self.label = label",
                    "", "", "class NumberField(TextField):", "    pass", "", "", "class FieldBuilder:",
                    f"    field_mapping = {{'char': {text_class}, 'int': NumberField}}", "",
                    "    def build(self, kind, data):", "        return self.field_mapping[kind](nickname=data.get('n'))")


# A serializer framework written in the project: model serializers build their fields
# through its `field_mapping` and write what the fields give into `self.opts.model`.
OWN_FRAMEWORK = """\
from django.core import validators
from django.db import models
from django.utils.encoding import smart_str


class WritableField:
    def __init__(self, required=True, max_length=None):
        self.required = required
        self.max_length = max_length

    def from_native(self, value):
        return value


class CharField(WritableField):
{conversion}

class SerializerOptions:
    def __init__(self, meta):
        self.model = getattr(meta, "model", None)
        self.fields = getattr(meta, "fields", ())


class ModelSerializer:
    field_mapping = {{
        models.CharField: CharField,
        models.EmailField: CharField,
    }}

    def __init__(self, instance=None, data=None):
        self.object = instance
        self.init_data = data or {{}}
        self.opts = SerializerOptions(getattr(self, "Meta", None))

    def is_valid(self):
        attrs = {{}}
        for name in self.opts.fields:
            if name in self.init_data:
                model_field = self.opts.model._meta.get_field(name)
                attrs[name] = self.field_mapping[model_field.__class__]().from_native(self.init_data[name])
        self.object = self.restore_object(attrs, instance=self.object)
        return True

    def restore_object(self, attrs, instance=None):
        if instance is not None:
            for key, val in attrs.items():
                setattr(instance, key, val)
            return instance
        return self.opts.model(**attrs)

    def save_object(self, obj, parent_field=None):
        if getattr(obj, "_related_data", None):
            for field_name, related in obj._related_data.items():
                setattr(obj, field_name, related)
        obj.save()
        for child in getattr(obj, "_children", ()):
            setattr(child, parent_field, obj)
            self.save_object(child)
"""
# its conversion of a client's value: text for the empty values, or the value as sent
TEXT_CONVERSION = """\
    def from_native(self, value):
        if value in validators.EMPTY_VALUES:
            return ""
        return smart_str(value)
"""
# the framework filling the fields a client left out with None
FILLING_FRAMEWORK = OWN_FRAMEWORK.replace("        if instance is not None:\n", """\
        for name in self.opts.fields:
            attrs.setdefault(name, None)
        if instance is not None:
""")


def own_validator(*body):
    """A validator of customers on the project's own framework, with `body` of its own,
    that a view writes from what clients post."""
    return services("from {app}.framework import CharField, ModelSerializer, WritableField", "", "",
                    "class CustomerValidator(ModelSerializer):", *body, "    class Meta:", "        model = Customer",
                    "        fields = ('email', 'nickname')", "", "", "def sign_up(request):",
                    "    validator = CustomerValidator(data=request.POST)", "    if validator.is_valid():",
                    "        validator.save_object(validator.object)")


OWN_VALIDATOR = own_validator()


# A filter backend looking rows up by the query parameters each view names in its
# `filter_fields` (a parameter, or one renamed to a lookup), "null" meaning None.
QUERY_FILTER = """\
class QueryParamsFilter:
    special_values = {"true": True, "false": False, "null": None}

    def filter_queryset(self, request, queryset, view):
        query_params = {}
        if not hasattr(view, "filter_fields"):
            return queryset
        for field in view.filter_fields:
            if isinstance(field, (tuple, list)):
                param_name, field_name = field
            else:
                param_name, field_name = field, field
            if param_name in request.GET:
                field_data = request.GET[param_name]
                if field_data in self.special_values:
                    query_params[field_name] = self.special_values[field_data]
                else:
                    query_params[field_name] = field_data

        if query_params:
            try:
                queryset = queryset.filter(**query_params)
            except ValueError:
                raise ValueError("Error in filter params types.")

        return queryset
"""


def filtered_views(*fields):
    return services("from {app}.filters import QueryParamsFilter", "", "", "class TicketViewSet:",
                    "    filter_backends = (QueryParamsFilter,)", f"    filter_fields = {fields!r}", "", "",
                    "class CustomerViewSet:", "    filter_backends = (QueryParamsFilter,)",
                    "    filter_fields = ('email',)")


def boards(target, *more):
    """A model adding rows through its related manager, and a customer model whose relation
    of that related name points to `target`."""
    return services("from django.db import models", "", "", "class Board(models.Model):",
                    "    title = models.CharField(max_length=40)", "", "    def add(self, data):",
                    "        return self.entries.create(nickname=data.get('n'))", "", "",
                    "class Entry(models.Model):",
                    "    board = models.ForeignKey('Board', on_delete=models.CASCADE, related_name='entries')",
                    "    nickname = models.CharField(max_length=40)", "", "",
                    "class Group(models.Model):", "    name = models.CharField(max_length=40)", "", "",
                    "class VipCustomer(Customer):",
                    f"    group = models.ForeignKey('{target}', on_delete=models.CASCADE, related_name='entries')",
                    *more)


def slug_field(slug, together):
    """A slug field class that finds a free slug by looking up the rows sharing the other
    names of its model's unique sets, and a model declaring one as `slug` with the unique
    set `together`."""
    return {"fields.py": services("from django.db import models", "from django.utils.text import slugify", "", "",
                                  "class AutoSlugField(models.SlugField):",
                                  "    def __init__(self, *args, **kwargs):",
                                  "        self.populate_from = kwargs.pop('populate_from')",
                                  "        super().__init__(*args, **kwargs)", "",
                                  "    def pre_save(self, instance, add):",
                                  "        slug = slugify(getattr(instance, self.populate_from))",
                                  "        rows = self.rows(instance.__class__)", "        lookup = {}", "        for together in instance._meta.unique_together:",
                                  "            if self.attname in together:", "                for name in together:",
                                  "                    lookup[name] = getattr(instance, name, None)",
                                  "        lookup[self.attname] = slug", "        number = 2",
                                  "        while rows.filter(**lookup).exists():",
                                  "            lookup[self.attname] = f'{slug}-{number}'", "            number += 1",
                                  "        setattr(instance, self.attname, lookup[self.attname])",
                                  "        return lookup[self.attname]", "",
                                  "    def rows(self, model_class):", "        return model_class._default_manager.all()"),
            "brands.py": services("from django.db import models", "", "from .fields import AutoSlugField", "", "",
                                  "class Brand(models.Model):", "    title = models.CharField(max_length=40)",
                                  "    nickname = models.CharField(max_length=40)",
                                  f"    {slug} = AutoSlugField(populate_from='title')", "", "    class Meta:",
                                  f"        unique_together = {together!r}", "", "",
                                  "def check_field():", "    probe = AutoSlugField(populate_from='title', max_length=20)",
                                  "    return probe.max_length"),
            "migrations/__init__.py": "",
            "migrations/0002_brand_slug.py": "\n".join([
                "from django.db import migrations", "", "from ..fields import AutoSlugField", "", "",
                "class Migration(migrations.Migration):", "    dependencies = []",
                "    operations = [", "        migrations.AddField(model_name='brand', name='" + slug + "',",
                "                            field=AutoSlugField(populate_from='title')),", "    ]", ""])}


def thumbnails(renderer):
    """A view handing request options to a thumbnail renderer, the class the settings
    name by `renderer`."""
    return {"defaults.py": f"SHOP_THUMBNAIL_RENDERER = '{{app}}.thumbs.{renderer}'\n",
            "thumbs.py": services("from django.conf import settings", "from django.forms.utils import flatatt",
                                  "from django.utils.html import format_html",
                                  "from django.utils.module_loading import import_string", "", "",
                                  "class ImageRenderer:", "    def render(self, source, **options):",
                                  "        size = options.pop('size')",
                                  "        return format_html('<img src=\"{}\" width=\"{}\"{}>', source, size, flatatt(options))",
                                  "", "", "class CustomerRenderer(ImageRenderer):",
                                  "    def render(self, source, **options):",
                                  "        return Customer.objects.filter(**options).first()", "", "",
                                  "def get_renderer():", "    renderer = import_string(settings.SHOP_THUMBNAIL_RENDERER)",
                                  "    return renderer()", "", "",
                                  "def thumbnail(request, source):", "    options = {'size': request.GET.get('size', '80')}",
                                  "    for key, value in request.GET.items():", "        options[key] = value",
                                  "    return get_renderer().render(source, **options)")}


def synced_data(held):
    """A syncer keeping the data object its callers hand it, and writing into it; a task
    annotating its syncer's type (which hands the class on to no one)."""
    return services("from dataclasses import dataclass", "", "", "@dataclass", "class SyncData:",
                    "    nickname: str = None", "", "", "class Syncer:", "    def __init__(self, data):",
                    "        self.data = data", "", "    def run(self, remote):",
                    "        self.data.nickname = remote.get('nick')", "", "", "class SyncTask:",
                    "    syncer: Syncer = None", "", "    def start(self, remote):", f"        self.data = {held}", "        Syncer(data=self.data).run(remote)")


def ticket_notes(related_name, manager):
    """Notes on a ticket through an abstract base whose relation names its children's
    related names by pattern, and a view looking one up through `manager`."""
    return services("from django.db import models", "", "", "class Note(models.Model):",
                    f"    ticket = models.ForeignKey(Ticket, on_delete=models.CASCADE, related_name='{related_name}')", "",
                    "    class Meta:", "        abstract = True", "", "",
                    "class CallNote(Note):", "    nickname = models.CharField(max_length=40)", "", "",
                    "class VipCustomer(Customer, Note):", "    pass", "", "",
                    "def drop_note(request, ticket):",
                    f"    ticket.{manager}.get(nickname=request.POST.get('nick')).delete()")


def group_members(base, receiver):
    """A test helper making a member through its group's related manager and setting the
    attributes it is given on `receiver`; Member derives from `base`."""
    return services("from django.db import models", "", "", "class AttributeBag:",
                    "    def __init__(self, member):", "        self.member = member", "", "",
                    "class Group(models.Model):", "    name = models.CharField(max_length=40)", "", "",
                    f"class Member({base}):",
                    "    group = models.ForeignKey(Group, on_delete=models.CASCADE, related_name='members')", "",
                    "    def __init__(self, *args, **kwargs):", "        super().__init__(*args, **kwargs)",
                    "        self.attr = AttributeBag(self)", "", "",
                    "def create_member(group_name, attributes=None, **kwargs):",
                    "    group, __ = Group.objects.get_or_create(name=group_name)",
                    "    member = group.members.model(**kwargs)", "    for code, value in (attributes or {}).items():",
                    f"        setattr({receiver}, code, value)", "    member.save()", "    return member")


# A user model that moves the alerts of its email onto itself, through the model of its
# related manager, Alert's relation to the user model setting.
MEMBER_ALERTS = services("from django.conf import settings", "from django.db import models", "", "",
                         "class Member(models.Model):", "    email = models.EmailField(unique=True)", "",
                         "    def move_alerts(self):", "        Alert = self.alerts.model",
                         "        alerts = Alert.objects.filter(", "            nickname=self.email, status='active'",
                         "        )", "        alerts.update(member=self, nickname='')", "", "",
                         "class Alert(models.Model):",
                         "    member = models.ForeignKey(settings.AUTH_USER_MODEL, on_delete=models.CASCADE,"
                         " related_name='alerts')",
                         "    nickname = models.CharField(max_length=40)", "    status = models.CharField(max_length=20)")
def listing_test(model, attr):
    """A test that looks up, in the listing a page shows, each of a few rows of `model`
    by its `attr`."""
    return services("from django.test import TestCase", "", "", "class ListingTests(TestCase):",
                    "    def test_search(self):", f"        for row in {model}.objects.all()[:3]:",
                    "            response = self.client.get(f'/customers/?q={row.pk}')",
                    f"            found = response.context['customers'].filter(nickname=row.{attr})",
                    "            self.assertTrue(found.exists())")


# a module that reads the user model setting into a name of its own
USER_SETTING = "from django.conf import settings\n\nAUTH_USER_MODEL = getattr(settings, 'AUTH_USER_MODEL', 'auth.User')\n"


def profile_form(related):
    """A form of a profile class named by a setting that saves the user fields it adds
    onto the profile's `user`, a relation to `related`."""
    return services("from django import forms", "from django.conf import settings", "from django.db import models",
                    "from django.utils.module_loading import import_string", "", "from {app} import compat", "", "",
                    "class Account(models.Model):",
                    f"    user = models.OneToOneField({related}, on_delete=models.CASCADE)", "", "",
                    "Profile = import_string(settings.SHOP_PROFILE_CLASS)", "", "",
                    "class ProfileForm(forms.ModelForm):", "    class Meta:", "        model = Profile",
                    "        exclude = ('user',)", "", "    def __init__(self, *args, **kwargs):",
                    "        super().__init__(*args, **kwargs)",
                    "        self.user_field_names = ['email'] + list(getattr(settings, 'SHOP_USER_FIELDS', []))",
                    "", "    def save(self, *args, **kwargs):", "        user = self.instance.user",
                    "        for field_name in self.user_field_names:",
                    "            setattr(user, field_name, self.cleaned_data[field_name])", "        user.save()",
                    "        return super().save(*args, **kwargs)")


# A place stops the field only where both its model and its name can reach it: what
# inference leaves open is followed through the project, and each shape below that
# cannot reach Customer.nickname (None) has a control that does.
@pytest.mark.parametrize("files, stop", [
    # a router building the views of its registry with each route's keywords, and
    # handing them to a hook it is given
    ({"routers.py": services("class Router:", "    def __init__(self):", "        self.registry = []", "",
                             "    def urls(self, routes):", "        return [viewset.as_view(route.mapping, **route.initkwargs)",
                             "                for viewset in self.registry for route in routes]")}, None),
    ({"routers.py": services("class Router:", "    def __init__(self):", "        self.registry = []", "",
                             "    def urls(self, routes):", "        return [viewset.build(route.mapping, **route.initkwargs)",
                             "                for viewset in self.registry for route in routes]")},
     "a call the analysis cannot follow: {app}/routers.py:9"),
    # the lookups a filter backend makes by what the views handed to it name
    ({"filters.py": QUERY_FILTER, "api.py": filtered_views(("owner", "customer__email"), "id")}, None),
    ({"filters.py": QUERY_FILTER, "api.py": filtered_views(("owner", "customer__email"), "nickname")},
     "a call the analysis cannot follow: {app}/filters.py:22"),
    # a self attribute: what the class assigns to it (the user model, here Django's own)
    ({"auth.py": services("from django.contrib.auth import get_user_model", "", "", "class TokenAuthentication:",
                          "    def __init__(self):", "        self.user_model = get_user_model()", "",
                          "    def get_user(self, token, settings):",
                          "        return self.user_model.objects.get(**{settings.USER_ID_FIELD: token.get('uid')})")},
     None),
    ({"auth.py": services("class TokenAuthentication:", "    user_model = Customer", "",
                          "    def get_user(self, token, settings):",
                          "        return self.user_model.objects.get(**{settings.USER_ID_FIELD: token.get('uid')})")},
     "a call the analysis cannot follow: {app}/auth.py:8"),
    # a parameter: the model classes, literal names and displays its callers pass
    ({"counters.py": services("def bump(model, field_name, filter_kwargs):",
                              "    if not model.objects.filter(**filter_kwargs).update(**{field_name: 1}):",
                              "        filter_kwargs[field_name] = 1", "        model.objects.create(**filter_kwargs)", "", "",
                              "def opened(ticket, data):",
                              "    bump(Ticket, 'views', {'customer': ticket.customer, 'nickname': data.get('n')})")},
     None),
    ({"counters.py": services("def bump(model, field_name, filter_kwargs):",
                              "    if not model.objects.filter(**filter_kwargs).update(**{field_name: 1}):",
                              "        filter_kwargs[field_name] = 1", "        model.objects.create(**filter_kwargs)", "", "",
                              "def visited(data):", "    bump(Customer, 'visits', {'nickname': data.get('n')})")},
     "expects None: {app}/counters.py:5"),
    # a manager's self: the models that declare it
    ({"notes.py": services("from django.db import models", "", "", "class NoteManager(models.Manager):",
                           "    def make(self, nick):", "        return self.create(nickname=nick)", "", "",
                           "class Note(models.Model):", "    nickname = models.CharField(max_length=40)",
                           "    objects = NoteManager()")},
     None),
    ({"notes.py": services("from django.db import models", "", "", "class NoteManager(models.Manager):",
                           "    def make(self, nick):", "        return self.create(nickname=nick)", "", "",
                           "class VipCustomer(Customer):", "    objects = NoteManager()")},
     "may store None: {app}/notes.py:9"),
    # module-level code is read like a function's
    ({"constants.py": "PATTERN_OPTS = {'nickname': '[-\\w]+'}\n",
      "urls.py": "from {app}.constants import PATTERN_OPTS\n\nNICK = r'^(?P<nickname>{nickname})/$'.format(**PATTERN_OPTS)\n"},
     None),
    ({"constants.py": "PATTERN_OPTS = {'nickname': '[-\\w]+'}\n",
      "seed.py": "from {app}.constants import PATTERN_OPTS\nfrom {app}.models import Customer\n\n"
                 "DEFAULT = Customer(**PATTERN_OPTS)\n"},
     "a call the analysis cannot follow: {app}/seed.py:4"),
    # what a library gives stores nothing of the project's: a logger of a library the
    # analysis cannot load, a serializer class a library's base hands back, a test client
    ({"services.py": services("import structlog", "", "log = structlog.get_logger(__name__)", "", "",
                              "def join(data):", "    log.info('joined', nickname=data.get('nick'))")}, None),
    ({"serializers.py": services("from rest_framework.serializers import ModelSerializer", "", "",
                                 "class ExpandableSerializer(ModelSerializer):",
                                 "    def expanded(self, name, **kwargs):",
                                 "        serializer_class = self._get_serializer_class_from_lazy_string(name)",
                                 "        return serializer_class(**kwargs)")}, None),
    ({"tests.py": services("from django.test import TestCase", "", "", "class ShopTests(TestCase):",
                           "    header = {'HTTP_X_NICK': 'anon'}", "",
                           "    def test_home(self):", "        self.client.get('/', nickname=None, **self.header)")},
     None),
    # a form field class taken from a table, a dict's update on a template context
    ({"forms.py": services("from django import forms", "",
                           "FIELD_CLASSES = {'text': forms.CharField, 'mail': forms.EmailField}", "", "",
                           "def make_field(kind, options):", "    fieldclass = FIELD_CLASSES[kind]",
                           "    return fieldclass(nickname=options.get('nick'), **options)")}, None),
    ({"views.py": services("from django.views.generic import TemplateView", "", "",
                           "class ProfileView(TemplateView):", "    def get_context_data(self, **kwargs):",
                           "        context = super().get_context_data(**kwargs)",
                           "        context.update(nickname=self.request.GET.get('nick'))", "        return context")},
     None),
    # a throwaway instance, built only to be checked, stores nothing; saved, it does
    ({"services.py": services("def check(attrs):", "    candidate = Customer(**attrs)", "    candidate.full_clean()")},
     None),
    ({"services.py": services("def check(attrs):", "    candidate = Customer(**attrs)", "    candidate.full_clean()",
                              "    candidate.save()")},
     "may store None: {app}/services.py:5"),
    # values that are text: request text with a text default through a local name, a
    # valid form's required text, a translated literal's format
    ({"services.py": services("def rename(request, customer):", "    nick = request.POST.get('nick', '')",
                              "    customer.nickname = nick")}, None),
    ({"services.py": services("def rename(request, customer):", "    nick = request.POST.get('nick')",
                              "    customer.nickname = nick")},
     "may store None: {app}/services.py:6"),
    ({"services.py": services("from django import forms", "", "", "class LookupForm(forms.Form):",
                              "    nick = forms.CharField()", "", "", "def find(request):",
                              "    form = LookupForm(request.POST)", "    if form.is_valid():",
                              "        nick = form.cleaned_data.get('nick')",
                              "        return Customer.objects.get(nickname=nick)")}, None),
    ({"services.py": services("from django import forms", "", "", "class LookupForm(forms.Form):",
                              "    nick = forms.CharField()", "", "", "def find(request):",
                              "    form = LookupForm(request.POST)", "    form.full_clean()",
                              "    nick = form.cleaned_data.get('nick')", "    return Customer.objects.get(nickname=nick)")},
     "expects None: {app}/services.py:15"),
    ({"services.py": services("from django.utils.translation import gettext as _", "", "",
                              "def welcome(customer, count):", "    customer.nickname = _('Guest {}').format(count)")},
     None),
    # a lookup inside `if value is not None:`
    ({"services.py": services("def find(data):", "    nick = data.get('nick')", "    if nick is not None:",
                              "        return Customer.objects.filter(nickname=nick)")}, None),
    # a view's model bound at module level by a project's wrapper of the app registry,
    # read through a QuerySet built in two steps
    ({"loading.py": LOADING, "views.py": order_history("Ticket")}, None),
    ({"loading.py": LOADING, "views.py": order_history("Customer")}, "a call the analysis cannot follow: {app}/views.py:17"),
    # a key read off a settings object: the texts the project gives that setting
    ({"conf.py": SETTINGS_OBJECT.format(id_field="id"), "auth.py": TOKEN_LOOKUP}, None),
    ({"conf.py": SETTINGS_OBJECT.format(id_field="nickname"), "auth.py": TOKEN_LOOKUP},
     "expects None: {app}/auth.py:9"),
    # an attribute every caller has ruled out to be None before the call
    ({"services.py": services("class Mailer:", "    def send(self, ticket):", "        if not ticket.nickname:",
                              "            return None", "        return self.record(ticket)", "",
                              "    def record(self, ticket):",
                              "        return Customer.objects.create(email='a@example.com', nickname=ticket.nickname)")},
     None),
    ({"services.py": services("class Mailer:", "    def send(self, ticket):", "        if not ticket.customer:",
                              "            return None", "        return self.record(ticket)", "",
                              "    def record(self, ticket):",
                              "        return Customer.objects.create(email='a@example.com', nickname=ticket.nickname)")},
     "may store None: {app}/services.py:11"),
    # what Python's path functions give, through a function's return and a parameter
    ({"images.py": images_by_name("os.path.splitext(filename)[0]")}, None),
    ({"images.py": images_by_name("os.path.splitext(filename)[0] or None")}, "a call the analysis cannot follow: {app}/images.py:18"),
    # a serializer only shown: nested read-only, and the class of a view without write
    # actions; a view that creates through it takes null from clients
    ({"api.py": VIEWSETS, "serializers.py": shown_serializer("RetrieveMixin, GenericViewSet")}, None),
    ({"api.py": VIEWSETS, "serializers.py": shown_serializer("CreateMixin, RetrieveMixin, GenericViewSet")},
     "may store None: {app}/serializers.py:11"),
    # the serializer of a view on Django REST framework's list mixin, which the analysis
    # cannot load: known by its import; an update mixin, or a base of another library,
    # may store what clients send
    ({"serializers.py": serializer(), "views.py": framework_view("mixins.ListModelMixin, viewsets.GenericViewSet")},
     None),
    ({"serializers.py": serializer(),
      "views.py": framework_view("mixins.UpdateModelMixin, viewsets.ReadOnlyModelViewSet")},
     "may store None: {app}/serializers.py:10"),
    ({"serializers.py": serializer(), "views.py": framework_view("FlexFieldsMixin, viewsets.GenericViewSet")},
     "may store None: {app}/serializers.py:10"),
    # an instance built only to be shown by a serializer
    ({"api.py": VIEWSETS, "serializers.py": shown_serializer("RetrieveMixin, GenericViewSet", "")}, None),
    ({"api.py": VIEWSETS, "serializers.py": shown_serializer("RetrieveMixin, GenericViewSet", "    customer.save()")},
     "may store None: {app}/serializers.py:27"),
    # a key a class takes out of its **kwargs: what its callers pass under that keyword
    ({"lookups.py": slug_lookup("email")}, None),
    ({"lookups.py": slug_lookup("nickname")}, "a call the analysis cannot follow: {app}/lookups.py:10"),
    # a key read off a class attribute that the base leaves None
    ({"reports.py": dated_report("joined")}, None),
    ({"reports.py": dated_report("nickname")}, "a call the analysis cannot follow: {app}/reports.py:10"),
    # a QuerySet chain a project function returns is read whole
    ({"loading.py": LOADING, "stats.py": order_stats("Ticket")}, None),
    ({"loading.py": LOADING, "stats.py": order_stats("Customer")}, "expects None: {app}/stats.py:15"),
    # setattr on an object a model form's instance holds: what the model's class assigns
    # to that attribute (made by a class loaded by its literal names), not the model
    ({"loading.py": LOADING, "attributes.py": ATTRIBUTES, "forms.py": attributes_form("self.instance.attrs")},
     None),
    ({"loading.py": LOADING, "attributes.py": ATTRIBUTES, "forms.py": attributes_form("self.instance")},
     "a call the analysis cannot follow: {app}/forms.py:24"),
    # setattr on a relation read off an object inference cannot name: the models the
    # project's relations of that name point to (the user model, Django's here)
    ({"forms.py": profile_form("settings.AUTH_USER_MODEL"), "compat.py": USER_SETTING}, None),
    ({"forms.py": profile_form("compat.AUTH_USER_MODEL"), "compat.py": USER_SETTING}, None),
    ({"forms.py": profile_form("compat.AUTH_USER_MODEL"), "compat.py": USER_SETTING,
      "settings.py": "AUTH_USER_MODEL = '{app}.Customer'\n"}, "may store None: {app}/forms.py:31"),
    ({"forms.py": profile_form("Customer"), "compat.py": USER_SETTING}, "may store None: {app}/forms.py:31"),
    # a related manager's model read off the user model: the relations to the user model
    # setting that carry that related_name
    ({"alerts.py": MEMBER_ALERTS, "settings.py": "AUTH_USER_MODEL = '{app}.Member'\n"}, None),
    ({"alerts.py": MEMBER_ALERTS, "settings.py": "AUTH_USER_MODEL = '{app}.Customer'\n"},
     "a call the analysis cannot follow: {app}/alerts.py:14"),
    # a text field without null=True read on a row a loop takes from a QuerySet
    ({"tests.py": listing_test("Customer", "email")}, None),
    ({"tests.py": listing_test("Ticket", "nickname")}, "a call the analysis cannot follow: {app}/tests.py:11"),
    # setattr on self of a mixin that only app configs derive from
    ({"apps.py": config_mixin("AppConfig")}, None),
    ({"apps.py": config_mixin("models.Model")}, "a call the analysis cannot follow: {app}/apps.py:12"),
    # a class set on a model class is an instance, never None
    ({"fields.py": upper_field("Creator(self)")}, None),
    ({"fields.py": upper_field("kwargs.get('initial')")}, "a call the analysis cannot follow: {app}/fields.py:15"),
    # a class taken from a table a class attribute holds
    ({"builders.py": field_builder("TextField")}, None),
    ({"builders.py": field_builder("Customer")}, "may store None: {app}/builders.py:17"),
    # an object held in `self`, as the callers of `__init__` hand it in: a dataclass of
    # the project holds no field; a row of the model does
    ({"sync.py": synced_data("SyncData()")}, None),
    ({"sync.py": synced_data("Customer.objects.first()")}, "may store None: {app}/sync.py:17"),
    # a related manager whose name an abstract base's relation gives each child by
    # pattern (`%(class)s`, `%(app_label)s`): only that child's rows are looked up
    ({"notes.py": ticket_notes("%(class)s_notes", "callnote_notes")}, None),
    ({"notes.py": ticket_notes("%(class)s_notes", "vipcustomer_notes")}, "expects None: {app}/notes.py:23"),
    ({"notes.py": ticket_notes("%(app_label)s_%(class)s_notes", "{app}_callnote_notes")}, None),
    ({"notes.py": ticket_notes("%(app_label)s_%(class)s_notes", "{app}_vipcustomer_notes")},
     "expects None: {app}/notes.py:23"),
    # `self.entries` in a model: the relations of that related name pointing to its class
    ({"boards.py": boards("Group")}, None),
    ({"boards.py": boards("Board")}, "may store None: {app}/boards.py:11"),
    # a field class's own name is the names the project gives its fields; the names
    # of a model's unique sets are those its models list
    (slug_field("slug", ("title", "slug")), None),
    (slug_field("nickname", ("title", "nickname")), "may store None: {app}/fields.py:26"),
    (slug_field("slug", ("nickname", "slug")), "a call the analysis cannot follow: {app}/fields.py:23"),
    # a method of the class the settings name by a dotted path, handing its options
    # on to a library
    (thumbnails("ImageRenderer"), None),
    (thumbnails("CustomerRenderer"), "a call the analysis cannot follow: {app}/thumbs.py:30"),
    # an object made by calling a related manager's model is an instance of that model
    ({"members.py": group_members("models.Model", "member")}, None),
    ({"members.py": group_members("Customer", "member.attr")}, None),
    ({"members.py": group_members("Customer", "member")}, "may store None: {app}/members.py:28"),
    # a subclass that declares no relation of that name keeps where its base's points
    ({"boards.py": boards("Group", "", "", "class GoldCustomer(VipCustomer):", "    pass")}, None),
    ({"boards.py": boards("Board", "", "", "class GoldCustomer(VipCustomer):", "    pass")},
     "may store None: {app}/boards.py:11"),
    # a mapping of literal keys only tested by a builtin before the lookup
    ({"views.py": services("def find(request):", "    kwargs = {}", "    if 'ref' in request.GET:",
                           "        kwargs['email'] = request.GET['ref']", "    if any(kwargs):",
                           "        return Customer.objects.filter(**kwargs).first()")}, None),
    ({"views.py": services("def find(request):", "    kwargs = {}", "    if 'ref' in request.GET:",
                           "        kwargs['nickname'] = request.GET.get('ref')", "    if any(kwargs):",
                           "        return Customer.objects.filter(**kwargs).first()")},
     "expects None: {app}/views.py:9"),
    # validated data holds the serializer's writable fields only
    ({"serializers.py": serializer("    def create(self, validated_data):",
                                   "        return Customer(**validated_data)", "",
                                   meta=("model = Customer", "fields = ['email', 'nickname']",
                                         "read_only_fields = ['nickname']"))}, None),
    ({"serializers.py": serializer("    def create(self, validated_data):",
                                   "        return Customer(**validated_data)", "")},
     "may store None: {app}/serializers.py:9"),
    # a test client's request, and a control: an object no project code gives
    ({"tests.py": services("class ShopChecks:", "    def check_home(self, data):",
                           "        self.api.get('/', nickname=data.get('n'))")},
     "a call the analysis cannot follow: {app}/tests.py:6"),
    # the model of a form's Meta, built only to be checked; saved, it stores
    ({"forms.py": services("from django import forms", "", "", "class CustomerForm(forms.ModelForm):",
                           "    class Meta:", "        model = Customer", "        fields = ['email', 'nickname']", "",
                           "    def check(self, attrs):", "        candidate = self.Meta.model(**attrs)",
                           "        candidate.full_clean()")}, None),
    ({"forms.py": services("from django import forms", "", "", "class CustomerForm(forms.ModelForm):",
                           "    class Meta:", "        model = Customer", "        fields = ['email', 'nickname']", "",
                           "    def check(self, attrs):", "        candidate = self.Meta.model(**attrs)",
                           "        candidate.full_clean()", "        candidate.save()")},
     "may store None: {app}/forms.py:13"),
    # a counter's update of the field name its callers give, of the models they give,
    # with the name a storage saved a file under
    ({"files.py": services("from django.core.files.storage import default_storage", "", "",
                           "def store(model, field_name, pk, upload):",
                           "    new_name = default_storage.save(upload.name, upload)",
                           "    model.objects.filter(pk=pk).update(**{field_name: new_name})", "", "",
                           "def replace_badge(ticket, upload):", "    store(Ticket, 'nickname', ticket.pk, upload)")},
     None),
    ({"files.py": services("from django.core.files.storage import default_storage", "", "",
                           "def store(model, field_name, pk, upload):",
                           "    new_name = default_storage.save(upload.name, upload)",
                           "    model.objects.filter(pk=pk).update(**{field_name: new_name})", "", "",
                           "def replace_badge(customer, upload):", "    store(Customer, 'nickname', customer.pk, upload)")},
     None),
    ({"files.py": services("def store(model, field_name, pk, upload):",
                           "    model.objects.filter(pk=pk).update(**{field_name: upload.get('name')})", "", "",
                           "def replace_badge(customer, upload):", "    store(Customer, 'nickname', customer.pk, upload)")},
     "may store None: {app}/files.py:5"),
    # a module's constant mapping read in a function of it: its keys, wherever the module
    # changes it
    ({"images.py": services("WEBP_SETTINGS = {'quality': 90, 'method': 6}", "", "",
                            "def save_webp(image, buffer):", "    image.save(buffer, **WEBP_SETTINGS)")}, None),
    ({"images.py": services("WEBP_SETTINGS = {'quality': 90, 'method': 6}", "", "", "def tune(request):",
                            "    WEBP_SETTINGS['nickname'] = request.GET.get('n')", "", "",
                            "def save_webp(image, buffer):", "    image.save(buffer, **WEBP_SETTINGS)")},
     "a call the analysis cannot follow: {app}/images.py:12"),
    # `options or {}`: what the callers pass for the parameter, or nothing
    ({"rooms.py": services("def hide(customer, *, log_kwargs=None):", "    customer.log_action('.hide', **(log_kwargs or {}))",
                           "", "", "def hide_view(request, customer):",
                           "    hide(customer, log_kwargs={'person': request.user, 'orga': True})")}, None),
    ({"rooms.py": services("def hide(customer, *, log_kwargs=None):", "    customer.log_action('.hide', **(log_kwargs or {}))",
                           "", "", "def hide_view(request, customer):",
                           "    hide(customer, log_kwargs={'nickname': request.GET.get('n')})")},
     "a call the analysis cannot follow: {app}/rooms.py:5"),
    # pytest-django's test client, handed in by name; a parameter of another name, or a
    # fixture of the project's own of that name, may be anything
    ({"tests.py": services("def test_home(client, headers):", "    client.get('/', nickname=None, **headers)")}, None),
    ({"tests.py": services("def test_home(api, headers):", "    api.get('/', nickname=headers.get('nick'), **headers)")},
     "a call the analysis cannot follow: {app}/tests.py:5"),
    ({"tests.py": services("import pytest", "", "", "@pytest.fixture", "def client(db):",
                           "    return Customer.objects", "", "", "def test_home(client, headers):",
                           "    client.get(nickname=headers.get('nick'), **headers)")},
     "a call the analysis cannot follow: {app}/tests.py:13"),
    # the model of a related manager, `customer.tickets.model`: the model whose relation
    # has that related name
    ({"services.py": services("def open_ticket(customer, **fields):",
                              "    return customer.tickets.model(customer=customer, **fields)", "", "",
                              "def seed(customer):", "    open_ticket(customer, nickname=None)")}, None),
    ({"services.py": services("from django.db import models", "", "", "class VipCustomer(Customer):",
                              "    sponsor = models.ForeignKey(Ticket, on_delete=models.CASCADE, related_name='sponsored')",
                              "", "", "def sponsor(ticket):", "    return ticket.sponsored.model(sponsor=ticket, nickname=ticket.nickname)")},
     "may store None: {app}/services.py:12"),
    # a related manager's rows: those of the model whose relation has that related name
    ({"services.py": services("def open_ticket(customer, data):",
                              "    return customer.tickets.create(nickname=data.get('n'))", "", "",
                              "class VipCustomer(Customer):", "    def open_ticket(self, data):",
                              "        return self.tickets.create(nickname=data.get('n'))")}, None),
    ({"services.py": services("from django.db import models", "", "", "class VipCustomer(Customer):",
                              "    sponsor = models.ForeignKey(Ticket, on_delete=models.CASCADE, related_name='sponsored')",
                              "", "", "def sponsor(ticket, data):", "    return ticket.sponsored.create(nickname=data.get('n'))")},
     "may store None: {app}/services.py:12"),
    # an attribute set on a mixin that only views derive from (one on a base the analysis
    # cannot load) is no field; mixed into a model, it may be
    ({"views.py": services("from django.views import View", "from unloadable.views import PermissionRequired", "", "",
                           "class ActionsMixin:", "    def bind_actions(self, actions):",
                           "        for verb, method in actions.items():",
                           "            setattr(self, verb, getattr(self, method))", "", "",
                           "class CustomerView(ActionsMixin, PermissionRequired, View):", "    pass")}, None),
    ({"views.py": services("from django.views import View", "", "", "class ActionsMixin:",
                           "    def bind_actions(self, actions):", "        for verb, method in actions.items():",
                           "            setattr(self, verb, getattr(self, method))", "", "",
                           "class CustomerView(ActionsMixin, View):", "    pass", "", "",
                           "class VipCustomer(ActionsMixin, Customer):", "    pass")},
     "a call the analysis cannot follow: {app}/views.py:10"),
    # `{...} if x else {}`: the keys of either branch
    ({"hooks.py": services("def notify(hooks, customer, urgent):",
                           "    hooks.push(customer, **({'priority': 'high'} if urgent else {}))")}, None),
    ({"hooks.py": services("def notify(hooks, customer, anonymous):",
                           "    hooks.push(customer, **({'nickname': None} if anonymous else {}))")},
     "a call the analysis cannot follow: {app}/hooks.py:5"),
    # a dict comprehension: the field names its key's text starts with
    ({"services.py": services("def seed(options):",
                              "    return Customer.objects.create(**{f'profile__{k}': v for k, v in options.items()})")},
     None),
    ({"services.py": services("def seed(options):",
                              "    return Customer.objects.create(**{f'nick{k}': v for k, v in options.items()})")},
     "a call the analysis cannot follow: {app}/services.py:5"),
    # an attribute name of which only the start is known names only the fields that
    # begin so
    ({"flags.py": services("def add_flags(cls, flags):", "    for flag in flags:",
                           "        setattr(cls, f'request_{flag}', property(lambda self: flag in self.flags))",
                           "    return cls")}, None),
    ({"flags.py": services("def reset(customer, part):", "    setattr(customer, f'nick{part}', None)")},
     "a call the analysis cannot follow: {app}/flags.py:5"),
    # names from a module's literal list, less some: only those
    ({"cloning.py": services("CLONED = ['email', 'bio']", "", "", "def clone(customer, source, skip=None):",
                             "    names = CLONED", "    if skip:", "        names = [name for name in names if name not in skip]",
                             "    for name in names:", "        setattr(customer, name, getattr(source, name))")}, None),
    ({"cloning.py": services("CLONED = ['email', 'nickname']", "", "", "def clone(customer, source, skip=None):",
                             "    names = CLONED", "    if skip:", "        names = [name for name in names if name not in skip]",
                             "    for name in names:", "        setattr(customer, name, getattr(source, name))")},
     "may store None: {app}/cloning.py:12"),
    # the names a class declares for its subclasses to set, beside a base of a library
    # the analysis cannot load: those the project's classes give; `cls.objects` in it is
    # the manager of the models it is mixed into
    ({"codes.py": services("from django.db import models", "from unloadable.models import TimeStamped", "", "",
                           "class ScopedCode:", "    code_scope = ()", "", "    @classmethod",
                           "    def taken(cls, **scope):", "        lookups = {}", "        for field in cls.code_scope:",
                           "            lookups[field] = scope[field]", "        return cls.objects.filter(**lookups).exists()",
                           "", "", "class Voucher(ScopedCode, TimeStamped, models.Model):",
                           "    code_scope = ('email',)", "    email = models.EmailField()")}, None),
    ({"codes.py": services("from django.db import models", "from unloadable.models import TimeStamped", "", "",
                           "class ScopedCode:", "    code_scope = ()", "", "    @classmethod",
                           "    def taken(cls, **scope):", "        lookups = {}", "        for field in cls.code_scope:",
                           "            lookups[field] = scope[field]", "        return cls.objects.filter(**lookups).exists()",
                           "", "", "class VipCustomer(ScopedCode, TimeStamped, Customer):", "    code_scope = ('nickname',)")},
     "expects None: {app}/codes.py:16"),
    # a model standing on a base of a library the analysis cannot load, its custom
    # manager method made from a QuerySet, and a proxy of it built from outside data
    ({"notes.py": services("from django.db import models", "from stampkit.models import TimeStampedModel", "", "",
                           "class NoteQuerySet(models.QuerySet):", "    def add(self, **kwargs):",
                           "        kwargs.pop('state', None)", "        return super().create(**kwargs)", "", "",
                           "class Note(TimeStampedModel):", "    nickname = models.CharField(max_length=40)",
                           "    objects = NoteQuerySet.as_manager()", "", "",
                           "class ApiNote(Note):", "    class Meta:", "        proxy = True", "", "",
                           "def record(data, client):", "    Note.objects.add(**data)",
                           "    return ApiNote(**client.note().get())")},
     None),
    ({"notes.py": services("from django.db import models", "", "", "class NoteQuerySet(models.QuerySet):",
                           "    def add(self, **kwargs):", "        kwargs.pop('state', None)",
                           "        return super().create(**kwargs)", "", "",
                           "class VipCustomer(Customer):", "    objects = NoteQuerySet.as_manager()", "", "",
                           "def record(data):", "    return VipCustomer.objects.add(**data)")},
     "may store None: {app}/notes.py:18"),
    # a mapping a class attribute holds, where the class stands on a library's base
    ({"search.py": services("from searchkit import FacetedSearch", "", "", "class CustomerSearch(FacetedSearch):",
                            "    highlight = {'encoder': 'html', 'number_of_fragments': 1}", "",
                            "    def query(self, search, query):", "        return search.highlight_options(**self.highlight)")},
     None),
    ({"search.py": services("from searchkit import FacetedSearch", "", "", "class CustomerSearch(FacetedSearch):",
                            "    highlight = {'encoder': 'html', 'nickname': None}", "",
                            "    def query(self, search, query):", "        return search.highlight_options(**self.highlight)")},
     "a call the analysis cannot follow: {app}/search.py:11"),
    # `.format(**mapping)` on a receiver inference cannot name is string formatting,
    # unless a class of the project defines a method of that name
    ({"tests.py": services("class PageTests:", "    def check(self, pages, context):",
                           "        return {url.format(**context): code for url, code in pages.items()}")},
     None),
    ({"tests.py": services("class Label:", "    def format(self, **values):", "        return Customer(**values)", "", "",
                           "class PageTests:", "    def check(self, pages, context):",
                           "        return {url.format(**context): code for url, code in pages.items()}")},
     "a call the analysis cannot follow: {app}/tests.py:11"),
    # the rows a manager's method gives, also through a parameter its callers pass them for
    ({"services.py": services("def apply(ticket, data):", "    ticket.nickname = data.get('nick')", "    ticket.save()", "", "",
                              "def sync(data):", "    ticket, _ = Ticket.objects.get_or_create(pk=data['pk'])",
                              "    ticket.nickname = data.get('nick')", "    apply(Ticket.objects.get(pk=data['pk']), data)")},
     None),
    ({"services.py": services("def apply(ticket, data):", "    ticket.nickname = data.get('nick')", "    ticket.save()", "", "",
                              "def sync(data):", "    ticket, _ = Customer.objects.get_or_create(pk=data['pk'])",
                              "    ticket.nickname = data.get('nick')", "    apply(Ticket.objects.get(pk=data['pk']), data)")},
     "may store None: {app}/services.py:11"),
    # an item of a module constant's mapping whose every value is text
    ({"services.py": services("LABELS = {'ok': {'label': 'Fine'}, 'bad': {'label': 'Broken'}}", "", "",
                              "def mark(customer, status):", "    customer.nickname = LABELS[status]['label']")}, None),
    ({"services.py": services("LABELS = {'ok': {'label': 'Fine'}, 'bad': {'label': None}}", "", "",
                              "def mark(customer, status):", "    customer.nickname = LABELS[status]['label']")},
     "may store None: {app}/services.py:8"),
    # a task's `.delay(...)` runs the task's function with its keywords (imported relatively)
    ({"tasks.py": services("from celery import shared_task", "", "", "@shared_task",
                           "def refresh_profile(nickname, customer_id=None):", "    return len(nickname or '')"),
      "views.py": "from .tasks import refresh_profile\n\n\ndef on_login(request):\n"
                  "    refresh_profile.delay(nickname=request.headers.get('X-Nick'), customer_id=1)\n"}, None),
    ({"tasks.py": services("from celery import shared_task", "", "", "@shared_task",
                           "def refresh_profile(customer_id, **values):",
                           "    Customer.objects.filter(pk=customer_id).update(**values)"),
      "views.py": "from .tasks import refresh_profile\n\n\ndef on_login(request):\n"
                  "    refresh_profile.delay(nickname=request.headers.get('X-Nick'), customer_id=1)\n"},
     "may store None: {app}/views.py:5"),
    # a condition combined from unknown keys and filtered only on a manager's own model
    ({"values.py": services("from django.db import models", "", "", "class LabelManager(models.Manager):",
                            "    def matching(self, rows):", "        query = models.Q()", "        for row in rows:",
                            "            query |= models.Q(**row)", "        return self.filter(query)", "", "",
                            "class Label(models.Model):", "    nickname = models.CharField(max_length=40)",
                            "    objects = LabelManager()")},
     None),
    ({"values.py": services("from django.db import models", "", "", "class LabelManager(models.Manager):",
                            "    def matching(self, rows):", "        query = models.Q()", "        for row in rows:",
                            "            query |= models.Q(**row)", "        return self.filter(query)", "", "",
                            "class VipCustomer(Customer):", "    objects = LabelManager()")},
     "a call the analysis cannot follow: {app}/values.py:11"),
    # a key ending in a lookup that Django refuses None for (`__in`): no None reaches the field
    ({"filters.py": services("class ChoiceFilter:", "    def __init__(self, field):", "        self.field = field", "",
                             "    def filter(self, qs, value):", "        return qs.filter(**{f'{self.field}__in': value})")},
     None),
    ({"filters.py": services("class ChoiceFilter:", "    def __init__(self, field):", "        self.field = field", "",
                             "    def filter(self, qs, value):", "        return qs.filter(**{f'{self.field}': value})")},
     "a call the analysis cannot follow: {app}/filters.py:9"),
    # an object written into, a parameter annotated with its class: rows of that class
    ({"sync.py": annotated_fill("Ticket")}, None),
    ({"sync.py": annotated_fill("Customer")}, "may store None: {app}/sync.py:13"),
    # a method no QuerySet, manager or project class has, on an object the analysis
    # cannot name, gives no QuerySet: its update() is a plain mapping's
    ({"forms.py": SETTINGS_FORM}, None),
    ({"forms.py": SETTINGS_FORM,
      "managers.py": services("from django.db import models", "", "", "class CustomerQuerySet(models.QuerySet):",
                              "    def freeze(self):", "        return self.filter(email__endswith='.frozen')")},
     "a call the analysis cannot follow: {app}/forms.py:11"),
    # a copy of every field of a row of the model, the rows fetched, looped over, joined
    # into sets, or made by a test factory of the model
    ({"services.py": COPY_ROWS.replace("{other}", "Customer"),
      "factories.py": "import factory\n\nfrom {app}.models import Customer\n\n\n"
                      "class CustomerFactory(factory.django.DjangoModelFactory):\n    class Meta:\n"
                      "        model = Customer\n",
      "tests.py": "from {app}.factories import CustomerFactory\nfrom {app}.services import copy_customer\n\n\n"
                  "def test_copy():\n    copy_customer(CustomerFactory(), email='b@example.com')\n"}, None),
    ({"services.py": COPY_ROWS.replace("{other}", "Customer") + "\n\ndef copy_tickets():\n"
                     "    return [copy_customer(t, email='t') for t in Ticket.objects.filter(nickname='x')]\n"},
     "may store None: {app}/services.py:9"),
    # a serializer that a read-only viewset returns as its class only shows rows, whatever
    # hooks a mixin of it defines
    ({"serializers.py": services("from rest_framework import serializers", "", "",
                                 "class CustomerSerializer(serializers.ModelSerializer):", "    class Meta:",
                                 "        model = Customer", "        fields = ['email', 'nickname']"),
      "views.py": READ_ONLY_VIEWS.replace("{base}", "ReadOnlyModelViewSet")}, None),
    ({"serializers.py": services("from rest_framework import serializers", "", "",
                                 "class CustomerSerializer(serializers.ModelSerializer):", "    class Meta:",
                                 "        model = Customer", "        fields = ['email', 'nickname']"),
      "views.py": READ_ONLY_VIEWS.replace("{base}", "ModelViewSet")}, "may store None: {app}/serializers.py:10"),
    # a test's parameter takes the cases its pytest.mark.parametrize lists
    ({"tests.py": services("import pytest", "", "",
                           "@pytest.mark.parametrize('fields, active', [({'email': 'a@example.com'}, True),",
                           "                                            pytest.param({}, False, id='bare')])",
                           "def test_join(fields, active):", "    Customer.objects.create(**fields)")}, None),
    ({"tests.py": services("import pytest", "", "",
                           "@pytest.mark.parametrize('fields, active', [({'email': 'a@example.com'}, True),",
                           "                                            pytest.param({'nickname': None}, False)])",
                           "def test_join(fields, active):", "    Customer.objects.create(**fields)")},
     "may store None: {app}/tests.py:8"),
    # setattr over the items of the mappings a helper's callers hand in beside their
    # instances: the keys of the dicts they build or append, one call level up
    ({"db.py": BULK_UPDATE, "services.py": bulk_callers("{'email': row['email']}"),
      "tests.py": "from unittest import mock\n\nfrom {app}.db import update_in_bulk\n\n\n"
                  "def test_update_in_bulk():\n    row = mock.Mock()\n"
                  "    update_in_bulk([row, row], [{'first': 1}, {'second': 2}])\n"}, None),
    ({"db.py": BULK_UPDATE, "services.py": bulk_callers("{'nickname': row.get('nick')}")},
     "may store None: {app}/db.py:8"),
    # a test comparing an item of a serializer's output with None: shown rows of no
    # model expect nothing of the field, a customer's do
    ({"tests.py": SHOWN_ROWS.replace("{shown}", "into_namedtuple(rows[0])")}, None),
    ({"tests.py": SHOWN_ROWS.replace("{shown}", "Customer(email=rows[0])")}, "expects None: {app}/tests.py:19"),
    # a class loaded by a settings path, given the options the project's settings give
    ({"backends.py": PUSH_BACKENDS, "settings.py": "PUSH_OPTIONS = {'url': 'amqp://localhost/'}\n"}, None),
    ({"backends.py": PUSH_BACKENDS, "settings.py": "import os\n\nPUSH_OPTIONS = {'nickname': os.environ.get('NICK')}\n"},
     "a call the analysis cannot follow: {app}/backends.py:18"),
    # a test factory whose model is given by its label, handed keywords not known
    ({"factories.py": LABELLED_FACTORY.replace("{model}", "Ticket")}, None),
    ({"factories.py": LABELLED_FACTORY.replace("{model}", "Customer")},
     "a call the analysis cannot follow: {app}/factories.py:13"),
], ids=["router-as-view", "router-other-call", "view-filter-fields-other", "view-filter-fields-names-it", "self-user-model", "self-model", "param-other-model", "param-model", "manager-other-model",
        "manager-model", "module-format", "module-mapping", "library-logger", "library-serializer-class",
        "test-client", "field-class-table", "context-update", "throwaway", "saved", "request-text-local",
        "request-none-local", "valid-form-text", "unvalidated-form", "translated-format", "guarded-lookup",
        "module-getter-model", "module-getter-other-model", "settings-key", "settings-key-field",
        "guarded-by-callers", "unguarded-by-callers", "path-text", "path-or-none", "serializer-shown",
        "serializer-written", "framework-list", "framework-update",
        "framework-other-library", "instance-shown", "instance-shown-saved", "kwargs-key", "kwargs-key-field",
        "none-attribute-key", "none-attribute-key-field", "chain-other-model", "chain-model",
        "container-attribute", "instance-attribute", "relation-read-user", "relation-read-user-name", "relation-read-user-setting", "relation-read-model", "user-related-manager", "other-user-related-manager", "row-text", "row-nullable", "config-mixin", "model-mixin",
        "descriptor-instance", "descriptor-unknown", "self-table-other-class", "self-table-model",
        "held-dataclass", "held-row", "class-pattern-other-model", "class-pattern-model", "app-label-pattern-other-model",
        "app-label-pattern-model", "own-related-other-model", "own-related-model", "slug-field-names", "slug-field-named", "slug-field-unique-set",
        "setting-class", "setting-class-model", "made-by-model-other", "made-by-model-held", "made-by-model",
        "own-related-inherited-other", "own-related-inherited", "builtin-read-keys", "builtin-read-field",
        "validated-data-read-only", "validated-data-writable", "unknown-client", "meta-model-throwaway",
        "meta-model-saved", "update-other-model", "update-storage-name", "update-none", "module-constant-keys",
        "module-constant-changed", "or-empty-keys", "or-empty-none", "test-client-fixture", "test-other-param",
        "test-client-own-fixture", "related-manager-other-model", "related-manager-model", "related-rows-other-model",
        "related-rows-model", "view-mixin", "view-mixin-in-model", "either-branch-keys", "either-branch-none", "comprehension-keys",
        "comprehension-keys-of-field",
        "name-prefix", "name-prefix-of-field", "filtered-module-list", "filtered-module-list-field", "declared-names",
        "declared-names-field", "unloaded-base-model", "queryset-manager-model", "library-base-mapping",
        "library-base-mapping-names-it", "text-format", "project-format", "fetched-rows-other-model", "fetched-rows-model",
        "constant-item-text", "constant-item-none", "task-delay",
        "task-delay-stores", "condition-other-model", "condition-model", "lookup-refusing-none", "lookup-by-computed-name", "annotated-param-other-model",
        "annotated-param-model", "library-method-update", "project-method-update", "copied-rows", "copied-rows-of-other-model", "read-only-viewset", "writing-viewset", "parametrized-keys",
        "parametrized-none", "bulk-update-keys", "bulk-update-field", "shown-rows-of-no-model",
        "shown-rows-of-model", "setting-options", "setting-options-name-it",
        "labelled-factory-other-model", "labelled-factory-model"])
def test_a_place_stops_the_field_only_where_it_reaches_it(tmp_path, enter_project, files, stop):
    assert shop_stop(tmp_path, enter_project, NICKNAME, files) == stop


def remembered_author(author, attribute="username"):
    """A signal receiver copying its author's name onto the customer it is handed."""
    return services("def remember_author(sender, **kwargs):", "    customer = kwargs['customer']",
                    f"    author = {author}", "    if author:", f"        customer.nickname = author.{attribute}")


# A view counting customers by the filters its callers hand on.
CUSTOMER_STATS = services("class CustomerStats:", "    def get_context_data(self, **kwargs):",
                          "        filters = kwargs.get('filters', {})", "        return self.get_stats(filters)", "",
                          "    def get_stats(self, filters):", "        return Customer.objects.filter(**filters).count()")


# The true blockers of Customer.nickname, each named for its own line, before any place
# the analysis cannot follow; each with a control that the fix passes.
@pytest.mark.parametrize("files, stop", [
    # setattr with the literal field names its callers pass
    ({"services.py": services("def reset(customer, field):", "    setattr(customer, field, None)", "", "",
                              "def forget(customer):", "    reset(customer, 'nickname')")},
     "may store None: {app}/services.py:5"),
    ({"services.py": services("def reset(customer, field):", "    setattr(customer, field, None)", "", "",
                              "def forget(customer):", "    reset(customer, 'email')")}, None),
    # request text without a text default, handed on through **kwargs into a copy of a
    # mapping written into the model
    ({"services.py": services("def invite(request, rows):",
                              "    return build(rows, nickname=request.GET.get('nick', None))", "", "",
                              "def build(rows, **extra):", "    made = []", "    for row in rows:",
                              "        data = {'email': row}", "        data.update(extra)",
                              "        made.append(Customer(**data))", "    return made")},
     "may store None: {app}/services.py:5"),
    ({"services.py": services("def invite(request, rows):",
                              "    return build(rows, nickname=request.GET.get('nick', ''))", "", "",
                              "def build(rows, **extra):", "    made = []", "    for row in rows:",
                              "        data = {'email': row}", "        data.update(extra)",
                              "        made.append(Customer(**data))", "    return made")}, None),
    # a copy of another object's nullable value
    ({"services.py": services("def promote(pk):", "    ticket = Ticket.objects.get(pk=pk)",
                              "    return Customer.objects.create(email='a@example.com', nickname=ticket.nickname)")},
     "may store None: {app}/services.py:6"),
    # a serializer field that takes null, an item its validate() sets to None
    ({"serializers.py": serializer("    nickname = serializers.CharField(allow_null=True, required=False)", "")},
     "may store None: {app}/serializers.py:8"),
    ({"serializers.py": serializer("    nickname = serializers.CharField(required=False)", "")}, None),
    # a model serializer of the project's own framework, whose text field turns every
    # value into text, or hands on the value as sent
    ({"framework.py": OWN_FRAMEWORK.format(conversion=TEXT_CONVERSION), "validators.py": OWN_VALIDATOR}, None),
    ({"framework.py": OWN_FRAMEWORK.format(conversion="    pass\n"), "validators.py": OWN_VALIDATOR},
     "may store None: {app}/validators.py:10"),
    # a value whose method was called before it is written, which None has not
    ({"services.py": services("def rename(customer, nickname):", "    nickname.encode('ascii')",
                              "    customer.nickname = nickname", "    customer.save()")}, None),
    ({"services.py": services("def rename(customer, nickname):", "    if nickname:", "        nickname.encode('ascii')",
                              "    customer.nickname = nickname", "    customer.save()")},
     "may store None: {app}/services.py:7"),
    # a field of its own that hands on the value as sent, or turns it into text
    ({"framework.py": OWN_FRAMEWORK.format(conversion=TEXT_CONVERSION),
      "validators.py": own_validator("    nickname = WritableField(required=False)", "")},
     "may store None: {app}/validators.py:12"),
    ({"framework.py": OWN_FRAMEWORK.format(conversion=TEXT_CONVERSION),
      "validators.py": own_validator("    nickname = CharField(required=False)", "")}, None),
    # the framework's own write given what the fields give, and given None for the
    # fields a client left out
    ({"framework.py": FILLING_FRAMEWORK.format(conversion=TEXT_CONVERSION), "validators.py": OWN_VALIDATOR},
     "a call the analysis cannot follow: {app}/framework.py:53"),
    ({"serializers.py": serializer("    def validate(self, attrs):", "        attrs['nickname'] = None",
                                   "        return attrs", "", meta=("model = Customer", "fields = ['email']"))},
     "may store None: {app}/serializers.py:9"),
    ({"serializers.py": serializer("    def validate(self, attrs):", "        attrs['nickname'] = ''",
                                   "        return attrs", "", meta=("model = Customer", "fields = ['email']"))}, None),
    # an update of the rows a QuerySet selects
    ({"services.py": services("def rename(data):",
                              "    Customer.objects.filter(email=data['email']).update(nickname=data.get('nick'))")},
     "may store None: {app}/services.py:5"),
    ({"services.py": services("def rename(data):",
                              "    Customer.objects.filter(email=data['email']).update(nickname=data.get('nick') or '')")},
     None),
    # a model's own save() that writes None
    ({"models_extra.py": services("class VipCustomer(Customer):", "    def save(self, *args, **kwargs):",
                                  "        self.nickname = self.nickname.strip() or None",
                                  "        super().save(*args, **kwargs)")},
     "may store None: {app}/models_extra.py:6"),
    # JSON of an outside service read with .get(key)
    ({"sync.py": services("import requests", "", "", "def sync(email):",
                          "    payload = requests.get('https://accounts.example.com/me').json()",
                          "    return Customer.objects.create(email=email, nickname=payload.get('nick'))")},
     "may store None: {app}/sync.py:9"),
    # an attribute read off an object whose class cannot be known (what a signal hands on
    # in **kwargs) is a value the analysis cannot follow, named after a true blocker; read
    # off a row of a known model, or under the field's own name, it is a copy of another
    # field's value
    ({"signals.py": remembered_author("kwargs['author']"),
      "tests.py": services("from django.test import TestCase", "", "", "class CustomerTests(TestCase):",
                           "    def test_anonymous(self):", "        customer = Customer.objects.get(email='a@example.com')",
                           "        self.assertIsNone(customer.nickname)")},
     "expects None: {app}/tests.py:10"),
    ({"signals.py": remembered_author("kwargs['author']")}, "a call the analysis cannot follow: {app}/signals.py:8"),
    ({"signals.py": remembered_author("Ticket.objects.get(pk=kwargs['ticket_id'])", "nickname")},
     "may store None: {app}/signals.py:8"),
    ({"signals.py": remembered_author("kwargs['author']", "nickname")}, "may store None: {app}/signals.py:8"),
    # a true blocker is named before a place the analysis cannot follow, wherever it stands
    ({"a_hooks.py": services("def publish(customer, hooks):", "    hooks.push(nickname=customer.describe())"),
      "services.py": services("def tidy(customer):", "    customer.nickname = customer.nickname.strip() or None")},
     "may store None: {app}/services.py:5"),
    ({"a_hooks.py": services("def publish(customer, hooks):", "    hooks.push(nickname=customer.describe())")},
     "a call the analysis cannot follow: {app}/a_hooks.py:5"),
    # a lookup by keys that cannot be known is a call the analysis cannot follow, named
    # after a mapping whose own item may write None, though it takes keys not known too
    ({"a_views.py": services("def search(form):", "    return Customer.objects.filter(**form.get_filters())"),
      "services.py": services("def register(data, profile):",
                              "    values = {'email': data['email'], 'nickname': profile.nickname}",
                              "    values.update(data.get('extra') or {})", "    return Customer(**values)")},
     "may store None: {app}/services.py:7"),
    ({"a_views.py": services("def search(form):", "    return Customer.objects.filter(**form.get_filters())"),
      "services.py": services("def register(data, profile):",
                              "    values = {'email': data['email'], 'nickname': profile.nickname or ''}",
                              "    values.update(data.get('extra') or {})", "    return Customer(**values)")},
     "a call the analysis cannot follow: {app}/a_views.py:5"),
    # so is a lookup by a parameter whose keys the project's callers give unknown
    ({"a_stats.py": CUSTOMER_STATS,
      "services.py": services("def register(data, profile):",
                              "    return Customer(email=data['email'], nickname=profile.nickname)")},
     "may store None: {app}/services.py:5"),
    ({"a_stats.py": CUSTOMER_STATS}, "a call the analysis cannot follow: {app}/a_stats.py:10"),
    # a copy of a mapping its callers give, with an item that may be None, named where
    # the copy is stored
    ({"services.py": services("def invite(data):", "    data_copy = data.copy()",
                              "    data_copy['nickname'] = data.get('nickname', None)", "    return Customer(**data_copy)",
                              "", "", "def signup(request):", "    return invite({'email': request.POST['email']})")},
     "may store None: {app}/services.py:7"),
    ({"services.py": services("def invite(data):", "    data_copy = data.copy()",
                              "    data_copy['nickname'] = data.get('nickname') or ''", "    return Customer(**data_copy)",
                              "", "", "def signup(request):", "    return invite({'email': request.POST['email']})")},
     None),
    # a model's copy of a related object's nullable value, and of it made text
    ({"models_extra.py": services("from django.db import models", "", "", "class VipCustomer(Customer):",
                                  "    ticket = models.ForeignKey(Ticket, on_delete=models.CASCADE)", "",
                                  "    def sync(self):", "        self.nickname = self.ticket.nickname")},
     "may store None: {app}/models_extra.py:11"),
    ({"models_extra.py": services("from django.db import models", "", "", "class VipCustomer(Customer):",
                                  "    ticket = models.ForeignKey(Ticket, on_delete=models.CASCADE)", "",
                                  "    def sync(self):", "        self.nickname = self.ticket.nickname or ''")}, None),
    # a copy of a related row's text field declared without null=True: "" when empty
    ({"models_extra.py": services("from django.db import models", "", "", "class VipCustomer(Customer):",
                                  "    referrer = models.ForeignKey(Customer, on_delete=models.CASCADE)", "",
                                  "    def sync(self):", "        self.nickname = self.referrer.bio")}, None),
    # a model's own save() that writes text, and an outside service's value made text
    ({"models_extra.py": services("class VipCustomer(Customer):", "    def save(self, *args, **kwargs):",
                                  "        self.nickname = self.nickname or ''",
                                  "        super().save(*args, **kwargs)")}, None),
    ({"sync.py": services("import requests", "", "", "def sync(email):",
                          "    payload = requests.get('https://accounts.example.com/me').json()",
                          "    return Customer.objects.create(email=email, nickname=payload.get('nick') or '')")}, None),
    # a serializer's Meta that derives from its base's inherits the model it names
    ({"serializers.py": services("from rest_framework import serializers", "", "",
                                 "class CustomerSerializer(serializers.ModelSerializer):", "    class Meta:",
                                 "        model = Customer", "        fields = ['email']", "", "",
                                 "class StaffCustomerSerializer(CustomerSerializer):",
                                 "    class Meta(CustomerSerializer.Meta):",
                                 "        fields = [*CustomerSerializer.Meta.fields, 'nickname']")},
     "may store None: {app}/serializers.py:15"),
    ({"serializers.py": services("from rest_framework import serializers", "", "",
                                 "class TicketSerializer(serializers.ModelSerializer):", "    class Meta:",
                                 "        model = Ticket", "        fields = ['customer']", "", "",
                                 "class StaffTicketSerializer(TicketSerializer):",
                                 "    class Meta(TicketSerializer.Meta):",
                                 "        fields = [*TicketSerializer.Meta.fields, 'nickname']")}, None),
    # a value a test has made one of a choices enumeration's values, or set otherwise
    ({"services.py": services("from django.db import models", "", "", "class Tone(models.TextChoices):",
                              "    CALM = 'calm', 'Calm'", "    LOUD = 'loud', 'Loud'", "", "",
                              "def rename(customer, tone=None):", "    if tone not in Tone.values:",
                              "        tone = Tone.CALM", "    customer.nickname = tone", "    customer.save()", "", "",
                              "def on_change(customer, request):", "    rename(customer, request.GET.get('tone'))")},
     None),
    ({"services.py": services("from django.db import models", "", "", "class Tone(models.TextChoices):",
                              "    CALM = 'calm', 'Calm'", "    LOUD = 'loud', 'Loud'", "    __empty__ = 'Unset'", "", "",
                              "def rename(customer, tone=None):", "    if tone not in Tone.values:",
                              "        tone = Tone.CALM", "    customer.nickname = tone", "    customer.save()", "", "",
                              "def on_change(customer, request):", "    rename(customer, request.GET.get('tone'))")},
     "may store None: {app}/services.py:16"),
], ids=["setattr-callers", "setattr-other-name", "kwargs-copy", "kwargs-copy-text", "copied-nullable",
        "allow-null", "declared-not-null", "own-framework-text", "own-framework-none", "method-called-before", "method-called-if-given",
        "own-framework-declared-none", "own-framework-declared-text", "own-framework-fills-none", "validate-none", "validate-text", "queryset-update-none",
        "queryset-update-text", "own-save", "outside-json",
        "unknown-object-after-blocker", "unknown-object", "known-object", "unknown-object-same-name",
        "blocker-first", "cannot-follow", "unknown-keys-after-item", "unknown-keys-lookup",
        "callers-unknown-keys-after-item", "callers-unknown-keys", "mapping-copy-none",
        "mapping-copy-text", "related-copy", "related-copy-text", "related-copy-not-null", "own-save-text",
        "outside-json-text", "inherited-meta",
        "inherited-meta-other-model", "choices-member", "choices-with-empty"])
def test_the_true_blocker_is_named(tmp_path, enter_project, files, stop):
    assert shop_stop(tmp_path, enter_project, NICKNAME, files) == stop


# A call chained after one that writes a mapping into a model's rows or looks its rows
# up by one: the proof reads that call, as it reads the code written in two statements.
# (what the module defines first, the chain, the chain in two statements, what stops
# the fix) of a mapping `params` its function is given; {model} names the model and
# {fetch} a function of the module that looks its rows up.
FETCH = ("def {fetch}(**kwargs):", "    return {model}.objects.filter(**kwargs)", "", "")
CHAINS = [
    (FETCH, "{fetch}(**params).get()", ("rows = {fetch}(**params)", "rows.get()"), "expects None"),
    ((), "{model}.objects.filter(**params).first()",
     ("rows = {model}.objects.filter(**params)", "rows.first()"), "expects None"),
    ((), "{model}.objects.create(**params).save()",
     ("row = {model}.objects.create(**params)", "row.save()"), "may store None"),
    ((), "{model}.objects.update_or_create(defaults=params)[0].save()",
     ("row = {model}.objects.update_or_create(defaults=params)[0]", "row.save()"), "may store None"),
    ((), "{model}.objects.filter(pk=1, **params).exclude(pk=2)",
     ("rows = {model}.objects.filter(pk=1, **params)", "rows.exclude(pk=2)"), "expects None"),
    # the outer call's own keyword is no write of the mapping
    (FETCH, "{fetch}(**params).get(pk=1)", ("rows = {fetch}(**params)", "rows.get(pk=1)"), "expects None"),
]
CHAIN_IDS = ["fetch-get", "filter-first", "create-save", "update-or-create-save", "filter-exclude",
             "fetch-get-by-pk"]


def chained_use(prelude, statements, model):
    """The lines of `prelude` and of a function of `params` that runs `statements`, for
    `model`; the function is `use_<model>`."""
    names = {"model": model, "fetch": f"fetch_{model.lower()}"}
    return [line.format(**names) for line in (*prelude, f"def use_{model.lower()}(params):",
                                              *(f"    {statement}" for statement in statements))]


@pytest.mark.parametrize("prelude, chain, split, reason", CHAINS, ids=CHAIN_IDS)
def test_nullable_field_proof_reads_the_call_a_chain_starts_with(tmp_path, enter_project, prelude, chain, split,
                                                                 reason):
    stop = f"{reason}: {{app}}/services.py:{len(prelude) + 5}"
    for statements in ([chain], split):
        files = {"services.py": services(*chained_use(prelude, statements, "Customer"))}
        assert shop_stop(tmp_path, enter_project, NICKNAME, files) == stop


def chain_shop(root, split):
    """A shop whose every model has a nullable code that one chain of CHAINS uses
    (written in two statements where `split`), beside a shelf whose label nothing
    writes: root, and {line of a model's code: what stops its fix}."""
    models = ["from django.db import models", ""]
    uses = ["from shop.models import Customer, Order, Invoice, Coupon, Parcel, Voucher"]
    stops = {}
    for model, (prelude, chain, in_two, reason) in zip(["Customer", "Order", "Invoice", "Coupon", "Parcel",
                                                        "Voucher"], CHAINS):
        models += ["", f"class {model}(models.Model):", "    code = models.CharField(max_length=20, null=True)", ""]
        statements = in_two if split else [chain]
        uses += ["", "", *chained_use(prelude, statements, model)]
        stops[len(models) - 1] = f"{reason}: shop/services.py:{len(uses) - len(statements) + 1}"
    models += ["", "class Shelf(models.Model):", "    label = models.CharField(max_length=20, null=True)"]
    support.write_files(root, {"shop/__init__.py": None, "shop/models.py": "\n".join(models) + "\n",
                               "shop/services.py": "\n".join(uses) + "\n"})
    return root, stops


@pytest.mark.parametrize("split", [False, True], ids=["chained", "two-statements"])
def test_chains_on_the_host_roads(tmp_path, split):
    root, stops = chain_shop(tmp_path / "shop", split)
    for option in ("--suggest", "--diff", "--fix"):
        result = support.run_fresh("-m", "korvane.host", option, str(root), cwd=str(root), timeout=600)
        assert result.returncode in (0, 1), result.stderr[-3000:]
        assert "Skipped" not in result.stderr
        named = re.findall(r"^(?:Not fixed|No suggestion): shop/models.py:(\d+): C2000: (.*)$", result.stderr, re.M)
        assert {int(line): reason for line, reason in named} == stops, option
    # the module's other fix is made
    assert 'label = models.CharField(max_length=20, default="", blank=True)' in (root / "shop/models.py").read_text()


def test_modules_of_one_name_are_read_each_as_itself(tmp_path, enter_project):
    # two folders that are no packages hold a module of the same name: each place is
    # found again in its own module's tree (a package name no other test's project has:
    # astroid keeps the first tree it caches under a name for the whole process)
    root = enter_project(support.write_files(tmp_path / "site", {
        "store/__init__.py": None, "store/models.py": SHOP_MODELS,
        "scripts/mixins.py": "import sys\n\n\ndef main():\n    return sys.argv\n",
        "tools/mixins.py": "from store.models import Customer\n\n\ndef load(data):\n"
                           "    return Customer.objects.create(**data)\n"}))
    _, outcomes = fix_outcomes(root, ["scripts/mixins.py", "store/__init__.py", "store/models.py", "tools/mixins.py"], 1)
    assert c2000_stops(outcomes) == {("store/models.py", 6): "may store None: tools/mixins.py:5"}



ALERTS = {
    "hub/__init__.py": None,
    # a folder that is no package: its modules are read under their short names too
    "hub/alerts/models.py": "from django.db import models\n\nfrom .querysets import AlertQuerySet\n\n\n"
                            "class Alert(models.Model):\n    message = models.CharField(max_length=128)\n\n"
                            "    objects = AlertQuerySet.as_manager()\n",
    "hub/alerts/querysets.py": "from django.db import models\n\n\nclass AlertQuerySet(models.QuerySet):\n"
                               "    def add(self, **kwargs):\n        return super().create(**kwargs)\n",
    "hub/alerts/api.py": "from hub.alerts.models import Alert\n\n\ndef raise_alert(data):\n"
                         "    return Alert.objects.add(**data)\n",
    "hub/hooks/__init__.py": None,
}


@pytest.mark.parametrize("base, stop", [
    # an abstract class of another app that has the name of the model whose rows are added
    ("class Alert(models.Model):\n    created = models.DateTimeField(auto_now_add=True)\n\n"
     "    class Meta:\n        abstract = True\n", None),
    ("from hub.alerts.models import Alert\n", "may store None: hub/alerts/api.py:5"),
], ids=["other-app-class-of-that-name", "that-model"])
def test_a_subclass_is_one_of_the_class_in_its_own_module(tmp_path, enter_project, base, stop):
    # a package name of its own: astroid keeps the first tree it caches under a name
    hub = f"hub{next(support._module_numbers)}"
    hooks = ("from django.db import models\n\n" + base + "\n\nclass WebHook(Alert):\n"
             "    secret = models.CharField(max_length=255, blank=True, null=True)\n")
    texts = {path.replace("hub", hub): text and text.replace("hub", hub)
             for path, text in dict(ALERTS, **{"hub/hooks/models.py": hooks}).items()}
    root = enter_project(support.write_files(tmp_path / "site", texts))
    _, outcomes = fix_outcomes(root, sorted(texts), 1)
    line = hooks.splitlines().index("    secret = models.CharField(max_length=255, blank=True, null=True)") + 1
    found = c2000_stops(outcomes).get((f"{hub}/hooks/models.py", line))
    assert (found and found.replace(hub, "hub")) == stop

def model_form(*meta, body=(), base="forms.ModelForm"):
    return services("from django import forms", "", "", f"class CustomerForm({base}):", *body, "    class Meta:",
                    *(f"        {line}" for line in meta))


@pytest.mark.parametrize("files, stop", [
    # a ModelForm renders the field as one line where it includes it without a widget
    ({"forms.py": model_form("model = Customer", "fields = ['email', 'bio']")},
     "a form renders it as one line: {app}/forms.py:10"),
    ({"forms.py": model_form("model = Customer", "fields = '__all__'")},
     "a form renders it as one line: {app}/forms.py:10"),
    ({"forms.py": model_form("model = Customer", "exclude = ['email']")},
     "a form renders it as one line: {app}/forms.py:10"),
    ({"forms.py": model_form("model = Customer", "exclude = ['bio']")}, None),
    ({"forms.py": model_form("model = Customer", "fields = ['email', 'bio']",
                             "widgets = {'bio': forms.Textarea(attrs={'rows': 4})}")}, None),
    ({"forms.py": model_form("model = Customer", "fields = ['email', 'bio']",
                             body=["    bio = forms.CharField(widget=forms.Textarea)", ""])}, None),
    ({"forms.py": model_form("model = Ticket", "fields = '__all__'")}, None),
    # a form made by a factory, a view that edits the model through one
    ({"forms.py": services("from django.forms import modelform_factory", "",
                           "CustomerForm = modelform_factory(Customer, fields=['bio'])")},
     "a form renders it as one line: {app}/forms.py:6"),
    ({"views.py": services("from django.views.generic import UpdateView", "", "",
                           "class CustomerUpdate(UpdateView):", "    model = Customer", "    fields = ['email', 'bio']")},
     "a form renders it as one line: {app}/views.py:9"),
    # a filter set names it
    ({"filters.py": services("import django_filters", "", "", "class CustomerFilter(django_filters.FilterSet):",
                             "    class Meta:", "        model = Customer", "        fields = {'bio': ['icontains']}")},
     "a filter set names it: {app}/filters.py:10"),
    # project code keyed on the CharField class; a form field class of that name is not it
    ({"filters.py": "from django.db import models\n\nFILTER_OVERRIDES = {models.CharField: {'lookup_expr': 'in'}}\n"},
     "code keys on the CharField class: {app}/filters.py:3"),
    ({"checks.py": "from django.db.models import CharField\n\n\ndef is_text(field):\n"
                   "    return isinstance(field, CharField)\n"},
     "code keys on the CharField class: {app}/checks.py:5"),
    ({"checks.py": "from django import forms\n\n\ndef is_line(field):\n    return isinstance(field, forms.CharField)\n"},
     None),
    # the admin does not count: a textarea serves it there
    ({"admin.py": services("from django.contrib import admin", "from django.db import models",
                           "from django.forms import TextInput", "", "",
                           "@admin.register(Customer)", "class CustomerAdmin(admin.ModelAdmin):",
                           "    fields = ['email', 'bio']",
                           "    formfield_overrides = {models.CharField: {'widget': TextInput}}")}, None),
], ids=["fields", "all", "exclude-other", "excluded", "widget", "declared", "other-model", "factory", "view",
        "filter-set", "keyed-mapping", "isinstance", "form-field-class", "admin"])
def test_text_field_proof_of_one_use(tmp_path, enter_project, files, stop):
    assert shop_stop(tmp_path, enter_project, BIO, files) == stop
