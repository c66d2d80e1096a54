"""The host's fix road over the example project: a diff that writes nothing, fixes
written in place once, and a fixed project that raises none of the fixed codes."""
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import support

EXAMPLE = Path(__file__).resolve().parents[1] / "examples" / "bookshop"
# The codes the transformer's fixes answer.
FIXED_CODES = {"C2000", "C2002", "C2003", "C2006", "C2008", "C6002", "C8001",
               "C9000", "C9001", "C9002", "C9003"}
FINDING = re.compile(r"^(?P<path>\S+):(?P<line>\d+):\d+: (?P<code>C\d{4}) ")
# The settings codes whose fixes add a setting at the end of the module.
SETTINGS_CODES = {"C4010", "C4011", "C4012", "C4013", "C4014", "C4016", "C4017"}


def host(*args, cwd=None, **options):
    return support.run_fresh("-m", "korvane.host", *args, cwd=cwd, timeout=600, **options)


def snapshot(root):
    return {p: p.read_bytes() for p in sorted(root.rglob("*")) if p.is_file()}


def lines_found(root):
    result = host(str(root))
    return {(m["path"], int(m["line"]), m["code"])
            for m in map(FINDING.match, result.stdout.splitlines()) if m}


def codes_found(root):
    return {(path, code) for path, _, code in lines_found(root)}


def test_diff_writes_nothing_and_fix_is_stable(tmp_path):
    project = tmp_path / "bookshop"
    shutil.copytree(str(EXAMPLE), str(project))
    before = snapshot(project)
    found_lines = lines_found(project)
    found_before = {(path, code) for path, _, code in found_lines}

    diff = host("--diff", str(project))
    assert diff.returncode == 1, diff.stderr
    changed = re.findall(r"^\+\+\+ b/(\S+)", diff.stdout, re.M)
    assert changed and snapshot(project) == before

    first = host("--fix", str(project))
    assert first.returncode == 0, first.stderr
    assert re.findall(r"^fixed (\S+)$", first.stdout, re.M) == changed
    for path in changed:
        old = before[project / path].decode()
        new = (project / path).read_text()
        compile(new, path, "exec")
        assert support.comments_of(new) == support.comments_of(old), path
        # only the statements of fixable findings change; imports and the end of the
        # file take created code
        lines = [line for p, line, code in found_lines
                 if p == path and code in FIXED_CODES | SETTINGS_CODES]
        allowed = support.statement_lines(old, lines) | support.import_lines(old)
        replaced, inserted_before = support.changed_old_lines(old, new)
        assert replaced <= allowed, (path, sorted(replaced - allowed))
        assert all(line in allowed or line + 1 in allowed or line >= old.count("\n")
                   for line in inserted_before), path

    second = host("--fix", str(project))
    assert second.returncode == 0, second.stderr
    assert second.stdout.splitlines() == ["0 files written"]

    found_after = codes_found(project)
    fixed_before = {item for item in found_before if item[1] in FIXED_CODES}
    # all but the genre migration's reverse code: its forward code creates rows
    assert fixed_before and {item for item in found_after if item[1] in FIXED_CODES} == {
        ("catalog/migrations/0002_load_genres.py", "C8001")}
    assert ("Not fixed: catalog/migrations/0002_load_genres.py:28: C8001: the forward code creates rows: "
            "catalog/migrations/0002_load_genres.py:16") in first.stderr.splitlines()
    # the fixes raise nothing new
    assert found_after <= found_before


LENDING = Path(__file__).resolve().parent / "fixtures" / "writes" / "lending"
# The modules of the lending project that its fixes change.
LENDING_FIXED = ["loans/models.py", "loans/reports.py", "loans/services.py", "loans/views.py"]
# Copies of its reports module under names that git quotes.
LENDING_COPIES = ["loans/old reports.py", "loans/new\nreports.py", 'loans/say "hi".py']


def copy_of(source, target):
    shutil.copytree(str(source), str(target))
    return target


def crlf(path, data):
    return data.replace(b"\n", b"\r\n")


def latin_1_crlf(path, data):
    """Lines ending in CRLF, and the reports module in Latin-1 with an accented comment
    beside its fixed line."""
    if path.name != "reports.py":
        return crlf(path, data)
    commented = data.replace(b"return 0.0", "return 0.0  # aucun prêt".encode("latin-1"))
    return crlf(path, b"# -*- coding: latin-1 -*-\n" + commented)


