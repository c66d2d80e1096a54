"""Modules that do not decode or parse, and checks that fail on a file: one finding or
one fatal record for that file, the other files keep theirs, at every job count, and
nothing is written into pylint's home."""
import logging
import sys

import pytest
from pylint.checkers import BaseChecker
from pylint.interfaces import IAstroidChecker
from pylint.lint import utils as pylint_lint_utils

from korvane.staticanalysis import checker
from support import too_deep_sum, write_files

MODELS = b"""\
from django.db import models


class Order(models.Model):
    reference = models.CharField(max_length=32, unique=True)
    note = models.CharField(max_length=200, null=True)
"""

VIEWS = b"""\
from django.http import JsonResponse

from shop.models import Order


def order_detail(request, pk):
    order = Order.objects.get(pk=pk)
    return JsonResponse({"reference": order.reference})
"""

HEALTHY = [("shop/models.py", 6, "C2000")]

# (name, bytes of shop/views.py, the line of the fault, why it could not be analysed)
BROKEN = [
    ("unknown cookie", b"# -*- coding: latin-42 -*-\n" + VIEWS, 1, "unknown encoding: latin-42 at line 1"),
    ("unknown cookie after a shebang",
     b"#!/usr/bin/env python\n# -*- coding: latin-42 -*-\n" + VIEWS, 2,
     "unknown encoding: latin-42 at line 2"),
    ("latin-1 byte in a comment", VIEWS.replace(b"\n\n", b"\n\n# r\xe9sum\xe9\n", 1), 3,
     "'utf-8' codec can't decode byte 0xe9 in position 41: invalid continuation byte at line 3"),
    ("latin-1 byte on the first line", b"# Caf\xe9 orders\n" + VIEWS, 1,
     "invalid or missing encoding declaration at line 1"),
    ("latin-1 byte on the second line", b"# Orders\n# caf\xe9\n" + VIEWS, 2,
     "invalid or missing encoding declaration at line 2"),
    ("null byte", VIEWS.replace(b"\n\n\ndef", b"\n\n\x00\ndef", 1), 5,
     "source code string cannot contain null bytes at line 5"),
    ("byte-order mark, then a byte that does not decode",
     b"\xef\xbb\xbf" + VIEWS.replace(b"Order\n\n", b"Order\n# \xff\n", 1), 4,
     "'utf-8' codec can't decode byte 0xff in position 70: invalid start byte at line 4"),
    ("Windows line ends",
     VIEWS.replace(b"\n", b"\r\n").replace(b"Order\r\n\r\n", b"Order\r\n# \xe9\r\n", 1), 4,
     "'utf-8' codec can't decode byte 0xe9 in position 73: invalid continuation byte at line 4"),
    ("a codec that gives no text", b"# coding: rot13\n" + VIEWS, 1,
     "'rot13' is not a text encoding; use codecs.decode() to handle arbitrary codecs at line 1"),
    ("syntax error", VIEWS.replace(b"pk):", b"pk)"), 6, "invalid syntax at line 6"),
]


@pytest.fixture
def project(tmp_path, enter_project):
    root = write_files(tmp_path / "project", {
        "manage.py": b'import os\n\nif __name__ == "__main__":\n'
                     b'    os.environ.setdefault("DJANGO_SETTINGS_MODULE", "proj.settings")\n',
        "proj/__init__.py": b"",
        "proj/settings.py": b'INSTALLED_APPS = ["shop"]\nROOT_URLCONF = "proj.urls"\n',
        "proj/urls.py": b"urlpatterns = []\n",
        "shop/__init__.py": b"",
        "shop/models.py": MODELS,
        "requirements.txt": b"Django>=3.2,<4.0\n",
    })
    return enter_project(root)


@pytest.fixture
def pylint_home(tmp_path, monkeypatch):
    """pylint's home folder for the test; worker processes inherit it."""
    home = tmp_path / "pylint-home"
    home.mkdir()
    monkeypatch.setattr(pylint_lint_utils, "PYLINT_HOME", str(home))
    return home


def ids(records):
    return sorted((r["path"], r["line"], r["message-id"]) for r in records)


@pytest.mark.parametrize("jobs", [1, 0, 2])
@pytest.mark.parametrize("data, line, reason", [case[1:] for case in BROKEN],
                         ids=[case[0] for case in BROKEN])
