"""Every fix applied to one source text: the fixed text and the codes the text raises."""
import ast

import pytest

import support
from korvane.staticanalysis import helpers, transformer
from korvane.staticanalysis.checkers import settings

MODELS = '''\
from django.db import models


class Book(models.Model):
    # Shown on the shelf label.
    title = models.CharField(max_length=200, null=True)
    subtitle = models.CharField(max_length=200, null=True)
    blurb = models.CharField(max_length=48000)

    legacy_code = models.CharField(max_length=32, null=True)  # korvane: disable=nullable-string-field
'''

VIEWS = '''\
from django.shortcuts import render

from django.contrib.auth.models import User


def count():
    return 0


def shelf(request):
    books = User.objects.filter(is_active=True)
    if books.count():
        pass
    if not books.count():
        pass
    return render(request, "shelf.html", {"books": books.order_by("username")})


def desk(request):
    staff = User.objects.filter(is_staff=True)
    if staff:
        pass
    readers = User.objects.filter(is_active=False)
    if not readers:
        pass
    if count():
        pass
    return render(request, "desk.html")
'''


def fixed(code, path="shop/models.py", **kwargs):
    return transformer.transform_code(code, path, "shop.settings", **kwargs)


def test_fixes_keep_comments_and_pragmas():
    text, reasons = fixed(MODELS)
    ast.parse(text)
    assert 'title = models.CharField(max_length=200, default="", blank=True)' in text
    assert "    # Shown on the shelf label.\n" in text
    # The disabled finding is not raised, and its field is left as it is.
    assert "max_length=32, null=True" in text
    # the huge field keeps its limit, and the lint finds nothing redundant in it
    assert "blurb = models.TextField(max_length=48000)" in text
    assert {"C2000", "C2006"} <= reasons
    codes = [r["message-id"] for r in support.lint_text(text, "shop/models.py")]
    assert not {"C2000", "C2002", "C2006"} & set(codes)


def test_the_single_text_road_proves_nothing_of_a_project():
    # a form of the same text renders the huge field, a service stores what may be None
    # in a nullable one: only the roads that fix a project look for them
    code = MODELS + """

from django import forms


class BookForm(forms.ModelForm):
    class Meta:
        model = Book
        fields = ["subtitle", "blurb"]


def add_book(data):
    return Book.objects.create(title="Untitled", subtitle=data.get("subtitle"))
"""
    text, reasons = fixed(code)
    assert 'subtitle = models.CharField(max_length=200, default="", blank=True)' in text
    assert "blurb = models.TextField(max_length=48000)" in text


def test_noise_keeps_codes_out_of_reasons_but_fixes_run():
    text, reasons = fixed(MODELS, noise=["C2000"])
    assert "C2000" not in reasons and 'default=""' in text


def test_queryset_tests_become_exists_calls():
    text, reasons = fixed(VIEWS, path="shop/views.py")
    assert text.count("books.exists()") == 2
    assert "if staff.exists():" in text
    assert "if not readers.exists():" in text
    assert "if count():" in text
    assert {"C9002", "C9003"} <= reasons


NESTED_TESTS = '''\
from django.shortcuts import render

from django.contrib.auth.models import User


def staff(request):
    users = User.objects.filter(is_active=True)
    if users:
        admins = users.filter(is_superuser=True)
        if admins:
            pass
    return render(request, "staff.html", {"users": users})
'''


def test_a_truth_test_not_reported_is_not_fixed_beside_one_that_is():
    # the template evaluates `users` anyway; the test of `admins`, reported on a line of
    # the outer `if`, is the only one fixed
    text, reasons = fixed(NESTED_TESTS, path="shop/views.py")
    assert "    if users:\n" in text and "        if admins.exists():\n" in text
    assert "C9003" in reasons


@pytest.mark.parametrize("path, modname", [
    ("app/models.py", "app.models"),
    ("a.pyx/b.py", "ax.b"),
    ("/srv/app/models.py", ".srv.app.models"),
])
def test_module_name_of_the_path(monkeypatch, path, modname):
    seen = []
    build_atok = helpers.build_atok

    def recording(code, **kwargs):
        seen.append(kwargs)
        return build_atok(code, **kwargs)

    monkeypatch.setattr(helpers, "build_atok", recording)
    transformer.transform_code("x = 1\n", path, None)
    assert seen[0] == {"modname": modname, "absolute_path": path}


def test_settings_noise_keeps_its_row_out(monkeypatch):
    asked = []
    for name in ("is_missing_secure_ssl_redirect", "is_missing_session_cookie_secure"):
        monkeypatch.setattr(settings, name,
                            lambda module_node, settings_modpath, name=name: asked.append(name))
    transformer.transform_code("DEBUG = False\n", "shop/settings.py", "shop.settings",
                               [settings.Codes.C4013])
    assert "is_missing_secure_ssl_redirect" not in asked


def test_default_noise_is_one_unchanged_list():
    default = transformer.transform_code.__defaults__ if hasattr(
        transformer.transform_code, "__defaults__") else None
    first = fixed("x = 1\n")
    second = fixed("x = 1\n")
    assert first == second == ("x = 1", set())
    assert default is None or default == ([],)


def test_text_that_does_not_parse_raises():
    with pytest.raises(Exception):
        fixed("def broken(:\n")


def test_a_text_in_its_declared_encoding_is_linted_as_the_analysis_lints_it():
    # cp1252 has the euro sign where latin-1 has a control character
    code = ("# -*- coding: cp1252 -*-\nfrom django.db import models\n\n\n"
            "class Price(models.Model):\n    sign = models.CharField(max_length=1, null=True)"
            "  # \u20ac \u00c1\n")
    text, reasons = fixed(code)
    assert reasons == {"C2000"}
    assert 'sign = models.CharField(max_length=1, default="", blank=True)  # \u20ac \u00c1' in text