def mixed_services(path, data):
    """Lines ending in CRLF, but for the first line of the services module."""
    data = crlf(path, data)
    return data.replace(b"\r\n", b"\n", 1) if path.name == "services.py" else data


@pytest.mark.parametrize("convert, left", [
    (lambda path, data: data, {}),
    (crlf, {}),
    (latin_1_crlf, {}),
    (mixed_services, {"loans/services.py": "its lines end in more than one way"}),
], ids=["lf", "crlf", "latin-1-crlf", "mixed-line-ends"])
def test_diff_applies_with_patch_and_git_apply_to_the_bytes_fix_writes(tmp_path, convert, left):
    project = copy_of(LENDING, tmp_path / "lending")
    reports = (project / "loans/reports.py").read_text()
    for path in LENDING_COPIES:
        (project / path).write_text(reports)
    for path in project.rglob("*.py"):
        path.write_bytes(convert(path, path.read_bytes()))
    before = snapshot_texts(project)
    diff = host("--diff", str(project), text=False)
    assert diff.returncode == 1, diff.stderr
    fixed = host("--fix", str(copy_of(project, tmp_path / "fixed")))
    assert fixed.returncode == 0, fixed.stderr
    assert len(fixed.stdout.splitlines()) == 8 - len(left)
    for path, reason in left.items():
        for stderr in (diff.stderr.decode(), fixed.stderr):
            assert "Skipped {}: {}".format(path, reason) in stderr.splitlines()
        assert b"+++ b/" + path.encode() not in diff.stdout.splitlines()
    patch_file = tmp_path / "fixes.patch"
    patch_file.write_bytes(diff.stdout)
    for tool in (["patch", "-p1", "-i"], ["git", "apply"]):
        target = copy_of(project, tmp_path / tool[0])
        applied = subprocess.run(tool + [str(patch_file)], cwd=str(target), capture_output=True,
                                 text=True, timeout=60)
        assert applied.returncode == 0, applied.stdout + applied.stderr
        assert snapshot_texts(target) == snapshot_texts(tmp_path / "fixed"), tool[0]
    after = snapshot_texts(tmp_path / "fixed")
    changed = {path for path in before if after[path] != before[path]}
    assert changed == set(LENDING_FIXED + LENDING_COPIES) - set(left)
    for path in changed:
        # each written file keeps its line ends
        assert set(re.findall(rb"\r?\n", after[path])) == set(re.findall(rb"\r?\n", before[path]))


def snapshot_texts(root):
    return {str(p.relative_to(root)): p.read_bytes() for p in sorted(root.rglob("*")) if p.is_file()}


def closed_pipe():
    read, write = os.pipe()
    os.close(read)
    return write


@pytest.mark.parametrize("option, output, status, last_line", [
    ("--diff", closed_pipe, 141, None),
    ("--fix", closed_pipe, 141, None),
    ("--fix", lambda: os.open("/dev/full", os.O_WRONLY), 0,
     "korvane.host: 4 files written, but not listed: OSError: [Errno 28] No space left on device"),
    ("--diff", lambda: os.open("/dev/full", os.O_WRONLY), 2,
     "korvane.host: printing failed: OSError: [Errno 28] No space left on device"),
], ids=["diff-closed-pipe", "fix-closed-pipe", "fix-full-device", "diff-full-device"])
def test_output_that_cannot_be_printed(tmp_path, option, output, status, last_line):
    project = copy_of(LENDING, tmp_path / "lending")
    before = snapshot_texts(project)
    stdout = output()
    try:
        result = subprocess.run([sys.executable, "-m", "korvane.host", option, str(project)],
                                env=support.fresh_env(), stdout=stdout, stderr=subprocess.PIPE,
                                text=True, timeout=600)
    finally:
        os.close(stdout)
    assert result.returncode == status, result.stderr
    assert "Traceback" not in result.stderr and "Exception ignored" not in result.stderr
    host_lines = [line for line in result.stderr.splitlines() if line.startswith("korvane.host:")]
    assert host_lines == ([last_line] if last_line else [])
    changed = sorted(p for p in before if snapshot_texts(project)[p] != before[p])
    assert changed == (LENDING_FIXED if option == "--fix" else [])
