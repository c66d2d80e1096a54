import astroid
import pytest

import support
from korvane.staticanalysis.checkers import urls


def lint(tmp_path, *sources):
    paths = [support.unique_module(tmp_path, source, "urlconf_{}.py") for source in sources]
    return [(m.msg_id, m.line, m.msg) for m in support.lint_files(urls.Checker, paths)
            if m.msg_id.startswith("C6")]


URLCONF = """\
from django.urls import path
def view(request):
    pass
urlpatterns = [
{}
]
"""


def patterns(*lines):
    return URLCONF.format("\n".join(lines))


@pytest.mark.parametrize(
    "lines, reported",
    [
        (['path("a/<int:pk>/", view, name="x"),', 'path("b/<int:id>/", view, name="x"),'], [6]),
        (['path("a/<int:pk>/", view, name="x"),', 'path("b/<str:id>/", view, name="x"),'], []),
        (['path("a/", view, name="x"),', 'path("b/<int:id>/", view, name="x"),'], []),
        (['path("a/<slug:s>/", view, name="x"),', 'path("b/<str:s>/", view, name="x"),'], []),
        (['path("a/", view, name="x"),', 'path("b/", view, name="x"),', 'path("c/", view, name="x"),'], [6, 7]),
        (['path("a/", view, name=None),', 'path("b/", view, name=None),', 'path("c/", view),'], []),
        # the last of `route`/`regex` is the route; a positional argument wins over both
        (['path(view=view, route="a/", regex="<int:i>", name="x"),', 'path("b/<int:j>", view, name="x"),'], [6]),
        (['path("<int:i>", view, route="a/", name="x"),', 'path("b/<int:j>", view, name="x"),'], [6]),
        # Django refuses unknown converters: no key, no finding
        (['path("a/<nope:pk>/", view, name="x"),', 'path("b/<nope:id>/", view, name="x"),'], []),
        (['path(f"a/{view}", view, name="x"),', 'path(f"b/{view}", view, name="x"),'], []),
    ],
)
def test_duplicate_url_names(tmp_path, lines, reported):
    found = lint(tmp_path, patterns(*lines))
    assert [line for _, line, _ in found] == reported
    assert all(code == "C6001" and msg == {"name": "x"} for code, _, msg in found)


def test_duplicates_are_per_module(tmp_path):
    source = patterns('path("a/", view, name="x"),')
    assert lint(tmp_path, source, source) == []


@pytest.mark.parametrize(
    "source, expected",
    [
        ("from django.urls import path\nurlpatterns = []", True),
        ("from django.urls import path as p\nurlpatterns = []", True),
        ("from django.conf.urls import url\nurlpatterns = []", True),
        ("from django.urls import path", False),
        ("from django.urls import re_path, include\nurlpatterns = []", False),
        ("from django.urls import include\nfrom django.urls import path\nurlpatterns = []", False),
        ("from django.urls import include\nfrom django.conf.urls import url\nurlpatterns = []", False),
        ("from django.conf.urls import url\nfrom django.urls import include\nurlpatterns = []", True),
        ("import django.urls\nurlpatterns = []", False),
        ("def f():\n    from django.urls import path\nurlpatterns = []", True),
    ],
)
def test_is_urls_module(source, expected):
    assert urls.is_urls_module(astroid.parse(source)) is expected


PERMISSIONS_REQUIRED = """\
def permissions_required(permissions, login_url=None):
    if login_url is None:
        login_url = reverse_lazy("customer:login")

    def check(user):
        return user.is_authenticated and user.has_perms(permissions)

    return user_passes_test(check, login_url=login_url)
"""

# Objects built while the project loads: a menu at import, plug-ins in ready().
MENU_ITEM = """\
from dataclasses import dataclass, field

from django.urls import reverse_lazy


@dataclass
class MenuItem:
    link: str
    url: str = field(init=False)

    def __post_init__(self):
        self.url = reverse_lazy(self.link)


MENU = [MenuItem(link="home")]
"""