def test_broken_module_gives_one_syntax_error(project, pylint_home, data, line, reason, jobs):
    (project / "shop" / "views.py").write_bytes(data)
    files = {"shop/views.py": None, "shop/models.py": None}
    records = checker.get_messages(str(project), files, jobs=jobs)
    assert ids(records) == sorted(HEALTHY + [("shop/views.py", line, "E0001")])
    (error,) = [r for r in records if r["message-id"] == "E0001"]
    assert (error["symbol"], error["message"]) == ("syntax-error", "Syntax Error")
    # the record keeps its text; the road says where and why
    assert records.unanalysed == [("shop/views.py", reason)]
    assert list(pylint_home.iterdir()) == []


NEWER = b"def side_of(code):\n    try:\n        return code()\n    except* ValueError:\n        return 'Left'\n"


# (packaging files, the module, what the reason adds after its line)
@pytest.mark.parametrize("packaging, data, added", [
    ({}, NEWER, ""),
    ({"pyproject.toml": '[project]\nname = "shop"\nrequires-python = ">=3.10"\n'}, NEWER,
     " (pyproject.toml asks for Python >=3.10: it may use syntax newer than Python 3.8)"),
    ({"pyproject.toml": '[project]\nrequires-python = ">=3.8"\n'}, NEWER, ""),
    ({"setup.cfg": "[options]\npython_requires = ~=3.11\n"}, NEWER,
     " (setup.cfg asks for Python ~=3.11: it may use syntax newer than Python 3.8)"),
    ({"setup.py": "from setuptools import setup\n\nsetup(name='shop', python_requires='>=3.9')\n"},
     NEWER, " (setup.py asks for Python >=3.9: it may use syntax newer than Python 3.8)"),
    # classifiers count when no requirement is declared, and only when all are newer
    ({"setup.cfg": "[metadata]\nclassifiers =\n    Programming Language :: Python :: 3\n"
                   "    Programming Language :: Python :: 3.10\n    Programming Language :: Python :: 3.12\n"},
     NEWER, " (setup.cfg names Python 3.10, 3.12 only: it may use syntax newer than Python 3.8)"),
    ({"pyproject.toml": '[project]\nclassifiers = ["Programming Language :: Python :: 3.8",'
                        ' "Programming Language :: Python :: 3.11"]\n'}, NEWER, ""),
    ({"pyproject.toml": '[project]\nrequires-python = ">=3.6"\nclassifiers = '
                        '["Programming Language :: Python :: 3.11"]\n'}, NEWER, ""),
    # a project kept in a subfolder of its repository: the packaging above it
    ({"../.git/HEAD": "ref: refs/heads/main\n", "../pyproject.toml": '[project]\nrequires-python = ">=3.10"\n'},
     NEWER, " (../pyproject.toml asks for Python >=3.10: it may use syntax newer than Python 3.8)"),
    ({"../pyproject.toml": '[project]\nrequires-python = ">=3.10"\n'}, NEWER, ""),
    # packaging that cannot be read declares nothing
    ({"pyproject.toml": "[project\n", "setup.py": "setup(\n"}, NEWER, ""),
    # a module that does not decode is no newer syntax
    ({"pyproject.toml": '[project]\nrequires-python = ">=3.10"\n'}, BROKEN[0][1], None),
])
def test_a_module_in_newer_syntax_is_said_to_be_one(project, packaging, data, added):
    write_files(project, packaging)
    (project / "shop" / "views.py").write_bytes(data)
    records = checker.get_messages(str(project), {"shop/views.py": None}, jobs=1)
    [(path, reason)] = records.unanalysed
    if added is None:
        assert reason == BROKEN[0][3]
    else:
        assert reason == "invalid syntax at line 4" + added


def test_many_broken_modules_in_one_pass(project, pylint_home):
    files = {"shop/models.py": None}
    expected = list(HEALTHY)
    for i, (_, data, line, _) in enumerate(BROKEN):
        (project / "shop" / f"broken_{i}.py").write_bytes(data)
        files[f"shop/broken_{i}.py"] = None
        expected.append((f"shop/broken_{i}.py", line, "E0001"))
    one = checker.get_messages(str(project), files, jobs=1)
    many = checker.get_messages(str(project), files, jobs=0)
    assert ids(one) == ids(many) == sorted(expected)
    assert list(pylint_home.iterdir()) == []


def test_broken_text_on_the_single_text_road():
    linter = checker.create_linter(checker.CodeLinter)
    code = "from django.db import models\n\n\x00\n"
    linter.check(code, files_or_modules=["shop/models.py"])
    assert [(r["line"], r["message-id"]) for r in linter.reporter.messages] == [(3, "E0001")]