FIELD_NAMES = Path(__file__).resolve().parent / "fixtures" / "fieldnames"
# Imports each module named on the command line with Django set up by the project's
# settings, then stores and reads back a row of every model.
USE_MODELS = """\
import importlib
import sys

import django

django.setup()
for name in sys.argv[1:]:
    importlib.import_module(name)

from django.db import connection
from letters.models import Letter
from papers.models import Issue, Journal

with connection.schema_editor() as editor:
    for model in (Journal, Issue, Letter):
        editor.create_model(model)
journal = Journal.objects.create(name="Notes", style_guide="x" * 6000)
Issue.objects.create(journal=journal, title="First")
Letter.objects.create(sender="Ada", body="y" * 30000)
assert Journal.objects.get().style_guide == "x" * 6000
assert Issue.objects.get().peer_reviewed is None
assert Letter.objects.get().answered is None
# a field made a TextField keeps the limit its forms enforce
from django.forms import modelform_factory

form = modelform_factory(Journal, fields=["name", "style_guide"])(
    data={"name": "Notes", "style_guide": "x" * 5001})
assert list(form.errors) == ["style_guide"]
for model in (Journal, Issue, Letter):
    for field in model._meta.fields:
        print(model.__name__, field.name, field.get_internal_type(), field.null)
"""


def manage(project, *args):
    return support.run_fresh("manage.py", *args, cwd=str(project))


def altered_fields(project):
    """{app: {"field on model", ...}} of the fields `makemigrations --check` finds changed."""
    check = manage(project, "makemigrations", "--check", "--dry-run")
    assert check.returncode in (0, 1), check.stdout + check.stderr
    altered = {}
    for app, field in re.findall(r"^Migrations for '(\w+)':|^\s+- Alter field (\w+ on \w+)", check.stdout, re.M):
        if app:
            altered[app] = fields = set()
        else:
            fields.add(field)
    return altered


def needed_migrations(stderr):
    """{app: count} of the host's `Needs a migration` lines."""
    return {app: int(count) for app, count in
            re.findall(r"^Needs a migration: (\w+): (\d+) fields? changed", stderr, re.M)}


def test_fixed_field_classes_are_importable_where_they_are_used(tmp_path):
    # models that name their fields through bare imports, aliases and a module alias
    project = tmp_path / "archive"
    shutil.copytree(str(FIELD_NAMES), str(project))
    made = manage(project, "makemigrations", "papers", "letters")
    assert made.returncode == 0, made.stderr
    result = host("--fix", str(project))
    assert result.returncode == 0, result.stderr
    written = re.findall(r"^fixed (\S+)$", result.stdout, re.M)
    assert sorted(written) == ["letters/models.py", "papers/models.py"]
    assert not re.findall(r"^(Skipped|Not fixed)", result.stderr, re.M), result.stderr
    # the apps and fields it names are those Django's migrations find changed
    assert result.stderr.splitlines()[-2:] == [
        "Needs a migration: letters: 4 fields changed (run manage.py makemigrations)",
        "Needs a migration: papers: 3 fields changed (run manage.py makemigrations)"]
    assert altered_fields(project) == {
        "letters": {"body on letter", "answered on letter", "archived on letter", "transcript on letter"},
        "papers": {"style_guide on journal", "open_access on journal", "peer_reviewed on issue"}}

    modules = [path[:-3].replace("/", ".") for path in written]
    used = support.run_fresh("-c", USE_MODELS, *modules, cwd=str(project),
                             env={"DJANGO_SETTINGS_MODULE": "archive.settings"})
    assert used.returncode == 0, used.stderr
    fields = {tuple(line.split()[:2]): tuple(line.split()[2:]) for line in used.stdout.splitlines()}
    assert fields[("Journal", "style_guide")] == ("TextField", "False")
    assert fields[("Journal", "open_access")] == ("BooleanField", "True")
    assert fields[("Issue", "peer_reviewed")] == ("BooleanField", "True")
    assert fields[("Letter", "body")] == ("TextField", "False")
    assert fields[("Letter", "archived")] == ("BooleanField", "True")
    assert fields[("Letter", "transcript")] == ("TextField", "False")
    assert codes_found(project) == {("requirements.txt", "C1000")}
