"""The change producer: one analysis, fixes where it checked each module, and a warning
for every module or finding it leaves as it is."""
import logging
import os
import shutil
from pathlib import Path

import pytest

from korvane.staticanalysis import diff
from korvane.staticanalysis.checkers import colspecs
from support import write_files

MODELS = '''\
from django.db import models


class Review(models.Model):
    STARS = [("1", "One"), ("2", "Two")]

    headline = models.CharField(max_length=80, null=True)
    stars = models.CharField(max_length=1, choices=STARS, null=True)
    helpful = models.IntegerField(null=True)
'''

VIEWS = '''\
from .models import Review


def summary(request):
    reviews = Review.objects.filter(helpful__gt=0)
    return {"count": len(
        reviews  # the helpful ones
    )}
'''


@pytest.fixture
def produce(tmp_path, enter_project, caplog):
    """Writes an app `reviews` with the given modules and runs the producer over it:
    returns the produced {path: text} and the producer's warnings."""
    def run(files):
        root = tmp_path / "site"
        write_files(root, {"reviews/__init__.py": None, **{f"reviews/{k}": v for k, v in files.items()}})
        enter_project(root)
        with caplog.at_level(logging.WARNING, logger="korvane.staticanalysis.diff"):
            produced = diff.get_diff_plaintext(str(root), None, None, {"line_length": 88})
        warnings = [r.getMessage() for r in caplog.records if r.name == "korvane.staticanalysis.diff"]
        return {path: text for text, path in produced}, warnings

    return run


def test_fixes_what_it_can_and_names_what_it_leaves(produce):
    produced, warnings = produce({"models.py": MODELS, "views.py": VIEWS})
    models = produced["reviews/models.py"]
    assert 'headline = models.CharField(max_length=80, default="", blank=True)' in models
    assert "helpful = models.IntegerField(null=True, blank=True)" in models
    # choices without an empty one: the fix leaves the field, and says so
    assert 'stars = models.CharField(max_length=1, choices=STARS, null=True)' in models
    assert "Not fixed: reviews/models.py:8: C2000: the field has choices without an empty value" in warnings
    # the QuerySet fix would drop the comment inside the call: the module is left whole
    assert "reviews/views.py" not in produced
    [skipped] = [w for w in warnings if w.startswith("Skipped reviews/views.py")]
    assert "a fix would drop the comment '# the helpful ones'" in skipped


def test_a_fixed_text_that_still_reports_its_finding_is_not_offered(produce, monkeypatch):
    # a fix that changes the field without answering its finding
    def add_verbose_name(node):
        import astroid

        keyword = astroid.Keyword(arg="verbose_name", parent=node)
        keyword.postinit(astroid.Const("helpful", parent=keyword))
        node.keywords.append(keyword)
        return node

    monkeypatch.setattr(colspecs, "transform_add_blank_true", add_verbose_name)
    produced, warnings = produce({"models.py": MODELS})
    assert produced == {}
    assert warnings[-1] == ("Skipped reviews/models.py: a lint of the fixed text still "
                            "reports C2003 1 time(s)")


def test_a_fixable_finding_no_answer_came_back_for_is_named(produce, monkeypatch):
    from korvane.staticanalysis import transformer

    class NoAnswerForTheViews(list):
        def append(self, outcome):
            if outcome[0] != "reviews/views.py":
                super().append(outcome)

    class Fixer:
        def __init__(self, *args, **kwargs):
            self.fixer = transformer_fixer(*args, **kwargs)
            self.codes = self.fixer.codes
            self.outcomes = NoAnswerForTheViews()

        def __call__(self, *args, **kwargs):
            return self.fixer(*args, **kwargs)

    transformer_fixer = transformer.ProjectFixer
    monkeypatch.setattr(transformer, "ProjectFixer", Fixer)
    produced, warnings = produce({"models.py": MODELS, "views.py": VIEWS.replace(
        "len(\n        reviews  # the helpful ones\n    )", "len(reviews)")})
    assert "reviews/models.py" in produced and "reviews/views.py" not in produced
    assert warnings[-1] == "Not fixed: reviews/views.py:6: C9000: the fix pass did not reach it"