PLUGINS_READY = """\
from django.apps import AppConfig


class ReportsConfig(AppConfig):
    name = "reports"

    def ready(self):
        from .registry import plugins
        plugins.register("sales", schema_url=reverse_lazy("reports:sales-schema"))
"""

VIEWS = "from django.views.generic import FormView, TemplateView, View\n"
FORMS = "from django import forms\n"
MODELS = "from django.db import models\n"
ADMIN = "from django.contrib import admin\n"
TESTS = "from django.test import TestCase\n"
COMMAND = "from django.core.management.base import BaseCommand\n"

MISUSE_CASES = [
    # run while a request is served: a view, anything that takes the request, and what
    # Django runs of a class-based view, form, model, admin class, test or command
    ("def checkout(request):\n    return HttpResponseRedirect(reverse_lazy('cart'))", True),
    ("def checkout(request):\n    url = reverse_lazy('cart')\n    return redirect(url)", True),
    ("def history(user, *, request):\n    return reverse_lazy('orders')", True),
    ("class Basket:\n    def summary_url(self, request):\n        return reverse_lazy('basket')", True),
    ("def menu(request):\n    return {'links': [reverse_lazy(n) for n in ('home', 'cart')]}", True),
    ("def menu(request):\n    return sorted(NAMES, key=lambda name: reverse_lazy(name))", True),
    ("def search(request):\n    class Form:\n        url = reverse_lazy('home')", True),
    ("def search(request):\n    def page(u=reverse_lazy('home')):\n        pass", True),
    (VIEWS + "class Home(TemplateView):\n    def get_context_data(self, **kwargs):\n"
     "        return {'back': reverse_lazy('home')}", True),
    # through a mixin of the project's own
    (VIEWS + "class ShopView(View):\n    pass\nclass Thanks(ShopView):\n    def get_success_url(self):\n"
     "        return reverse_lazy('thanks')", True),
    (FORMS + "class Search(forms.Form):\n    def clean(self):\n        self.next = reverse_lazy('home')", True),
    (MODELS + "class Book(models.Model):\n    def get_absolute_url(self):\n"
     "        return reverse_lazy('book', args=[self.pk])", True),
    (ADMIN + "class BookAdmin(admin.ModelAdmin):\n    def shop_link(self, obj):\n"
     "        return reverse_lazy('book', args=[obj.pk])", True),
    (ADMIN + "class LineInline(admin.TabularInline):\n    def book_link(self, obj):\n"
     "        return reverse_lazy('book', args=[obj.book_id])", True),
    (ADMIN + "class ShopSite(admin.AdminSite):\n    def shop_url(self):\n        return reverse_lazy('home')", True),
    (TESTS + "class CartTests(TestCase):\n    def setUp(self):\n        self.url = reverse_lazy('cart')", True),
    (TESTS + "class CartTests(TestCase):\n    def test_empty(self):\n"
     "        self.client.get(reverse_lazy('cart'))", True),
    (COMMAND + "class Command(BaseCommand):\n    def handle(self, *args, **options):\n"
     "        self.stdout.write(str(reverse_lazy('home')))", True),
    ("def login_to(name):\n    def decorator(view):\n        def wrapper(request):\n"
     "            return redirect(reverse_lazy(name))\n        return wrapper\n"
     "    return decorator", True),
    # anywhere else the objects may be built while the project loads
    (MENU_ITEM, False),
    (PLUGINS_READY, False),
    ("def get_url():\n    return reverse_lazy('home')", False),
    ("link = lambda: reverse_lazy('home')", False),
    ("def links():\n    return [reverse_lazy(n) for n in ('home', 'cart')]", False),
    ("def page(u=None):\n    def inner(u=reverse_lazy('home')):\n        pass", False),
    ("def checkout(request):\n    def later():\n        return reverse_lazy('cart')", False),
    ("def login_to(name):\n    url = reverse_lazy(name)\n    def decorator(view):\n"
     "        return view\n    return decorator", False),
    (PERMISSIONS_REQUIRED, False),
    # a class whose ancestry is not inferred, or a method that runs while the project
    # loads: the URL configuration is built (as_view, get_urls) or an admin registered
    ("from shop.views import ShopView\nclass Thanks(ShopView):\n    def get_success_url(self):\n"
     "        return reverse_lazy('thanks')", False),
    (VIEWS + "class Signup(FormView):\n    @classmethod\n    def as_view(cls, **initkwargs):\n"
     "        initkwargs.setdefault('success_url', reverse_lazy('home'))\n"
     "        return super().as_view(**initkwargs)", False),
    (ADMIN + "class BookAdmin(admin.ModelAdmin):\n    def __init__(self, model, site):\n"
     "        super().__init__(model, site)\n        self.list_url = reverse_lazy('admin:index')", False),
    (ADMIN + "class BookAdmin(admin.ModelAdmin):\n    def get_urls(self):\n        self.done = reverse_lazy('done')\n"
     "        return super().get_urls()", False),
    (TESTS + "class CartTests(TestCase):\n    @classmethod\n    def setUpTestData(cls):\n"
     "        cls.url = reverse_lazy('cart')", False),
    (COMMAND + "class Command(BaseCommand):\n    def add_arguments(self, parser):\n"
     "        parser.add_argument('--next', default=reverse_lazy('home'))", False),
    # handed to a URL pattern, a view's configuration or a view decorator, directly or
    # through a name, the lazy text is kept for later
    ("def signup(request):\n    return SignupView.as_view(success_url=reverse_lazy('home'))(request)", False),
    ("def signup(request):\n    done = reverse_lazy('home')\n"
     "    return SignupView.as_view(success_url=done)(request)", False),
    ("def staff(request):\n    return user_passes_test(lambda u: u.is_staff, "
     "login_url=reverse_lazy('login'))(home)(request)", False),
    # module level, class bodies, decorators and parameter defaults
    ("url = reverse_lazy('home')", False),
    ("class V:\n    success_url = reverse_lazy('home')", False),
    ("class Form:\n    class Meta:\n        url = reverse_lazy('home')", False),
    ("if True:\n    url = reverse_lazy('home')", False),
    ("try:\n    url = reverse_lazy('home')\nexcept Exception:\n    pass", False),
    ("with open('x'):\n    url = reverse_lazy('home')", False),
    ("if True:\n    class V:\n        url = reverse_lazy('home')", False),
    ("if True:\n    def f(u=reverse_lazy('home')):\n        pass", False),
    ("urls = [reverse_lazy(n) for n in 'ab']", False),
    ("def f(request, u=reverse_lazy('home')):\n    pass", False),
    ("def f(request, u=str(reverse_lazy('home'))):\n    pass", False),
    (VIEWS + "class V(View):\n    def get(self, request, u=reverse_lazy('home')):\n        pass", False),
    ("@decorate(reverse_lazy('home'))\ndef f(request):\n    pass", False),
]


@pytest.mark.parametrize("source, misuse", MISUSE_CASES)
def test_is_misusing_reverse_lazy(source, misuse):
    call = next(c for c in astroid.parse(source).nodes_of_class(astroid.Call) if c.func.as_string() == "reverse_lazy")
    assert urls.is_misusing_reverse_lazy(call) is misuse


@pytest.mark.parametrize("source", ["def f():\n    x.reverse_lazy('a')", "def f():\n    rl('a')"])
def test_other_callees_are_not_examined(source):
    call = next(astroid.parse(source).nodes_of_class(astroid.Call))
    assert urls.is_misusing_reverse_lazy(call) is None


def test_reverse_lazy_findings(tmp_path):
    source = (
        "from django.urls import reverse_lazy\n"
        "from django.views.generic import RedirectView\n"
        "class Back(RedirectView):\n"
        "    success_url = reverse_lazy('home')\n"
        "    def get_redirect_url(self, *args, **kwargs):\n"
        "        return reverse_lazy('item', args=[reverse_lazy])\n"
    )
    assert lint(tmp_path, source) == [("C6002", 6, {"signature": "('item', args=[])"})]