# Abstract models in `core`, which has no tables of its own, whose fields reach models
# of the apps `catalog` and `blog`; not a model that declares one of them anew, a child
# of a concrete model, or a model Django does not manage.
ABSTRACT_FIELDS = Path(__file__).resolve().parent / "fixtures" / "abstractfields"


def test_the_apps_that_need_a_migration_are_those_makemigrations_finds(tmp_path):
    project = copy_of(ABSTRACT_FIELDS, tmp_path / "studio")
    made = manage(project, "makemigrations", "core", "catalog", "blog")
    assert made.returncode == 0, made.stderr
    result = host("--fix", str(project))
    assert result.returncode == 0, result.stderr
    assert re.findall(r"^fixed (\S+)$", result.stdout, re.M) == ["blog/models.py", "core/models.py"]
    altered = altered_fields(project)
    assert altered == {"blog": {"featured on post", "source on post", "summary on post"},
                       "catalog": {"source on product", "featured on review", "source on review"}}
    assert needed_migrations(result.stderr) == {app: len(fields) for app, fields in altered.items()}


CATALOG = Path(__file__).parent / "fixtures" / "catalogview"


def test_a_fix_inside_a_dict_display_changes_only_its_line(tmp_path):
    project = tmp_path / "catalogview"
    shutil.copytree(str(CATALOG), str(project))
    diff = host("--diff", str(project))
    assert diff.returncode == 1, diff.stderr
    assert re.findall(r"^\+\+\+ b/(\S+)", diff.stdout, re.M) == ["frontlist/views.py"]
    lines = diff.stdout.splitlines()
    removed = [line for line in lines if line.startswith("-") and not line.startswith("---")]
    added = [line for line in lines if line.startswith("+") and not line.startswith("+++")]
    assert removed == ['-        "count": len(books),']
    assert added == ['+        "count": books.count(),']
    # the comment, the layout and the magic trailing comma stay
    assert '         "object_list": featured,  # shown first' in lines
    assert "     })" in lines
# Apps whose code stores None in, or looks up NULL of, nullable string fields of models
# of other apps: a service, a view, a task, a filter and two builders of objects.
NULL_RELIANCE = Path(__file__).resolve().parent / "fixtures" / "nullreliance"
# The project's code at work on a database made from its fixed models.
RUN_THE_PROJECT = """
import django
from decimal import Decimal
from types import SimpleNamespace

django.setup()
from django.apps import apps
from django.db import connection

with connection.schema_editor() as editor:
    for model in apps.get_models():
        editor.create_model(model)

from accounts.models import Profile
from accounts.views import disable_two_factor
from checkout.delivery import pickup
from checkout.filters import filter_used
from checkout.models import Checkout, Line
from checkout.prices import add_line, free_sample
from checkout.tasks import anonymous_checkouts
from projects.models import Project
from transfers.services import cancel_transfer, start_transfer

project = Project.objects.create(name="Docs")
start_transfer(project)
cancel_transfer(project)
assert Project.objects.get().transfer_token is None
assert Project.objects.get().description == ""
profile = Profile.objects.create(display_name="Ann", totp="JBSWY3DPEHPK3PXP")
disable_two_factor(SimpleNamespace(profile=profile))
assert Profile.objects.get().totp is None
anonymous = Checkout.objects.create()
Checkout.objects.create(email="ann@example.com", used_by_email="ann@example.com")
assert list(anonymous_checkouts()) == [anonymous]
assert list(filter_used(Checkout.objects.all(), False)) == [anonymous]
pickup(anonymous).save()
add_line(anonymous, free_sample())
assert Line.objects.get().tax_code is None
print("the project works")
"""