@pytest.mark.parametrize(
    "data, reason",
    [
        (MODELS.replace("\n", "\r\n", 3).encode(), "its lines end in more than one way"),
        # the parser's own message and line
        (b"# -*- coding: klingon -*-\n" + MODELS.encode(),
         "it could not be analysed: unknown encoding: klingon at line 1"),
        ((MODELS + "\n\ndef stars_of(review):\n    try:\n        return review.stars()\n"
                   "    except* ValueError:\n        return 1\n").encode(),
         "it could not be analysed: invalid syntax at line 15"),
    ],
)
def test_a_module_it_cannot_read_is_skipped_with_the_reason(produce, data, reason):
    produced, warnings = produce({"models.py": data, "views.py": VIEWS.replace(
        "len(\n        reviews  # the helpful ones\n    )", "len(reviews)")})
    assert "reviews/models.py" not in produced
    assert "reviews/views.py" in produced
    assert "Skipped reviews/models.py: " + reason in warnings


def test_a_reason_with_line_breaks_is_one_warning_line(produce, monkeypatch):
    def failing(node):
        raise ValueError("Parsing Python code failed:\ninvalid syntax (<unknown>, line 1)")

    monkeypatch.setattr(colspecs, "transform_add_blank_true", failing)
    produced, warnings = produce({"models.py": MODELS})
    assert "reviews/models.py" not in produced
    assert ("Skipped reviews/models.py: fixing it failed: ValueError: Parsing Python code "
            "failed: invalid syntax (<unknown>, line 1)") in warnings
    assert all("\n" not in warning for warning in warnings)
@pytest.mark.parametrize("files, warning", [
    ({"models.py": MODELS.replace('max_length=80, null=True', 'max_length=80, null=True, unique=True')},
     "reviews/models.py:7: C2000: the field is unique"),
    # new rows get the default: the empty text would change it
    ({"models.py": MODELS.replace('max_length=80, null=True', 'max_length=80, null=True, default="draft"')},
     "reviews/models.py:7: C2000: the field has a non-empty default"),
    ({"models.py": "from django.db import models\n\nCharField = models.CharField\n\n\n"
                   "class Review(models.Model):\n    body = CharField(max_length=4000)\n"},
     "reviews/models.py:7: C2006: no import of the module can bring in TextField"),
    ({"views.py": "from django.shortcuts import redirect\nfrom shop.urls import reverse_lazy\n\n\n"
                  "def done(request):\n    return redirect(reverse_lazy('home'))\n"},
     "reviews/views.py:6: C6002: the module has no import from django.urls to add reverse to"),
])
def test_a_finding_no_fix_answers_is_named_with_the_reason(produce, files, warning):
    _, warnings = produce(files)
    assert "Not fixed: " + warning in warnings


REDIRECTS = """\
from django.shortcuts import redirect
from django.urls import reverse
from django.urls import reverse_lazy


def home(request):
    return redirect(reverse("home"))


def done(request):
    return redirect(reverse_lazy("home"))
"""


@pytest.mark.parametrize("path, module, imports", [
    # the lazy name goes from whichever import names it, with the statement it leaves empty
    ("views.py", REDIRECTS, "from django.shortcuts import redirect\nfrom django.urls import reverse\n\n\n"),
    ("views.py", REDIRECTS.replace("import reverse_lazy", "import path, reverse_lazy"),
     "from django.shortcuts import redirect\nfrom django.urls import reverse\nfrom django.urls import path\n"),
    # a legitimate use keeps it, and so does a call its finding was not reported for
    ("views.py", REDIRECTS + "\n\nHOME = reverse_lazy('home')\n",
     "from django.shortcuts import redirect\nfrom django.urls import reverse\nfrom django.urls import reverse_lazy\n"),
    ("views.py", REDIRECTS + "\n\ndef back(request):\n"
                 "    return redirect(reverse_lazy('home'))  # korvane: disable=reverse-lazy-misuse\n",
     "from django.shortcuts import redirect\nfrom django.urls import reverse\nfrom django.urls import reverse_lazy\n"),
    # the old field class goes with its last use; a name unused before stays
    ("models.py", "from django.db.models import CharField, IntegerField, Model\n\n\n"
                  "class Review(Model):\n    body = CharField(max_length=4000)\n",
     "from django.db.models import IntegerField, Model, TextField\n"),
    ("models.py", "from django.db.models import CharField, Model, NullBooleanField\n\n\n"
                  "class Review(Model):\n    body = CharField(max_length=40)\n"
                  "    helpful = NullBooleanField()\n",
     "from django.db.models import BooleanField, CharField, Model\n"),
])
def test_an_import_the_fixes_leave_unused_goes(produce, path, module, imports):
    produced, warnings = produce({path: module})
    fixed = produced["reviews/" + path]
    assert fixed.startswith(imports), fixed
    assert not [w for w in warnings if w.startswith(("Skipped", "Not fixed"))]
    compile(fixed, path, "exec")