class ExplodingChecker(BaseChecker):
    """Fails on every module named `exploding`, as a faulty plug-in would."""

    __implements__ = (IAstroidChecker,)
    name = "exploding"
    msgs = {"C0998": ("Never reported", "never-reported", "Never reported")}

    def visit_module(self, node):
        if node.name.endswith("exploding"):
            raise RuntimeError("cannot check this module")


@pytest.mark.parametrize("jobs", [1, 0])
def test_a_check_that_fails_on_one_file(project, pylint_home, monkeypatch, caplog, jobs):
    monkeypatch.setattr(checker, "python_checker_classes",
                        checker.python_checker_classes + [ExplodingChecker])
    (project / "shop" / "exploding.py").write_bytes(VIEWS)
    files = {"shop/exploding.py": None, "shop/models.py": None}
    with caplog.at_level(logging.DEBUG, logger="korvane.staticanalysis.checker"):
        records = checker.get_messages(str(project), files, jobs=jobs)
    assert ids(records) == HEALTHY
    # the fatal record is for the debug log: the road names the file as not analysed
    (fatal,) = [r.getMessage() for r in caplog.records
                if r.getMessage().startswith("Fatal message: ") and r.levelno == logging.DEBUG]
    assert [path for path, _ in records.unanalysed] == ["shop/exploding.py"]
    assert "shop/exploding.py" in fatal and "RuntimeError: cannot check this module" in fatal
    assert list(pylint_home.iterdir()) == []


def deep_test_module(body):
    """A test module of the shop, with a model of its own, whose one test runs the lines
    of `body`, then counts the pending reports with `len()` (C9000, its last line): the
    finding says that it was checked.  (The shop's models module other tests of the
    session write under the same name; the one astroid keeps may be theirs.)"""
    lines = ["from django.db import models", "from django.test import TestCase", "", "",
             "class Report(models.Model):", "    note = models.CharField(max_length=200)", "", "",
             "class ReportTests(TestCase):", "    def test_report(self):"]
    lines += ["        " + line for line in body]
    lines.append('        self.assertEqual(len(Report.objects.filter(note="pending")), 0)')
    text = "\n".join(lines) + "\n"
    return text, text.count("\n")


def elif_chain(branches):
    lines = ["def label(code):", "    if code == 0:", "        return 'c0'"]
    for i in range(1, branches):
        lines += [f"    elif code == {i}:", f"        return 'c{i}'"]
    return lines + ["    return None", "self.assertEqual(label(3), 'c3')"]


# What makes astroid recurse deeply, a few frames for each level, past the interpreter's
# default limit of 1000 frames: a name rebuilt from itself line after line (its
# inference), a long elif chain or sum (building the tree), a long chain of method
# calls (its transforms).
DEEP_BODIES = {
    "rebuilt text": ['expected = "Order,Status\\n"']
    + [f'expected = expected + "R{i},paid\\n"' for i in range(150)]
    + ["self.assertEqual(len(expected), 1503)"],
    "elif chain": elif_chain(400),
    "long sum": ["total = (" + " +\n            ".join(f"{i}" for i in range(800)) + ")"],
    "chained filters": ["reports = (Report.objects"]
    + [f'    .exclude(note="R{i}")' for i in range(200)] + [")", "self.assertTrue(reports)"],
}


@pytest.mark.parametrize("jobs", [1, 0])
def test_deep_test_modules_are_checked(project, pylint_home, jobs):
    files = {"shop/models.py": None}
    expected = list(HEALTHY)
    for number, body in enumerate(DEEP_BODIES.values()):
        text, line = deep_test_module(body)
        (project / "shop" / f"test_deep_{number}.py").write_text(text)
        files[f"shop/test_deep_{number}.py"] = None
        expected.append((f"shop/test_deep_{number}.py", line, "C9000"))
    # control: a module deeper than the raised limit is still named, not a crash
    (project / "shop" / "weights.py").write_text(too_deep_sum())
    files["shop/weights.py"] = None
    limit = sys.getrecursionlimit()
    records = checker.get_messages(str(project), files, jobs=jobs)
    assert [r for r in ids(records) if r[2] == "C9000" or r in HEALTHY] == sorted(expected)
    [(path, reason)] = records.unanalysed
    assert path == "shop/weights.py" and "RecursionError" in reason
    assert sys.getrecursionlimit() == limit