def test_fix_leaves_fields_whose_null_other_apps_rely_on(tmp_path):
    project = tmp_path / "nullreliance"
    shutil.copytree(str(NULL_RELIANCE), str(project))
    before = snapshot(project)

    result = host("--fix", str(project))
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["fixed projects/models.py", "1 file written"]
    models = project / "projects" / "models.py"
    assert support.changed_old_lines(before[models].decode(), models.read_text())[0] == {6}
    assert 'description = models.CharField(max_length=200, default="", blank=True)' in models.read_text()
    assert {p for p, data in snapshot(project).items() if data != before.get(p)} == {models}

    ran = support.run_fresh("-c", RUN_THE_PROJECT, cwd=str(project),
                            env={"DJANGO_SETTINGS_MODULE": "hub.settings"})
    assert ran.returncode == 0, ran.stderr
    assert ran.stdout.strip() == "the project works"


# A shop whose code stores None in, or expects None of, most of its nullable string
# fields, and renders one huge CharField in a form: only the fields it shows safe get
# their empty default or become a TextField.  Its sign-up app writes through calls that
# store into no model beside one real write of None.
NULL_PROOF = Path(__file__).resolve().parent / "fixtures" / "nullproof"
# The shop's code at work on a database migrated from its fixed models.
RUN_THE_SHOP = """
from types import SimpleNamespace

import django

django.setup()
from django.core.management import call_command

from audit.services import record_login, record_signup
from basket.forms import GiftNoteForm
from basket.models import Basket, Line
from basket.prices import FixedPrice, UnavailablePrice
from basket.services import add_from_payload, add_product
from catalogue.models import Product
from sales.models import Order
from sales.services import add_line, save_note
from tracker.models import Project
from tracker.services import reset_imports, start_import

basket = Basket.objects.create()
assert add_product(basket, "KET-1", UnavailablePrice()).tax_code is None
assert add_product(basket, "KET-2", FixedPrice("9.99", "VAT20")).tax_code == "VAT20"
line = add_from_payload(basket, {"code": "KET-3"})
assert Line.objects.get(pk=line.pk).label is None
form = GiftNoteForm({"gift_note": ""}, instance=line)
assert form.is_valid(), form.errors
form.save()
assert Line.objects.get(pk=line.pk).gift_note == ""
assert record_login(SimpleNamespace(META={})).ip is None
assert record_signup(SimpleNamespace(META={})).referrer == "signup-form"
project = Project.objects.create(name="Docs")
start_import(project)
reset_imports(project)
assert Project.objects.get().epics_csv_uuid is None
order = Order.objects.create(number="A1")
assert add_line(order, []).sale_id is None
save_note(order, {"message": None})
Product.objects.create(title="Kettle")
call_command("loaddata", "attributes", verbosity=0)

import json

from django.test import RequestFactory

from signup.forms import ProfileForm
from signup.models import Member, PageCounter
from signup.services import register_member
from signup.views import landing, signup

member = register_member("ana@example.com", "Ana")
assert member.referral_code is None and member.heard_from == "", vars(member)
referred = register_member("bo@example.com", "Bo", heard_from="a friend", referral_code="FRIEND1")
assert Member.objects.get(pk=referred.pk).referral_code == "FRIEND1"
joined = signup(RequestFactory().post("/signup/", {"email": "cy@example.com", "full_name": "Cy"}))
assert joined.status_code == 200, joined.content
assert json.loads(joined.content) == {"email": "cy@example.com", "heard_from": ""}
assert Member.objects.get(email="cy@example.com").website == "https://members.example.com/members/"
for _ in range(2):
    landing(RequestFactory().get("/welcome/"))
counter = PageCounter.objects.get(path="/welcome/")
assert (counter.hits, counter.label) == (2, "")
assert 'type="text" name="bio"' in str(ProfileForm(instance=member)["bio"])
print("the shop works")
"""