def test_fixes_of_one_statement_compose(produce):
    # the length in a truth test becomes exists(): count() there would be reported in its
    # turn, and the module would be dropped with its other fixes
    views = ("from .models import Review\n\n\ndef check(request):\n"
             "    reviews = Review.objects.filter(helpful__gt=0)\n"
             "    assert not len(reviews)\n    return len(Review.objects.all())\n")
    produced, warnings = produce({"models.py": MODELS, "views.py": views})
    assert "    assert not reviews.exists()\n    return Review.objects.all().count()\n" in produced["reviews/views.py"]
    assert not [w for w in warnings if w.startswith("Skipped")]


def test_a_fixed_text_that_reads_an_unbound_name_is_not_offered(produce, monkeypatch):
    # the rename as it was: a bare name nothing imports
    def rename_in_place(node):
        node.func.name = "TextField"
        node.keywords = []
        return node

    monkeypatch.setattr(colspecs, "transform_huge_char_field", rename_in_place)
    models = ("from django.db.models import CharField, Model\n\n\n"
              "class Review(Model):\n    body = CharField(max_length=4000)\n")
    produced, warnings = produce({"models.py": models})
    assert produced == {}
    assert warnings == ["Skipped reviews/models.py: the fixed text reads TextField, which nothing "
                        "in the module binds"]


BOOK = '''\
from django.db import models


class Book(models.Model):
    # the publisher's blurb, pasted in whole
    blurb = models.CharField(max_length=48000, null=True)
    isbn = models.CharField(max_length=13, null=False)
    is_signed = models.NullBooleanField()
'''

PLAIN_VIEWS = VIEWS.replace("len(\n        reviews  # the helpful ones\n    )", "len(reviews)")

# Abstract models of a package without tables of its own, and the models that inherit
# their fields: directly, through an abstract model, through a module's name; beside a
# model that declares one of the fields anew, a child of a concrete model and a model
# that Django does not manage, which get no migration of their own for them.
ABSTRACT = (Path(__file__).parent / "fixtures" / "abstractfields" / "core" / "models.py").read_text()
SHOP = """\
from django.db import models

from core.models import Published, Stamped


class Product(Stamped):
    name = models.CharField(max_length=100)


class DigitalProduct(Product):
    url = models.URLField()


class Coupon(Stamped):
    source = models.CharField(max_length=40, blank=True)


class Review(Published):
    rating = models.IntegerField()


class LegacyPrice(Stamped):
    label = models.CharField(max_length=5000)

    class Meta:
        managed = False
"""
BLOG = "from core import models as core\n\n\nclass Post(core.Published):\n    pass\n"


@pytest.mark.parametrize("files, written, lines", [
    # two nullable fields fixed; the one whose choices offer no empty value is left
    ({"reviews/models.py": MODELS}, None, ["reviews: 2 fields"]),
    # a models package belongs to the app above it; a declaration with two fixed findings
    # counts once, a dropped redundant default not at all; a fixed view needs nothing
    ({"reviews/models.py": MODELS, "reviews/views.py": PLAIN_VIEWS, "catalogue/models/book.py": BOOK},
     None, ["catalogue: 2 fields", "reviews: 2 fields"]),
    # only the texts the writer wrote
    ({"reviews/models.py": MODELS, "catalogue/models/book.py": BOOK}, ["catalogue/models/book.py"],
     ["catalogue: 2 fields"]),
    # a module left as it is changes no field
    ({"reviews/models.py": MODELS.replace("\n", "\r\n", 3).encode(),
      "catalogue/models.py": BOOK.replace("48000, null=True", "48")}, None, ["catalogue: 1 field"]),
    # an abstract model's fields count in the apps of the concrete models that hold them
    ({"core/models.py": ABSTRACT, "shop/models.py": SHOP, "blog/models.py": BLOG}, None,
     ["blog: 2 fields", "shop: 3 fields"]),
    ({"core/models.py": ABSTRACT, "shop/models.py": SHOP, "blog/models.py": BLOG}, ["core/models.py"],
     ["blog: 2 fields", "shop: 3 fields"]),
    # ... and nowhere when no model inherits them
    ({"core/models.py": ABSTRACT}, None, []),
    ({"core/models.py": ABSTRACT + "\n\nclass Tag(Stamped):\n    name = models.SlugField()\n"}, None,
     ["core: 1 field"]),
])
def test_the_apps_whose_fields_the_fixes_change_need_a_migration(tmp_path, enter_project, caplog,
                                                                  files, written, lines):
    folders = {os.path.dirname(path) for path in files}
    packages = {f"{folder}/__init__.py": None
                for folder in folders | {os.path.dirname(folder) for folder in folders} if folder}
    root = enter_project(write_files(tmp_path / "site", {**packages, **files}))
    produced = diff.get_diff_plaintext(str(root), None, None, {"line_length": 88})
    caplog.clear()
    with caplog.at_level(logging.WARNING, logger="korvane.staticanalysis.diff"):
        produced.log_needed_migrations(written)
    assert [r.getMessage() for r in caplog.records] == [
        f"Needs a migration: {line} changed (run manage.py makemigrations)" for line in lines]


INVENTORY = Path(__file__).parent / "fixtures" / "inventory"


@pytest.mark.parametrize("jobs", [1, 0])
def test_the_fix_pass_edits_exactly_what_the_analysis_reported(tmp_path, enter_project, caplog, monkeypatch,
                                                              jobs):
    from korvane.staticanalysis import checker

    root = enter_project(Path(shutil.copytree(str(INVENTORY), str(tmp_path / "inventory"))))
    records = []
    analysis = checker.get_messages

    def analysed(*args, **kwargs):
        found = analysis(*args, jobs=jobs, **kwargs)
        records.extend(found)
        return found

    monkeypatch.setattr(checker, "get_messages", analysed)
    with caplog.at_level(logging.WARNING, logger="korvane.staticanalysis.diff"):
        produced = {path: text for text, path in diff.get_diff_plaintext(str(root), None, None, {"line_length": 88})}
    assert [r.getMessage() for r in caplog.records if r.name == "korvane.staticanalysis.diff"] == []

    # Each foreign key read through its relation is rewritten at the line and column the
    # analysis gave, and nothing else: not the ones a pragma silences beside or around
    # reported ones, nor a primary key read on the object itself.
    reported = [r for r in records if r["message-id"] == "C9001"]
    assert sorted(r["line"] for r in reported) == [28, 29, 31, 32, 36, 42, 43, 44, 62, 64, 66]
    lines = (root / "dcim" / "tests" / "test_api.py").read_text().split("\n")
    for record in sorted(reported, key=lambda r: r["column"], reverse=True):
        line, args = lines[record["line"] - 1], record["message"]
        read = ".{related_name}.{pk_attribute}".format(**args)
        at = line.index(read, record["column"])
        lines[record["line"] - 1] = line[:at] + ".{}_id".format(args["related_name"]) + line[at + len(read):]
    assert produced["dcim/tests/test_api.py"] == "\n".join(lines)
    # findings reported on the statement of a comparison and on a unary operation
    views = produced["dcim/views.py"]
    assert "    if devices.exists():\n" in views
    assert "    no_racks = not Rack.objects.filter(site_id=pk).exists()\n" in views
    assert set(produced) == {"dcim/tests/test_api.py", "dcim/views.py"}


VIEWS_WITH_LENGTH = '''\
from .models import Review


def summary(request):
    reviews = Review.objects.filter(helpful__gt=0)
    return {"count": len(reviews), "all": len(Review.objects.all())}
'''


@pytest.mark.parametrize("finding, reason", [
    # the len() call the analysis reported
    (("C9000", 6, 21), None),
    # a line holding the finding's code, at a column where no call starts
    (("C9000", 6, 4), "no node its fix applies to starts at its line and column"),
    # a call there whose argument is no QuerySet
    (("C9000", 5, 14), "its fix's test answers no on the module parsed again for fixing"),
])
def test_the_fixer_answers_each_finding_at_its_own_position(tmp_path, enter_project, finding, reason):
    from korvane.staticanalysis import transformer

    root = write_files(tmp_path / "site", {"reviews/__init__.py": None, "reviews/models.py": MODELS,
                                          "reviews/views.py": VIEWS_WITH_LENGTH})
    enter_project(root)
    fixer = transformer.ProjectFixer(None, {"line_length": 88})
    path, kind, text, notes, *_ = fixer("reviews/views.py", "reviews.views", [finding], lambda text: [])
    if reason is None:
        assert (kind, notes) == ("fixed", [])
        assert '{"count": reviews.count(), "all": len(Review.objects.all())}' in text
    else:
        assert (kind, notes) == ("unchanged", ["reviews/views.py:{}: C9000: {}".format(finding[1], reason)])