def test_fix_gives_empty_defaults_only_where_the_project_shows_them_safe(tmp_path):
    project = tmp_path / "nullproof"
    shutil.copytree(str(NULL_PROOF), str(project))
    diff = host("--diff", str(project))
    assert diff.returncode == 1, diff.stderr
    # the real write of None is named; str.format(**), json.dumps(**) of literal keys, a **
    # into a function without **kwargs and a counter helper stop nothing
    assert "Not fixed: signup/models.py:9: C2000: may store None: signup/services.py:16" in diff.stderr
    assert "Not fixed: signup/models.py:11: C2006: a form renders it as one line: signup/forms.py:15" in diff.stderr
    assert not re.search(r"^Not fixed: signup/models.py:(8|10|12|18): ", diff.stderr, re.M)
    for line in ['+    heard_from = models.CharField(max_length=60, default="", blank=True)',
                 '+    website = models.CharField(max_length=200, default="", blank=True)',
                 "+    notes = models.TextField(max_length=4000, blank=True)",
                 '+    label = models.CharField(max_length=80, default="", blank=True)']:
        assert line in diff.stdout.splitlines()

    result = host("--fix", str(project))
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["fixed basket/models.py", "fixed catalogue/models.py",
                                          "fixed signup/models.py", "3 files written"]
    assert len(re.findall(r"^Not fixed: \S+: C2000: ", result.stderr, re.M)) == 16
    # a keyword of a call on a parameter that nothing names stops the field of its name
    assert ("Not fixed: tracker/models.py:8: C2000: a call the analysis cannot follow: "
            "tracker/services.py:5") in result.stderr
    assert "Not fixed: basket/models.py:14: C2000: may store None: basket/services.py:9" in result.stderr

    env = {"DJANGO_SETTINGS_MODULE": "counter.settings"}
    for command in (["makemigrations"], ["migrate"]):
        done = support.run_fresh("manage.py", *command, cwd=str(project), env=env)
        assert done.returncode == 0, done.stderr
    ran = support.run_fresh("-c", RUN_THE_SHOP, cwd=str(project), env=env)
    assert ran.returncode == 0, ran.stderr
    assert ran.stdout.strip() == "the shop works"


def test_a_refused_nullable_field_keeps_the_other_fixes_of_its_module(tmp_path):
    # the order note's message may store None (sales/services.py:20), and is a huge CharField
    project = tmp_path / "nullproof"
    shutil.copytree(str(NULL_PROOF), str(project))
    models = project / "sales" / "models.py"
    models.write_text(models.read_text().replace("max_length=500, null=True", "max_length=1000, null=True"))
    diff = host("--diff", str(project))
    assert diff.returncode == 1, diff.stderr
    assert "Not fixed: sales/models.py:16: C2000: may store None: sales/services.py:20" in diff.stderr
    assert "+    message = models.TextField(max_length=1000, null=True)" in diff.stdout.splitlines()


# A menu built when its module is imported and plug-ins registered in ready(), both
# holding lazy URLs, beside a view that resolves its redirect lazily for no reason.
SITE_MENU = Path(__file__).resolve().parent / "fixtures" / "sitemenu"
# The fixed project loaded: the menu and the plug-ins' URLs resolve as Django's own
# reverse resolves them, and the fixed view redirects.
USE_THE_MENU = """
import django

django.setup()
from django.test import RequestFactory
from django.urls import resolve, reverse

from navigation.menu import MAIN_MENU
from navigation.plugins import REGISTRY
from navigation.views import legacy_home

assert [str(item.url) for item in MAIN_MENU] == [reverse("navigation:home"), reverse("navigation:search")]
schemas = {name: str(plugin.schema_url) for name, plugin in REGISTRY.items()}
assert schemas == {"reports": "/schemas/reports/", "exports": "/schemas/exports/"}, schemas
assert resolve("/start/").func is legacy_home
response = legacy_home(RequestFactory().get("/start/"))
assert response.status_code == 302 and response["Location"] == reverse("navigation:home")
print("the menu resolves")
"""


def test_fix_keeps_lazy_urls_of_objects_built_while_the_project_loads(tmp_path):
    project = tmp_path / "sitemenu"
    shutil.copytree(str(SITE_MENU), str(project))
    before = snapshot(project)

    result = host("--fix", str(project))
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["fixed navigation/views.py", "1 file written"]
    views = project / "navigation" / "views.py"
    assert {p for p, data in snapshot(project).items() if data != before.get(p)} == {views}
    assert support.changed_old_lines(before[views].decode(), views.read_text())[0] == {2, 16}
    assert '    return HttpResponseRedirect(reverse("navigation:home"))' in views.read_text()

    ran = support.run_fresh("-c", USE_THE_MENU, cwd=str(project),
                            env={"DJANGO_SETTINGS_MODULE": "portal.settings"})
    assert ran.returncode == 0, ran.stderr
    assert ran.stdout.strip() == "the menu resolves"


GAZETTE = Path(__file__).resolve().parent / "fixtures" / "host" / "gazette"


@pytest.mark.parametrize("fixture, road, lines", [
    # a huge CharField and a nullable string field of the app `news`
    (GAZETTE, "--fix", ["Needs a migration: news: 2 fields changed (run manage.py makemigrations)"]),
    (GAZETTE, "--diff", ["Needs a migration: news: 2 fields changed (run manage.py makemigrations)"]),
    (GAZETTE, "--suggest", []),
    (GAZETTE, None, []),
    (ABSTRACT_FIELDS, "--diff", ["Needs a migration: blog: 3 fields changed (run manage.py makemigrations)",
                                 "Needs a migration: catalog: 3 fields changed (run manage.py makemigrations)"]),
], ids=["fix", "diff", "suggest", "analysis", "diff-of-abstract-fields"])
def test_the_fix_roads_say_which_apps_need_a_migration(tmp_path, fixture, road, lines):
    project = copy_of(fixture, tmp_path / fixture.name)
    result = host(*filter(None, [road, str(project)]))
    assert result.returncode in (0, 1), result.stderr
    assert [line for line in result.stderr.splitlines() if line.startswith("Needs a migration")] == lines


# A device inventory whose views measure or test QuerySets whose rows they use anyway
# (enumerated, made a set, asked for the first row, handed to the template), beside
# three that only count or test theirs.
NET_INVENTORY = Path(__file__).resolve().parent / "fixtures" / "netinventory"
RUN_THE_INVENTORY = """
import json

import django

django.setup()
from django.db import connection
from django.test import RequestFactory

from devices import views
from devices.models import DataSource, Device, Interface, Site

with connection.schema_editor() as editor:
    for model in (Site, Device, Interface, DataSource):
        editor.create_model(model)
lab = Site.objects.create(name="Lab", slug="lab")
Site.objects.create(name="Depot", slug="depot")
router = Device.objects.create(site=lab, name="router", status=Device.OFFLINE)
Device.objects.create(site=lab, name="switch")
Interface.objects.create(device=router, name="eth0", mac_address="aa:bb:cc:dd:ee:ff")
DataSource.objects.create(name="dns", url="https://dns.example.org")
request = RequestFactory().get("/")


def answer(view, *args):
    return json.loads(view(request, *args).content)


assert answer(views.sync_report) == {"lines": ["1/1 dns"]}
assert answer(views.interface_names, router.pk) == {"names": ["eth0"]}
assert answer(views.find_by_mac, "AA:BB:CC:DD:EE:FF") == {"device": "router", "interface": "eth0"}
assert b"<li>switch</li>" in views.site_detail(request, "lab").content
assert answer(views.offline_count) == {"offline": 1}
assert answer(views.site_status, "lab") == {"status": "degraded"}
assert answer(views.site_status, "depot") == {"status": "ok"}
assert answer(views.has_interfaces, router.pk) == {"has_interfaces": True}
print("the inventory works")
"""


def test_fix_leaves_views_that_evaluate_their_querysets_anyway(tmp_path):
    project = copy_of(NET_INVENTORY, tmp_path / "netinventory")
    views = project / "devices" / "views.py"
    before = views.read_text().splitlines()

    result = host("--fix", str(project))
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["fixed devices/views.py", "1 file written"]
    assert not re.findall(r"^(Skipped|Not fixed)", result.stderr, re.M), result.stderr
    after = views.read_text().splitlines()
    assert len(after) == len(before)
    assert [(old, new) for old, new in zip(before, after) if old != new] == [
        ('    return JsonResponse({"offline": len(offline)})',
         '    return JsonResponse({"offline": offline.count()})'),
        ("    if offline:", "    if offline.exists():"),
        ('    return JsonResponse({"has_interfaces": interfaces.count() > 0})',
         '    return JsonResponse({"has_interfaces": interfaces.exists()})'),
    ]

    ran = support.run_fresh("-c", RUN_THE_INVENTORY, cwd=str(project),
                            env={"DJANGO_SETTINGS_MODULE": "netinventory.settings",
                                 "SECRET_KEY": "not-a-secret"})
    assert ran.returncode == 0, ran.stderr
    assert ran.stdout.strip() == "the inventory works"
